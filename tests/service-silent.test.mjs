// A service the windows' requests wait for that accepts and never answers
// (callook, as QRZ is not set up; the club's sked page for grid squares;
// QRZ for the settings window's test of a user name and password; the
// spotter list for the diagnostic check), with hundreds of requests in
// flight at once (a window's lookups as calls are typed, of different
// calls): a bounded number wait for the service, each within the route's
// deadline, the others are answered at once, and a window's own requests
// keep being answered within 5 seconds.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './support/harness.mjs';
import { startStandIn } from './support/http-standin.mjs';
import { floodWhileWindowAsks, WINDOW_LIMIT_MS } from './support/silent-site.mjs';

const IN_FLIGHT = 450;
// Requests that wait for the service at once.
const WAITERS = 16;
const SLACK_MS = 10000;
// The answer of a request beyond them.
const CROWDED = /^too many requests are waiting for QRZ or callook already; try again in a moment$/;

// Answered at once in words, or after the wait with the deadline's words;
// true when it waited.
function waitedOrCrowded(body, ms) {
  assert.equal(body.success, false, JSON.stringify(body));
  if (CROWDED.test(body.message)) {
    assert.ok(ms <= WINDOW_LIMIT_MS * 5, `answered at once, yet after ${ms} ms`);
    return false;
  }
  assert.match(body.message, /deadline|timed out/, JSON.stringify(body));
  return true;
}

const CASES = [
  {
    name: 'call lookups (callook)',
    env: 'VORQLOGGER_CALLOOK_URL',
    route: (call) => `/api/qrz/lookup/${call}`,
    deadlineMs: 15000,
    check: waitedOrCrowded,
  },
  {
    name: 'grid squares (sked page)',
    env: 'VORQLOGGER_SKED_URL',
    route: (call) => `/api/grid/${call}`,
    deadlineMs: 8000,
    // No grid is known: the same answer whether it waited or not.
    check(body) {
      assert.equal(body.grid, '', JSON.stringify(body));
      return null;
    },
  },
  {
    name: 'tests of a QRZ user name and password',
    env: 'VORQLOGGER_QRZ_URL',
    method: 'POST',
    body: { qrzUsername: 'QX1AB', qrzPassword: 'secret' },
    route: () => '/api/qrz/test',
    deadlineMs: 15000,
    check: waitedOrCrowded,
  },
  {
    name: 'diagnostic checks (spotter list)',
    env: 'VORQLOGGER_RBN_URL',
    // The spotter coverage check asks for the list once a home grid is set.
    prepare: (app) => app.fetch('/api/settings', { method: 'PATCH', headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ myGridsquare: 'FN42' }) }).then((r) => assert.equal(r.status, 200)),
    method: 'POST',
    route: () => '/api/debug/diagnostics',
    // The spotter list's deadline, and the other checks' own.
    deadlineMs: 25000,
    // The report, or at once in words.
    check(body, ms) {
      if (body.success === false) {
        assert.equal(body.message, 'too many diagnostic checks are running already; try again in a moment');
        assert.ok(ms <= WINDOW_LIMIT_MS * 5, `answered at once, yet after ${ms} ms`);
        return false;
      }
      assert.match(body.text, /RBN spotter coverage/, JSON.stringify(body).slice(0, 2000));
      return true;
    },
  },
];

for (const c of CASES) {
  test(`a silent service holds no window out while hundreds of ${c.name} wait for it`, async (t) => {
    const site = await startStandIn({ routes: [{ answers: [{ status: 200, body: '', delayMs: 3600000 }] }] });
    t.after(() => site.stop());
    const app = await startApp({ env: { [c.env]: site.url } });
    t.after(() => app.cleanup());
    await c.prepare?.(app);

    const { answers, windowRequests, windowFailures } = await floodWhileWindowAsks(app, site, {
      method: c.method ?? 'GET',
      body: c.body,
      routes: Array.from({ length: IN_FLIGHT }, (_, i) => c.route(`QX${i}AB`)),
      count: IN_FLIGHT,
      reached: 1,
    });
    assert.deepEqual(windowFailures, [], `${windowFailures.length} of ${windowRequests} window requests failed or were late`);

    for (const a of answers.filter((x) => x.err)) assert.ok(a.ms <= WINDOW_LIMIT_MS * 5, `${a.route} shed after ${a.ms} ms: ${a.err}`);
    let waited = 0;
    for (const a of answers.filter((x) => !x.err)) {
      assert.equal(a.res.status, 200, a.res.body);
      if (c.check(JSON.parse(a.res.body), a.ms)) waited++;
      assert.ok(a.ms <= c.deadlineMs + SLACK_MS, `${a.route} answered after ${a.ms} ms: ${a.res.body}`);
    }
    assert.ok(waited <= WAITERS, `${waited} requests waited for the service`);
    assert.ok(site.requests.length <= WAITERS, `${site.requests.length} requests reached the service`);
  });
}
