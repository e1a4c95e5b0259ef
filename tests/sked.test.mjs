// The sked pane in the running program against a stand-in of the club's sked
// page (VORQLOGGER_SKED_URL), with the member list from a stand-in of the club
// web site: the warm-up route fills the cache that a skimmer window gets when
// it registers, the refresh route sends the rows again, a burst of refreshes
// never queues fetches, and turning sked checking off restarts the poller
// into the disabled form.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './support/harness.mjs';
import { startStandIn } from './support/http-standin.mjs';
import { waitUntil } from './support/menus.mjs';
import { memberList } from './support/club-members.mjs';

// 1,200 members; the operator is member 1.

// The operator, two members, a friend and a stranger.
const PAGE = JSON.stringify([
  ['QX2AB', 'QRV 14.052', 'FN42'], ['QX1AB', ' listening 7.040 ', 'FN31'], ['QX5AB/P', 'QDR', ''],
  ['QX9FR', '', ''], ['QZ7ZZ', 'hello', ''],
]);

const SETTINGS = {
  myCallsign: 'QX1AB', myGridsquare: 'FN31pr', skimmerGoals: ['D'], skimmerTargets: [],
  skimmerConfig: { friends: ['QX9FR'], sked: { enabled: true, checkSeconds: 600 } },
};

let site;
let app;

const until = (pred, what, ms = 30000) => waitUntil(pred, ms, `never: ${what}`);
const pageFetches = () => site.requests.filter((r) => r.target === '/get-status-gridsquare.php').length;
const patch = async (body) => {
  const r = await app.fetch('/api/settings', { method: 'PATCH', headers: { 'content-type': 'application/json' },
    body: JSON.stringify(body) });
  assert.equal(r.status, 200, await r.text());
};

before(async () => {
  site = await startStandIn({ routes: [
    { method: 'GET', path: '/checker', answers: [{ status: 200, body: memberList(1200) }] },
    { method: 'GET', path: '/api/spotters.php', answers: [{ status: 200, body: '{"ts": 1, "spotters": []}' }] },
    { method: 'GET', path: '/get-status-gridsquare.php', answers: [{ status: 200, body: PAGE }] },
    { method: 'GET', path: '/get-gridsquare.php', answers: [{ status: 200, body: '{"callsign":"X","gridSquare":""}' }] },
  ] });
  app = await startApp({ args: ['--verbose'], env: { VORQLOGGER_CLUB_URL: site.url, VORQLOGGER_RBN_URL: site.url,
    VORQLOGGER_SKED_URL: site.url } });
  assert.equal((await app.postJSON('/api/membership/download')).success, true);
  await patch(SETTINGS);
});

after(async () => {
  await app?.cleanup();
  await site?.stop();
});

test('a warm-up fills the cache that a new skimmer window gets; a refresh sends the rows again', async () => {
  assert.deepEqual(await app.postJSON('/api/sked/warm'), { success: true, message: 'Warming...' });
  await until(() => pageFetches() >= 1, 'the page fetched');

  // A window that registers now gets the rows: the cache, or the warm-up's
  // own message when its fetch is still being judged.
  const win = await app.ws({ register: 'skimmer' });
  const rows = () => win.messages.filter((m) => m.type === 'sked-entries-updated' && m.data.entries?.length);
  await until(() => rows().length > 0, 'the rows at registration');
  const first = rows()[0].data;
  assert.equal(first.success, true);
  assert.equal(first.myStatus, 'listening 7.040');
  assert.equal(first.loginCount, 5);
  assert.deepEqual(first.entries.map((e) => e.callsign), ['QX2AB', 'QX5AB', 'QX9FR']);
  const bb = first.entries[0];
  assert.equal(bb.vorq, '2');
  assert.equal(bb.name, 'Name2');
  assert.equal(bb.goals, 'D');
  assert.equal(bb.freq, '14.0520');
  assert.equal(bb.status, 'QRV 14.052');
  assert.match(bb.output, /^\d{4}Z QX2AB  \(/);

  // A refresh is a kick: the rows come again, in full.
  const seen = win.messages.filter((m) => m.type === 'sked-entries-updated').length;
  assert.deepEqual(await app.postJSON('/api/sked/refresh'), { success: true, message: 'Refreshing...' });
  // (the poller's own first refresh, unchanged, may come in between)
  const later = () => win.messages.filter((m) => m.type === 'sked-entries-updated').slice(seen)
    .filter((m) => m.data.entries);
  await until(() => later().length > 0, 'the kicked rows');
  const kicked = later()[0].data;
  assert.deepEqual(kicked.entries, first.entries);

  // A burst of a thousand refreshes and warm-ups: every answer 200 at once
  // (the kicks fold into one waiting refresh, the warm-ups find the poller).
  const before = pageFetches();
  // (in waves of 50: the server limits the connections of one client)
  const answers = [];
  for (let wave = 0; wave < 20; wave++) {
    answers.push(...await Promise.all(Array.from({ length: 50 }, (_, i) =>
      app.fetch(i % 2 ? '/api/sked/refresh' : '/api/sked/warm', { method: 'POST' }))));
  }
  assert.ok(answers.every((r) => r.status === 200), 'every answer 200');
  await until(() => pageFetches() > before, 'a fetch after the burst');

  // Sked checking off: the poller restarts into the disabled form, and the
  // refresh route answers with it too.
  await patch({ skimmerConfig: { sked: { enabled: false } } });
  await until(() => win.messages.some((m) => m.type === 'sked-entries-updated' && m.data.disabled),
    'the disabled form');
  const count = win.messages.filter((m) => m.data?.disabled).length;
  const fetched = pageFetches();
  await app.postJSON('/api/sked/refresh');
  await until(() => win.messages.filter((m) => m.data?.disabled).length > count, 'the disabled form again');
  assert.deepEqual(win.messages.filter((m) => m.data?.disabled).at(-1).data,
    { success: true, entries: [], disabled: true });
  assert.equal(pageFetches(), fetched);
  win.close();
});
