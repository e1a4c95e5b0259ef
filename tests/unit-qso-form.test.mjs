// Contact form helpers: typed dates and times, frequencies and bands, the
// validation answer's marks and status line, and the rules of the form's
// plug-ins (member and QRZ lookups, previous contacts, automatic comment).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as q from '../frontend/shared/qso-form.js';
import * as comment from '../frontend/shared/qso-form-comment.js';
import * as members from '../frontend/shared/qso-form-members.js';
import * as previous from '../frontend/shared/qso-form-previous.js';
import * as qrz from '../frontend/shared/qso-form-qrz.js';

test('field table: thirteen validated fields with JSON keys and labels', () => {
  assert.equal(q.VALIDATED_FIELDS.length, 13);
  const byKey = Object.fromEntries(q.VALIDATED_FIELDS.map((f) => [f.key, f]));
  assert.deepEqual(byKey['time-on'], { key: 'time-on', json: 'timeOn', label: 'Begin' });
  assert.deepEqual(byKey['rst-rcvd'], { key: 'rst-rcvd', json: 'rstRcvd', label: 'RST Received' });
  assert.equal(q.fieldId(q.FORM_PREFIX, 'tx-pwr'), 'qso-tx-pwr');
  // the body sent for validation has exactly the validated JSON keys
  assert.deepEqual(Object.keys(q.validationBody({}, 'mdy')).sort(),
    q.VALIDATED_FIELDS.map((f) => f.json).sort());
  assert.ok(q.EDIT_FIELD_KEYS.includes('my-grid') && q.EDIT_FIELD_KEYS.includes('call'));
});

test('typed dates follow the date format', () => {
  const cases = [
    // typed, format, shown after blur, sent
    ['05012024', 'dmy', '05-01-2024', '2024-01-05'],
    ['01052024', 'mdy', '01-05-2024', '2024-01-05'],
    ['20240105', 'ymd', '2024-01-05', '2024-01-05'],
    ['01052024', undefined, '01-05-2024', '2024-01-05'],
    ['1-5-2024', 'mdy', '1-5-2024', '2024-01-05'],
    ['5-1-2024', 'dmy', '5-1-2024', '2024-01-05'],
    ['2024-1-5', 'ymd', '2024-1-5', '2024-01-05'],
    ['1234567', 'mdy', '1234567', '1234567'],
    ['next tuesday', 'dmy', 'next tuesday', 'next tuesday'],
    ['', 'mdy', '', ''],
  ];
  for (const [typed, fmt, shown, sent] of cases) {
    assert.equal(q.normalizeTypedDate(typed, fmt), shown, `shown ${typed} ${fmt}`);
    assert.equal(q.dateForServer(typed, fmt), sent, `sent ${typed} ${fmt}`);
  }
  assert.equal(q.datePlaceholder('dmy'), 'DDMMYYYY');
  assert.equal(q.datePlaceholder('ymd'), 'YYYYMMDD');
  assert.equal(q.datePlaceholder('bogus'), 'MMDDYYYY');
  assert.equal(q.dateForDisplay('2024-01-05', 'dmy'), '05-01-2024');
  assert.equal(q.dateForDisplay('2024-01-05', 'mdy'), '01-05-2024');
});

test('typed times become HH:MM:SSZ', () => {
  const cases = [
    ['930', '09:30:00Z'],
    ['0930', '09:30:00Z'],
    ['093015', '09:30:15Z'],
    ['9:30', '09:30:00Z'],
    ['09:30:15', '09:30:15Z'],
    ['1234Z', '12:34:00Z'],
    [' 12:34:56Z ', '12:34:56Z'],
    ['1234567', '1234567'],
    ['12345', '12345'],
    [' 9h30 ', '9h30'],
    ['', ''],
  ];
  for (const [typed, want] of cases) assert.equal(q.normalizeTypedTime(typed), want, typed);
  assert.equal(q.timeForServer('09:30:00Z'), '09:30:00');
  assert.equal(q.timeForDisplay('09:30'), '09:30:00Z');
  assert.equal(q.timeForDisplay('09:30:15'), '09:30:15Z');
  assert.equal(q.timeForDisplay(''), '');
  assert.deepEqual(q.nowFields(new Date(Date.UTC(2024, 0, 5, 7, 8, 9)), 'dmy'),
    { date: '05-01-2024', time: '07:08:09Z' });
});

test('band, grid and name are tidied on blur', () => {
  assert.equal(q.normalizeBandInput(' 40 '), '40M');
  assert.equal(q.normalizeBandInput('1.25'), '1.25M');
  assert.equal(q.normalizeBandInput('70cm'), '70CM');
  assert.equal(q.normalizeGridInput('fn31PR12'), 'FN31pr12');
  assert.equal(q.normalizeNameInput('mary-jane o\'brien van der berg'), 'Mary-Jane O\'brien Van Der Berg');
  assert.equal(q.normalizeNameInput('éva mcDonald'), 'Éva McDonald');
});

test('band from frequency uses the band table, kHz above 1300', () => {
  const cases = [
    ['14060', '20m'],
    ['14.060.500', '20m'],
    ['7.030', '40m'],
    ['1.8', '160m'],
    ['2.0', '160m'],
    ['10.15', '30m'],
    ['1300', '23cm'],
    ['1296.1', '23cm'],
    ['3550', '80m'],
    ['3400', ''],
    ['15.0', ''],
    ['abc', ''],
    ['', ''],
  ];
  for (const [typed, band] of cases) assert.equal(q.bandForFreq(typed), band, typed);
  assert.equal(q.parseFrequency('14.060.500'), 14.0605);
  // the server's table is used when loaded
  assert.equal(q.bandForFreq('14.06', { '20M': { min: 14, max: 14.35 } }), '20M');
  assert.equal(q.bandForFreq('14.06', {}), '20m');
  assert.equal(Object.keys(q.BAND_PLAN).length, 16);
  // sent to the server as the number it reads as
  assert.equal(q.freqForServer('7.030.500'), '7.0305');
  assert.equal(q.freqForServer('14060'), '14060');
  assert.equal(q.freqForServer('14.06 MHz'), '14.06 MHz');
  assert.equal(q.freqToHz('7.030.500'), 7030500);
  assert.equal(q.freqToHz('14060'), 14060000);
  assert.equal(q.freqToHz('0'), 0);
});

test('validation body converts the typed values', () => {
  const body = q.validationBody({
    call: 'QX9ZZQ', date: '05012024', 'time-on': '09:30:00Z', 'time-off': '0945',
    freq: '14.060.500', band: '20M', grid: 'FN31',
  }, 'dmy');
  assert.equal(body.date, '2024-01-05');
  assert.equal(body.timeOn, '09:30:00');
  assert.equal(body.timeOff, '0945');
  assert.equal(body.freq, '14.0605');
  assert.equal(body.rstSent, '');
});

test('field marks from the validation answer', () => {
  const cases = [
    // key, entry, value, left, mark
    ['grid', undefined, 'xx', true, 'none'],
    ['grid', { valid: true }, '', true, 'none'],
    ['call', { valid: true }, '', false, 'valid'],
    ['band', { valid: true }, '', false, 'valid'],
    ['grid', { valid: true }, 'FN31', false, 'valid'],
    ['call', { valid: false }, '', false, 'quiet'],
    ['call', { valid: false }, '', true, 'invalid'],
    ['grid', { valid: false }, 'ZZ', false, 'invalid'],
  ];
  for (const [key, entry, value, left, mark] of cases) {
    assert.equal(q.fieldMark(key, entry, value, left), mark, `${key} ${JSON.stringify(entry)} ${value} ${left}`);
  }
  assert.equal(q.submitAllowed({ valid: true }), true);
  assert.equal(q.submitAllowed({ valid: false }), false);
  assert.equal(q.submitAllowed(null), true, 'a failed request counts as valid');
  assert.equal(q.submitAllowed({ valid: true }, false), false, "the page's own test also counts");
});

test('status line names required and invalid fields', () => {
  const answer = (bad) => ({
    valid: bad.length === 0,
    fields: Object.fromEntries(q.VALIDATED_FIELDS.map((f) => [f.json, { valid: !bad.includes(f.json) }])),
  });
  // empty call and invalid grid on submit
  assert.equal(q.validationStatus(answer(['call', 'grid']), { grid: 'ZZ99' }, [], true),
    'Cannot log: Call Sign is required, Grid Square is invalid');
  // not submitting: an empty field the user has not left is not named
  assert.equal(q.validationStatus(answer(['call', 'grid']), { grid: 'ZZ99' }, []), 'Grid Square is invalid');
  assert.equal(q.validationStatus(answer(['call', 'date']), {}, ['call', 'date']), 'Call Sign and Date are required');
  assert.equal(q.validationStatus(answer(['call', 'date', 'band']), {}, new Set(['call', 'date', 'band'])),
    'Call Sign, Date, and Band are required');
  assert.equal(q.validationStatus(answer(['freq', 'txPower']), { freq: 'x', 'tx-pwr': '9999' }, []),
    'Frequency and TX Power are invalid');
  assert.equal(q.validationStatus(answer([]), {}, []), '');
  assert.equal(q.validationStatus(null, {}, [], true), '');
  assert.equal(q.joinNames(['A', 'B', 'C', 'D']), 'A, B, C, and D');
  assert.ok(q.isValidationStatus('Band is required'));
  assert.ok(q.isValidationStatus('Cannot log: Grid Square is invalid'));
  assert.ok(!q.isValidationStatus('QX9ZZQ - VORQ #1234'));
});

test('automatic comment is written, rewritten in place and marked', () => {
  const t1 = comment.commentTemplate({ vorq: '1234', name: 'Ann', spc: 'MA', country: 'United States' });
  assert.equal(t1, 'VORQ: 1234 - Ann - MA');
  assert.equal(comment.commentTemplate({ country: 'Germany' }), 'VORQ: NoVORQ - NoName - Germany');
  assert.equal(comment.commentTemplate({}), 'VORQ: NoVORQ - NoName - ');

  assert.equal(comment.applyAutoComment('', t1, ''), t1);
  assert.equal(comment.applyAutoComment('  nice fist ', t1, ''), `${t1} nice fist`);
  // the name changes after the first template: rewritten in place, own text kept
  const withText = `${t1} nice fist`;
  const t2 = comment.commentTemplate({ vorq: '1234', name: 'Anne', spc: 'MA' });
  assert.equal(comment.applyAutoComment(withText, t2, t1), 'VORQ: 1234 - Anne - MA nice fist');
  // the user removed the template: the new one goes in front again
  assert.equal(comment.applyAutoComment('nice fist', t2, t1), `${t2} nice fist`);
  // the Telegraph Month marker is appended once, case ignored
  assert.equal(comment.applyAutoComment('', t1, '', 'TGM'), `${t1} TGM`);
  assert.equal(comment.applyAutoComment(`${t1} tgm`, t2, t1, 'TGM'), 'VORQ: 1234 - Anne - MA tgm');
  // "$" in a name is not a replacement pattern
  const t3 = comment.commentTemplate({ vorq: '1', name: '$& $1', spc: 'MA' });
  assert.equal(comment.applyAutoComment(t1, t3, t1), 'VORQ: 1 - $& $1 - MA');
});

test('member lookup texts and levels', () => {
  assert.equal(members.memberLevel('1234Hx8'), 'HX8');
  assert.equal(members.memberLevel('1234j'), 'J');
  assert.equal(members.memberLevel('1234'), '');
  assert.equal(members.levelName('HX8'), 'Halvert x8');
  assert.equal(members.memberNumberForLookup(' 1234h '), '1234');
  assert.equal(members.memberFoundStatus({ name: 'Ann', call: 'QX9ZZQ', vorq: '1234H', isSK: true }),
    'Ann QX9ZZQ - VORQ #1234H - SILENT KEY');
  assert.equal(members.silentKeyQuestion('QX1AB', { name: 'Bob', vorq: '77D' }),
    'QX1AB was Bob VORQ #77D (Dovrane), now a Silent Key.\nLog this contact as a non-member (VORQ NONE)?');
  assert.equal(members.silentKeyQuestion('QX1AB', {}),
    'QX1AB was a former member, now a Silent Key.\nLog this contact as a non-member (VORQ NONE)?');
  assert.equal(members.silentKeyLoggedStatus('QX1AB', { call: 'QX1OLD' }),
    'QX1AB - former call of Silent Key QX1OLD - logging as non-member');
  assert.equal(members.pastCallQuestion('QX1AB', 'QX9ZZQ'),
    'QX1AB is a "Past" or "Alternate" callsign for QX9ZZQ\nSelect Callsign to use.');
});

test('filling from a member: conflict question and the three answers', () => {
  const member = { call: 'QX9ZZQ', name: 'Ann', vorq: '1234', qth: 'Boston', spc: 'MA', dxCode: '291', dxEntity: 'United States' };
  const form = { name: 'Anna', vorq: '', qth: '', spc: '', dxcc: '', country: '' };
  assert.equal(members.memberFillConflict(form, member), true);
  assert.equal(members.memberFillConflict({ ...form, name: 'Ann' }, member), false);
  assert.equal(members.memberFillConflict({ country: 'Germany' }, member), true);
  assert.equal(members.memberFillConflict({ call: 'QX1AB' }, member, true), true);
  // Checking a number typed without its level suffix asks nothing and
  // writes the full number, whatever the answer to a conflict
  const byNumber = { ...member, vorq: '1234H' };
  assert.equal(members.memberFillConflict({ vorq: '1234', country: 'Germany' }, byNumber, true), false);
  assert.equal(members.memberFillChanges({ vorq: '1234', name: 'Bob' }, byNumber, 'leave', true).vorq, '1234H');
  assert.equal(members.memberFillChanges({ vorq: '1234', name: 'Bob' }, byNumber, 'blanks', true).vorq, '1234H');
  // "Fill-In Blanks" keeps the typed name
  assert.deepEqual(members.memberFillChanges(form, member, 'blanks'),
    { state: 'MA', vorq: '1234', qth: 'Boston', spc: 'MA', dxcc: '291', country: 'United States' });
  assert.equal(members.memberFillChanges(form, member, 'overwrite').name, 'Ann');
  assert.deepEqual(members.memberFillChanges(form, member, 'leave'), {});
  // DXCC "0" is never written; the default country gives way
  const dx = members.memberFillChanges({ country: 'United States', dxcc: '' },
    { ...member, dxCode: '0', dxEntity: 'Canada', spc: 'ON' }, 'blanks');
  assert.equal(dx.dxcc, undefined);
  assert.equal(dx.country, 'Canada');
});

test('state, SPC and country follow each other', () => {
  const us = ['MA', 'PR', 'GU', 'VI'];
  const ca = ['ON'];
  const map = { MA: { country: 'United States', dxcc: '291' }, PR: { country: 'Puerto Rico', dxcc: '202' },
    usDefault: { country: 'United States', dxcc: '291' }, caDefault: { country: 'Canada', dxcc: '1' } };
  assert.deepEqual(q.countryForCode('pr', map, us, ca), { country: 'Puerto Rico', dxcc: '202' });
  assert.deepEqual(q.countryForCode('GU', map, us, ca), map.usDefault);
  assert.deepEqual(q.countryForCode('ON', map, us, ca), map.caDefault);
  assert.equal(q.countryForCode('XX', map, us, ca), null);
  assert.equal(q.spcFollowingState({ state: 'ma', country: 'United States', vorq: '1234' }, us, ca), 'MA');
  assert.equal(q.spcFollowingState({ state: '', country: 'Germany', vorq: 'NONE' }, us, ca), 'Germany');
  assert.equal(q.spcFollowingState({ state: '', country: 'Germany', vorq: '1234' }, us, ca), null);
  assert.equal(q.stateFromSPC('MA', us, ca), 'MA');
  assert.equal(q.stateFromSPC('PR', us, ca), '');
  assert.equal(q.stateFromSPC('DL', us, ca), '');
});

test('previous contacts: heading, counts, dupes and status endings', () => {
  assert.deepEqual([1, 2, 3, 4, 11, 12, 13, 21, 22, 23, 111].map(previous.ordinal),
    ['1st', '2nd', '3rd', '4th', '11th', '12th', '13th', '21st', '22nd', '23rd', '111th']);
  assert.equal(previous.previousHeading(true, true), 'Current Sprint QSOs:');
  assert.equal(previous.previousHeading(true, false), 'All Previous QSOs:');
  assert.equal(previous.previousCountText(1234), '(1,234)');
  assert.equal(members.callListAnnouncement(1), '1 matching call found. Use arrow keys to navigate, Enter to select.');
  assert.equal(members.callListAnnouncement(3), '3 matching calls found. Use arrow keys to navigate, Enter to select.');
  assert.equal(previous.dupeAnnouncement('QX9ZZQ', '40M', true), 'Potential Dupe: QX9ZZQ already worked on 40m this event');

  const sprint = { sprintActive: true, sprintWorkedBands: ['40m'], qsos: [{}] };
  assert.equal(previous.isPotentialDupe(sprint, '40M', false), true);
  assert.equal(previous.isPotentialDupe(sprint, '40M', true), false, 'never with partial matches');
  assert.deepEqual(previous.previousStatusEndings(sprint, '40M', false), [' - Potential Dupe']);
  assert.deepEqual(previous.previousStatusEndings(sprint, '20M', false), [' - 2nd Band']);
  // The answers for a call worked on 20m only, asked with 40M and with 20M.
  const answer = (isDupe) => ({ qsos: [{ band: '20m', isDupe }], lifetimeBands: [{ band: '20m', latestDate: '2024-01-05' }],
    newLevelCredit: 'HX8', sprintNewMultiplier: true });
  const life = answer(false);
  assert.equal(previous.isPotentialDupe(life, '40M', false), false, 'worked on another band only');
  assert.deepEqual(previous.previousStatusEndings(life, '40M', false),
    [' - New Halvert', ' - New Band (40m)', ' - New Mult']);
  assert.deepEqual(previous.previousStatusEndings(answer(true), '20M', false),
    [' - Potential Dupe', ' - New Halvert', ' - New Mult'], 'a band worked before is no new band');
  assert.deepEqual(previous.previousStatusEndings({ qsos: [] }, '40M', false), []);
  assert.deepEqual(previous.previousStatusEndings(life, '', false), []);

  const first = previous.statusWithEndings('Ann QX9ZZQ - VORQ #1234', [' - Potential Dupe', ' - New Mult']);
  assert.equal(first, 'Ann QX9ZZQ - VORQ #1234 - Potential Dupe - New Mult');
  assert.equal(previous.statusWithEndings(first, [' - 2nd Band']), 'Ann QX9ZZQ - VORQ #1234 - 2nd Band');
  assert.equal(previous.statusWithEndings('', [' - Potential Dupe', ' - New Mult']), 'Potential Dupe - New Mult');
  assert.equal(previous.statusWithEndings('Potential Dupe - New Mult', [' - 3rd Band']), '3rd Band');
});

test('QRZ answers fill only empty fields; grid and bearing rules', () => {
  const answer = { name: 'Ann', qth: 'Boston', spc: 'MA', country: 'United States', dxcc: '0', grid: 'FN42' };
  assert.deepEqual(qrz.qrzFillChanges({ name: 'Anna' }, answer),
    { qth: 'Boston', state: 'MA', spc: 'MA', country: 'United States' });
  assert.deepEqual(qrz.qrzFillChanges({ spc: 'NH' }, answer, true),
    { name: 'Ann', qth: 'Boston', country: 'United States' });
  assert.equal(qrz.qrzFillChanges({}, { dxcc: '291' }).dxcc, '291');
  assert.deepEqual(qrz.qrzFillChanges({}, null), {});

  assert.equal(qrz.mayWriteGrid('', '', 'QX9ZZQ'), true);
  assert.equal(qrz.mayWriteGrid('FN42', 'QX9ZZQ', 'QX9ZZQ'), true);
  assert.equal(qrz.mayWriteGrid('FN42', 'QX1AB', 'QX9ZZQ'), false);
  assert.equal(qrz.mayWriteGrid('FN42', '', 'QX9ZZQ'), false, 'a typed grid is the user\'s');

  assert.equal(qrz.qrzIndicatorText({ enabled: false }), '');
  assert.equal(qrz.qrzIndicatorText({ enabled: true, hasSession: true }), 'QRZ: logged in');
  assert.equal(qrz.qrzIndicatorText({ enabled: true }, true), 'QRZ: authenticating...');
  assert.equal(qrz.qrzIndicatorText({ enabled: true, hasSession: false }),
    'QRZ: not logged in (check username / password file in Settings)');

  assert.deepEqual(qrz.bearingDisplay({ valid: true, sameGrid: true, homeGrid: 'FN42' }, 'FN42aa'),
    { text: 'Local', title: 'Same grid as home (FN42)' });
  assert.deepEqual(qrz.bearingDisplay({ valid: true, bearing: 47.6, distance: 5123.4, units: 'km', homeGrid: 'FN42' }, 'JO62'),
    { text: '48° • 5123 km', title: 'Initial great-circle bearing from FN42 to JO62' });
  assert.equal(qrz.bearingDisplay({ valid: false }, 'ZZ'), null);
  assert.equal(qrz.bearingDisplay({ valid: true }, ''), null);

  assert.deepEqual(q.swapReports({ sent: '599', rcvd: '579', sentLabel: 'RST Tx:', rcvdLabel: 'RST Rx:', button: 'S&P' }),
    { sent: '579', rcvd: '599', sentLabel: 'RST Rx:', rcvdLabel: 'RST Tx:', button: 'Run' });
});
