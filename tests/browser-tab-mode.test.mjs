// Tab mode as an operator gets it: the real program starts Debian's chromium
// with the user's own profile (a fresh HOME here) on a private X desktop, and
// the main window is a tab of that browser, with its screens as tabs inside
// it. In tab mode the browser sends the session cookie to every server on
// 127.0.0.1; the pages must work through the page key the launch page hands
// them, while the cookie alone, which any other local server could replay, is
// refused. The test attaches through the DevTools port only the test mode
// opens, and fails on any refused request.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { startApp, tempDir } from './support/harness.mjs';
import { seededDataDir } from './support/app.mjs';
import { desktopMissing, startDesktop } from './support/desktop.mjs';
import { ARTIFACTS, screenshot } from './support/browser.mjs';
import { waitUntil } from './support/menus.mjs';

const skip = desktopMissing();
// Generous: a starved machine starts a browser slowly. Every wait is for a
// condition; nothing here measures time.
const LONG = 120000;
const WAIT = { timeout: LONG };

let desk;
let app;
let dataDir;
let home;
let attached;

const until = (cond, what, ms = LONG) => waitUntil(cond, ms,
  () => `timed out waiting for ${what}\n--- program output (end) ---\n${app?.stderr.slice(-3000)}`);

before(async () => {
  if (skip) return;
  desk = await startDesktop();
  dataDir = seededDataDir({ screensAsTabs: true });
  const logPath = path.join(dataDir, 'club.adi');
  writeFileSync(logPath, 'club log\n<EOH>\n'
    + '<CALL:5>QX1AA <QSO_DATE:8>20240301 <TIME_ON:6>120000 <BAND:3>20m <MODE:2>CW <FREQ:9>14.030000 <NAME:2>Al <EOR>\n'
    + '<CALL:5>QX2BB <QSO_DATE:8>20240302 <TIME_ON:6>130000 <BAND:3>40m <MODE:2>CW <FREQ:8>7.030000 <NAME:3>Bea <EOR>\n');
  writeFileSync(path.join(dataDir, 'vorqlogger-recent.json'), JSON.stringify([logPath]));
  // The user's own browser profile lives under HOME: a fresh one.
  home = tempDir('vorq-home-');
  mkdirSync(path.join(home, '.config'), { recursive: true });
  app = await startApp({
    dataDir,
    home,
    browser: 'chromium',
    args: ['--mode', 'tab', '--verbose'],
    // The skimmer's peers are closed local ports: nothing outside is tried.
    env: { DISPLAY: desk.display, VORQLOGGER_TEST_DEVTOOLS: '1', XDG_CONFIG_HOME: path.join(home, '.config'),
      VORQLOGGER_RBN_TELNET_URL: 'telnet://127.0.0.1:9', VORQLOGGER_RBN_URL: 'http://127.0.0.1:9',
      VORQLOGGER_SKED_URL: 'http://127.0.0.1:9', VORQLOGGER_CLUB_URL: 'http://127.0.0.1:9' },
  });
});

after(async () => {
  if (app) {
    mkdirSync(ARTIFACTS, { recursive: true });
    writeFileSync(path.join(ARTIFACTS, 'tab-mode-program.log'), app.stderr);
  }
  // The browser of the user's profile is not the program's to end: close
  // it through its DevTools port.
  if (attached) {
    await attached.newBrowserCDPSession().then((s) => s.send('Browser.close')).catch(() => {});
    await attached.close().catch(() => {});
  }
  if (app) {
    await app.exit(30000).catch(() => app.kill());
    await app.cleanup();
  }
  await desk?.stop();
  if (dataDir) rmSync(dataDir, { recursive: true, force: true });
  if (home) rmSync(home, { recursive: true, force: true });
});

// The requests this test sends with the cookie alone, to be refused.
const COOKIE_ONLY = '/api/version?cookie-only=1';

function assertNoRefusal() {
  const refused = app.stderr.split('\n')
    .filter((l) => /" from \S+ - (401|403|5\d\d) /.test(l) && !l.includes(COOKIE_ONLY));
  assert.deepEqual(refused, [], 'the server refused requests');
}

test('in tab mode the pages load and work through the page key; the cookie alone is refused', { skip, timeout: 600000 }, async () => {
  // The tab the browser opened on the launch page, now the main page.
  const file = path.join(home, '.config', 'chromium', 'DevToolsActivePort');
  const port = await until(() => {
    const lines = existsSync(file) ? readFileSync(file, 'utf8').split('\n') : [];
    return lines.length >= 2 && /^\d+$/.test(lines[0]) ? lines[0] : null;
  }, 'the browser to open its DevTools port');
  attached = await chromium.connectOverCDP(`http://127.0.0.1:${port}`, { timeout: LONG });
  const main = await until(() => attached.contexts().flatMap((c) => c.pages())
    .find((p) => p.url().startsWith(`${app.base}/?`)), 'the main page in a tab');
  main.context().setDefaultTimeout(LONG);
  await main.waitForSelector('body[data-ready="1"]', WAIT);
  assert.equal(await main.evaluate(() => matchMedia('(display-mode: standalone)').matches), false, 'a tab, not an app window');
  assert.equal(await main.evaluate(() => sessionStorage.getItem('vorqPageKey')), app.pageKey, 'the launch page kept the key');

  // The main page's data, its WebSocket, and the log's table.
  await main.waitForFunction(() => document.querySelectorAll('#qso-tbody tr[data-pos]').length === 2, null, WAIT);
  const calls = await main.$$eval('#qso-tbody tr[data-pos] td[data-col="call"]', (tds) => tds.map((td) => td.textContent));
  assert.deepEqual(calls.sort(), ['QX1AA', 'QX2BB']);
  await until(() => app.stderr.includes('registered as windowType=main\n'), 'the main page to register on the WebSocket');
  // Polled from here: the page's waitForFunction takes the promise of an
  // async check for a truthy answer and would not wait.
  await until(() => main.evaluate(async () => (await import('/shared/ws.js')).wsConnected()), 'the page\'s WebSocket to connect');

  // The browser sends the cookie with a request of its own; without the
  // key the server refuses it, as it refuses a replay from elsewhere.
  const bare = await main.evaluate(async (p) => (await fetch(p)).status, COOKIE_ONLY);
  assert.equal(bare, 403);
  assert.equal((await app.request('GET', COOKIE_ONLY, { key: false })).status, 403);
  assert.equal((await app.request('GET', COOKIE_ONLY)).status, 200);

  // A screen as a tab of the main page: Settings loads in its frame and a
  // change is applied through the API.
  await main.click('#btn-settings');
  await main.waitForSelector('#screen-tab-settings', WAIT);
  const frame = main.frameLocator('#screen-panel-settings iframe');
  await frame.locator('#settings-rst-rcvd').waitFor(WAIT);
  await main.waitForFunction(() => document.querySelector('#screen-panel-settings iframe')?.contentDocument
    ?.getElementById('settings-max-recent')?.value !== '', null, WAIT);
  await frame.locator('#settings-rst-rcvd').fill('559');
  await frame.locator('#settings-apply').click();
  await until(async () => (await app.json('/api/settings')).defaultRSTRcvd === '559', 'the applied setting');
  await screenshot(main, 'tab-mode-settings');

  // The skimmer as a tab: it registers as the skimmer, starts, and its
  // connect is answered (a failure here: the feed's port is closed).
  await main.click('#btn-skimmer');
  await main.waitForSelector('#screen-tab-skimmer', WAIT);
  const sk = main.frameLocator('#screen-panel-skimmer iframe');
  await sk.locator('body[data-ready="1"]').waitFor(WAIT);
  await until(() => app.stderr.includes('registered as windowType=skimmer\n'), 'the skimmer tab to register on the WebSocket');
  await main.waitForFunction(() => /^(Connection failed: |Disconnected)/.test(document.querySelector('#screen-panel-skimmer iframe')
    ?.contentDocument?.getElementById('sk-status')?.textContent ?? ''), null, WAIT);
  await sk.locator('#sk-settings').click();
  await sk.locator('#sk-settings-dialog.active').waitFor(WAIT);
  assert.equal(await sk.locator('#sk-f-radius').inputValue(), '2000');
  await screenshot(main, 'tab-mode-skimmer');

  // A beacon carries the key in its address, which the log hides.
  await main.evaluate(async () => (await import('/shared/window.js')).sendGeometryBeacon('notes'));
  await until(() => /"POST http:\/\/\S+\/api\/window\/geometry\?pageKey=\(hidden\) HTTP\/1\.1" from \S+ - 204 /.test(app.stderr),
    'the beacon to be taken');
  assert.ok(!app.stderr.includes(app.pageKey), 'the page key reached the log');

  const refused = await main.evaluate(() => [...performance.getEntriesByType('resource')]
    .filter((e) => (e.responseStatus === 401 || e.responseStatus === 403 || e.responseStatus >= 500) && !e.name.endsWith(COOKIE_ONLY))
    .map((e) => `${e.responseStatus} ${e.name}`));
  assert.deepEqual(refused, [], 'requests of the page refused');
  assertNoRefusal();
});
