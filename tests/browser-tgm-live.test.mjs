// The Telegraph Month window's live cells as the operator meets them in
// January: the real program on a private X desktop opens the window itself
// from the main window's Tools menu; the window's registration connects the
// scripted feed; spots light a needed cell (announced) and a worked one
// (not announced); a mouse click and then Enter on a lit cell open the log
// entry with the call, the frequency and the area's marker and tune
// rigctld's dummy rig. The lit grid keeps every control in view at the
// window's default size and at 120 %.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { seededDataDir } from './support/app.mjs';
import { memberList } from './support/club-members.mjs';
import { desktopMissing } from './support/desktop.mjs';
import { pageErrors, screenshot } from './support/browser.mjs';
import { checkZoomedLayout } from './support/layout.mjs';
import { startWithWindows } from './support/program-windows.mjs';
import { startStandIn } from './support/http-standin.mjs';
import { startTelnetFeed, spotLine } from './support/telnet-feed.mjs';
import { startDummyRigctld, apiCall } from './support/radio.mjs';
import { windowOf } from '../frontend/shared/windows.js';
import { ageText } from '../frontend/sprints/tgm-text.js';

const skip = desktopMissing();
const LONG = 120000;
const WAIT = { timeout: LONG };

const SPOTTERS = JSON.stringify({ ts: 1, spotters: [{ c: 'QX7NN', g: 'FN31' }] });
const HINT_ON = 'Needed slots light up beige, worked slots blue. Click a station to tune and log it. '
  + 'Official results are updated after area coordinators process submitted TGM logs.';

let site;
let feed;
let rig;
let prog;

before(async () => {
  if (skip) return;
  rig = await startDummyRigctld();
  site = await startStandIn({ routes: [
    { method: 'GET', path: '/checker', answers: [{ status: 200, body: memberList(1200) }] },
    { method: 'GET', path: '/api/spotters.php', answers: [{ status: 200, body: SPOTTERS }] },
    { method: 'GET', path: '/get-gridsquare.php', answers: [{ body: JSON.stringify({ callsign: 'X', gridSquare: '' }) }] },
  ] });
  feed = await startTelnetFeed({ sessions: [{ expectCall: 'QX1AB', end: 'hold' }] });
  const dataDir = seededDataDir({
    myCallsign: 'QX1AB', skimmerGoals: ['D'], skimmerTargets: [], skimmerConfig: { sked: { enabled: false } },
  });
  // Area 4 already worked on 40m this season.
  const logPath = path.join(dataDir, 'tgm.adi');
  writeFileSync(logPath, 'tgm\n<EOH>\n<CALL:4>QZ5V <QSO_DATE:8>20270105 <TIME_ON:4>1200 <BAND:3>40m <MODE:2>CW '
    + '<COMMENT:6>QZ5V/4 <EOR>\n');
  writeFileSync(path.join(dataDir, 'vorqlogger-recent.json'), JSON.stringify([logPath]));
  prog = await startWithWindows({
    dataDir, long: LONG, logName: 'browser-tgm-live-program.log',
    args: ['--time-anchor', '2027-01-10T12:00:00Z'],
    env: { VORQLOGGER_CLUB_URL: site.url, VORQLOGGER_RBN_URL: site.url, VORQLOGGER_RBN_TELNET_URL: feed.url,
      VORQLOGGER_SKED_URL: site.url },
  });
  assert.equal((await prog.app.postJSON('/api/membership/download')).success, true);
  const made = await apiCall(prog.app, 'POST', '/radio/configs', { name: 'Dummy', transportType: 'rigctld', tcpHost: '127.0.0.1', tcpPort: rig.port, pollMs: 100 });
  assert.equal(made.status, 200, made.text);
  assert.equal((await apiCall(prog.app, 'POST', '/radio/connect', { configId: made.json.id })).status, 200);
});

after(async () => {
  await prog?.stop();
  await feed?.stop();
  await site?.stop();
  await rig?.stop();
});

const cell = (area, band) => `#tgm-grid-qz5v tr[data-area="${area}"] td[data-band="${band}"]`;
const lit = (page, area, band) => page.$eval(cell(area, band), (td) => {
  const b = td.querySelector('button.tgm-live');
  return { td: td.className, button: b?.className, text: b?.textContent, title: b?.title };
});
// A lit cell's tooltip: its age is what the window's clock gives for a spot
// seen no earlier than `sentAt` (the page's clock as the spot was sent),
// "just now" on a machine quick enough.
async function litSince(page, area, band, sentAt, tooltip) {
  const { title, ...rest } = await lit(page, area, band);
  const spent = await page.evaluate(() => Date.now()) - sentAt;
  const ages = Array.from({ length: Math.floor(spent / 60000) + 1 }, (_, m) => ageText(0, m * 60000));
  assert.equal(ages[0], 'just now');
  assert.ok(ages.map(tooltip).includes(title), `the tooltip ${JSON.stringify(title)}, ${spent} ms after the spot was sent`);
  return rest;
}
const announced = (page, text) => page.waitForFunction((t) => document.getElementById('sr-announcer')?.textContent === t, text, WAIT);

test('Telegraph Month live cells: lit, announced, and a click or Enter logs and tunes', { skip, timeout: 900000 }, async () => {
  const { app, attach, until } = prog;
  const main = await attach('main', '/');
  await main.waitForSelector('body[data-ready="1"]', WAIT);
  await main.focus('#table-container');
  await main.keyboard.press('Alt+KeyT');
  assert.equal(await main.evaluate(() => document.activeElement?.textContent.trim()), 'Telegraph Month...');
  await main.keyboard.press('Enter');
  const tgm = await attach('tgm', '/tgm.html');
  const errors = pageErrors(tgm);
  await tgm.waitForSelector('body[data-loaded]', WAIT);

  // The window alone connects the feed: the hint says live spots are on.
  await until(async () => (await app.json('/api/rbn/status')).connected, 'the feed connected by the Telegraph Month window');
  await tgm.waitForFunction((t) => document.getElementById('tgm-hint').textContent === t, HINT_ON, WAIT);
  assert.equal(await tgm.getAttribute('#tgm-tab-qz5v', 'aria-selected'), 'true');
  assert.equal(await tgm.inputValue('#tgm-year-qz5v'), '2027');

  // A worked area on 40m (blue, not announced), then a needed one on 20m.
  const sentAt = await tgm.evaluate(() => Date.now());
  await feed.send([spotLine('QX7NN-#', 7038.0, 'QZ5V/4', 12, 22), spotLine('QX7NN-#', 14050.0, 'QZ5V/7', 12, 22)]);
  await tgm.waitForSelector(`${cell('7', '20m')} button.tgm-live`, WAIT);
  await announced(tgm, 'QZ5V/7 on the air on 20m, QZ5V/7 needed.');
  assert.deepEqual(await litSince(tgm, '7', '20m', sentAt, (age) => `QZ5V/7\nRBN\n${age}\n14.0500 MHz\nClick to tune`),
    { td: 'open live-needed', button: 'tgm-live needed', text: 'QZ5V/7' });
  await tgm.waitForSelector(`${cell('4', '40m')} button.tgm-live`, WAIT);
  assert.deepEqual(await litSince(tgm, '4', '40m', sentAt, (age) => `QZ5V/4\nRBN\n${age}\n7.0380 MHz\nClick to tune`),
    { td: 'worked live-worked', button: 'tgm-live worked', text: 'QZ5V/4' });

  // Every control in view with the cells lit, at the registry's size.
  const [w, h] = windowOf('tgm').size;
  const outer = await tgm.evaluate(() => [outerWidth, outerHeight]);
  assert.ok(Math.abs(outer[0] - w) <= 10 && Math.abs(outer[1] - h) <= 40, `window ${outer}, registry ${w}x${h}`);
  assert.deepEqual(await checkZoomedLayout(tgm, { scroll: true, shot: (z) => screenshot(tgm, `tgm-live-${Math.round(z * 100)}`) }), {});

  // By mouse: the log entry opens with the station and the area's marker,
  // and the rig goes to the spot.
  await tgm.click(`${cell('7', '20m')} button.tgm-live`);
  const le = await attach('logentry', '/logentry.html');
  await le.waitForSelector('body[data-ready="1"]', WAIT);
  // The hand-over waits 15 s for a new window; a machine that starts a
  // browser slower than that gets an empty form, and the operator clicks
  // again: an open window gets the station at once.
  await until(() => app.stderr.includes('WS: window-ready from logentry\n'), 'the log entry to say it is ready');
  if (await le.inputValue('#qso-call') !== 'QZ5V/7') {
    await tgm.bringToFront();
    await tgm.click(`${cell('7', '20m')} button.tgm-live`);
  }
  await le.waitForFunction(() => document.getElementById('qso-call').value === 'QZ5V/7', null, WAIT);
  assert.equal(await le.inputValue('#qso-freq'), '14.050');
  await le.waitForFunction(() => document.getElementById('qso-comment').value === 'QZ5V/7', null, WAIT);
  await until(async () => (await rig.frequency()) === 14050000, 'the dummy rig tuned to 14.050 MHz');

  // From the keyboard: a new area lights on 40m; Enter on its cell hands it
  // over to the open log entry and tunes the rig.
  await tgm.bringToFront();
  await feed.send([spotLine('QX7NN-#', 7055.0, 'QZ5V/9', 12, 22)]);
  await tgm.waitForSelector(`${cell('9', '40m')} button.tgm-live`, WAIT);
  await announced(tgm, 'QZ5V/9 on the air on 40m, QZ5V/9 needed.');
  await tgm.focus(`${cell('9', '40m')} button.tgm-live`);
  await tgm.keyboard.press('Enter');
  await le.waitForFunction(() => document.getElementById('qso-call').value === 'QZ5V/9', null, WAIT);
  assert.equal(await le.inputValue('#qso-freq'), '7.055');
  await le.waitForFunction(() => document.getElementById('qso-comment').value === 'QZ5V/9', null, WAIT);
  await until(async () => (await rig.frequency()) === 7055000, 'the dummy rig tuned to 7.055 MHz');
  assert.equal(await tgm.evaluate(() => document.activeElement?.textContent), 'QZ5V/9', 'the lit cell keeps the focus');

  // A spot that comes while a progress answer made before it is on its way
  // stays lit once that answer is drawn (the answer is held after the
  // program made it; choosing the shown year again asks for it).
  let heldAnswer = null;
  let releaseAnswer;
  const released = new Promise((resolve) => { releaseAnswer = resolve; });
  const progressURL = (u) => new URL(u).pathname === '/api/tgm/progress';
  await tgm.route(progressURL, async (route) => {
    const response = await route.fetch();
    heldAnswer = response;
    await released;
    await route.fulfill({ response }).catch(() => {});
  });
  const drawn = Number(await tgm.getAttribute('body', 'data-loaded'));
  await tgm.dispatchEvent('#tgm-year-qz5v', 'change');
  await until(() => heldAnswer !== null, 'the progress answer made and held');
  await feed.send([spotLine('QX7NN-#', 14060.0, 'QZ5V/5', 12, 22)]);
  await tgm.waitForSelector(`${cell('5', '20m')} button.tgm-live`, WAIT);
  releaseAnswer();
  await tgm.waitForFunction((n) => Number(document.body.dataset.loaded) > n, drawn, WAIT);
  assert.equal(await tgm.$(`${cell('5', '20m')} button.tgm-live`) !== null, true, 'the spot stays lit over the older answer');
  await tgm.unroute(progressURL);

  assert.deepEqual(errors, [], 'the Telegraph Month window logged no error');
});
