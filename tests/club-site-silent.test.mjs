// A club web site that accepts and never answers, with hundreds of roster
// refreshes and member-list downloads in flight at once: the refreshes and
// downloads share one transfer each, every request for them that the server
// takes is answered within the wait its answer names (or at once when
// enough wait already; more connections than the server serves at once are
// shed at once), and a window's own requests keep being answered within 5
// seconds all the while.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './support/harness.mjs';
import { startStandIn } from './support/http-standin.mjs';
import { floodWhileWindowAsks, WINDOW_LIMIT_MS } from './support/silent-site.mjs';

const IN_FLIGHT = 450;
// The program's wait for a transfer, as its answers name it.
const WAIT_S = 30;
// Room for a loaded machine between the end of the wait and the answer.
const SLACK_MS = 10000;

test('a silent club site holds no window out while hundreds of refreshes and downloads wait for it', async (t) => {
  // Every request is read and never answered (the stand-in ends with the test).
  const site = await startStandIn({ routes: [{ answers: [{ status: 200, body: '', delayMs: 3600000 }] }] });
  t.after(() => site.stop());
  const app = await startApp({ env: { VORQLOGGER_CLUB_URL: site.url } });
  t.after(() => app.cleanup());

  // Once the flood is in flight (both transfers have reached the site: the
  // member list and the first four roster pages), a window's requests.
  const { answers, windowRequests, windowFailures } = await floodWhileWindowAsks(app, site, {
    routes: ['/api/membership/download', '/api/roster/refresh'],
    count: IN_FLIGHT,
    reached: 5,
  });

  assert.ok(windowRequests >= WAIT_S * 2, `the window asked ${windowRequests} times while the flood lasted`);
  assert.deepEqual(windowFailures, [], `${windowFailures.length} of ${windowRequests} window requests failed or were late`);

  // More connections at once than the server serves: those it sheds are
  // let go at once, not held. Every refresh and download it took was
  // answered within its wait, in the program's words, and said that it goes
  // on.
  const shed = answers.filter((a) => a.err);
  for (const a of shed) assert.ok(a.ms <= WINDOW_LIMIT_MS * 5, `${a.route} shed after ${a.ms} ms: ${a.err}`);
  let waited = 0;
  for (const a of answers.filter((x) => !x.err)) {
    assert.equal(a.res.status, 200, `${a.route}: ${a.res.body}`);
    const body = JSON.parse(a.res.body);
    assert.equal(body.success, false, a.route);
    assert.equal(body.pending, true, a.route);
    if (/^No answer from the club web site within 30 seconds; the (roster refresh|member list download) goes on, and /.test(body.message)) {
      waited++;
      assert.ok(a.ms <= WAIT_S * 1000 + SLACK_MS, `${a.route} answered after ${a.ms} ms: ${body.message}`);
      assert.ok(a.ms >= WAIT_S * 1000 - 1000, `${a.route} answered after ${a.ms} ms, before its wait: ${body.message}`);
    } else {
      assert.match(body.message, /^A (roster refresh|member list download) started \d+ seconds? ago is still waiting for the club web site; /);
      assert.ok(a.ms <= WINDOW_LIMIT_MS * 5, `${a.route} answered at once, yet after ${a.ms} ms`);
    }
  }
  assert.ok(waited > 0, 'some requests waited for the transfer');

  // One transfer of each kind: one member list asked for, and no more
  // roster pages than one refresh asks.
  const lists = site.requests.filter((r) => r.target === '/checker');
  assert.equal(lists.length, 1, 'one member list asked for');
  assert.ok(site.requests.length - lists.length <= 18, `${site.requests.length - lists.length} roster pages asked for`);
});
