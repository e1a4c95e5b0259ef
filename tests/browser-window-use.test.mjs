// The windows as an operator works in them, against the real program: a
// selected row stays readable under the pointer, a menu command gives the
// keys back to the table, the desktop opener's failure is told, a check this
// version lacks says so; the settings window shows its inputs whole and
// closes on Escape; the award progress window takes the keys at once and
// closes on Escape; inert controls look inert.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, screenshot, windowOpenedBy } from './support/browser.mjs';
import { seededDataDir, startApp, tempDir } from './support/app.mjs';
import { chooseByMouse, nextRequest } from './support/menus.mjs';
import { windowOf } from '../frontend/shared/windows.js';

const WAIT = { timeout: 60000 };
const BAR = '#menu-bar';
const qso = (call, date) => `<CALL:${call.length}>${call} <QSO_DATE:8>${date} <TIME_ON:6>120000 <BAND:3>20m <MODE:2>CW <FREQ:9>14.030000 <EOR>\n`;
const LOG = `fixture\n<EOH>\n${['QX1AA', 'QX2BB', 'QX3CC', 'QX4DD', 'QX5EE'].map((c, i) => qso(c, `2024030${i + 1}`)).join('')}`;

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// The size a window's page gets at the window's default size (the outer
// size less the title bar of an app window).
const viewportOf = (type) => ({ width: windowOf(type).size[0], height: windowOf(type).size[1] - 31 });

// A window opened as the program's pages open one, so that its own close
// (window.close) ends it.
async function openWindow(opener, pagePath, size) {
  const page = await windowOpenedBy(browser,
    () => opener.evaluate(([p, w, h]) => { window.open(p, '_blank', `popup,width=${w},height=${h}`); }, [pagePath, size.width, size.height]),
    new URL(pagePath, 'http://x').pathname);
  await page.setViewportSize(size);
  return page;
}

// A key that closes the window: the window may be gone before the key is
// released.
const closingKey = (page, key) => page.keyboard.press(key).catch((e) => { if (!/closed/.test(e.message)) throw e; });

// The desktop's opener as a program that refuses, as a browser refusing to
// run as root does.
function refusingOpener(dir) {
  const prog = path.join(dir, 'xdg-open');
  writeFileSync(prog, '#!/bin/sh\necho "Running as root without --no-sandbox is not supported" >&2\nexit 1\n');
  chmodSync(prog, 0o755);
  return dir;
}

test('main window: the selected row under the pointer, the focus after a command, failures told', { timeout: 300000 }, async () => {
  const dir = tempDir('vorq-use-');
  const logPath = path.join(dir, 'day.adi');
  writeFileSync(logPath, LOG);
  const app = await startApp({ dataDir: seededDataDir(), env: { PATH: `${refusingOpener(dir)}:${process.env.PATH}` } });
  try {
    await app.admit(browser);
    const page = await browser.newPage();
    await page.setViewportSize(viewportOf('main'));
    const answers = [logPath, path.join(dir, 'other.adi')];
    await page.route('**/api/files/dialog', (route) => route.fulfill({ json: { success: true, path: answers.shift() } }));
    await page.goto(`${app.url}/`);
    await page.waitForSelector('body[data-ready="1"]', WAIT);
    await page.click('#empty-open');
    await page.waitForSelector('#qso-tbody tr[data-pos="4"]', WAIT);

    // A click selects the row and the pointer stays on it: its text stays
    // white on the selection's blue, as without the pointer.
    const row = '#qso-tbody tr[data-pos="1"]';
    await page.click(`${row} td[data-col="call"]`);
    await page.waitForSelector(`${row}.selected`, WAIT);
    const look = () => page.$eval(`${row} td[data-col="call"]`, (td) => [getComputedStyle(td).backgroundColor, getComputedStyle(td).color]);
    assert.deepEqual(await look(), ['rgb(37, 99, 235)', 'rgb(255, 255, 255)'], 'under the pointer');
    await screenshot(page, 'use-selected-row-hovered');
    await page.mouse.move(5, 5);
    assert.deepEqual(await look(), ['rgb(37, 99, 235)', 'rgb(255, 255, 255)'], 'away from the pointer');

    // A command chosen by mouse gives the focus back to the table: End then
    // goes to the last contact, not to the last menu.
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'table-container');
    await chooseByMouse(page, BAR, 'Tools > Show All Windows');
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'table-container');
    await page.keyboard.press('End');
    await page.waitForSelector('#qso-tbody tr[data-pos="4"].selected', WAIT);
    // By keyboard too (F10, then down the File menu's neighbour).
    await page.keyboard.press('Alt+KeyT');
    assert.equal(await page.getAttribute('#m-tools', 'aria-expanded'), 'true');
    await page.keyboard.press('Escape');
    await page.keyboard.press('Escape');
    // A dialog a command opens gives the focus back to the table when it closes.
    await page.focus('#table-container');
    await chooseByMouse(page, BAR, 'Tools > GridSquare Details...');
    await page.waitForSelector('#grid-modal.active', WAIT);
    await page.waitForFunction(() => document.getElementById('grid-modal').contains(document.activeElement), null, WAIT);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.activeElement?.id === 'table-container', null, WAIT);
    await page.keyboard.press('Home');
    await page.waitForSelector('#qso-tbody tr[data-pos="0"].selected', WAIT);

    // The desktop's opener refuses: the operator is told, the route says so.
    const req = nextRequest(page, 'POST', '/api/window/open-url', (b) => b?.system === true);
    await chooseByMouse(page, BAR, 'Resources > SKED Page');
    const answer = await (await (await req).response()).json();
    assert.equal(answer.success, false);
    assert.match(answer.error, /xdg-open failed with exit status 1/);
    await page.waitForSelector('.notification:has-text("Could not open the page: could not open https://")', WAIT);

    // The logs folder, through the same opener: the failure is shown.
    await chooseByMouse(page, BAR, 'Help > Troubleshooting > View Debug Logs');
    await page.waitForSelector('#accessible-confirm-modal.active', WAIT);
    assert.match(await page.textContent('#accessible-confirm-modal'), /Could not open the logs folder: .*exit status 1/);
    await page.click('#accessible-confirm-ok');
    await page.waitForFunction(() => !document.querySelector('.modal-overlay.active'), null, WAIT);

    // A program without the diagnostic check (its route answers 404): the
    // same words as for a window whose page it lacks.
    await page.route('**/api/debug/diagnostics', (route) => route.fulfill({ status: 404, body: 'not found' }));
    await chooseByMouse(page, BAR, 'Help > Troubleshooting > Run Diagnostic Check');
    await page.waitForSelector('#accessible-confirm-modal.active', WAIT);
    assert.equal(await page.textContent('#accessible-confirm-message'), 'Run Diagnostic Check is not available in this version of VORQLogger.');
    await page.click('#accessible-confirm-ok');
    await page.waitForFunction(() => !document.querySelector('.modal-overlay.active'), null, WAIT);
    await page.unroute('**/api/debug/diagnostics');

    // The import-issues dialog of a merge with notes: its button's words.
    await page.route('**/api/files/merge-path', (route) => route.fulfill({ json: {
      success: true, qsoCount: 5, addedCount: 0, skippedCount: 5, totalProcessed: 5, importNoteCount: 2, nonQualifyingCount: 0,
    } }));
    await chooseByMouse(page, BAR, 'File > Merge ADIF File Into Current Log...');
    await page.waitForSelector('#btn-import-issues:not(.hidden)', WAIT);
    await page.click('#btn-import-issues');
    await page.waitForSelector('#accessible-confirm-modal.active', WAIT);
    assert.equal(await page.textContent('#accessible-confirm-title'), 'Import Issues');
    assert.equal(await page.textContent('#accessible-confirm-ok'), 'Ignore & Continue');
    await page.click('#accessible-confirm-ok');
    await page.waitForFunction(() => !document.querySelector('.modal-overlay.active'), null, WAIT);
    assert.deepEqual(browser.errors, []);
  } finally {
    await app.stop();
  }
});

// Every input and list of the settings window inside its own panel: none
// reaches under the panel beside it.
const cutInputs = (page) => page.evaluate(() => {
  const out = [];
  for (const c of document.querySelectorAll('.panel input:not([type="hidden"]):not([type="checkbox"]), .panel select')) {
    if (!c.offsetParent) continue;
    const r = c.getBoundingClientRect();
    const p = c.closest('.panel').getBoundingClientRect();
    if (r.left < p.left - 0.5 || r.right > p.right + 0.5) out.push(`${c.id}: ${Math.round(r.left)}..${Math.round(r.right)} in ${Math.round(p.left)}..${Math.round(p.right)}`);
    // A list shows its chosen entry whole: the text, its padding and the arrow.
    if (c.tagName === 'SELECT' && c.selectedOptions[0]) {
      const probe = document.createElement('span');
      probe.style.cssText = 'position:absolute;visibility:hidden;white-space:pre';
      probe.style.font = getComputedStyle(c).font;
      probe.textContent = c.selectedOptions[0].textContent;
      document.body.append(probe);
      const need = probe.getBoundingClientRect().width;
      probe.remove();
      if (c.getBoundingClientRect().width < need + 24) out.push(`${c.id}: "${probe.textContent}" cut off`);
    }
  }
  return out;
});

test('settings window: every input whole at its default size and at 120 %; Escape closes it', { timeout: 300000 }, async () => {
  const app = await startApp({ dataDir: seededDataDir() });
  try {
    await app.admit(browser);
    const opener = await browser.newPage();
    await opener.goto(`${app.url}/manifest.json`);
    for (const [zoom, shot] of [[1, 'use-settings-default'], [1.2, 'use-settings-zoom120']]) {
      const page = await openWindow(opener, zoom === 1 ? '/settings.html' : `/settings.html?zoom=${zoom}`, viewportOf('settings'));
      await page.waitForFunction(() => document.getElementById('settings-max-recent')?.value !== '', null, WAIT);
      await screenshot(page, shot);
      assert.deepEqual(await cutInputs(page), [], `zoom ${zoom}`);
      // Escape closes the window, as the other windows close.
      const closed = new Promise((r) => page.once('close', r));
      await page.focus('#settings-max-recent');
      await closingKey(page, 'Escape');
      await closed;
    }
    // With a change not applied, Escape asks first; Escape in that question
    // keeps the window.
    const page = await openWindow(opener, '/settings.html', viewportOf('settings'));
    await page.waitForFunction(() => document.getElementById('settings-max-recent')?.value !== '', null, WAIT);
    await page.fill('#settings-max-recent', '9');
    await page.keyboard.press('Escape');
    await page.waitForSelector('#accessible-confirm3-modal.active', WAIT);
    assert.equal(await page.textContent('#accessible-confirm3-title'), 'Unapplied Settings');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('.modal-overlay.active'), null, WAIT);
    assert.equal(page.isClosed(), false);
    const closed = new Promise((r) => page.once('close', r));
    await page.keyboard.press('Escape');
    await page.click('#accessible-confirm3-modal [data-choice="alternate"]').catch((e) => { if (!/closed/.test(e.message)) throw e; });
    await closed;
  } finally {
    await app.stop();
  }
});

test('award progress window: takes the keys when it opens; Escape closes it', { timeout: 300000 }, async () => {
  const app = await startApp({ dataDir: seededDataDir() });
  try {
    await app.admit(browser);
    const opener = await browser.newPage();
    await opener.goto(`${app.url}/manifest.json`);
    // Short, so that the record scrolls.
    const page = await openWindow(opener, '/progress.html', { width: 700, height: 220 });
    await page.waitForFunction(() => !document.querySelector('#progress-content .status-line')?.textContent.startsWith('Loading'), null, WAIT);
    await page.waitForFunction(() => document.activeElement?.id === 'progress', null, WAIT);
    const scrollable = await page.$eval('#progress', (m) => m.scrollHeight > m.clientHeight);
    if (scrollable) {
      await page.keyboard.press('PageDown');
      await page.waitForFunction(() => document.getElementById('progress').scrollTop > 0, null, WAIT);
    }
    const closed = new Promise((r) => page.once('close', r));
    await closingKey(page, 'Escape');
    await closed;
  } finally {
    await app.stop();
  }
});

test('radio setup: inert buttons and fields look inert', { timeout: 300000 }, async () => {
  const app = await startApp({ dataDir: seededDataDir() });
  try {
    await app.admit(browser);
    const page = await browser.newPage();
    await page.setViewportSize(viewportOf('radiosetup'));
    await page.goto(`${app.url}/radiosetup.html`);
    // The page sets its buttons and fields from the radio's state as it
    // starts; the looks are read once it has.
    await page.waitForSelector('body[data-ready="1"]', WAIT);
    const looks = () => page.evaluate(() => ['rs-connect', 'rs-save'].concat([...document.querySelectorAll('[data-setting]')].filter((c) => c.offsetParent && c.type !== 'checkbox').slice(0, 3).map((c) => c.id))
      .map((id) => { const s = getComputedStyle(document.getElementById(id)); return [id, s.color, s.backgroundColor]; }));
    const enabled = await looks();
    // What a connected radio makes inert: Connect, Save Settings and the fields.
    await page.evaluate(() => { for (const c of [document.getElementById('rs-connect'), document.getElementById('rs-save'), ...document.querySelectorAll('[data-setting]')]) c.disabled = true; });
    // The buttons fade to their inert look (a short transition).
    await page.waitForFunction(() => ['rs-connect', 'rs-save'].every((id) => getComputedStyle(document.getElementById(id)).backgroundColor === 'rgb(241, 245, 249)'), null, WAIT);
    const disabled = await looks();
    await screenshot(page, 'use-radiosetup-disabled');
    for (let i = 0; i < enabled.length; i++) {
      assert.equal(disabled[i][1], 'rgb(148, 163, 184)', `${disabled[i][0]}: greyed text`);
      assert.notDeepEqual(disabled[i].slice(1), enabled[i].slice(1), `${disabled[i][0]} looks as when it works`);
    }
  } finally {
    await app.stop();
  }
});
