// Log-entry window rules: title, the body of a new contact (run mode
// included), the QSO timer's begin instant, radio follow, QSY wheel steps
// and the move of old browser-stored options.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as le from '../frontend/logentry-state.js';

test('window title', () => {
  assert.equal(le.windowTitle('Add Log Entry', 'QX9ZZQ', '1234H', false), 'Add Log Entry - QX9ZZQ - VORQ# 1234H');
  assert.equal(le.windowTitle('Compact Log Entry', 'QX9ZZQ', '', true), '*Compact Log Entry - QX9ZZQ');
  assert.equal(le.windowTitle('Add Log Entry', '', '1234', false), 'Add Log Entry');
});

test('contact body: dates by format, Z removed, reports by run mode', () => {
  const v = {
    date: '05012024', 'time-on': '09:30:00Z', 'time-off': '', call: ' qx1abc ', name: 'anna-lena berg',
    vorq: ' 1234 ', freq: '14.060.500', band: '20m', mode: '', 'rst-rcvd': '579', 'rst-sent': '599',
    grid: 'fn42AB', state: ' MA ', spc: 'ma', key: 'BUG', comment: 'hi',
  };
  const sp = le.addQSOBody(v, { dateFormat: 'dmy' });
  assert.equal(sp.date, '2024-01-05');
  assert.equal(sp.timeOn, '09:30:00');
  assert.equal(sp.timeOff, '');
  assert.equal(sp.call, 'QX1ABC');
  assert.equal(sp.name, 'Anna-Lena Berg');
  assert.equal(sp.vorq, '1234');
  assert.equal(sp.freq, '14.060.500', 'the frequency goes as shown');
  assert.equal(sp.band, '20M');
  assert.equal(sp.mode, 'CW');
  assert.deepEqual([sp.rstSent, sp.rstRcvd], ['599', '579']);
  assert.equal(sp.grid, 'FN42ab');
  assert.deepEqual([sp.state, sp.spc, sp.keyType, sp.qslRcvd], ['MA', 'MA', 'BUG', '']);
  assert.ok(!('contestId' in sp), 'the server tags events itself');
  // In run mode the first report field (received position) holds the report sent.
  const run = le.addQSOBody(v, { dateFormat: 'dmy', runMode: true, endTimeNow: '09:35:10' });
  assert.deepEqual([run.rstSent, run.rstRcvd], ['579', '599']);
  assert.equal(run.timeOff, '09:35:10', 'end time when logged fills an empty end');
  assert.equal(le.addQSOBody({ ...v, 'time-off': '0940' }, { endTimeNow: '09:35:10' }).timeOff, '0940');
});

test('QSO timer begin instant', () => {
  assert.equal(le.beginMs('QX1ABC', '01-05-2024', '09:30:15Z', 'mdy'), Date.UTC(2024, 0, 5, 9, 30, 15));
  assert.equal(le.beginMs('QX1ABC', '05-01-2024', '09:30Z', 'dmy'), Date.UTC(2024, 0, 5, 9, 30, 0));
  assert.equal(le.beginMs('', '01-05-2024', '09:30:15Z', 'mdy'), null);
  assert.equal(le.beginMs('QX1ABC', '', '09:30:15Z', 'mdy'), null);
  assert.equal(le.beginMs('QX1ABC', 'soon', '09:30:15Z', 'mdy'), null);
});

test('radio follow: five failed polls unlock and empty, a good poll locks and announces', () => {
  const good = { connected: true, freqHz: 7030500, band: '40m' };
  const bad = { connected: true, freqHz: 7030500, band: '40m', lastError: 'timeout' };
  let r = le.radioStep(le.initialRadio(), good, true);
  assert.equal(r.freqHz, 7030500);
  assert.equal(r.band, '40M');
  assert.equal(r.qsy, '7.030500');
  assert.ok(le.radioLocked(r.next, true));
  assert.ok(!le.radioLocked(r.next, false), 'without Read VFO nothing is locked');
  let state = r.next;
  const seen = [];
  for (let i = 1; i <= 5; i++) {
    r = le.radioStep(state, bad, true);
    state = r.next;
    seen.push({ announce: r.announce.join(), empty: r.empty, locked: le.radioLocked(state, true), noResponse: r.noResponse });
  }
  assert.equal(seen[0].announce, 'Radio not responding', 'announced once');
  assert.ok(seen.slice(1).every((s) => s.announce === ''));
  assert.ok(seen.every((s) => s.noResponse));
  assert.deepEqual(seen.map((s) => s.locked), [true, true, true, true, false], 'unlocked after more than four failures');
  assert.deepEqual(seen.map((s) => s.empty), [false, false, false, false, true]);
  r = le.radioStep(state, good, true);
  assert.deepEqual(r.announce, ['Radio connection restored']);
  assert.ok(le.radioLocked(r.next, true));
  assert.equal(r.noResponse, false);
  // Losing the connection clears the count and the fallback.
  r = le.radioStep(state, { connected: false }, true);
  assert.deepEqual([r.next.state, r.next.fails, r.next.fallback], ['disconnected', 0, false]);
  assert.ok(!le.radioLocked(r.next, true));
  // Without Read VFO the QSY field still follows, the frequency does not.
  r = le.radioStep(le.initialRadio(), good, false);
  assert.equal(r.qsy, '7.030500');
  assert.equal(r.freqHz, null);
});

test('QSY wheel steps by 100 Hz after rounding', () => {
  assert.equal(le.qsyStep(7030549, 1), 7030600);
  assert.equal(le.qsyStep(7030551, -1), 7030500);
  assert.equal(le.qsyStep(0, 1), 0);
  assert.equal(le.qsyStep(50, -1), 0);
});

test('old browser-stored options become settings', () => {
  const store = { 'le-usePcTime': 'false', 'le-autoClear': 'true', 'le-runMode': '1', 'le-readVfo': 'maybe' };
  assert.deepEqual(le.legacyOptionPatch((k) => store[k] ?? null),
    { leUsePcTime: false, leQsyAutoClear: true, leRunMode: true });
  assert.deepEqual(le.legacyOptionPatch(() => null), {});
});

test('layout snapshot carries every form field, the marker and the automatic comment', () => {
  const s = le.snapshotOf({ call: 'QX1ABC', comment: 'VORQ: 1 - A - MA' }, 'TGM-12', 'VORQ: 1 - A - MA');
  assert.equal(Object.keys(s.fields).length, 22);
  assert.equal(s.fields['qso-call'], 'QX1ABC');
  assert.equal(s.fields['qso-time-off'], '');
  assert.equal(s.tgmMarker, 'TGM-12');
  assert.equal(s.autoComment, 'VORQ: 1 - A - MA');
});

test('the status bar offers the contacts not logged by the oldest call', () => {
  assert.equal(le.unloggedLabel([]), '');
  assert.equal(le.unloggedLabel(['QX2HDH']), 'Not logged: QX2HDH');
  assert.equal(le.unloggedLabel(['QX2HDH', 'QX3HEJ', 'QX4JG']), 'Not logged: QX2HDH (+2 more)');
});
