// The main window's member, tools, release and troubleshooting panels
// against the real program: the grid-square dialog with a logged home grid
// and its sorting, the member-list download and its announcement, the
// member-number dialog, the window reset, About, and the troubleshooting
// items with the diagnostics report.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, screenshot } from './support/browser.mjs';
import { seededDataDir, startApp, tempDir } from './support/app.mjs';
import { startStandIn } from './support/http-standin.mjs';
import { chooseByMouse, chooseUntil, nextRequest, recordingOpener } from './support/menus.mjs';

// A bound for a starved machine, not a measure: every wait is for a condition.
const WAIT = { timeout: 60000 };
const BAR = '#menu-bar';
const qso = (call, grid, date) => `<CALL:${call.length}>${call} <QSO_DATE:8>${date} <TIME_ON:6>120000 <BAND:3>20m <MODE:2>CW `
  + `<FREQ:9>14.030000${grid ? ` <GRIDSQUARE:${grid.length}>${grid}` : ''} <EOR>\n`;
const LOG = `fixture\n<EOH>\n${qso('QX1AA', 'EM10', '20240301')}${qso('QX2BB', 'FN31', '20240302')}${qso('QX3CC', 'FN31', '20240303')}`
  + `${qso('QX4DD', 'JO22', '20240304')}${qso('QX5EE', '', '20240305')}`;
// 1,200 members QX<k>AA (a list much smaller is refused as partial).
let MEMBERS = 'VORQNR|CALL|NAME|QTH|SPC|OTHERCALLS|NR|DXCODE|JOINED|DOVR|HALV|HX8|JORV|ENTITY|STATUS|LAST\n';
for (let k = 1; k <= 1200; k++) MEMBERS += `${k}|QX${k}AA|Name${k}|Town${k}|TX||${k}|291|05 Mar 2010|||||United States|A|Last${k}\n`;

let browser;
let club;
before(async () => {
  browser = await launchBrowser();
  // The second list is held back longer than the program waits for it.
  club = await startStandIn({ routes: [{ method: 'GET', path: '/checker', answers: [{ body: MEMBERS }, { body: MEMBERS, delayMs: 35000 }] }] });
});
after(async () => {
  await browser?.close();
  await club?.stop();
});

const active = (page, id) => page.waitForSelector(`#${id}.active`, WAIT);
const closed = (page) => page.waitForFunction(() => !document.querySelector('.modal-overlay.active'), null, WAIT);
const cells = (page, col) => page.$$eval(`#grid-table tbody tr td:nth-child(${col})`, (tds) => tds.map((t) => t.textContent));
const announced = (page, text) => page.waitForFunction((t) => document.getElementById('sr-announcer')?.textContent === t, text, WAIT);

test('tools, member-list, About and troubleshooting panels with real data', { timeout: 480000 }, async () => {
  const dir = tempDir('vorq-panels-');
  const logPath = path.join(dir, 'grids.adi');
  writeFileSync(logPath, LOG);
  const opener = recordingOpener(dir);
  const app = await startApp({
    dataDir: seededDataDir({ myGridsquare: 'FN42' }),
    env: { VORQLOGGER_CLUB_URL: club.url, PATH: `${opener.dir}:${process.env.PATH}` },
  });
  try {
    await app.admit(browser);
    const page = await browser.newPage();
    await page.setViewportSize({ width: 1200, height: 800 });
    await page.route('**/api/files/dialog', (route) => route.fulfill({ json: { success: true, path: logPath } }));
    await page.goto(`${app.url}/`);
    await page.waitForSelector('body[data-ready="1"]', WAIT);
    await page.click('#empty-open');
    await page.waitForFunction(() => document.title.endsWith('grids.adi'), null, WAIT);

    // Grid squares: the count, the home grid, distances and bearings from it,
    // "--" where a grid has none; sorted by a click or Enter on a header.
    await chooseByMouse(page, BAR, 'Tools > GridSquare Details...');
    await active(page, 'grid-modal');
    await page.waitForFunction(() => document.getElementById('grid-header').textContent !== 'Loading...', null, WAIT);
    assert.equal(await page.textContent('#grid-header'), '3 GridSquares Logged');
    assert.equal(await page.textContent('#grid-home'), 'Home Grid: FN42');
    assert.deepEqual(await cells(page, 1), ['EM10', 'FN31', 'JO22']);
    assert.deepEqual(await cells(page, 2), ['1', '2', '1']);
    const dist = await cells(page, 3);
    assert.ok(dist.every((d) => /^\d{1,3}(,\d{3})*$/.test(d)), dist.join(' '));
    assert.ok((await cells(page, 4)).every((b) => /^\d+°$/.test(b)));
    await screenshot(page, 'main-gridsquares');
    await page.click('#grid-table th[data-key="distance"]');
    await announced(page, 'Sorted by distance, ascending');
    assert.deepEqual(await cells(page, 1), ['FN31', 'EM10', 'JO22']);
    await page.keyboard.press('Enter');
    await announced(page, 'Sorted by distance, descending');
    assert.deepEqual(await cells(page, 1), ['JO22', 'EM10', 'FN31']);
    // Tab reaches the other headers and the Close button.
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.key), 'bearing');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Close');
    await page.keyboard.press('Escape');
    await closed(page);

    // Update Membership Data: the download, then the process's message is
    // announced with the count.
    const dl = nextRequest(page, 'POST', '/api/membership/download');
    await chooseByMouse(page, BAR, 'Tools > Update Membership Data');
    assert.equal((await (await dl).response()).status(), 200);
    await announced(page, 'Membership updated: 1,200 members');
    // Again, with the club site slower than the program waits: the window
    // says how long it waited and that the download goes on, then announces
    // the list when it comes.
    await chooseByMouse(page, BAR, 'Tools > Update Membership Data');
    await page.waitForSelector('.notification.warning:has-text("No answer from the club web site within 30 seconds; '
      + 'the member list download goes on, and the windows are told when the new list arrives")', WAIT);
    await announced(page, 'Membership updated: 1,200 members (no changes)');

    // Add VORQ Numbers: the dialog with its two scopes, the safe one chosen.
    await chooseByMouse(page, BAR, 'Tools > Update Logs > Add VORQ Numbers to Log...');
    await active(page, 'addnum-modal');
    assert.match(await page.textContent('#addnum-modal-body'), /Contacts marked NONE are skipped/);
    assert.equal(await page.$eval('input[name="addnum-scope"]:checked', (i) => i.value), 'vorq-only');
    // The dialog takes the focus a moment after it shows.
    await page.waitForFunction(() => document.activeElement?.id === 'addnum-start', null, WAIT);
    await screenshot(page, 'main-add-numbers');
    await page.keyboard.press('Escape');
    await closed(page);

    // Reset Windows: asked first; the stored window keys go, others stay;
    // the process is told the screen's size.
    await page.evaluate(() => { localStorage.setItem('logentryWindowPosition', '1'); localStorage.setItem('modalSize', '2'); localStorage.setItem('keep', '3'); });
    await chooseByMouse(page, BAR, 'Tools > Reset Windows');
    await active(page, 'accessible-confirm-modal');
    assert.equal(await page.textContent('#accessible-confirm-title'), 'Reset Windows');
    const reset = nextRequest(page, 'POST', '/api/window/geometry/reset', (b) => b?.availWidth > 0 && b?.availHeight > 0);
    await page.click('#accessible-confirm-ok');
    assert.equal((await (await reset).response()).status(), 200);
    assert.deepEqual(await page.evaluate(() => Object.keys(localStorage).filter((k) => ['logentryWindowPosition', 'modalSize', 'keep'].includes(k))), ['keep']);
    await page.waitForSelector('.notification:has-text("Window sizes and positions reset")', WAIT);

    // About: the version of the program and the releases page.
    const version = (await app.api('GET', '/version')).version;
    await chooseByMouse(page, BAR, 'Help > About VORQLogger v2');
    await active(page, 'about-modal');
    await page.waitForSelector('#about-releases', WAIT);
    const about = await page.textContent('#about-modal-body');
    assert.ok(about.includes(`Version: ${version}`), about);
    assert.match(about, /Commit: /);
    await screenshot(page, 'main-about');
    const url = nextRequest(page, 'POST', '/api/window/open-url', (b) => b?.system === true && /^https:\/\//.test(b?.url));
    await page.click('#about-releases');
    await url;
    await page.keyboard.press('Escape');
    await closed(page);

    // Troubleshooting: debug logging switched and back, the item named by
    // the state it would switch to.
    const item = '[data-cmd="debug-logging"]';
    const on = (await app.api('GET', '/debug/logging')).enabled;
    const label = (enabled) => (enabled ? 'Disable Debug Logging' : 'Enable Debug Logging');
    for (const state of [on, !on]) {
      await page.waitForFunction(([s, t]) => document.querySelector(s).textContent === t, [item, label(state)], WAIT);
      const req = nextRequest(page, 'POST', '/api/debug/logging', (b) => b?.enabled === !state);
      await chooseByMouse(page, BAR, `Help > Troubleshooting > ${label(state)}`);
      await req;
      assert.equal((await app.api('GET', '/debug/logging')).enabled, !state);
    }
    await page.waitForFunction(([s, t]) => document.querySelector(s).textContent === t, [item, label(on)], WAIT);

    // The logs folder goes to the desktop's opener.
    await chooseUntil(page, BAR, 'Help > Troubleshooting > View Debug Logs', () => opener.opened().length > 0, 'the opener got nothing');

    // The diagnostic check: its report in the dialog.
    await chooseByMouse(page, BAR, 'Help > Troubleshooting > Run Diagnostic Check');
    await active(page, 'diag-modal');
    assert.match(await page.inputValue('#diag-text'), /^VORQLogger Diagnostics\n/);
    await page.keyboard.press('Escape');
    await closed(page);
    assert.deepEqual(browser.errors, []);
  } finally {
    await app.stop();
  }
});
