// The skimmer window's hourly spotter refresh, on the page's own clock: the
// real program with the scripted feed and the spotter list from a stand-in,
// the page in chromium with its timers under the test's control. While the
// feed is connected the window asks the program to find the nearby spotters
// again once an hour; once the operator disconnects it asks no more.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser } from './support/browser.mjs';
import { seededDataDir, startApp } from './support/app.mjs';
import { memberList } from './support/club-members.mjs';
import { startStandIn } from './support/http-standin.mjs';
import { startTelnetFeed } from './support/telnet-feed.mjs';
import { waitUntil } from './support/menus.mjs';

const WAIT = { timeout: 120000 };
const SPOTTERS = JSON.stringify({ ts: 1, spotters: [{ c: 'QX7NN', g: 'FN31' }, { c: 'QX6NB', g: 'FN32' }] });

let site;
let feed;
let app;
let browser;

before(async () => {
  site = await startStandIn({ routes: [
    { method: 'GET', path: '/checker', answers: [{ status: 200, body: memberList(1200) }] },
    { method: 'GET', path: '/api/spotters.php', answers: [{ status: 200, body: SPOTTERS }] },
    { method: 'GET', path: '/get-status-gridsquare.php', answers: [{ status: 200, body: '[]' }] },
  ] });
  feed = await startTelnetFeed({ sessions: [{ expectCall: 'QX1AB', end: 'hold' }] });
  app = await startApp({
    dataDir: seededDataDir({ myCallsign: 'QX1AB', myGridsquare: 'FN31pr', skimmerConfig: { sked: { enabled: false } } }),
    env: { VORQLOGGER_CLUB_URL: site.url, VORQLOGGER_RBN_URL: site.url, VORQLOGGER_RBN_TELNET_URL: feed.url,
      VORQLOGGER_SKED_URL: site.url },
  });
  assert.equal((await app.api('POST', '/membership/download', {})).success, true);
  browser = await launchBrowser();
  await app.admit(browser);
});

after(async () => {
  await browser?.close();
  await app?.stop();
  await feed?.stop();
  await site?.stop();
});

test('the nearby spotters are found again every hour while connected, and not after a disconnect', { timeout: 600000 }, async () => {
  const page = await browser.newPage();
  await page.clock.install();
  const asked = [];
  page.on('request', (r) => { if (r.method() === 'POST' && r.url().endsWith('/api/rbn/refresh-spotters')) asked.push(r); });
  await page.goto(`${app.url}/skimmer.html`);
  await page.waitForSelector('body[data-ready="1"]', WAIT);
  // Should the window never show the connection, say what it showed and
  // what the program says of the feed.
  let shown = '';
  await waitUntil(async () => (shown = await page.textContent('#sk-status')) === 'Connected', 120000, 'the window connected')
    .catch(async (e) => { throw new Error(`${e.message}: the status line read "${shown}", the program answers ${JSON.stringify(await app.api('GET', '/rbn/status'))}`); });
  await page.waitForFunction(() => document.getElementById('sk-nearby').textContent === 'Nearby Spotters: 2', null, WAIT);
  const listFetches = () => site.requests.filter((r) => r.target.startsWith('/api/spotters.php')).length;
  const fetchedAtConnect = listFetches();

  // A request the page makes after the clock moved: any refresh the timers
  // started meanwhile was sent before it.
  const settle = () => page.evaluate(async () => (await import('/shared/api.js')).api.getSettings());

  await page.clock.runFor('59:00');
  await settle();
  assert.equal(asked.length, 0, 'asked before the hour');
  await page.clock.runFor('01:00');
  await waitUntil(() => asked.length === 1, 120000, 'the refresh at the hour');
  assert.equal((await asked[0].response()).status(), 200);
  // The program found them again from the spotter list.
  await waitUntil(() => listFetches() > fetchedAtConnect, 120000, 'the spotter list fetched again');
  await page.clock.runFor('01:00:00');
  await waitUntil(() => asked.length === 2, 120000, 'the refresh at the second hour');

  // The operator disconnects: the hours pass without a refresh.
  await page.click('#sk-connect');
  await page.waitForFunction(() => !document.getElementById('sk-connect').classList.contains('connected'), null, WAIT);
  await waitUntil(async () => !(await app.api('GET', '/rbn/status')).connected, 120000, 'the feed dropped');
  await page.clock.runFor('03:00:00');
  await settle();
  assert.equal(asked.length, 2, 'asked while disconnected');
  await page.close();
});

// A burst goes into the table at once but is drawn a few times a second:
// every spot counted, newest first, 500 rows, and the keyboard's row kept.
// Only the rows near the view have cells: those on top, those scrolled to,
// and a focused one.
test('a burst of spots leaves the newest 500 rows, keeps the focused row, and hands the focus on when its row leaves', { timeout: 600000 }, async () => {
  const page = await browser.newPage();
  await page.goto(`${app.url}/skimmer.html`);
  await page.waitForSelector('body[data-ready="1"]', WAIT);
  const burst = (from, to) => page.evaluate(async ([a, b]) => {
    const { wsEmit } = await import('/shared/ws.js');
    for (let i = a; i <= b; i++) wsEmit('rbn-spot', { callsign: `QX${i}AB`, freq: '14.0250', band: '20m', spotter: 'QX7NN', goals: 'D' });
  }, [from, to]);
  const onTop = (call) => page.waitForFunction((c) => document.querySelector('#sk-rows > tr')?.dataset.call === c, call, WAIT);
  const calls = () => page.$$eval('#sk-rows > tr', (trs) => trs.map((t) => t.dataset.call));

  await burst(1, 600);
  await onTop('QX600AB');
  let shown = await calls();
  assert.equal(shown.length, 500);
  assert.deepEqual([shown[0], shown[1], shown.at(-1)], ['QX600AB', 'QX599AB', 'QX101AB'], 'newest first, the oldest 100 gone');
  assert.equal(await page.$$eval('#sk-rows > tr[tabindex="0"]', (trs) => trs.length), 1, 'one row takes Tab');
  const callCell = (call) => page.$eval(`#sk-rows tr[data-call="${call}"]`, (tr) => tr.querySelector('[data-col="call"]')?.textContent ?? null);
  const withCells = () => page.$$eval('#sk-rows > tr', (trs) => trs.filter((t) => t.cells.length).length);
  assert.equal(await callCell('QX600AB'), 'QX600AB', 'the newest row has its cells');
  assert.equal(await callCell('QX101AB'), null, 'the last row, far below the view, has none');
  assert.ok(await withCells() < 200, 'most rows have no cells');
  // Scrolled to the end, the rows in view have theirs, every row of one height.
  const heights = await page.$$eval('#sk-rows > tr', (trs) => new Set(trs.map((t) => t.getBoundingClientRect().height)).size);
  assert.equal(heights, 1, 'rows with and without cells are of one height');
  await page.$eval('#sk-table-wrap', (box) => { box.scrollTop = box.scrollHeight; });
  await page.waitForFunction(() => document.querySelector('#sk-rows > tr:last-child [data-col="call"]')?.textContent === 'QX101AB', null, WAIT);
  assert.ok(await withCells() < 200, 'the rows scrolled away gave theirs up');
  await page.$eval('#sk-table-wrap', (box) => { box.scrollTop = 0; });
  await page.waitForFunction(() => document.querySelector('#sk-rows > tr:first-child [data-col="call"]')?.textContent === 'QX600AB', null, WAIT);

  // A row in the keyboard's hands stays there while the table moves on.
  await page.focus('#sk-rows tr[data-call="QX300AB"]');
  assert.equal(await callCell('QX300AB'), 'QX300AB', 'a focused row has its cells');
  await burst(601, 650);
  await onTop('QX650AB');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.call), 'QX300AB');
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.call), 'QX299AB');

  // The last row leaves: the focus goes to the row now last.
  await page.focus('#sk-rows tr[data-call="QX151AB"]');
  await burst(651, 660);
  await onTop('QX660AB');
  shown = await calls();
  assert.equal(shown.length, 500);
  assert.equal(shown.at(-1), 'QX161AB');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.call), 'QX161AB');
  assert.equal(await page.$$eval('#sk-rows > tr[tabindex="0"]', (trs) => trs.length), 1, 'one row takes Tab');

  // The classic lines, built when their view is shown: every spot, oldest first.
  await page.click('#sk-view');
  const lines = await page.$$eval('#sk-classic .sk-line', (ls) => ls.map((l) => l.textContent));
  assert.equal(lines.length, 660);
  assert.match(lines[0], /^QX1AB on /);
  assert.match(lines.at(-1), /^QX660AB on /);
  await page.click('#sk-view');
  await page.click('#sk-view');
  await page.close();
});

// The feed says "Connected" a moment before the program keeps the spotters
// its connect found, and the window asks for them on hearing it: on a busy
// machine the answer is the list from before, and it may reach the window
// after the program has told the kept one. The window shows the kept one.
test('the spotters kept by a connect are shown even when the window asked for them before', { timeout: 600000 }, async () => {
  await app.api('POST', '/rbn/disconnect', {});
  await waitUntil(async () => !(await app.api('GET', '/rbn/status')).connected, 120000, 'the feed dropped');
  const page = await browser.newPage();
  await page.addInitScript(() => {
    const Socket = window.WebSocket;
    window.__nearbyTold = 0;
    window.WebSocket = class extends Socket {
      constructor(...args) {
        super(...args);
        this.addEventListener('message', (e) => {
          if (typeof e.data === 'string' && e.data.includes('"rbn-nearby-spotters"')) window.__nearbyTold++;
        });
      }
    };
  });
  // The window's first ask is answered with what the program held before
  // it kept the connect's spotters, after the program told the kept ones
  // (or, should it never tell them, after 30 s).
  let held = null;
  await page.route('**/api/rbn/nearby-spotters', (route) => {
    if (held) return route.continue();
    held = (async () => {
      const kept = await waitUntil(async () => {
        const p = await app.api('GET', '/rbn/nearby-spotters');
        return p.spotters?.length === 2 && p;
      }, 120000, 'the connect kept the spotters');
      await waitUntil(() => page.evaluate(() => window.__nearbyTold > 0), 30000, 'told').catch(() => {});
      await route.fulfill({ json: { ...kept, totalRbnSpotters: 0, spotters: [] } });
    })();
    return held;
  });
  await page.goto(`${app.url}/skimmer.html`);
  await page.waitForSelector('body[data-ready="1"]', WAIT);
  await waitUntil(() => held !== null, 120000, 'the window asked for the nearby spotters').catch(async (e) => {
    throw new Error(`${e.message}: the status line read "${await page.textContent('#sk-status')}", the program answers ${JSON.stringify(await app.api('GET', '/rbn/status'))}`);
  });
  await held;
  await page.evaluate(async () => (await import('/shared/api.js')).api.getSettings());
  assert.equal(await page.textContent('#sk-nearby'), 'Nearby Spotters: 2');
  await page.close();
});
