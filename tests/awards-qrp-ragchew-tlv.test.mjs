// The QRP, rag-chew and Tri-Lever award routes in the running program, over
// a log opened from an ADIF file that also holds contacts the awards must
// pass over: no date, a time that does not read, dates far away.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, existsSync } from 'node:fs';
import path from 'node:path';
import { startApp } from './support/harness.mjs';

const adif = (records) => 'Test log\r\n<EOH>\r\n' + records
  .map((r) => Object.entries(r).map(([k, v]) => `<${k}:${Buffer.byteLength(v)}>${v}`).join('') + '<EOR>\r\n')
  .join('');

const cw = (call, vorq, date, on, off, extra = {}) =>
  ({ CALL: call, QSO_DATE: date, TIME_ON: on, ...(off ? { TIME_OFF: off } : {}), BAND: '40m', MODE: 'CW',
    VORQ: vorq, ...extra });

let app;
before(async () => {
  app = await startApp();
  const file = path.join(app.root, 'awards.adi');
  writeFileSync(file, adif([
    cw('QX2AA', '2', '20200501', '2345', '0020', { TX_PWR: '5', RX_PWR: '5', MY_MORSE_KEY_TYPE: 'sk' }),  // 35 min
    cw('QX8GG', '8', '20200502', '1000', '1200', { BAND: '20m', TX_PWR: '5', MY_MORSE_KEY_TYPE: 'BUG' }), // 120 min
    cw('QX3BB', '3', '20200503', '1000', '1029', { TX_PWR: '6', MY_MORSE_KEY_TYPE: 'SS' }),              // 29 min
    cw('QX4CC', '4', '', '1000', '1100', { TX_PWR: '1', MY_MORSE_KEY_TYPE: 'SS' }),                     // no date
    cw('QX5DD', '5', '20200504', '9999', '1100', { TX_PWR: '1', MY_MORSE_KEY_TYPE: 'SS' }),             // bad time
    cw('QX6EE', '6', '99991231', '1000', '1300', { TX_PWR: '0.5', MY_MORSE_KEY_TYPE: 'SS' }),           // far future
    cw('QX7FF', '7', '00010101', '1000', '1300', { MY_MORSE_KEY_TYPE: 'SS' }),                          // far past
    cw('QX2AA', '2', '20200601', '', '', { MY_MORSE_KEY_TYPE: 'Bug' }),                                  // no times
  ]));
  const load = await app.postJSON('/api/files/load', { path: file });
  assert.equal(load.success, true, load.message);
});
after(async () => {
  await app?.cleanup();
});

test('QRP status and application over the open log', async () => {
  const s = await app.json('/api/awards/qrp?vorq=1');
  assert.equal(s.message, 'QRP award status calculated successfully');
  assert.equal(Object.keys(s.qrpx1).length, 12);
  assert.deepEqual(s.qrpx1['40m'], { band: '40m', qsoCount: 4, points: 8, achieved: true });
  assert.deepEqual(s.qrpx1.ALL, { band: 'ALL', qsoCount: 5, points: 9, achieved: true });
  assert.deepEqual(s.qrpx2.ALL, { band: 'ALL', qsoCount: 1, points: 2, achieved: true });
  assert.deepEqual([s.x1TotalQSOs, s.x1TotalPts, s.x2TotalQSOs, s.x2TotalPts], [5, 9, 1, 2]);

  assert.deepEqual(await app.postJSON('/api/awards/qrp/application', { awardType: 'qrpx1', band: 'ALL' }),
    { success: false, message: 'Invalid award type: must be QRPx1 or QRPx2', qsoCount: 0, totalPoints: 0 });
  const r = await app.postJSON('/api/awards/qrp/application',
    { awardType: 'QRPx2', band: '40m', callsign: 'QX1ME', vorq: '1' });
  assert.equal(r.message, 'Application generated successfully with 1 QSO, 2.0 total points');
  assert.ok(existsSync(r.filePath), r.filePath);
});

test('rag-chew status and application over the open log', async () => {
  const s = await app.json('/api/awards/ragchew?vorq=1');
  assert.equal(s.message, 'RagChew award status calculated successfully');
  assert.deepEqual(s.qsos.map((q) => [q.date, q.timeOn, q.timeOff, q.minutes, q.totalMinutes, q.longQso]), [
    ['2020-05-01', '23:45:00', '00:20:00', 35, 35, false],
    ['2020-05-02', '10:00:00', '12:00:00', 120, 155, false],
    ['9999-12-31', '10:00:00', '13:00:00', 180, 335, true],
  ]);
  assert.deepEqual([s.totalMinutes, s.qsoCount, s.level, s.longQsoCount], [335, 3, 1, 1]);
  assert.deepEqual(s.bandTotals, { '40m': 215, '20m': 120 });
  assert.deepEqual(s.bandLevels, { '40m': 0, '20m': 0 });

  assert.deepEqual(await app.postJSON('/api/awards/ragchew/application', { band: '40m', vorq: '1' }),
    { success: false, message: '40M has 215 qualifying minutes; a band endorsement needs 300',
      qsoCount: 0, totalMinutes: 0, longQsoCount: 0 });
  const r = await app.postJSON('/api/awards/ragchew/application', { band: '', callsign: 'QX1ME', vorq: '1' });
  assert.equal(r.message, 'Application generated successfully with 3 QSOs, 335 total minutes');
  assert.ok(existsSync(r.filePath), r.filePath);
});

test('Tri-Lever status and application over the open log', async () => {
  const s = await app.json('/api/awards/tlv?vorq=1');
  assert.equal(s.message, 'TLV award status calculated successfully');
  assert.deepEqual([s.uniqueMembersLogged, s.uniqueSKMembers, s.uniqueBugMembers, s.uniqueSSMembers],
    [5, 1, 2, 3]);
  // Member 2, worked with SK and BUG, leaves the fuller BUG set.
  assert.deepEqual([s.tlvSKCount, s.tlvBugCount, s.tlvSSCount, s.tlvCount], [1, 1, 3, 5]);
  assert.deepEqual(s.tlvMembers.map((m) => [m.vorq, m.call, m.keyTypes, m.assignedKey]), [
    ['2', 'QX2AA', ['BUG', 'SK'], 'SK'], ['3', 'QX3BB', ['SS'], 'SS'], ['5', 'QX5DD', ['SS'], 'SS'],
    ['6', 'QX6EE', ['SS'], 'SS'], ['8', 'QX8GG', ['BUG'], 'BUG'],
  ]);
  const r = await app.postJSON('/api/awards/tlv/application', { callsign: 'QX1ME', vorq: '1', mbrDate: 'soon' });
  assert.equal(r.message, 'Application generated successfully with 5 TLV members');
  assert.ok(existsSync(r.filePath), r.filePath);
});

test('bad bodies are answered 400 and a query without a number still answers', async () => {
  for (const route of ['qrp', 'ragchew', 'tlv']) {
    for (const body of ['{"vorq": 5}', '[]', 'not json', '{} {}']) {
      const res = await app.fetch(`/api/awards/${route}/application`, { method: 'POST',
        headers: { 'content-type': 'application/json' }, body });
      assert.equal(res.status, 400, `${route} ${body}`);
      await res.arrayBuffer();
    }
    assert.equal((await app.json(`/api/awards/${route}`)).success, true);
  }
});
