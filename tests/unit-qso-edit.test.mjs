// Log-edit rules: the event list, the form values of a loaded contact, the
// change comparison, the edit request body and the edited position.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  editSnapshot, eventOptions, formValuesFromQSO, sameContact, shiftedIndex, snapshotsDiffer, updateBody,
} from '../frontend/shared/qso-edit.js';

const QSO = {
  rowNum: 3, masterIndex: 2, date: '2024-01-05', timeOn: '14:02:10', timeOff: '14:20', call: 'QX1ABC', name: 'Bob',
  freq: '7.030500', band: '40m', mode: 'cw', rstSent: '579', rstRcvd: '559', vorq: '1234H', qth: 'Town', state: '',
  country: 'United States', spc: 'CA', dxcc: 291, qsl: 'S', qslSent: 'Y', qslRcvd: '', grid: 'cm87ab', txPower: 5,
  keyType: 'BUG', modified: false, comment: 'hi', vorqEvent: 'VORQ-QDR', stationCallsign: 'QX9ZZQ', myGrid: 'FN31pr',
};

test('event list: (none), a custom entry after it, then the club events', () => {
  const listed = eventOptions('VORQ-QDR');
  assert.equal(listed.selected, 'VORQ-QDR');
  assert.deepEqual(listed.options.map((o) => o.label), ['(none)', 'VORQ-GRM', 'VORQ-QDR', 'VORQ-QDRE', 'VORQ-QDRA', 'VORQ-LPW', 'VORQ-VQP']);
  const custom = eventOptions('CQ-WW-CW');
  assert.deepEqual(custom.options.slice(0, 2), [{ value: '', label: '(none)' }, { value: 'CQ-WW-CW', label: 'CQ-WW-CW (custom)' }]);
  assert.equal(custom.selected, 'CQ-WW-CW');
  assert.equal(eventOptions('').selected, '');
  assert.equal(eventOptions(undefined).options.length, 7);
});

const CODES = { usStates: ['AK', 'CA', 'GU', 'NY', 'PR', 'VI'], caProvinces: ['ON', 'QC'] };

test('a loaded contact fills the form as the window shows it', () => {
  const v = formValuesFromQSO(QSO, { dateFormat: 'dmy', freq: { freqTrailingDigits: 0 }, ...CODES });
  assert.equal(v.date, '05-01-2024');
  assert.equal(v['time-on'], '14:02:10Z');
  assert.equal(v['time-off'], '14:20:00Z');
  assert.equal(v.freq, '7.030.500');
  assert.equal(v.mode, 'CW');
  assert.equal(v.state, 'CA', 'the state falls back to the SPC');
  assert.equal(v['qsl-sent'], true);
  assert.equal(v['qsl-rcvd'], false);
  assert.equal(v['contest-id'], 'VORQ-QDR');
  assert.equal(v['tx-pwr'], '5');
  assert.equal(v['rx-pwr'], '');
  assert.equal(v.dxcc, '291');
  assert.equal(v.operator, '');
  assert.equal(formValuesFromQSO({ contestId: 'X', dxcc: 0 }).dxcc, '');
  assert.equal(formValuesFromQSO({ contestId: 'X' })['contest-id'], 'X');
});

test('a contact without a state shows one from its SPC only for a US or Canadian code', () => {
  const cases = [
    [{ state: '', spc: 'CA' }, 'CA'],
    [{ state: '', spc: 'on' }, 'ON'],
    [{ state: '', spc: 'UNK' }, ''],
    [{ state: '', spc: 'United States' }, ''],
    [{ state: '', spc: 'PR' }, ''],
    [{ state: 'NY', spc: 'UNK' }, 'NY'],
    [{ spc: 'CA' }, 'CA'],
  ];
  for (const [qso, state] of cases) assert.equal(formValuesFromQSO({ ...QSO, ...qso }, CODES).state, state, JSON.stringify(qso));
  assert.equal(formValuesFromQSO({ ...QSO, state: '', spc: 'CA' }).state, '', 'no codes known: no state from the SPC');
});

test('the edit body writes the state only when the user changed it or the contact held one', () => {
  const body = (qso, edit) => {
    const shown = formValuesFromQSO({ ...QSO, ...qso }, CODES);
    return updateBody({ ...shown, name: 'Rob', ...edit }, { index: 2, loadedState: qso.state, shownState: shown.state }).state;
  };
  const cases = [
    // contact's state, SPC, the user's edit, state sent
    ['', 'UNK', {}, ''],
    ['', 'United States', {}, ''],
    ['', 'CA', {}, ''],
    ['', 'CA', { state: 'nv ' }, 'nv'],
    ['', 'UNK', { state: 'NY' }, 'NY'],
    ['NY', 'NY', {}, 'NY'],
    ['NY', 'NY', { state: '' }, ''],
    ['NY', 'NY', { state: 'ca' }, 'ca'],
  ];
  for (const [state, spc, edit, sent] of cases) {
    assert.equal(body({ state, spc }, edit), sent, JSON.stringify([state, spc, edit]));
  }
  assert.equal(updateBody({ state: 'OH' }, { index: 0 }).state, 'OH', 'a typed state without a loaded contact');
});

test('change detection compares the shown values', () => {
  const loaded = formValuesFromQSO(QSO, { dateFormat: 'mdy' });
  const base = editSnapshot(loaded);
  assert.equal(snapshotsDiffer(base, editSnapshot({ ...loaded })), false);
  // case and grid-case differences of the normalised fields are no change
  assert.equal(snapshotsDiffer(base, editSnapshot({ ...loaded, call: 'qx1abc', band: '40M', grid: 'CM87AB', mode: '' })), false);
  for (const [k, v] of [['qsl-rcvd', true], ['name', 'Rob'], ['comment', ''], ['my-grid', ''], ['contest-id', ''], ['rst-sent', '599']]) {
    assert.equal(snapshotsDiffer(base, editSnapshot({ ...loaded, [k]: v })), true, k);
  }
  assert.equal(snapshotsDiffer(null, base), false);
});

test('the edit body: converted date, times without Z, logged-as fields always sent', () => {
  const values = { ...formValuesFromQSO(QSO, { dateFormat: 'dmy' }), 'qsl-rcvd': true, station: ' qx9zzq ', operator: '', 'my-grid': '', freq: '\u00a07.030.500', call: ' qx1abc' };
  const body = updateBody(values, { index: 2, deferSort: true, dateFormat: 'dmy' });
  assert.equal(body.index, 2);
  assert.equal(body.deferSort, true);
  assert.equal(body.date, '2024-01-05');
  assert.equal(body.timeOn, '14:02:10');
  assert.equal(body.timeOff, '14:20:00');
  assert.equal(body.call, 'QX1ABC');
  assert.equal(body.freq, '7.030.500');
  assert.equal(body.band, '40M');
  assert.equal(body.qslSent, 'Y');
  assert.equal(body.qslRcvd, 'Y');
  assert.equal(body.stationCallsign, 'QX9ZZQ');
  assert.equal(body.operator, '');
  assert.equal(body.myGrid, '');
  assert.equal(body.grid, 'CM87ab');
  assert.equal(body.contestId, 'VORQ-QDR');
  assert.equal(body.keyType, 'BUG');
  assert.equal(body.confirmSelfQSO, false);
  assert.ok(!('deferSort' in updateBody(values, { index: 2 })));
  assert.equal(updateBody({}, { index: 0 }).mode, 'CW');
});

test('the edited position follows other changes to the log', () => {
  const cases = [
    // position, change, new position
    [5, { type: 'qso-added', index: 2 }, 6],
    [5, { type: 'qso-added', index: 5 }, 6],
    [5, { type: 'qso-added', index: 6 }, 5],
    [5, { type: 'qso-deleted', index: 2 }, 4],
    [5, { type: 'qso-deleted', index: 5 }, -1],
    [5, { type: 'qso-deleted', index: 9 }, 5],
    [5, { type: 'qso-updated', index: 5, to: 1 }, 1],
    [5, { type: 'qso-updated', index: 2, to: 8 }, 4],
    [5, { type: 'qso-updated', index: 8, to: 0 }, 6],
    [5, { type: 'qso-updated', index: 2, to: 2 }, 5],
    [-1, { type: 'qso-added', index: 0 }, -1],
  ];
  for (const [mine, change, want] of cases) assert.equal(shiftedIndex(mine, change), want, JSON.stringify([mine, change]));
  assert.equal(sameContact(QSO, { ...QSO, name: 'Rob' }), true);
  assert.equal(sameContact(QSO, { ...QSO, call: 'QX2XYZ' }), false);
  assert.equal(sameContact(QSO, null), false);
});
