// The award rosters in the running program, against a stand-in of the club
// web site (VORQLOGGER_CLUB_URL): the status route, the refresh route, the
// cache file award-rosters.json, a list page that fails keeping the copy held
// before, and the cache read again by the next start.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { startApp, tempDir } from './support/harness.mjs';
import { startStandIn } from './support/http-standin.mjs';
import { ROSTERS, ROSTER_HEADER as HEADER } from './support/rosters.mjs';

const LAST_MODIFIED = 'Sat, 03 Jan 2026 10:00:00 GMT';

// Each list answers two holders at first; `second` gives the later answers
// of some lists by award.
function clubScript(second = {}) {
  const first = { status: 200, headers: { 'Last-Modified': LAST_MODIFIED },
    body: `${HEADER}1 x3|QX1AB|1|Ann|Town|MA|2024|80Mx2, 40M,*20Mx3\n2|QX2AB|2|Bob\n` };
  return { routes: ROSTERS.map(([award, url]) => ({
    method: 'GET', path: `/${url}`, answers: second[award] ? [first, second[award]] : [first],
  })) };
}

async function startWithClub(t, second, opts = {}) {
  const club = await startStandIn(clubScript(second));
  t.after(() => club.stop());
  const app = await startApp({ ...opts, env: { VORQLOGGER_CLUB_URL: club.url } });
  t.after(() => app.cleanup());
  return { club, app };
}

test('a refresh downloads every roster, writes the cache and keeps what a failed list held', async (t) => {
  const { club, app } = await startWithClub(t, {
    Dovrane: { status: 500, body: 'down for maintenance' },
    WAS: { status: 200, body: '' },
    DXC: { status: 200, body: `${HEADER}5 x2|QX5AB|5\n` },
  });
  // No download in the end-to-end mode until asked.
  assert.deepEqual(await app.json('/api/roster/status'), { success: true, loaded: false, stale: true, awards: 0 });
  assert.equal(club.requests.length, 0);

  const main = await app.ws();
  main.send('register', { windowType: 'main' });
  const first = await app.postJSON('/api/roster/refresh');
  assert.deepEqual(first, { success: true, message: 'Rosters updated successfully', awardCount: 18,
    totalMembers: 36 });
  await main.next('stats-changed');
  assert.equal(club.requests.length, 18);
  for (const r of club.requests) {
    assert.match(r.headers['User-Agent'] ?? r.headers['user-agent'], /^VORQLogger\/\S+$/);
    assert.equal(r.headers['If-Modified-Since'] ?? r.headers['if-modified-since'], undefined);
  }

  const cachePath = path.join(app.dataDir, 'award-rosters.json');
  const text = readFileSync(cachePath, 'utf8');
  assert.ok(text.startsWith('{\n  "rosters": {\n    "ASNG": {\n      "1": {\n        "level": 3,\n'), text.slice(0, 80));
  const cache = JSON.parse(text);
  assert.deepEqual(Object.keys(cache), ['rosters', 'lastModified', 'updatedAt']);
  assert.deepEqual(Object.keys(cache.rosters), ROSTERS.map(([a]) => a).sort());
  assert.deepEqual(cache.rosters.WAS, { QX1AB: { level: 3, endorsements: { '40m': 1, '80m': 2 } },
    QX2AB: { level: 1, endorsements: {} } });
  assert.equal(cache.lastModified.Dovrane, '2026-01-03T10:00:00Z');
  assert.match(cache.updatedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?Z$/);
  assert.ok(!existsSync(`${cachePath}.tmp`));

  const status = await app.json('/api/roster/status');
  assert.deepEqual({ ...status, updatedAt: undefined },
    { success: true, loaded: true, updatedAt: undefined, stale: false, awards: 18 });
  assert.equal(status.updatedAt, cache.updatedAt.replace(/\.\d+Z$/, 'Z'));

  // The second answers: one list down, one emptied, one changed.
  const second = await app.postJSON('/api/roster/refresh');
  assert.deepEqual({ ...second, errors: [...second.errors].sort() }, { success: true,
    message: 'Rosters updated successfully', awardCount: 18,
    errors: ['Dovrane: HTTP 500', 'WAS: empty roster body; keeping previous copy (2 entries)'], totalMembers: 35 });
  const after = JSON.parse(readFileSync(cachePath, 'utf8'));
  assert.deepEqual(after.rosters.Dovrane, cache.rosters.Dovrane);
  assert.deepEqual(after.rosters.WAS, cache.rosters.WAS);
  assert.equal(after.lastModified.Dovrane, '2026-01-03T10:00:00Z');
  assert.deepEqual(after.rosters.DXC, { 5: { level: 2, endorsements: {} } });
  // DXC answered without a Last-Modified this time.
  assert.equal(after.lastModified.DXC, undefined);
});

test('the routes refuse other methods, and the next start reads the cache', async (t) => {
  const root = tempDir();
  t.after(() => rmSync(root, { recursive: true, force: true }));
  const dataDir = path.join(root, 'data');
  const { app } = await startWithClub(t, {}, { dataDir });
  for (const [method, p] of [['POST', '/api/roster/status'], ['GET', '/api/roster/refresh']]) {
    assert.equal((await app.request(method, p)).status, 405, `${method} ${p}`);
  }
  // A body is not read: whatever comes, the refresh runs.
  const res = await app.post('/api/roster/refresh', 'not json at all');
  assert.equal(res.status, 200);
  assert.equal(JSON.parse(res.body).awardCount, 18);
  await app.cleanup();

  // Every list failing now: the next copy still has the rosters from its cache.
  const down = await startStandIn({ routes: [{ answers: [{ status: 503 }] }] });
  t.after(() => down.stop());
  const next = await startApp({ dataDir, env: { VORQLOGGER_CLUB_URL: down.url } });
  t.after(() => next.cleanup());
  const status = await next.json('/api/roster/status');
  assert.equal(status.loaded, true);
  assert.equal(status.awards, 18);
  const r = await next.postJSON('/api/roster/refresh');
  assert.equal(r.success, true);
  assert.equal(r.errors.length, 18);
  assert.ok(r.errors.includes('ASNG: HTTP 503'));
  assert.equal((await next.json('/api/roster/status')).updatedAt, status.updatedAt);
});
