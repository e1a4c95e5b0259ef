// The worked-all-states routes in the running program: status per award and
// band, and the application file, without a member list (so the logged
// numbers are taken on trust and the level variants count nothing).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { startApp } from './support/harness.mjs';

test('worked-all-states status and application through the routes', async (t) => {
  const app = await startApp();
  t.after(() => app.cleanup());
  assert.deepEqual(await app.json('/api/awards/was?vorq=1'),
    { success: true, message: 'No QSOs loaded', was: {}, wasd: {}, wash: {}, wasj: {} });

  for (const [call, state, band] of [['QX2AA', 'TX', '20m'], ['QX3BB', 'dc', '40m'], ['QX4CC', 'ON', '40m']]) {
    const res = await app.fetch('/api/qsos', { method: 'POST', headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ date: '2017-03-03', timeOn: '14:00', call, band, freq: band === '20m' ? '14.031' : '7.031',
        mode: 'CW', rstSent: '599', rstRcvd: '579', vorq: call.slice(2, 3), state }) });
    assert.equal(res.status, 200, await res.text());
  }
  const s = await app.json('/api/awards/was?vorq=1');
  assert.equal(s.message, 'WAS award status calculated successfully');
  for (const key of ['was', 'wasd', 'wash', 'wasj']) assert.equal(Object.keys(s[key]).length, 12, key);
  assert.deepEqual(s.was.ALL.qsos.map((q) => q.state).sort(), ['MD', 'TX']);
  assert.deepEqual({ ...s.was['40m'], qsos: s.was['40m'].qsos.map((q) => [q.call, q.state, q.date, q.timeOn]) },
    { progress: 1, target: 50, achieved: false, qsos: [['QX3BB', 'MD', '2017-03-03', '14:00:00']] });
  assert.deepEqual(s.wasd.ALL, { progress: 0, target: 50, achieved: false, qsos: null });

  const refused = await app.postJSON('/api/awards/was/application', { awardType: 'WAS-D', band: 'ALL' });
  assert.deepEqual(refused, { success: false, message: 'Invalid award type: WAS-D', stateCount: 0 });
  const written = await app.postJSON('/api/awards/was/application',
    { awardType: 'WAS', band: 'ALL', callsign: 'QX1ME', vorq: '1' });
  assert.equal(written.message, 'Application generated successfully with 2 states');
  assert.equal(written.stateCount, 2);
  assert.match(written.filePath, /AwardApplications/);
  assert.match(readFileSync(written.filePath, 'utf8'), /Worked VORQ Members in 2 States/);

  for (const body of ['{"awardType": 5}', '[]', 'not json']) {
    const res = await app.fetch('/api/awards/was/application', { method: 'POST',
      headers: { 'content-type': 'application/json' }, body });
    assert.equal(res.status, 400, body);
  }
});
