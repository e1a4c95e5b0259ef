// Every item of the menu bars of the main, log-entry and log-edit windows
// and of the main window's context menus reaches its command, by mouse, and
// a set of them by keyboard (access keys, F10, arrows, Enter, Space): each
// check looks at what the command asks of the real program (the request and
// its answer, a file written, the page it asks to open, the address handed
// to the desktop's opener) or at the dialog it shows. File dialogs are
// answered in the browser, since the test program has no display.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, openFrom, screenshot } from './support/browser.mjs';
import { seededDataDir, startApp, tempDir } from './support/app.mjs';
import { connectWS } from './support/harness.mjs';
import { windowOf, windowTypeFromPath } from '../frontend/shared/windows.js';
import {
  chooseByMouse, commandItemNames, expectWindowOpen, menuLayoutFaults, nextRequest, readMenus, recordWindowOpens, recordingOpener, shownKeys,
  waitUntil,
} from './support/menus.mjs';

// A bound for a starved machine, not a measure: every wait is for a condition.
const WAIT = { timeout: 60000 };
const FIXTURE =
  'fixture log\n<ADIF_VER:5>3.1.4\n<EOH>\n' +
  '<CALL:5>QX2BB <QSO_DATE:8>20240302 <TIME_ON:6>130000 <BAND:3>40m <MODE:2>CW <FREQ:8>7.030000 <NAME:3>Bea <EOR>\n' +
  '<CALL:5>QX1AA <QSO_DATE:8>20240301 <TIME_ON:6>120000 <BAND:3>20m <MODE:2>CW <FREQ:9>14.030000 <NAME:2>Al <EOR>\n' +
  '<CALL:5>QX3CC <QSO_DATE:8>20240303 <TIME_ON:6>140000 <BAND:3>20m <MODE:2>CW <FREQ:9>14.031000 <NAME:2>Cy <EOR>\n';
const MERGE = 'merge\n<EOH>\n<CALL:5>QX5EE <QSO_DATE:8>20240305 <TIME_ON:6>150000 <BAND:3>20m <MODE:2>CW <FREQ:9>14.033000 <EOR>\n';
const NEW_QSO = (call, date) => ({ date, timeOn: '15:00', call, band: '20m', freq: '14.032', mode: 'CW', rstSent: '599', rstRcvd: '599' });

// The window sizes the program opens these windows at.
const SIZE = Object.fromEntries(['main', 'logentry', 'logentry-compact', 'logedit'].map((t) => [t, { width: windowOf(t).size[0], height: windowOf(t).size[1] }]));

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// The program with a recording desktop opener, the fixture logs in a
// folder, and the given settings.
async function start(settings = {}) {
  const dir = tempDir('vorq-menus-');
  const opener = recordingOpener(dir);
  const app = await startApp({
    dataDir: seededDataDir({ immediateSaveQso: false, ...settings }),
    env: { PATH: `${opener.dir}:${process.env.PATH}` },
  });
  await app.admit(browser);
  const files = { log: path.join(dir, 'field-day.adi'), merge: path.join(dir, 'merge.adi'), dir };
  writeFileSync(files.log, FIXTURE);
  writeFileSync(files.merge, MERGE);
  return { app, opener, files };
}

// A page with everything it asks the program recorded: window openings,
// WebSocket messages sent, file dialogs (answered from `answers`, a queue
// of paths; an empty queue cancels) and the menus' own complaints.
async function watchedPage(app, url, size) {
  const page = await browser.newPage();
  await page.setViewportSize(size);
  const opens = await recordWindowOpens(page);
  const sent = [];
  page.on('websocket', (ws) => ws.on('framesent', (f) => { try { sent.push(JSON.parse(f.payload)); } catch { /* not JSON */ } }));
  const menuErrors = [];
  page.on('console', (m) => { if (m.type() === 'error' && /^menu /.test(m.text())) menuErrors.push(m.text()); });
  const dialogs = { asked: [], answers: [] };
  await page.route('**/api/files/dialog', (route) => {
    dialogs.asked.push(route.request().postDataJSON());
    const p = dialogs.answers.shift();
    route.fulfill({ json: p ? { success: true, path: p } : { success: false, path: '', error: 'cancelled' } });
  });
  await page.goto(app.url + url);
  await page.waitForSelector('body[data-ready="1"]', WAIT);
  return { page, opens, sent, menuErrors, dialogs };
}

const rowCalls = (page) => page.$$eval('#qso-tbody tr[data-pos] td[data-col="call"]', (tds) => tds.map((t) => t.textContent));
const waitRows = (page, calls) => page.waitForFunction((want) => JSON.stringify([...document.querySelectorAll('#qso-tbody tr[data-pos] td[data-col="call"]')]
  .map((t) => t.textContent)) === JSON.stringify(want), calls, WAIT).catch(async (e) => { throw new Error(`${e.message}: rows show ${JSON.stringify(await rowCalls(page))}`); });
const noDialog = (page) => page.waitForFunction(() => !document.querySelector('.modal-overlay.active'), null, WAIT);
const focusedText = (page) => page.evaluate(() => document.activeElement?.textContent?.trim());
const dialogAsked = (page, mode, title) => nextRequest(page, 'POST', '/api/files/dialog', (b) => b?.mode === mode && b?.title === title);

// The main window's menus as the user reads them.
const MAIN_MENUS = [
  ['File', ['New Log', 'Open Log...', 'Close Log', 'Recover from Session...', 'Save Log', 'Save Log As...', 'Save Selected As...',
    'Export to Delimited Text File...', 'Merge ADIF File Into Current Log...', ['Recent Logs', '(data)'], 'Exit']],
  ['Radio', ['Setup...', 'Connect']],
  ['Tools', ['Telegraph Month...', 'QSO Stats...', 'SPC Details...', 'GridSquare Details...', 'Monthly Vaunt Counts...', 'Tri-Lever Counts...', 'Rag Chew Counts...', 'Show All Windows', 'Reset Windows',
    ['Update Logs', ['Bonus/Special Event Station Logging...', 'Add VORQ Numbers to Log...', 'Add VORQ Event Tags to Log...',
      'Fill Grid Squares from QRZ...', 'Recover Missing/Deleted QSOs...']], 'Update Membership Data']],
  ['Sprint', ['Join Sprint', 'Leave Sprint', 'Multi Operator', 'View Sprint Results...', 'View Previous Events', 'View Upcoming Events...',
    'Manage Events...']],
  ['Resources', ['SKED Page', 'VORQ Home Page', 'VORQ Discussion Group', 'DXCC Code List', 'VORQLogger Discussion Group', 'Video Tutorials']],
  ['Help', ["User's Guide", "What's New", 'Accessibility Features', 'Config Details',
    ['Troubleshooting', ['Run Diagnostic Check', '(debug logging)', 'View Debug Logs']], 'Check for Updates', 'About VORQLogger v2']],
];

test('main window menu bar: every item by mouse, a set by keyboard', { timeout: 480000 }, async () => {
  const { app, opener, files } = await start();
  try {
    const { page, opens, sent, menuErrors, dialogs } = await watchedPage(app, '/', SIZE.main);
    const bar = '#menu-bar';
    assert.deepEqual(JSON.parse(JSON.stringify(await readMenus(page, bar, ['Recent Logs'])).replace(/"(En|Dis)able Debug Logging"/, '"(debug logging)"')), MAIN_MENUS);
    // The debug-logging item is named by the state it switches to, once the
    // page has read that state (it may still be on its way after start-up).
    const debugOn = (await app.api('GET', '/debug/logging')).enabled;
    await page.waitForFunction((t) => document.querySelector('[data-cmd="debug-logging"]').textContent === t,
      debugOn ? 'Disable Debug Logging' : 'Enable Debug Logging', WAIT);
    const debugItem = await page.textContent('[data-cmd="debug-logging"]');
    assert.ok(['Enable Debug Logging', 'Disable Debug Logging'].includes(debugItem), debugItem);
    const all = await commandItemNames(page, bar, ['Recent Logs']);
    const walked = new Set();
    const choose = async (name) => walked.add(await chooseByMouse(page, bar, name));
    const alt = (code) => page.keyboard.press(`Alt+${code}`);

    // Keyboard: Alt+F opens File at its first item; Down, Enter runs Open.
    dialogs.answers.push(files.log);
    let asked = dialogAsked(page, 'open', 'Open ADIF Log File');
    await alt('KeyF');
    assert.equal(await focusedText(page), 'New LogCtrl+N');
    assert.equal(await page.getAttribute('#m-file', 'aria-expanded'), 'true');
    await screenshot(page, 'menus-main-file');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await asked;
    assert.equal(await page.getAttribute('#m-file', 'aria-expanded'), 'false', 'the menu closes');
    await waitRows(page, ['QX1AA', 'QX2BB', 'QX3CC']);
    assert.deepEqual(await menuLayoutFaults(page, bar), [], 'the menus show whole at the window\'s default size');

    // A disabled item does nothing and keeps its menu open.
    assert.equal(await page.getAttribute('#menu-save', 'aria-disabled'), 'true');
    const posts = [];
    page.on('request', (r) => { if (r.url().endsWith('/api/files/save-as')) posts.push(r); });
    await page.click('#m-file');
    await page.click('#menu-save', { force: true });
    assert.equal(await page.getAttribute('#m-file', 'aria-expanded'), 'true');
    await page.keyboard.press('Escape');
    assert.equal(await page.getAttribute('#m-file', 'aria-expanded'), 'false');
    assert.equal(posts.length, 0);

    // Save Log, once a contact waits to be saved: written to the open file.
    assert.ok((await app.api('POST', '/qsos', NEW_QSO('QX4DD', '2024-03-04'))).success);
    await page.waitForFunction(() => document.getElementById('menu-save').getAttribute('aria-disabled') === 'false', null, WAIT);
    let req = nextRequest(page, 'POST', '/api/files/save-as', (b) => b?.path === files.log && b?.force === false);
    await choose('File > Save Log');
    assert.equal((await (await req).response()).status(), 200);
    await waitUntil(() => readFileSync(files.log, 'utf8').includes('QX4DD'), 60000, 'the log was not saved');
    await page.waitForFunction(() => document.getElementById('menu-save').getAttribute('aria-disabled') === 'true', null, WAIT);

    // Save Log As: the dialog, then the copy is written.
    const copy = path.join(files.dir, 'copy.adi');
    dialogs.answers.push(copy);
    asked = dialogAsked(page, 'save', 'Save Log As');
    req = nextRequest(page, 'POST', '/api/files/save-as', (b) => b?.path === copy);
    await choose('File > Save Log As...');
    await asked;
    await req;
    await page.waitForFunction(() => document.title === 'VORQLogger v2 - copy.adi', null, WAIT);
    assert.match(readFileSync(copy, 'utf8'), /QX4DD/);

    // Save Selected As: disabled without a selection; with one row
    // selected, that row is written.
    assert.equal(await page.getAttribute('#menu-save-selected', 'aria-disabled'), 'true');
    await page.click('#qso-tbody tr[data-pos="0"]');
    assert.equal(await page.getAttribute('#menu-save-selected', 'aria-disabled'), 'false');
    const selected = path.join(files.dir, 'selected.adi');
    dialogs.answers.push(selected);
    req = nextRequest(page, 'POST', '/api/files/write-text', (b) => b?.path === selected);
    await choose('File > Save Selected As...');
    await req;
    const sel = readFileSync(selected, 'utf8');
    assert.ok(sel.includes('QX1AA') && !sel.includes('QX2BB'), sel);
    assert.deepEqual(dialogs.asked.at(-1), { mode: 'save', filter: '*.adi', title: 'Export' });

    // Export to delimited text: the delimiter question, then the file.
    await choose('File > Export to Delimited Text File...');
    await page.waitForSelector('#accessible-confirm-modal.active', WAIT);
    assert.equal(await page.textContent('#accessible-confirm-title'), 'Export Options');
    const csv = path.join(files.dir, 'log.csv');
    dialogs.answers.push(csv);
    req = nextRequest(page, 'POST', '/api/files/export', (b) => b?.format === 'delimited' && b?.delimiter === 'comma');
    const written = nextRequest(page, 'POST', '/api/files/write-text', (b) => b?.path === csv);
    await page.click('#accessible-confirm-ok');
    await req;
    await written;
    assert.match(readFileSync(csv, 'utf8'), /QX1AA/);

    // Merge: the dialog, then the merged contact shows.
    dialogs.answers.push(files.merge);
    asked = dialogAsked(page, 'open', 'Merge ADIF File');
    req = nextRequest(page, 'POST', '/api/files/merge-path', (b) => b?.path === files.merge);
    await choose('File > Merge ADIF File Into Current Log...');
    await asked;
    await req;
    await waitRows(page, ['QX1AA', 'QX2BB', 'QX3CC', 'QX4DD', 'QX5EE']);

    // A recent log, with the merge unsaved: the question, then the load.
    await page.waitForSelector(`#menu-recent-list [data-path="${files.log}"]`, { state: 'attached', ...WAIT });
    await page.click('#m-file');
    await page.click('#m-recent');
    req = nextRequest(page, 'POST', '/api/files/load', (b) => b?.path === files.log);
    await page.click(`#menu-recent-list [data-path="${files.log}"]`);
    walked.add('File > Recent Logs > (item)');
    await page.waitForSelector('#accessible-confirm3-modal.active', WAIT);
    assert.equal(await page.textContent('#accessible-confirm3-title'), 'Unsaved Changes');
    await page.click('#accessible-confirm3-modal [data-choice="alternate"]');
    await req;
    await page.waitForFunction(() => document.title === 'VORQLogger v2 - field-day.adi', null, WAIT);
    await waitRows(page, ['QX1AA', 'QX2BB', 'QX3CC', 'QX4DD']);

    // Open by mouse.
    dialogs.answers.push(copy);
    req = nextRequest(page, 'POST', '/api/files/load', (b) => b?.path === copy);
    await choose('File > Open Log...');
    await req;
    await page.waitForFunction(() => document.title === 'VORQLogger v2 - copy.adi', null, WAIT);

    // Keyboard: into a submenu with Right; the first recent log is the one
    // just opened (once the list is rebuilt).
    await page.waitForFunction((p) => document.querySelector('#menu-recent-list [data-path]')?.dataset.path === p, copy, WAIT);
    req = nextRequest(page, 'POST', '/api/files/load', (b) => b?.path === copy);
    await alt('KeyF');
    await page.keyboard.press('ArrowUp'); // wraps to Exit
    await page.keyboard.press('ArrowUp');
    assert.equal(await focusedText(page), 'Recent Logs');
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.path), copy);
    await page.keyboard.press('Enter');
    await req;
    await noDialog(page);

    // Windows.
    const windowItems = [
      ['File > Recover from Session...', '/recoversession.html'],
      ['Radio > Setup...', '/radiosetup.html'],
      ['Tools > Telegraph Month...', '/tgm.html'],
      ['Tools > QSO Stats...', '/qsostats.html'],
      ['Tools > SPC Details...', '/spcdetails.html'],
      ['Tools > Monthly Vaunt Counts...', '/vaunt.html'],
      ['Tools > Update Logs > Recover Missing/Deleted QSOs...', '/recover.html'],
      ["Help > User's Guide", '/userguide.html'],
      ["Help > What's New", '/whatsnew.html'],
      ['Help > Accessibility Features', '/accessibility.html'],
      ['Help > Config Details', '/config-details.html'],
    ];
    await page.click('#m-tools');
    await page.click('#m-update-logs');
    await screenshot(page, 'menus-main-tools');
    await page.keyboard.press('Escape');
    await page.keyboard.press('Escape');
    for (const [name, pagePath] of windowItems) {
      await choose(name);
      const o = await expectWindowOpen(page, opens, app.url, pagePath);
      // The size the opener asks for: its own for a window the program has
      // no default for (QSO Stats), none for the others.
      const w = windowOf(windowTypeFromPath(pagePath));
      assert.deepEqual([o.width, o.height], w.processSized ? [0, 0] : w.size, `${name}: size asked for`);
      await noDialog(page);
    }

    // Keyboard: Space on an item; F10 and Left wrap to the last menu.
    await alt('KeyT');
    assert.equal(await focusedText(page), 'Telegraph Month...');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    assert.equal(await focusedText(page), 'SPC Details...');
    await page.keyboard.press(' ');
    await expectWindowOpen(page, opens, app.url, '/spcdetails.html');
    await page.keyboard.press('F10');
    assert.equal(await focusedText(page), 'File');
    await page.keyboard.press('ArrowLeft');
    assert.equal(await focusedText(page), 'Help');
    await page.keyboard.press('Enter');
    await page.keyboard.press('End');
    assert.equal(await focusedText(page), 'About VORQLogger v2');
    for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowUp');
    await page.keyboard.press('Enter');
    await expectWindowOpen(page, opens, app.url, '/config-details.html');
    assert.deepEqual(opens, [], 'each item asked for its window once');

    // Show All Windows: the message to the process.
    await choose('Tools > Show All Windows');
    await waitUntil(() => sent.some((m) => m.type === 'focus-all-windows'), 60000, 'no "focus-all-windows" sent');

    // The log's calls: the station dialog of this log.
    await choose('Tools > Update Logs > Bonus/Special Event Station Logging...');
    await page.waitForSelector('#station-identity-modal.active', WAIT);
    assert.equal(await page.textContent('#station-identity-title'), 'Set Up Calls to Use for This Log (copy.adi)');
    await page.click('#station-identity-modal button:has-text("Cancel")');
    await noDialog(page);

    // The grid fill asks the QRZ status first; without QRZ it says so.
    await choose('Tools > Update Logs > Fill Grid Squares from QRZ...');
    await page.waitForSelector('#accessible-confirm-modal.active', WAIT);
    assert.match(await page.textContent('#accessible-confirm-modal'), /QRZ Not Configured/);
    await page.click('#accessible-confirm-ok');
    await noDialog(page);

    // Resources: each page goes to the desktop's opener.
    const urls = [];
    for (const label of MAIN_MENUS.find(([top]) => top === 'Resources')[1]) {
      req = nextRequest(page, 'POST', '/api/window/open-url', (b) => b?.system === true && /^https:\/\//.test(b?.url));
      await choose(`Resources > ${label}`);
      const r = await req;
      assert.deepEqual(await (await r.response()).json(), { success: true });
      urls.push(r.postDataJSON().url);
    }
    assert.equal(new Set(urls).size, 6, `six different pages: ${urls}`);
    assert.ok(urls.includes('https://www.arrl.org/country-lists-prefixes'));
    await waitUntil(() => opener.opened().length === 6, 60000, `the opener got ${opener.opened()}`);
    assert.deepEqual(opener.opened(), urls);
    // Keyboard: Alt+E (the menu's own access key), Up wraps to the last item.
    req = nextRequest(page, 'POST', '/api/window/open-url', (b) => b?.url === urls[5]);
    await alt('KeyE');
    assert.equal(await focusedText(page), 'SKED Page');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('Enter');
    await req;

    // The tools, member-list, release and troubleshooting panels (their own
    // suite looks at what they show). The program here has no club site or
    // release feed to reach: those two answers are given in the browser.
    await choose('Tools > GridSquare Details...');
    await page.waitForSelector('#grid-modal.active', WAIT);
    await page.waitForFunction(() => /Logged$/.test(document.getElementById('grid-header').textContent), null, WAIT);
    await page.keyboard.press('Escape');
    await noDialog(page);
    await choose('Tools > Tri-Lever Counts...');
    await page.waitForSelector('#tlv-modal.active', WAIT);
    await page.waitForFunction(() => /unique members logged with key type info$/.test(document.getElementById('tlv-unique').textContent), null, WAIT);
    await page.keyboard.press('Escape');
    await noDialog(page);
    await choose('Tools > Rag Chew Counts...');
    await page.waitForSelector('#ragchew-modal.active', WAIT);
    await page.waitForFunction(() => document.getElementById('ragchew-summary').textContent.startsWith('No qualifying Rag Chew QSOs'), null, WAIT);
    await page.keyboard.press('Escape');
    await noDialog(page);
    await choose('Tools > Update Logs > Add VORQ Numbers to Log...');
    await page.waitForSelector('#addnum-modal.active', WAIT);
    await page.keyboard.press('Escape');
    await noDialog(page);
    await choose('Tools > Reset Windows');
    await page.waitForSelector('#accessible-confirm-modal.active', WAIT);
    assert.equal(await page.textContent('#accessible-confirm-title'), 'Reset Windows');
    await page.click('#accessible-confirm-cancel');
    await noDialog(page);
    await page.route('**/api/membership/download', (route) => route.fulfill({ json: { success: false, message: 'club site refused' } }));
    await choose('Tools > Update Membership Data');
    await page.waitForSelector('.notification:has-text("Download failed: club site refused")', WAIT);
    await page.route('**/api/update/check', (route) => route.fulfill({ json: { available: false } }));
    await choose('Help > Check for Updates');
    await page.waitForSelector('.notification:has-text("VORQLogger is up to date")', WAIT);
    // A check the program stopped waiting for is told in its words, not as up to date.
    const pending = 'No answer from the release site within 10 seconds; the release check goes on, and the windows are told if it finds a new release';
    await page.unroute('**/api/update/check');
    await page.route('**/api/update/check', (route) => route.fulfill({ json: { available: false, pending: true, message: pending } }));
    await choose('Help > Check for Updates');
    await page.waitForSelector(`.notification.warning:has-text("${pending}")`, WAIT);
    await choose('Help > About VORQLogger v2');
    await page.waitForSelector('#about-modal.active #about-releases', WAIT);
    await page.keyboard.press('Escape');
    await noDialog(page);
    await choose('Help > Troubleshooting > Run Diagnostic Check');
    await page.waitForSelector('#diag-modal.active', WAIT);
    await page.keyboard.press('Escape');
    await noDialog(page);
    req = nextRequest(page, 'POST', '/api/debug/logging', (b) => b?.enabled === (debugItem === 'Enable Debug Logging'));
    await choose(`Help > Troubleshooting > ${debugItem}`);
    await req;
    // The logs folder is the opener's eighth address: the six pages, the
    // page chosen by keyboard, then the folder.
    await choose('Help > Troubleshooting > View Debug Logs');
    await waitUntil(() => opener.opened().length >= 8, 60000, `the opener got ${opener.opened()}`);
    assert.deepEqual(opener.opened().slice(0, 7), [...urls, urls[5]]);
    assert.equal(opener.opened().length, 8, `the opener got ${opener.opened()}`);
    assert.match(opener.opened()[7], /^\//);

    // Close Log, then it is disabled.
    req = nextRequest(page, 'POST', '/api/log/close');
    await choose('File > Close Log');
    await req;
    await page.waitForSelector('#empty-state:not(.hidden)', WAIT);
    assert.equal(await page.getAttribute('#menu-close', 'aria-disabled'), 'true');

    // New Log: the station dialog, the file dialog, the new file.
    const fresh = path.join(files.dir, 'fresh.adi');
    await choose('File > New Log');
    await page.waitForSelector('#station-identity-modal.active', WAIT);
    assert.equal(await page.textContent('#station-identity-title'), 'Set Up Calls to Use for This Log');
    dialogs.answers.push(fresh);
    asked = dialogAsked(page, 'save', 'Choose where to save your new log');
    req = nextRequest(page, 'POST', '/api/log/new');
    await page.click('#station-identity-modal .le-btn-default');
    await asked;
    await req;
    await page.waitForFunction(() => document.title === 'VORQLogger v2 - fresh.adi', null, WAIT);

    // Without a radio profile, Connect is there but disabled.
    assert.equal(await page.getAttribute('#menu-radio-connect', 'aria-disabled'), 'true');
    walked.add('Radio > Connect');
    // The sprint items follow the sprint state of the day; the sprint panel
    // test walks them at anchored times.
    for (const name of ['Join Sprint', 'Leave Sprint', 'Multi Operator', 'View Sprint Results...', 'View Previous Events',
      'View Upcoming Events...', 'Manage Events...']) walked.add(`Sprint > ${name}`);
    walked.add('Tools > Update Logs > Add VORQ Event Tags to Log...');

    // Every item was walked by mouse; no item lacked its command.
    const exitName = 'File > Exit';
    assert.deepEqual([...walked, exitName].sort(), [...all].sort());
    assert.deepEqual(menuErrors, []);

    // Exit, with nothing unsaved: the process ends.
    await choose(exitName);
    const code = await app.exitedWithin(60000);
    assert.equal(code, 0);
  } finally {
    await app.stop();
  }
});

test('main window context menus: the window menu and the row menu, by mouse and keyboard', { timeout: 300000 }, async () => {
  const { app, files } = await start({ columnWidths: { call: 150 } });
  try {
    const { page, opens, menuErrors, dialogs } = await watchedPage(app, '/', SIZE.main);
    dialogs.answers.push(files.log);
    await page.click('#empty-open');
    await waitRows(page, ['QX1AA', 'QX2BB', 'QX3CC']);

    // The window menu, on the empty area below the rows.
    const box = await page.locator('#table-container').boundingBox();
    const below = { x: box.x + box.width / 2, y: box.y + box.height - 30 };
    const openWindowMenu = async () => {
      await page.mouse.click(below.x, below.y, { button: 'right' });
      await page.waitForSelector('#window-context-menu:not(.hidden)', WAIT);
    };
    const windowItem = (label) => page.locator('#window-context-menu [role="menuitem"]', { hasText: label });
    await openWindowMenu();
    assert.deepEqual(await page.$$eval('#window-context-menu [role="menuitem"]', (b) => b.map((x) => x.textContent)),
      ['Reset Window Size', 'Reset Zoom to 100%', 'Reset Column Widths']);
    assert.equal(await windowItem('Reset Column Widths').getAttribute('aria-disabled'), 'false', 'a column width is stored');
    await screenshot(page, 'menus-window-context');

    // Reset Window Size: the fitted default size, then the stored place is
    // forgotten.
    let req = nextRequest(page, 'GET', '/api/window/defaults', (_b, u) => u.searchParams.get('window') === 'main' && Number(u.searchParams.get('availWidth')) > 0);
    const reset = nextRequest(page, 'POST', '/api/window/factory-reset', (b) => b?.window === 'main' && b.width > 0 && b.height > 0);
    await windowItem('Reset Window Size').click();
    assert.equal((await (await req).response()).status(), 200);
    assert.equal((await (await reset).response()).status(), 200);
    assert.ok(await page.isHidden('#window-context-menu'));

    // Reset Zoom to 100% by keyboard, after a zoom step.
    await page.keyboard.press('Control+Equal');
    await page.waitForFunction(() => Number(document.documentElement.style.zoom) > 1, null, WAIT);
    await openWindowMenu();
    assert.equal(await focusedText(page), 'Reset Window Size');
    req = nextRequest(page, 'PATCH', '/api/zoom', (b) => b?.window === 'main' && b?.cssZoom === 1);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await req;
    assert.equal(Number(await page.evaluate(() => document.documentElement.style.zoom || 1)), 1);

    // Reset Column Widths: the settings lose the widths; the item is then
    // disabled and does nothing.
    req = nextRequest(page, 'PATCH', '/api/settings', (b) => b && JSON.stringify(b.columnWidths) === '{}');
    await openWindowMenu();
    await windowItem('Reset Column Widths').click();
    await req;
    assert.deepEqual((await app.api('GET', '/settings')).columnWidths ?? {}, {});
    await openWindowMenu();
    assert.equal(await windowItem('Reset Column Widths').getAttribute('aria-disabled'), 'true');
    await windowItem('Reset Column Widths').click({ force: true });
    assert.ok(await page.isVisible('#window-context-menu'), 'a disabled item keeps the menu open');
    await page.keyboard.press('Escape');
    assert.ok(await page.isHidden('#window-context-menu'));

    // The row menu, on a row.
    const rowItem = (label) => page.locator('#row-context-menu [role="menuitem"]', { hasText: label });
    const openRowMenu = async (pos) => {
      await page.click(`#qso-tbody tr[data-pos="${pos}"]`, { button: 'right' });
      await page.waitForSelector('#row-context-menu:not(.hidden)', WAIT);
    };
    await openRowMenu(0);
    assert.deepEqual(await page.$$eval('#row-context-menu [role="menuitem"]', (b) => b.map((x) => x.textContent)),
      ['Edit Row(s)', 'Delete Row(s)', 'Undo Change(s) to this row', 'Save Selected As...']);
    assert.equal(await rowItem('Undo Change').getAttribute('aria-disabled'), 'true', 'the row is not modified');
    await screenshot(page, 'menus-row-context');

    // Edit Row(s): the log-edit window is asked for.
    await rowItem('Edit Row(s)').click();
    await expectWindowOpen(page, opens, app.url, '/logedit.html');

    // Delete Row(s): the question; "No" keeps the row.
    await openRowMenu(0);
    await rowItem('Delete Row(s)').click();
    await page.waitForSelector('#accessible-confirm-modal.active', WAIT);
    assert.equal(await page.textContent('#accessible-confirm-message'), 'Delete QSO with QX1AA?');
    await page.click('#accessible-confirm-cancel');
    await noDialog(page);

    // Save Selected As...: the selected row is written.
    const selected = path.join(files.dir, 'row.adi');
    dialogs.answers.push(selected);
    req = nextRequest(page, 'POST', '/api/files/write-text', (b) => b?.path === selected);
    await openRowMenu(1);
    await rowItem('Save Selected As...').click();
    await req;
    assert.match(readFileSync(selected, 'utf8'), /QX2BB/);

    // Undo Change(s) to this row, on a contact added since the last save.
    assert.ok((await app.api('POST', '/qsos', NEW_QSO('QX4DD', '2024-03-04'))).success);
    await waitRows(page, ['QX1AA', 'QX2BB', 'QX3CC', 'QX4DD']);
    await page.waitForSelector('#qso-tbody tr[data-pos="3"].unsaved-row', WAIT);
    await openRowMenu(3);
    assert.equal(await rowItem('Undo Change').getAttribute('aria-disabled'), 'false');
    await rowItem('Undo Change').click();
    await page.waitForSelector('#accessible-confirm-modal.active', WAIT);
    const added = (await app.api('GET', '/log/uids')).uids[3];
    req = nextRequest(page, 'POST', '/api/qsos/revert-selected', (b) => JSON.stringify(b?.uids) === JSON.stringify([added]));
    await page.click('#accessible-confirm-ok');
    await req;
    await waitRows(page, ['QX1AA', 'QX2BB', 'QX3CC']);

    // By keyboard: Shift+F10 at the selection (two rows), Down, Enter
    // deletes both in one request.
    await page.click('#qso-tbody tr[data-pos="0"]');
    await page.click('#qso-tbody tr[data-pos="1"]', { modifiers: ['Shift'] });
    await page.waitForSelector('#qso-tbody tr[data-pos="1"].selected', WAIT);
    await page.keyboard.press('Shift+F10');
    await page.waitForSelector('#row-context-menu:not(.hidden)', WAIT);
    assert.equal(await focusedText(page), 'Edit Row(s)');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#accessible-confirm-modal.active', WAIT);
    assert.equal(await page.textContent('#accessible-confirm-message'), 'Delete 2 selected QSOs?');
    const both = (await app.api('GET', '/log/uids')).uids.slice(0, 2);
    req = nextRequest(page, 'POST', '/api/qsos/delete-selected', (b) => JSON.stringify(b?.uids) === JSON.stringify(both));
    await page.click('#accessible-confirm-ok');
    await req;
    await waitRows(page, ['QX3CC']);
    assert.deepEqual(menuErrors, []);
  } finally {
    await app.stop();
  }
});

// Minutes between a shown begin time ("HH:MM:SSZ") and the clock now,
// around midnight too.
function minutesFromNow(shown) {
  const m = /^(\d\d):(\d\d):(\d\d)Z?$/.exec(shown);
  assert.ok(m, `a time: ${shown}`);
  const now = new Date();
  const diff = Math.abs((Number(m[1]) * 3600 + Number(m[2]) * 60 + Number(m[3]))
    - (now.getUTCHours() * 3600 + now.getUTCMinutes() * 60 + now.getUTCSeconds()));
  return Math.min(diff, 86400 - diff) / 60;
}

const focusedId = (page) => page.evaluate(() => document.activeElement?.id);
const lookup = (page, kind, value) => nextRequest(page, 'GET', `/api/membership/lookup/${kind}/${value}`);
const QRZ_PAGE = (call) => `https://www.qrz.com/db/${call}`;

// Checks of the contact forms' items: the item moves the focus to a field;
// the item looks up the member number typed.
const focusesField = (page, id) => async (choose) => {
  await page.focus('#qso-date');
  await choose();
  await page.waitForFunction((i) => document.activeElement?.id === i, id, WAIT);
};
const checksMemberNumber = (page) => async (choose) => {
  await page.fill('#qso-vorq', '1234');
  const req = lookup(page, 'vorq', '1234');
  await choose();
  await req;
};

// The checks of the items both contact forms have, in the order of their
// menus; the call of the form is `call` once `prepare` has run, and the
// begin time is then not the time now.
function sharedFormSteps(page, opener, call, prepare) {
  const focuses = (id) => focusesField(page, id);
  return {
    'Shortcuts > Check Member Number': checksMemberNumber(page),
    'Shortcuts > Set Time to Now': async (choose) => {
      await prepare();
      const before = await page.inputValue('#qso-time-on');
      await choose();
      await page.waitForFunction((b) => document.getElementById('qso-time-on').value !== b, before, WAIT);
      assert.ok(minutesFromNow(await page.inputValue('#qso-time-on')) < 2);
    },
    'Shortcuts > QRZ Lookup': async (choose) => {
      const req = nextRequest(page, 'POST', '/api/window/open-url', (b) => b?.url === QRZ_PAGE(call) && b?.system === true);
      await choose();
      await req;
      await waitUntil(() => opener.opened().includes(QRZ_PAGE(call)), 60000, `the opener got ${opener.opened()}`);
    },
    'Function Keys > Callsign': focuses('qso-call'),
    'Function Keys > VORQ Nr': focuses('qso-vorq'),
    'Function Keys > State': focuses('qso-state'),
    'Function Keys > Op Name': focuses('qso-name'),
    'Function Keys > Comments': focuses('qso-comment'),
    'Function Keys > Check VORQ': checksMemberNumber(page),
  };
}

// Walks the items of a bar in the given order, checking that the walk
// covers every item; `steps` maps an item's name to its check, which gets
// a function that chooses the item by mouse.
async function walk(page, bar, steps) {
  assert.deepEqual(Object.keys(steps).sort(), (await commandItemNames(page, bar)).sort(), 'every item has a check');
  for (const [name, check] of Object.entries(steps)) {
    await check(() => chooseByMouse(page, bar, name));
  }
}

test('log-entry menu bar: every item by mouse, a set by keyboard', { timeout: 300000 }, async () => {
  const { app, opener } = await start({ leAutoFill: false });
  try {
    const { page, opens, menuErrors } = await watchedPage(app, '/logentry.html', SIZE.logentry);
    const bar = '#le-menu-bar';
    await page.waitForFunction(() => document.getElementById('le-m-0')?.tabIndex === 0, null, WAIT);
    assert.deepEqual(await readMenus(page, bar), [
      ['Shortcuts', ['Clear', 'Clear', 'Enter QSY Frequency', 'Check Member Call', 'Check Member Number', 'Save Log Entry',
        'Set Time to Now', 'Switch View', 'QRZ Lookup']],
      ['Function Keys', ['Callsign', 'VORQ Nr', 'State', 'Op Name', 'Comments', 'Check VORQ', 'Enter QSY Frequency']],
    ]);
    assert.deepEqual(await shownKeys(page, bar, 'Shortcuts'), ['Esc', 'Alt+C', 'Alt+F', 'Alt+M', 'Alt+N', 'Alt+S', 'Alt+T', 'Alt+V', 'Alt+Z']);
    assert.deepEqual(await shownKeys(page, bar, 'Function Keys'), ['F1', 'F2', 'F3', 'F4', 'F5', 'F6', 'F7']);
    assert.deepEqual(await page.$$eval(`${bar} > [role="none"] > [role="menuitem"]`, (t) => t.map((x) => x.tabIndex)), [0, 0], 'both menus are Tab stops');
    assert.deepEqual(await menuLayoutFaults(page, bar), [], 'the menus show whole at the window\'s default size');

    const typeCall = async (call) => {
      await page.fill('#qso-call', call);
      await page.focus('#qso-call');
      await page.keyboard.press('Tab');
    };
    const cleared = async (choose) => {
      await typeCall('QX1ABC');
      await choose();
      await page.waitForFunction(() => document.getElementById('qso-call').value === '', null, WAIT);
      assert.equal(await focusedId(page), 'qso-call');
    };
    await walk(page, bar, {
      'Shortcuts > Clear': cleared,
      'Shortcuts > Clear #2': cleared,
      'Shortcuts > Enter QSY Frequency': focusesField(page, 'qso-qsy'),
      'Shortcuts > Check Member Call': async (choose) => {
        await page.fill('#qso-call', 'QX1ABC');
        const req = lookup(page, 'call', 'QX1ABC');
        await choose();
        await req;
      },
      ...sharedFormSteps(page, opener, 'QX2ABC', async () => {
        await typeCall('QX2ABC');
        await page.fill('#qso-time-on', '00:00:00Z');
      }),
      'Shortcuts > Save Log Entry': async (choose) => {
        await page.fill('#qso-vorq', '');
        await page.fill('#qso-freq', '14.030');
        await page.fill('#qso-band', '20M');
        await typeCall('QX1ABC');
        const req = nextRequest(page, 'POST', '/api/qsos', (b) => b?.call === 'QX1ABC');
        await choose();
        assert.equal((await (await req).response()).status(), 200);
        await page.waitForFunction(() => document.getElementById('le-status').textContent === 'Added QSO with QX1ABC', null, WAIT);
        assert.equal((await app.api('GET', '/qsos/0')).call, 'QX1ABC');
      },
      'Function Keys > Enter QSY Frequency': focusesField(page, 'qso-qsy'),
      'Shortcuts > Switch View': async (choose) => {
        const saved = nextRequest(page, 'PATCH', '/api/settings', (b) => b?.leLoggingMode === 'compact');
        await choose();
        await saved;
        const o = await expectWindowOpen(page, opens, app.url, '/logentry-compact.html');
        assert.equal(o.switchLayout, true);
        // No new window answers here: the switch gives up, and the keys it
        // held for the new form (none) go back to this one.
        await page.waitForFunction(() => [...document.querySelectorAll('.notification')]
          .some((n) => n.textContent.startsWith('Failed to switch view')), null, { timeout: 180000 });
      },
    });

    // By keyboard: Down opens a menu at its first item, Down moves, Enter
    // runs; Escape closes the menu without clearing the form (Escape alone
    // clears it); Right from a menu opens the next one; Space runs.
    await page.fill('#qso-call', 'QX3ABC');
    await page.focus('#le-m-0');
    await page.keyboard.press('ArrowDown');
    assert.equal(await focusedText(page), 'ClearEsc');
    await screenshot(page, 'menus-logentry');
    await page.keyboard.press('Escape');
    assert.equal(await focusedText(page), 'Shortcuts');
    assert.equal(await page.inputValue('#qso-call'), 'QX3ABC');
    await page.keyboard.press('ArrowDown');
    for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowDown');
    const req = lookup(page, 'call', 'QX3ABC');
    await page.keyboard.press('Enter');
    await req;
    await page.focus('#le-m-0');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowRight');
    assert.equal(await focusedText(page), 'CallsignF1');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press(' ');
    await page.waitForFunction(() => document.activeElement?.id === 'qso-vorq', null, WAIT);
    assert.deepEqual(menuErrors, []);

    // The compact form names its F3 item after its QTH field.
    const compact = await watchedPage(app, '/logentry-compact.html', SIZE['logentry-compact']);
    await compact.page.waitForFunction(() => document.getElementById('le-m-1')?.tabIndex === 0, null, WAIT);
    assert.deepEqual((await readMenus(compact.page, bar))[1][1], ['Callsign', 'VORQ Nr', 'QTH', 'Op Name', 'Comments', 'Check VORQ', 'Enter QSY Frequency']);
    await chooseByMouse(compact.page, bar, 'Function Keys > QTH');
    await compact.page.waitForFunction(() => document.activeElement?.id === 'qso-spc', null, WAIT);
  } finally {
    await app.stop();
  }
});

test('log-edit menu bar: every item by mouse, a set by keyboard', { timeout: 300000 }, async () => {
  const { app, opener } = await start({ leAutoFill: false });
  try {
    assert.ok((await app.api('POST', '/qsos', NEW_QSO('QX1AA', '2024-03-01'))).success);
    const main = await connectWS(app.harness, { register: 'main' });
    const from = await browser.newPage();
    await from.goto(`${app.url}/manifest.json`);
    const menuErrors = [];
    const onConsole = (m) => { if (m.type() === 'error' && /^menu /.test(m.text()) && m.page()?.url().includes('/logedit.html')) menuErrors.push(m.text()); };
    browser.context.on('console', onConsole);
    const page = await openFrom(browser, from, '/logedit.html');
    await page.setViewportSize(SIZE.logedit);
    await main.next('window-ready', 60000);
    main.send('logedit-load', { index: 0, qso: await app.api('GET', '/qsos/0') });
    await page.waitForFunction(() => document.getElementById('qso-index').value === '0', null, WAIT);
    const bar = '#menu-bar';
    assert.deepEqual(await readMenus(page, bar), [
      ['Shortcuts', ['Check Member Call', 'Check Member Number', 'Save Changes', 'Set Time to Now', 'QRZ Lookup']],
      ['Function Keys', ['Callsign', 'VORQ Nr', 'State', 'Op Name', 'Comments', 'Check VORQ']],
    ]);
    assert.deepEqual(await shownKeys(page, bar, 'Shortcuts'), ['Alt+M', 'Alt+N', 'Alt+S', 'Alt+T', 'Alt+Z']);
    assert.deepEqual(await shownKeys(page, bar, 'Function Keys'), ['F1', 'F2', 'F3', 'F4', 'F5', 'F6']);
    assert.deepEqual(await menuLayoutFaults(page, bar), [], 'the menus show whole at the window\'s default size');

    await walk(page, bar, {
      'Shortcuts > Check Member Call': async (choose) => {
        const req = lookup(page, 'call', 'QX1AA');
        await choose();
        await req;
      },
      ...sharedFormSteps(page, opener, 'QX1AA', async () => {
        assert.equal(await page.inputValue('#qso-time-on'), '15:00:00Z');
      }),
      'Shortcuts > Save Changes': async (choose) => {
        // Keyboard first: Down opens at the first item, Enter runs it;
        // Right opens the next menu; Escape closes a menu and keeps the
        // window (Escape alone closes it).
        await page.focus('#qso-name');
        await page.focus('#m-shortcuts');
        await page.keyboard.press('ArrowDown');
        assert.equal(await focusedText(page), 'Check Member CallAlt+M');
        await screenshot(page, 'menus-logedit');
        const req = lookup(page, 'call', 'QX1AA');
        await page.keyboard.press('Enter');
        await req;
        // The command gave the focus back where it was before the menu.
        assert.equal(await focusedId(page), 'qso-name');
        await page.focus('#m-shortcuts');
        await page.keyboard.press('ArrowDown');
        await page.keyboard.press('ArrowRight');
        assert.equal(await focusedText(page), 'CallsignF1');
        await page.keyboard.press('ArrowDown');
        await page.keyboard.press('ArrowDown');
        await page.keyboard.press('Enter');
        await page.waitForFunction(() => document.activeElement?.id === 'qso-state', null, WAIT);
        await page.focus('#m-fkeys');
        await page.keyboard.press('ArrowDown');
        await page.keyboard.press('Escape');
        assert.equal(await focusedText(page), 'Function Keys');
        assert.ok(!(await page.isVisible('.modal-overlay.active')), 'no close question');

        // Then Save Changes by mouse: the contact is stored, the window is done.
        await page.fill('#qso-vorq', '');
        await page.fill('#qso-name', 'Alba');
        await page.waitForSelector('#btn-save-changes:not([disabled])', WAIT);
        const put = nextRequest(page, 'PUT', '/api/qsos/0', (b) => b?.name === 'Alba');
        const closed = new Promise((r) => page.once('close', r));
        await choose();
        await put;
        assert.deepEqual((await main.next('logedit-done', 60000)).data, { action: 'saved', index: 0 });
        await closed;
        assert.equal((await app.api('GET', '/qsos/0')).name, 'Alba');
      },
    });
    browser.context.off('console', onConsole);
    assert.deepEqual(menuErrors, []);
  } finally {
    await app.stop();
  }
});
