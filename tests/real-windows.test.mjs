// The windows as an operator gets them: the real program starts Debian's
// chromium itself, in app mode with a profile of its own per window, on a
// private X desktop; every child window is opened through the program (the
// main window's buttons, the log-entry window's, or the window-open route as
// the pages call it). The test attaches to each browser through the DevTools
// port the test mode opens, and proves that each window is an app window of
// the program, loads its data, registers on the WebSocket and, where it is
// for that, makes a change. Any 403 from the server fails the test.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { seededDataDir } from './support/app.mjs';
import { desktopMissing, startDesktop } from './support/desktop.mjs';
import { ARTIFACTS, screenshot } from './support/browser.mjs';
import { startProgramOnDesktop, stopProgram } from './support/program-windows.mjs';
import { chooseByMouse } from './support/menus.mjs';
import { crowd } from './support/hostile.mjs';

const skip = desktopMissing();
// Generous: a starved machine starts a browser slowly. Every wait is for a
// condition; nothing here measures time.
const LONG = 120000;

let desk;
let app;
let dataDir;
let logPath;
let until;
let attach;
let forgetDevTools;
let detachAll = async () => {};

before(async () => {
  if (skip) return;
  desk = await startDesktop();
  dataDir = seededDataDir();
  logPath = path.join(dataDir, 'club.adi');
  writeFileSync(logPath, 'club log\n<EOH>\n'
    + '<CALL:5>QX1AA <QSO_DATE:8>20240301 <TIME_ON:6>120000 <BAND:3>20m <MODE:2>CW <FREQ:9>14.030000 <NAME:2>Al <STATE:2>CA <RST_SENT:3>579 <RST_RCVD:3>559 <EOR>\n'
    + '<CALL:5>QX2BB <QSO_DATE:8>20240302 <TIME_ON:6>130000 <BAND:3>40m <MODE:2>CW <FREQ:8>7.030000 <NAME:3>Bea <RST_SENT:3>599 <RST_RCVD:3>589 <EOR>\n');
  // The last log opens with the program, as for an operator who used it before.
  writeFileSync(path.join(dataDir, 'vorqlogger-recent.json'), JSON.stringify([logPath]));
  let w;
  ({ app, ...w } = await startProgramOnDesktop(desk, dataDir, LONG));
  ({ until, attach, forgetDevTools, detachAll } = w);
});

after(async () => {
  if (app) {
    // What the program said, for the diagnosis of a failure.
    mkdirSync(ARTIFACTS, { recursive: true });
    writeFileSync(path.join(ARTIFACTS, 'real-windows-program.log'), app.stderr);
  }
  await stopProgram(app, { detachAll });
  await desk?.stop();
  if (dataDir) rmSync(dataDir, { recursive: true, force: true });
});

const WAIT = { timeout: LONG };

// What every window must show: an app window of the program (no tab strip or
// address bar, the program's window class, the page's title), no refused
// request, and a WebSocket registered under its window type.
async function checkWindow(id, page) {
  assert.equal(await page.evaluate(() => matchMedia('(display-mode: standalone)').matches), true, `${id}: an app window`);
  const [outer, inner] = await page.evaluate(() => [outerHeight, innerHeight]);
  assert.ok(outer - inner < 40, `${id}: no tab strip or toolbar above the page (${outer - inner} px)`);
  const title = await page.title();
  const pid = await until(async () => (await desk.windows()).find((w) => w.title === title && w.cls === 'VORQ.Logger.v2'),
    `an X window titled "${title}" of class VORQ.Logger.v2`);
  assert.ok(pid, `${id}: the window carries the program's identity`);

  const refused = await page.evaluate(() => [...performance.getEntriesByType('navigation'), ...performance.getEntriesByType('resource')]
    // Routes of areas not built yet answer 404; a refusal or a failure is
    // what must never happen.
    .filter((e) => e.responseStatus === 401 || e.responseStatus === 403 || e.responseStatus >= 500)
    .map((e) => `${e.responseStatus} ${e.name}`));
  assert.deepEqual(refused, [], `${id}: requests refused`);
  await until(() => app.stderr.includes(`registered as windowType=${id}\n`), `the ${id} window to register on the WebSocket`);
  // Polled from here: the page's waitForFunction takes the promise of an
  // async check for a truthy answer and would not wait.
  await until(() => page.evaluate(async () => (await import('/shared/ws.js')).wsConnected()), 'the page\'s WebSocket to connect');
  await page.waitForFunction(() => !/Lost connection/.test(document.body.innerText), null, WAIT);
  await screenshot(page, `real-window-${id}`);
}

function assertNoRefusal() {
  const refused = app.stderr.split('\n').filter((l) => /" from \S+ - (401|403|5\d\d) /.test(l));
  assert.deepEqual(refused, [], 'the server refused requests');
}

// Opens a window the way the pages' menus do: the window-open route through
// the page's own module.
const openThroughRoute = (page, type) => page.evaluate(async (t) => {
  const { openChildWindow } = await import('/shared/window.js');
  return openChildWindow(t, `/${t}.html`);
}, type);

// The main window hands a new window its data once the window says it is
// ready, and gives up after a while; a browser that starts slower than that
// gets an empty window, as an operator's would, and the operator asks again.
// Asked again once the window is ready, the data comes at once, so the test
// does not depend on how fast the machine starts a browser.
async function handedOver(id, askAgain) {
  await until(() => app.stderr.includes(`WS: window-ready from ${id}\n`), `the ${id} window to say it is ready`);
  await askAgain();
}

const mainRows = (page) => page.$$eval('#qso-tbody tr[data-pos] td[data-col="call"]', (tds) => tds.map((td) => td.textContent));
const qsos = async () => (await app.json('/api/log/qsos/page?offset=0&limit=50')).rows;

test('every window opens as an app window of the program, loads its data and talks to the server', { skip, timeout: 900000 }, async () => {
  // Main: the last log, opened at start.
  const main = await attach('main', '/');
  await main.waitForSelector('body[data-ready="1"]', WAIT);
  await main.waitForFunction(() => document.querySelectorAll('#qso-tbody tr[data-pos]').length === 2, null, WAIT);
  await checkWindow('main', main);
  assert.deepEqual((await mainRows(main)).sort(), ['QX1AA', 'QX2BB']);
  assert.deepEqual(readdirSync(path.join(app.runtimeDir, 'vorqlogger')).filter((f) => f.startsWith('launch-')), [],
    'the launch page is gone once used');

  // Log entry, from the main window's button: a contact is logged and the
  // main window hears of it.
  await main.click('#btn-start-logging');
  const le = await attach('logentry', '/logentry.html');
  await le.waitForSelector('body[data-ready="1"]', WAIT);
  await checkWindow('logentry', le);
  assert.equal(await le.title(), 'Add Log Entry - QX9ZZQ', 'the settings reached the window');
  await le.fill('#qso-freq', '14060');
  await le.fill('#qso-call', 'QX5EEE');
  await le.fill('#qso-rst-sent', '579');
  await le.fill('#qso-rst-rcvd', '559');
  await le.focus('#qso-name');
  await le.keyboard.type('Eve');
  await le.waitForFunction(() => !document.getElementById('btn-log-it').disabled, null, WAIT);
  await le.keyboard.press('Enter');
  await le.waitForFunction(() => document.getElementById('le-status')?.textContent === 'Added QSO with QX5EEE', null, WAIT);
  const logged = (await qsos()).find((q) => q.call === 'QX5EEE');
  assert.ok(logged, 'the contact is in the log');
  assert.deepEqual([logged.rstSent, logged.rstRcvd], ['579', '559']);
  await main.waitForFunction(() => [...document.querySelectorAll('#qso-tbody td[data-col="call"]')].some((td) => td.textContent === 'QX5EEE'), null, WAIT);

  // Notes, from the log-entry window's button (through the main window).
  await le.fill('#qso-call', 'QX1AA');
  await le.click('#le-notes-btn');
  const notes = await attach('notes', '/notes.html');
  await handedOver('notes', () => le.click('#le-notes-btn'));
  await notes.waitForFunction(() => document.title === 'Notes: QX1AA', null, WAIT);
  await checkWindow('notes', notes);
  await notes.fill('#notes-text', 'Worked at the club sprint.');
  await notes.click('#notes-save');
  await notes.waitForFunction(() => document.querySelector('.notification')?.textContent === 'Notes saved', null, WAIT);
  assert.equal(readFileSync(path.join(dataDir, 'Notes', 'QX1AA.txt'), 'utf8'), 'Worked at the club sprint.');
  // A window that closes itself still hands the server what its client log
  // holds, with its session.
  await notes.evaluate(async () => (await import('/shared/ws.js')).clientLog('last-words', { from: 'notes' }));
  const notesClosed = notes.waitForEvent('close', WAIT);
  // The window closes itself while the click is still being confirmed.
  await notes.click('#notes-close').catch((e) => { if (!/closed/.test(e.message)) throw e; });
  await notesClosed;
  await until(() => app.stderr.includes('"win":"notes","kind":"last-words"'), 'the closed notes window\'s client log');

  // The QSO timer, from the log-entry window's button: it asks the log
  // entry window for the contact under way.
  forgetDevTools('qsotimer');
  await le.click('#le-timer');
  const timer = await attach('qsotimer', '/qsotimer.html');
  await timer.waitForSelector('body[data-ready="1"]', WAIT);
  await checkWindow('qsotimer', timer);
  await timer.waitForFunction(() => document.getElementById('qso-timer-qso')?.textContent === 'QX1AA', null, WAIT);
  await timer.close();

  // Log edit, from the main window: a row selected, then Edit.
  await main.locator('#qso-tbody tr[data-pos]', { has: main.locator('td[data-col="call"]', { hasText: /^QX2BB$/ }) }).click(WAIT);
  await main.waitForFunction(() => !document.getElementById('btn-edit').disabled, null, WAIT);
  await main.click('#btn-edit');
  const edit = await attach('logedit', '/logedit.html');
  await handedOver('logedit', () => main.click('#btn-edit'));
  await edit.waitForFunction(() => document.getElementById('qso-call')?.value === 'QX2BB', null, WAIT);
  await checkWindow('logedit', edit);
  await edit.fill('#qso-name', 'Beatrice');
  await edit.waitForSelector('#btn-save-changes:not([disabled])', WAIT);
  const editClosed = edit.waitForEvent('close', WAIT);
  await edit.click('#btn-save-changes');
  await editClosed;
  await until(async () => (await qsos()).find((q) => q.call === 'QX2BB')?.name === 'Beatrice', 'the edit to reach the log');
  await main.waitForFunction(() => [...document.querySelectorAll('#qso-tbody td')].some((td) => td.textContent === 'Beatrice'), null, WAIT);

  // The two recovery windows, through the window-open route.
  await openThroughRoute(main, 'recover');
  const recover = await attach('recover', '/recover.html');
  await recover.waitForFunction(() => {
    const s = document.getElementById('recover-status')?.textContent ?? '';
    return s !== '' && s !== 'Scanning journal...';
  }, null, WAIT);
  assert.doesNotMatch(await recover.textContent('#recover-status'), /^(Error|Failed)/);
  await checkWindow('recover', recover);
  await recover.close();

  await openThroughRoute(main, 'recoversession');
  const sessions = await attach('recoversession', '/recoversession.html');
  await sessions.waitForFunction(() => document.getElementById('recoversession-status')?.textContent === 'Select a session to recover:', null, WAIT);
  await checkWindow('recoversession', sessions);
  await sessions.close();

  // The two statistics windows: QSO Stats from the main window's button,
  // SPC Details through the route.
  await main.click('#btn-stats');
  const stats = await attach('qsostats', '/qsostats.html');
  await stats.waitForSelector('body[data-loaded]', WAIT);
  await stats.waitForFunction(() => document.getElementById('stats-qso-count')?.textContent === '3', null, WAIT);
  await checkWindow('qsostats', stats);
  await stats.close();

  await openThroughRoute(main, 'spcdetails');
  const spc = await attach('spcdetails', '/spcdetails.html');
  await spc.waitForSelector('body[data-loaded]', WAIT);
  await spc.waitForFunction(() => document.querySelector('#spc-us-grid input[aria-label="CA worked"]')?.checked === true, null, WAIT);
  await checkWindow('spcdetails', spc);
  await spc.close();

  // The award windows: Award Progress from the toolbar, Monthly Vaunt from
  // the Tools menu, Award Applications by Ctrl+G; the applications window
  // is walked with Tab as a person would.
  await main.click('#btn-progress');
  const progress = await attach('progress', '/progress.html');
  await progress.waitForSelector('body[data-loaded]', WAIT);
  await checkWindow('progress', progress);
  await progress.close();

  await chooseByMouse(main, '#menu-bar', 'Tools > Monthly Vaunt Counts...');
  const vaunt = await attach('vaunt', '/vaunt.html');
  await vaunt.waitForFunction(() => document.querySelectorAll('#vaunt-tbody tr').length === 24, null, WAIT);
  await checkWindow('vaunt', vaunt);
  await vaunt.close();

  await main.bringToFront();
  await main.keyboard.press('Control+KeyG');
  const awards = await attach('awards', '/awards.html');
  await awards.waitForSelector('body[data-ready="1"]', WAIT);
  assert.equal(await awards.inputValue('#aw-call'), 'QX9ZZQ');
  await awards.focus('#aw-call');
  const order = [];
  for (let i = 0; i < 5; i++) {
    await awards.keyboard.press('Tab');
    order.push(await awards.evaluate(() => document.activeElement?.id || document.activeElement?.textContent));
  }
  assert.deepEqual(order, ['aw-refresh', 'aw-log-browse', 'aw-btn-dhj', 'aw-btn-dx', 'aw-btn-prefix']);
  await awards.keyboard.press('Enter'); // the Prefix dialog
  await awards.waitForSelector('#aw-dialog.active', WAIT);
  await awards.waitForFunction(() => !/Loading/.test(document.getElementById('aw-dialog-body').textContent), null, WAIT);
  await checkWindow('awards', awards);
  await awards.keyboard.press('Escape');
  await awards.close();

  // Settings, from the main window's button.
  await main.click('#btn-settings');
  const settings = await attach('settings', '/settings.html');
  await settings.waitForFunction(() => document.getElementById('settings-station-call')?.value === 'QX9ZZQ', null, WAIT);
  await checkWindow('settings', settings);

  // The main window's "show all" raises every child window still open.
  await main.evaluate(async () => (await import('/shared/ws.js')).wsSend({ type: 'focus-all-windows' }));
  for (const id of ['logentry', 'settings']) {
    await until(() => app.stderr.includes(`window focus: raised ${id}\n`), `the ${id} window to be raised`);
  }

  assertNoRefusal();
  // No browser the program started carries the session on its command line.
  const token = app.cookie.split('=')[1];
  for (const pid of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    let cmd = '';
    try { cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8'); } catch { continue; }
    assert.ok(!cmd.includes(token), `process ${pid} has the session token on its command line`);
  }
});

test('the windows keep working while clients without the session trickle, idle, churn and hang on their header', { skip, timeout: 900000 }, async () => {
  const main = await attach('main', '/');
  await main.waitForSelector('body[data-ready="1"]', WAIT);
  const stop = await crowd(app, 300);
  try {
    // The main window reads the log through its own client and stays on
    // its socket (a reload would end the program: the main window's exit).
    const rows = await main.evaluate(async () => {
      const { apiGet } = await import('/shared/api.js');
      return (await apiGet('/log/qsos/page?offset=0&limit=50')).rows.length;
    });
    assert.ok(rows >= 3, `${rows} rows`);
    await checkWindow('main', main);
    // A new window opens through the program and loads its data.
    forgetDevTools('qsostats');
    await main.click('#btn-stats');
    const stats = await attach('qsostats', '/qsostats.html');
    await stats.waitForSelector('body[data-loaded]', WAIT);
    await stats.waitForFunction(() => Number(document.getElementById('stats-qso-count')?.textContent) >= 3, null, WAIT);
    await checkWindow('qsostats', stats);
    await stats.close();
    // A change made from a window reaches the log.
    const added = await main.evaluate(async () => {
      const { api } = await import('/shared/api.js');
      return api.addQSO({ call: 'QX7TR', date: '2024-03-05', timeOn: '10:00', band: '20m', mode: 'CW', freq: '14.031', rstSent: '599', rstRcvd: '599' });
    });
    assert.equal(added?.success, true, JSON.stringify(added));
    await until(async () => (await qsos()).some((q) => q.call === 'QX7TR'), 'the contact to reach the log');
  } finally {
    await stop();
  }
  assertNoRefusal();
});

test('a window whose icon something else replaced carries the program\'s icon again within seconds, each time', { skip, timeout: 300000 }, async () => {
  const main = await attach('main', '/');
  await main.waitForSelector('body[data-ready="1"]', WAIT);
  const title = await main.title();
  const win = await until(async () => (await desk.windows()).find((w) => w.title === title && w.cls === 'VORQ.Logger.v2'),
    'the main window on the desktop');
  await until(async () => (await desk.iconSize(win.id)) === '48x48', 'the program\'s icon on the main window');
  // A browser setting its own icon again, with no new window to wake the
  // program: its passes every few seconds put the program's icon back. The
  // replacements go on longer than the dense passes after a window's start
  // last, so the later ones meet only the sparse passes. Each bound leaves a
  // loaded machine room.
  const SPAN = 15000;
  const start = Date.now();
  let rounds = 0;
  while (Date.now() - start < SPAN || rounds < 3) {
    await desk.setIcon(win.id, [1, 1, 0xff00ff00]);
    rounds++;
    await until(async () => (await desk.iconSize(win.id)) === '48x48', `the program's icon back on the main window (replacement ${rounds})`, 20000);
  }
});
