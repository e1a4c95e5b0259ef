// The award routes in the running program, with the club's rosters served
// by a stand-in of the club web site (VORQLOGGER_CLUB_URL).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './support/harness.mjs';
import { startStandIn } from './support/http-standin.mjs';
import { ROSTERS as ROSTER_PAGES, ROSTER_HEADER } from './support/rosters.mjs';

const HEADER = ROSTER_HEADER;

test('base awards held: nothing before the rosters, then what the member-number rosters say', async (t) => {
  // Member 1 holds every award; the Halvert list is empty.
  const club = await startStandIn({ routes: ROSTER_PAGES.map(([award, url]) => ({
    method: 'GET', path: `/${url}`,
    answers: [{ status: 200, body: award === 'Halvert' ? HEADER : `${HEADER}2|QX1AB|1|Ann\n` }],
  })) });
  t.after(() => club.stop());
  const app = await startApp({ env: { VORQLOGGER_CLUB_URL: club.url } });
  t.after(() => app.cleanup());

  assert.deepEqual(await app.json('/api/awards/base-held?vorq=1'), { success: true, held: {} });
  assert.equal((await app.postJSON('/api/roster/refresh')).success, true);

  // The call rosters need the member list, which is not loaded: left out.
  const numberRosters = ['D', 'J', 'DXC', 'DXQ', 'QRPx1', 'QRPx2', 'RC'];
  assert.deepEqual(await app.json('/api/awards/base-held?vorq=1H'),
    { success: true, held: Object.fromEntries(numberRosters.sort().map((k) => [k, true])) });
  assert.deepEqual(await app.json('/api/awards/base-held?vorq=7'),
    { success: true, held: Object.fromEntries(numberRosters.map((k) => [k, false])) });
  // No number, an unreadable one: nothing is known.
  for (const q of ['', '?vorq=', '?vorq=abc', '?vorq=%ZZ']) {
    assert.deepEqual(await app.json(`/api/awards/base-held${q}`), { success: true, held: {} }, q);
  }
});

test('three-level status and application through the routes, and bad requests answered 400', async (t) => {
  const app = await startApp();
  t.after(() => app.cleanup());
  assert.deepEqual(await app.json('/api/awards/dhj?vorq=1'),
    { success: true, message: 'No QSOs loaded', dovrane: {}, halvert: {}, jorvath: {} });

  // Two members worked on 20m; no member list is loaded, so the logged
  // numbers are taken on trust and the status has no operator dates.
  for (const [call, vorq] of [['QX2AA', '2'], ['QX3BB', '3']]) {
    const res = await app.fetch('/api/qsos', { method: 'POST', headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ date: '2015-03-03', timeOn: '14:00', call, band: '20m', freq: '14.031', mode: 'CW',
        rstSent: '599', rstRcvd: '579', vorq }) });
    assert.equal(res.status, 200, await res.text());
  }
  const s = await app.json('/api/awards/dhj?vorq=1');
  assert.equal(s.message, 'DHJ award status calculated');
  assert.equal(Object.keys(s.dovrane).length, 12);
  assert.deepEqual({ ...s.dovrane['20m'], qsos: s.dovrane['20m'].qsos.map((q) => q.call).sort() },
    { progress: 2, target: 100, achieved: false, qsos: ['QX2AA', 'QX3BB'] });
  assert.deepEqual(s.halvert.ALL, { progress: 0, target: 50, achieved: false, qsos: null });

  const refused = await app.postJSON('/api/awards/dhj/application', { awardType: 'X', band: 'ALL' });
  assert.deepEqual(refused, { success: false, message: 'Invalid award type: must be D, H, or J', qsoCount: 0 });
  const written = await app.postJSON('/api/awards/dhj/application',
    { awardType: 'D', band: 'ALL', callsign: 'QX1ME', vorq: '1', mbrDate: '2001-01-01' });
  assert.equal(written.success, true, written.message);
  assert.equal(written.message, 'Application generated successfully with 2 QSOs');
  assert.match(written.filePath, /AwardApplications/);

  for (const body of ['{"awardType": 5}', '[]', 'not json']) {
    const res = await app.fetch('/api/awards/dhj/application', { method: 'POST',
      headers: { 'content-type': 'application/json' }, body });
    assert.equal(res.status, 400, body);
  }
});
