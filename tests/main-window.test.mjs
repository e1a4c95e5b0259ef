// Browser test of the main window against the real program: open a log,
// sort, select, delete and undo, save and reopen, the outside-change
// question and exit with unsaved changes. File dialogs are answered by
// routing /api/files/dialog in the browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { appendFileSync, mkdirSync, rmSync, writeFileSync, utimesSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, screenshot } from './support/browser.mjs';
import { seededDataDir, startApp, tempDir } from './support/app.mjs';

const FIXTURE =
  'fixture log\n<ADIF_VER:5>3.1.4\n<EOH>\n' +
  '<CALL:5>QX2BB <QSO_DATE:8>20240302 <TIME_ON:6>130000 <BAND:3>40m <MODE:2>CW <FREQ:8>7.030000 <NAME:3>Bea <EOR>\n' +
  '<CALL:5>QX1AA <QSO_DATE:8>20240301 <TIME_ON:6>120000 <BAND:3>20m <MODE:2>CW <FREQ:9>14.030000 <NAME:5>Al<b> <EOR>\n' +
  '<CALL:5>QX3CC <QSO_DATE:8>20240303 <TIME_ON:6>140000 <BAND:3>20m <MODE:2>CW <FREQ:9>14.031000 <NAME:3>Cy <EOR>\n';

// How long a wait for what the program shows may take on a loaded machine.
const LONG = 120000;

// Waits until the drawn rows show these calls, in this order.
async function waitCalls(page, expected) {
  await page.waitForFunction((want) => JSON.stringify([...document.querySelectorAll('#qso-tbody tr[data-pos] td[data-col="call"]')].map((t) => t.textContent)) === JSON.stringify(want), expected, { timeout: LONG })
    .catch(async (e) => { throw new Error(`${e.message}: rows show ${JSON.stringify(await calls(page))}`); });
}

const NEW_QSO = (call, date) => ({ date, timeOn: '15:00', call, band: '20m', freq: '14.032', mode: 'CW', rstSent: '599', rstRcvd: '599' });

const calls = (page) => page.$$eval('#qso-tbody tr[data-pos] td[data-col="call"]', (tds) => tds.map((t) => t.textContent));

// The program with the fixture log on disk and a browser on its main
// window, the log opened through the empty state's "Open Log". The file
// dialog answers the fixture's path.
async function openFixtureLog(settings = {}, { home } = {}) {
  const dir = tempDir('vorq-mw-');
  const logPath = path.join(dir, 'field-day.adi');
  writeFileSync(logPath, FIXTURE);
  const app = await startApp({ home, dataDir: seededDataDir({ columnOrder: ['lineNum', 'date', 'timeOn', 'call', 'name', 'freq'], ...settings }) });
  const browser = await launchBrowser();
  await app.admit(browser);
  const page = await browser.newPage();
  await page.route('**/api/files/dialog', (route) => route.fulfill({ contentType: 'application/json', body: JSON.stringify({ success: true, path: logPath }) }));
  await page.goto(`${app.url}/`);
  await page.waitForSelector('body[data-ready="1"]', { timeout: LONG });
  assert.ok(await page.isVisible('#empty-state'), 'no log: the empty state shows');
  assert.equal(await page.title(), 'VORQLogger v2 - Untitled');

  // Open: rows in date order, the outside text as text.
  await page.click('#empty-open');
  await waitCalls(page, ['QX1AA', 'QX2BB', 'QX3CC']);
  assert.equal(await page.textContent('#qso-tbody tr[data-pos="0"] td[data-col="name"]'), 'Al<b>');
  assert.equal(await page.title(), 'VORQLogger v2 - field-day.adi');
  assert.equal(await page.getAttribute('th[data-col="date"]', 'aria-sort'), 'ascending');
  return { app, browser, page, logPath };
}

test('main window: open, sort, select, delete, save, reopen, exit', { timeout: 300000 }, async () => {
  const { app, browser, page, logPath } = await openFixtureLog();
  try {

    // Sort by call: descending on the second click, reset returns to date.
    await page.click('th[data-col="call"]');
    await page.waitForFunction(() => document.querySelector('th[data-col="call"]').getAttribute('aria-sort') === 'ascending');
    assert.ok(await page.isVisible('#btn-reset-sort'));
    await page.click('th[data-col="call"]');
    await page.waitForFunction(() => document.querySelector('th[data-col="call"]').getAttribute('aria-sort') === 'descending');
    await page.waitForFunction(() => document.querySelector('#qso-tbody tr[data-pos="0"] td[data-col=call]')?.textContent === 'QX3CC');
    await page.click('#btn-reset-sort');
    await page.waitForFunction(() => document.querySelector('#btn-reset-sort').classList.contains('hidden'));
    await page.waitForFunction(() => document.querySelector('#qso-tbody tr[data-pos="0"] td[data-col=call]')?.textContent === 'QX1AA');

    // Selection: click, control-click, shift-click.
    await page.click('#qso-tbody tr[data-pos="0"]');
    await page.click('#qso-tbody tr[data-pos="2"]', { modifiers: ['Control'] });
    assert.equal(await page.textContent('#status-text'), '2 selected');
    await page.click('#qso-tbody tr[data-pos="1"]', { modifiers: ['Shift'] });
    assert.equal(await page.$$eval('#qso-tbody tr.selected', (r) => r.length), 2, 'shift selects from the anchor');

    // Delete one contact with the confirmation (a pause of the page's
    // clock after the last click, so that this one is not taken for the
    // second of a double click).
    await page.evaluate(() => new Promise((r) => setTimeout(r, 350)));
    await page.click('#qso-tbody tr[data-pos="1"]');
    await page.keyboard.press('Delete');
    await page.waitForSelector('#accessible-confirm-modal.active');
    assert.equal(await page.textContent('#accessible-confirm-message'), 'Delete QSO with QX2BB?');
    await page.click('#accessible-confirm-ok');
    await waitCalls(page, ['QX1AA', 'QX3CC']);

    // Save (forced by Save As onto the same file), then open the file
    // again: the deletion was written.
    await page.keyboard.press('Control+Shift+S');
    await page.waitForSelector('.notification.success');
    const reopened = page.waitForResponse((r) => r.url().endsWith('/api/files/load') && r.request().method() === 'POST');
    await page.click('#m-file');
    await page.click('[data-cmd="open"]');
    assert.equal((await reopened).request().postDataJSON().path, logPath);
    await waitCalls(page, ['QX1AA', 'QX3CC']);

    // A new log keeps the sort of the process, here set behind the table's
    // back: the table shows that sort, and new contacts arrive in it.
    await app.api('POST', '/log/sort', { field: 'call', order: 'desc' });
    const newPath = path.join(path.dirname(logPath), 'second.adi');
    await page.unroute('**/api/files/dialog');
    await page.route('**/api/files/dialog', (route) => route.fulfill({ contentType: 'application/json', body: JSON.stringify({ success: true, path: newPath }) }));
    // (New is ignored while the open still finishes its work: pressed again.)
    for (const until = Date.now() + LONG; Date.now() < until && !(await page.isVisible('#station-identity-modal.active'));) {
      await page.keyboard.press('Control+N');
      await page.waitForSelector('#station-identity-modal.active', { timeout: 200 }).catch(() => {});
    }
    await page.waitForSelector('#station-identity-modal.active');
    await page.click('#station-identity-modal .le-btn-default');
    await page.waitForFunction(() => document.title === 'VORQLogger v2 - second.adi', null, { timeout: LONG });
    await page.waitForFunction(() => document.querySelector('th[data-col="call"]').getAttribute('aria-sort') === 'descending', null, { timeout: LONG });
    assert.equal(await page.getAttribute('th[data-col="date"]', 'aria-sort'), 'none');
    assert.ok(await page.isVisible('#btn-reset-sort'));
    for (const c of ['QX1AA', 'QX7GG']) assert.ok((await app.api('POST', '/qsos', NEW_QSO(c, '2024-03-07'))).success);
    await waitCalls(page, ['QX7GG', 'QX1AA']);

    // Ctrl+Q without unsaved changes: the process ends at once.
    await page.keyboard.press('Control+Q');
    const code = await app.exitedWithin(LONG);
    assert.equal(code, 0);
  } finally {
    await browser.close();
    await app.stop();
  }
});

test('main window: undo of a new contact, outside-change question, exit with unsaved changes', { timeout: 300000 }, async () => {
  const { app, browser, page, logPath } = await openFixtureLog({ immediateSaveQso: false });
  try {

    // A contact added elsewhere arrives by message; undo removes it again.
    const add = await app.api('POST', '/qsos', NEW_QSO('QX4DD', '2024-03-04'));
    assert.ok(add.success, JSON.stringify(add));
    await waitCalls(page, ['QX1AA', 'QX2BB', 'QX3CC', 'QX4DD']);
    await page.waitForSelector('#qso-tbody tr[data-pos="3"].unsaved-row', { timeout: LONG });
    await page.click('#qso-tbody tr[data-pos="3"]', { button: 'right' });
    await page.waitForSelector('#row-context-menu:not(.hidden)');
    await page.click('#row-context-menu [data-action="revert"]');
    await page.waitForSelector('#accessible-confirm-modal.active');
    await page.click('#accessible-confirm-ok');
    await page.waitForFunction(() => document.getElementById('status-text').textContent === 'Reverted 1 QSO');
    await waitCalls(page, ['QX1AA', 'QX2BB', 'QX3CC']);

    // Outside change while a new contact is unsaved: the question comes once.
    const add2 = await app.api('POST', '/qsos', NEW_QSO('QX6FF', '2024-03-06'));
    assert.ok(add2.success, JSON.stringify(add2));
    await page.waitForFunction(() => document.title === 'VORQLogger v2 - *field-day.adi');
    appendFileSync(logPath, '<CALL:5>QX5EE <QSO_DATE:8>20240305 <TIME_ON:6>150000 <BAND:3>20m <MODE:2>CW <EOR>\n');
    const t = new Date(Date.now() + 5000);
    utimesSync(logPath, t, t);
    await page.waitForSelector('#accessible-confirm3-modal.active', { timeout: LONG });
    assert.equal(await page.textContent('#accessible-confirm3-modal .modal-title'), 'File Changed on Disk');
    await page.click('#accessible-confirm3-modal [data-choice="cancel"]'); // Ignore
    await page.waitForSelector('#accessible-confirm3-modal.active', { state: 'detached', timeout: LONG }).catch(() => {});
    assert.ok(!(await page.isVisible('#accessible-confirm3-modal.active')));

    // Ctrl+Q with the unsaved contact: the three-way question, whose safe
    // button has the focus, so that Enter cancels and the process stays.
    await page.keyboard.press('Control+Q');
    await page.waitForSelector('#exit-modal.active');
    assert.equal(await page.textContent('#exit-message'), '1 added record will not be saved.');
    await page.waitForFunction(() => document.activeElement?.id === 'exit-cancel', null, { timeout: LONG });
    await page.keyboard.press('Enter');
    await page.waitForSelector('#exit-modal.active', { state: 'detached', timeout: LONG }).catch(() => {});
    assert.ok(!(await page.isVisible('#exit-modal.active')));
    assert.equal(await app.exitedWithin(300), 'still running');

    // "Exit App" asks the same; exit without saving ends the process.
    await page.click('#btn-exit');
    await page.waitForSelector('#exit-modal.active');
    await page.waitForFunction(() => document.activeElement?.id === 'exit-cancel', null, { timeout: LONG });
    await screenshot(page, 'main-window-exit');
    await page.click('#exit-nosave');
    const code = await app.exitedWithin(LONG);
    assert.equal(code, 0);
  } finally {
    await browser.close();
    await app.stop();
  }
});

// The window's place is stored while it lives: a resize sends it after a
// second's pause, a move (which raises no event, so the window checks its
// position) does the same. The window manager's move is played by the test
// through the position the page reads.
test('main window: the start-up status stays; resize and move store the window\'s place; Open without a native dialog asks in the page', { timeout: 300000 }, async () => {
  const app = await startApp({ dataDir: seededDataDir() });
  const browser = await launchBrowser();
  await app.admit(browser);
  try {
    const page = await browser.newPage();
    await page.addInitScript(() => {
      window.__pos = { x: 40, y: 30 };
      Object.defineProperty(window, 'screenX', { get: () => window.__pos.x });
      Object.defineProperty(window, 'screenY', { get: () => window.__pos.y });
    });
    await page.goto(`${app.url}/`);
    await page.waitForSelector('body[data-ready="1"]', { timeout: LONG });
    const ready = 'Ready - File > Open to load an ADIF file';
    assert.equal(await page.textContent('#status-text'), ready);
    // The page's own timers run first, however slow the machine: those of
    // a passing message would have gone off before this one.
    await page.evaluate(() => new Promise((r) => setTimeout(r, 5500)));
    assert.equal(await page.textContent('#status-text'), ready, 'still there after the message time');

    const stored = async () => (await app.api('GET', '/settings')).windows?.main;
    const waitStored = async (want) => {
      for (const until = Date.now() + LONG; Date.now() < until;) {
        const g = await stored();
        if (g && Object.entries(want).every(([k, v]) => g[k] === v)) return g;
        await new Promise((r) => setTimeout(r, 100));
      }
      throw new Error(`main window geometry ${JSON.stringify(await stored())}, wanted ${JSON.stringify(want)}`);
    };
    await page.setViewportSize({ width: 900, height: 700 });
    const sized = await waitStored({ x: 40, y: 30 });
    assert.ok(sized.width > 0 && sized.height > 0, JSON.stringify(sized));
    await page.evaluate(() => { window.__pos = { x: 260, y: 140 }; });
    await waitStored({ x: 260, y: 140 });

    // The test's program has no display: the native dialog cannot show, and
    // Open asks with the in-page picker instead of doing nothing.
    await page.click('#empty-open');
    await page.waitForSelector('#file-picker-modal.active', { timeout: LONG });
    assert.equal(await page.textContent('#file-picker-modal .modal-title'), 'Open ADIF Log File');
    await page.keyboard.press('Escape');
    await page.waitForSelector('#file-picker-modal.active', { state: 'detached', timeout: LONG }).catch(() => {});
    assert.ok(!(await page.isVisible('#file-picker-modal.active')));
    assert.equal(await page.locator('.notification.error').count(), 0, 'a cancel in the picker is no error');
  } finally {
    await browser.close();
    await app.stop();
  }
});

// While the session journal cannot be written, new contacts are lost in a
// crash until the log is saved: the status bar says so (it does not fade)
// until a journal write or a save succeeds again.
test('main window: the status warns while new contacts are not protected', { timeout: 300000 }, async () => {
  const home = tempDir('vorq-home-');
  const sessions = path.join(home, '.vorqlogger', 'sessions');
  mkdirSync(path.dirname(sessions), { recursive: true });
  writeFileSync(sessions, 'a file where the journal wants its folder');
  const { app, browser, page } = await openFixtureLog({ immediateSaveQso: false }, { home });
  try {
    assert.ok(await page.isHidden('#journal-warning'));
    const add = await app.api('POST', '/qsos', NEW_QSO('QX4DD', '2024-03-04'));
    assert.equal(add.success, true, JSON.stringify(add));
    assert.match(add.warning, /^QSO added, but it is not protected against a crash: the session journal could not be written \(failed to create sessions dir: /);
    await page.waitForSelector('#journal-warning:not(.hidden)', { timeout: LONG });
    assert.match(await page.textContent('#journal-warning'),
      /^New QSOs are not protected against a crash until the log is saved: the session journal cannot be written \(failed to create sessions dir: .+\)\.$/);

    // The journal works again: the next contact is protected, and so are the
    // earlier ones (a new session holds the whole log).
    rmSync(sessions);
    const ok = await app.api('POST', '/qsos', NEW_QSO('QX5EE', '2024-03-05'));
    assert.equal(ok.warning, undefined, JSON.stringify(ok));
    await page.waitForSelector('#journal-warning.hidden', { state: 'attached', timeout: LONG });

    // It fails again; a save clears the warning as well.
    rmSync(sessions, { recursive: true });
    writeFileSync(sessions, 'again a file');
    const lost = await app.api('POST', '/qsos', NEW_QSO('QX6FF', '2024-03-06'));
    assert.match(lost.warning ?? '', /not protected/);
    await page.waitForSelector('#journal-warning:not(.hidden)', { timeout: LONG });
    await page.click('#btn-save');
    await page.waitForSelector('#journal-warning.hidden', { state: 'attached', timeout: LONG });
  } finally {
    await browser.close();
    await app.stop();
  }
});

// Every status text the page shows, in order: a later one may replace an
// earlier one before the test could read it.
const recordStatus = (page) => page.addInitScript(() => {
  window.testStatus = [];
  document.addEventListener('DOMContentLoaded', () => {
    const s = document.getElementById('status-text');
    const note = () => { if (s.textContent && s.textContent !== window.testStatus.at(-1)) window.testStatus.push(s.textContent); };
    note();
    new MutationObserver(note).observe(s, { subtree: true, childList: true, characterData: true });
  });
});
const statusAfter = (page, first) => page.evaluate((f) => window.testStatus.slice(window.testStatus.lastIndexOf(f)), first);
const waitStatus = (page, text) => page.waitForFunction((t) => window.testStatus.includes(t), text, { timeout: LONG })
  .catch(async (e) => { throw new Error(`${e.message}: status went ${JSON.stringify(await page.evaluate(() => window.testStatus))}`); });

// A load ends with its outcome in the status bar, never with "Loading Log
// File..." left standing: the automatic re-open at start, an open that
// fails and one that works. A member-list refresh that failed is told as
// one failure, not glued behind a second one.
test('main window: the status tells how each load ended', { timeout: 300000 }, async () => {
  const dir = tempDir('vorq-mw-status-');
  const logPath = path.join(dir, 'field-day.adi');
  writeFileSync(logPath, FIXTURE);
  const broken = path.join(dir, 'broken.adi');
  mkdirSync(broken); // a folder where a log file is asked for
  const dataDir = seededDataDir({ myCallsign: 'QX9ME' });
  writeFileSync(path.join(dataDir, 'vorqlogger-recent.json'), JSON.stringify([logPath]));
  const app = await startApp({ dataDir });
  const browser = await launchBrowser();
  await app.admit(browser);
  try {
    const page = await browser.newPage();
    await recordStatus(page);
    let pick = broken;
    await page.route('**/api/files/dialog', (route) => route.fulfill({ contentType: 'application/json', body: JSON.stringify({ success: true, path: pick }) }));
    // The refresh task's text for a club site out of reach, as the file
    // status carries it when no member list could be had.
    const refreshError = 'Update check failed: failed to check server: Connection refused';
    await page.route('**/api/membership/file-status', (route) => route.fulfill({ json: { success: true, exists: false, filePath: path.join(dataDir, 'membership.cache'), ageDays: -1, isStale: true, memberCount: 0, refreshError } }));
    await page.goto(`${app.url}/`);
    await page.waitForSelector('body[data-ready="1"]', { timeout: LONG });

    // The re-open at start: loading, then what the window announced.
    await waitCalls(page, ['QX1AA', 'QX2BB', 'QX3CC']);
    await waitStatus(page, 'Membership update check failed: failed to check server: Connection refused');
    const start = await statusAfter(page, 'Loading Log File...');
    assert.deepEqual(start.slice(0, 2), ['Loading Log File...', 'Log loaded, logging as QX9ME'], JSON.stringify(start));
    assert.ok(!start.some((t) => t.startsWith('Membership download failed')), JSON.stringify(start));

    // An open that fails: the failure text, in the alert and the status.
    await page.keyboard.press('Control+O');
    await page.waitForFunction(() => document.querySelector('.modal-overlay.active .modal-title')?.textContent === 'Open Failed', null, { timeout: LONG })
      .catch(async (e) => { throw new Error(`${e.message}: status went ${JSON.stringify(await page.evaluate(() => window.testStatus))}, dialogs ${await page.evaluate(() => [...document.querySelectorAll('.modal-overlay.active')].map((o) => o.textContent).join(' | '))}`); });
    const failed = await statusAfter(page, 'Loading Log File...');
    assert.equal(failed.length, 2, JSON.stringify(failed));
    assert.notEqual(failed[1], 'Loading Log File...');
    assert.ok((await page.textContent('.modal-overlay.active')).includes(failed[1]), `the alert tells "${failed[1]}"`);
    await page.click('#accessible-confirm-ok');
    await page.waitForFunction(() => !document.querySelector('.modal-overlay.active'), null, { timeout: LONG })
      .catch(async (e) => { throw new Error(`${e.message}: dialogs ${await page.evaluate(() => [...document.querySelectorAll('.modal-overlay.active')].map((o) => o.id + ': ' + o.textContent).join(' | '))}`); });

    // An open that works.
    pick = logPath;
    await page.evaluate(() => { window.testStatus = []; });
    await page.keyboard.press('Control+O');
    await waitStatus(page, 'Log loaded, logging as QX9ME');
    assert.deepEqual((await statusAfter(page, 'Loading Log File...')).slice(0, 2), ['Loading Log File...', 'Log loaded, logging as QX9ME']);
  } finally {
    await browser.close();
    await app.stop();
  }
});
