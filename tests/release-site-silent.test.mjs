// A release site that accepts and never answers, with hundreds of release
// checks (Help > Check for Updates) in flight at once: they share one
// transfer, every check the server takes is answered within the wait its
// answer names (or at once when enough wait already), a window's own
// requests keep being answered within 5 seconds all the while, and the
// transfer gives up by its own deadline.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './support/harness.mjs';
import { startStandIn } from './support/http-standin.mjs';
import { floodWhileWindowAsks, WINDOW_LIMIT_MS } from './support/silent-site.mjs';

const IN_FLIGHT = 450;
// The program's wait for the release site, as its answers name it.
const WAIT_S = 10;
// Room for a loaded machine between the end of the wait and the answer.
const SLACK_MS = 10000;

test('a silent release site holds no window out while hundreds of release checks wait for it', async (t) => {
  const site = await startStandIn({ routes: [{ answers: [{ status: 200, body: '', delayMs: 3600000 }] }] });
  t.after(() => site.stop());
  const app = await startApp({ env: { VORQLOGGER_UPDATE_URL: `${site.url}/latest.json` } });
  t.after(() => app.cleanup());

  const { answers, windowRequests, windowFailures } = await floodWhileWindowAsks(app, site, {
    routes: ['/api/update/check'],
    count: IN_FLIGHT,
    reached: 1,
  });
  assert.ok(windowRequests >= WAIT_S, `the window asked ${windowRequests} times while the flood lasted`);
  assert.deepEqual(windowFailures, [], `${windowFailures.length} of ${windowRequests} window requests failed or were late`);

  const shed = answers.filter((a) => a.err);
  for (const a of shed) assert.ok(a.ms <= WINDOW_LIMIT_MS * 5, `shed after ${a.ms} ms: ${a.err}`);
  let waited = 0;
  for (const a of answers.filter((x) => !x.err)) {
    assert.equal(a.res.status, 200, a.res.body);
    const body = JSON.parse(a.res.body);
    assert.equal(body.pending, true, a.res.body);
    assert.equal(body.available, false, a.res.body);
    if (/^No answer from the release site within 10 seconds; the release check goes on, and /.test(body.message)) {
      waited++;
      assert.ok(a.ms <= WAIT_S * 1000 + SLACK_MS, `answered after ${a.ms} ms: ${body.message}`);
      assert.ok(a.ms >= WAIT_S * 1000 - 1000, `answered after ${a.ms} ms, before its wait: ${body.message}`);
    } else {
      assert.match(body.message, /^A release check started \d+ seconds? ago is still waiting for the release site; /);
      assert.ok(a.ms <= WINDOW_LIMIT_MS * 5, `answered at once, yet after ${a.ms} ms`);
    }
  }
  assert.ok(waited > 0, 'some checks waited for the transfer');
  assert.equal(site.requests.length, 1, 'one manifest asked for');

  // The transfer has a deadline of its own: it gives up, and its failure is
  // the last check's outcome.
  const end = Date.now() + 60000;
  let status;
  for (;;) {
    status = await app.json('/api/update/status');
    if (/timed out/.test(status.error ?? '')) break;
    assert.ok(Date.now() < end, `the last check: ${JSON.stringify(status)}`);
    await new Promise((r) => setTimeout(r, 200));
  }
});
