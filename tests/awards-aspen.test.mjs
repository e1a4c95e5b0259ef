// The Canadian Aspen award through the routes of the running program: the
// status per band and tier, the application file, and bad requests.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { startApp } from './support/harness.mjs';

const ZERO = { achieved: false, progress: 0, target: 0, toGo: 0 };

test('Aspen status and application through the routes, and bad requests answered 400', async (t) => {
  const app = await startApp();
  t.after(() => app.cleanup());
  assert.deepEqual(await app.json('/api/awards/aspen?vorq=1'),
    { success: true, message: 'No QSOs loaded', bands: {}, qrpBands: {},
      yellow: ZERO, orange: ZERO, red: ZERO, gold: ZERO });

  // No member list is loaded: the logged numbers are taken on trust.
  const contacts = [
    { call: 'VE3AA', state: 'ON', date: '2015-03-03', band: '20m', freq: '14.031', vorq: '2' },
    { call: 'VE7BB', state: 'BC', date: '2015-03-04', band: '40m', freq: '7.031', vorq: '3', txPower: '5' },
    // Nunavut counts only from 2014.
    { call: 'VY0CC', state: 'NU', date: '2013-12-31', band: '20m', freq: '14.032', vorq: '4' },
    // 60m is not an Aspen band.
    { call: 'VE1DD', state: 'NS', date: '2015-03-05', band: '60m', freq: '5.3585', vorq: '5' },
  ];
  for (const c of contacts) {
    const res = await app.fetch('/api/qsos', { method: 'POST', headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ timeOn: '14:00', mode: 'CW', rstSent: '599', rstRcvd: '579', ...c }) });
    assert.equal(res.status, 200, await res.text());
  }
  const s = await app.json('/api/awards/aspen?vorq=1');
  assert.equal(s.message, 'Canadian Aspen award status calculated successfully');
  assert.deepEqual(Object.keys(s.bands).sort(),
    ['10m', '12m', '15m', '160m', '17m', '20m', '30m', '40m', '80m', 'ALL']);
  assert.deepEqual(s.bands['20m'], { progress: 1, target: 10, achieved: false, qsos: [
    { date: '2015-03-03', timeOn: '14:00:00', call: 'VE3AA', name: '', vorq: '2', band: '20m', state: 'ON', qth: '' },
  ] });
  assert.equal(s.bands.ALL.progress, 2);
  assert.deepEqual(s.qrpBands.ALL.qsos.map((q) => q.call), ['VE7BB']);
  assert.deepEqual(s.yellow, { achieved: false, progress: 2, target: 10, toGo: 8 });
  assert.deepEqual(s.orange, { achieved: false, progress: 1, target: 10, toGo: 9 });
  assert.deepEqual(s.red, { achieved: false, progress: 2, target: 90, toGo: 88 });
  assert.deepEqual(s.gold, { achieved: false, progress: 1, target: 90, toGo: 89 });

  const refused = await app.postJSON('/api/awards/aspen/application', { tier: 'Orange', band: 'ALL' });
  assert.deepEqual(refused, { success: false,
    message: 'Orange Aspen is awarded per band; choose one of the nine counting bands (160m-10m)',
    entityCount: 0, contactCount: 0 });
  const written = await app.postJSON('/api/awards/aspen/application',
    { tier: ' Yellow ', band: '20m', callsign: 'QX1ME', firstName: 'Ann', vorq: '1', mbrDate: '2001-01-01' });
  assert.equal(written.success, true, written.message);
  assert.equal(written.message, 'Application generated with 2 contacts across 2 entities');
  assert.equal(written.entityCount, 2);
  assert.match(written.filePath, /AwardApplications/);
  const text = readFileSync(written.filePath, 'utf8');
  assert.match(text, /Canadian Aspen - Yellow Aspen Award Application/);
  assert.match(text, /VE7BB .*British Columbia/);
  assert.doesNotMatch(text, /VY0CC|VE1DD/);

  // Missing fields are empty texts: no tier is no valid tier.
  for (const body of [{}, null, { band: 'ALL' }]) {
    assert.deepEqual(await app.postJSON('/api/awards/aspen/application', body),
      { success: false, message: 'Invalid Aspen tier: ', entityCount: 0, contactCount: 0 }, JSON.stringify(body));
  }
  for (const body of ['{"tier": 5}', '{"tier": "Red", "band": ["20m"]}', '[]', 'not json', '{"tier": "Red"} {}']) {
    const res = await app.fetch('/api/awards/aspen/application', { method: 'POST',
      headers: { 'content-type': 'application/json' }, body });
    assert.equal(res.status, 400, body);
    assert.match(await res.text(), /^Invalid request: /, body);
  }
  // The status takes any member-number text.
  for (const q of ['', '?vorq=', '?vorq=abc', '?vorq=%ZZ', '?vorq=1Hx8']) {
    const res = await app.fetch(`/api/awards/aspen${q}`);
    assert.equal(res.status, 200, q);
    assert.equal((await res.json()).bands.ALL.progress, 2, q);
  }
});
