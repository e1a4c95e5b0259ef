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
  await page.waitForFunction(() => document.getElementById('sk-status').textContent === 'Connected', null, WAIT);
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
