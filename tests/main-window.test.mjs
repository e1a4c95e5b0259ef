// Browser test of the main window against the real program: open a log,
// sort, select, delete and undo, save and reopen, the outside-change
// question and exit with unsaved changes. File dialogs are answered by
// routing /api/files/dialog in the browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { appendFileSync, writeFileSync, utimesSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, screenshot } from './support/browser.mjs';
import { missingRoutes, seededDataDir, startApp, tempDir } from './support/app.mjs';

const FIXTURE =
  'fixture log\n<ADIF_VER:5>3.1.4\n<EOH>\n' +
  '<CALL:5>QX2BB <QSO_DATE:8>20240302 <TIME_ON:6>130000 <BAND:3>40m <MODE:2>CW <FREQ:8>7.030000 <NAME:3>Bea <EOR>\n' +
  '<CALL:5>QX1AA <QSO_DATE:8>20240301 <TIME_ON:6>120000 <BAND:3>20m <MODE:2>CW <FREQ:9>14.030000 <NAME:5>Al<b> <EOR>\n' +
  '<CALL:5>QX3CC <QSO_DATE:8>20240303 <TIME_ON:6>140000 <BAND:3>20m <MODE:2>CW <FREQ:9>14.031000 <NAME:3>Cy <EOR>\n';

const ROUTES = ['/', '/api/files/load', '/api/log/qsos/page', '/api/log/sort', '/api/log/changes', '/api/files/save-as', '/api/exit'];
const skip = await missingRoutes(ROUTES);

const calls = (page) => page.$$eval('#qso-tbody tr[data-pos] td[data-col="call"]', (tds) => tds.map((t) => t.textContent));

test('main window: open, sort, select, delete, undo, save, reopen, outside change, exit', { skip, timeout: 90000 }, async () => {
  const dir = tempDir('vorq-mw-');
  const logPath = path.join(dir, 'field-day.adi');
  writeFileSync(logPath, FIXTURE);
  const app = await startApp({ dataDir: seededDataDir({ columnOrder: ['lineNum', 'date', 'timeOn', 'call', 'name', 'freq'] }) });
  const browser = await launchBrowser();
  try {
    await app.admit(browser);
    const page = await browser.newPage();
    let dialogPath = logPath;
    await page.route('**/api/files/dialog', (route) => route.fulfill({ contentType: 'application/json', body: JSON.stringify({ success: true, path: dialogPath }) }));
    await page.goto(`${app.url}/`);
    await page.waitForSelector('body[data-ready="1"]', { timeout: 15000 });
    assert.ok(await page.isVisible('#empty-state'), 'no log: the empty state shows');
    assert.equal(await page.title(), 'VORQLogger v2 - Untitled');

    // Open: rows in date order, the outside text as text.
    await page.click('#empty-open');
    await page.waitForFunction(() => document.querySelectorAll('#qso-tbody tr[data-pos]').length === 3);
    assert.deepEqual(await calls(page), ['QX1AA', 'QX2BB', 'QX3CC']);
    assert.equal(await page.textContent('#qso-tbody tr[data-pos="0"] td[data-col="name"]'), 'Al<b>');
    assert.equal(await page.title(), 'VORQLogger v2 - field-day.adi');
    assert.equal(await page.getAttribute('th[data-col="date"]', 'aria-sort'), 'ascending');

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

    // Delete one contact with the confirmation (a pause so that the click
    // is not taken as a double click).
    await page.waitForTimeout(350);
    await page.click('#qso-tbody tr[data-pos="1"]');
    await page.keyboard.press('Delete');
    await page.waitForSelector('#accessible-confirm-modal.active');
    assert.equal(await page.textContent('#accessible-confirm-message'), 'Delete QSO with QX2BB?');
    await page.click('#accessible-confirm-ok');
    await page.waitForFunction(() => document.querySelectorAll('#qso-tbody tr[data-pos]').length === 2);
    assert.deepEqual(await calls(page), ['QX1AA', 'QX3CC']);
    await page.waitForFunction(() => document.title === 'VORQLogger v2 - *field-day.adi');

    // A contact added elsewhere arrives by message; undo removes it again.
    const add = await app.api('POST', '/qsos', { date: '2024-03-04', timeOn: '15:00', call: 'QX4DD', band: '20m', freq: '14.032', mode: 'CW', rstSent: '599', rstRcvd: '599' });
    assert.ok(add.success, JSON.stringify(add));
    await page.waitForFunction(() => document.querySelectorAll('#qso-tbody tr[data-pos]').length === 3);
    assert.ok(await page.getAttribute('#qso-tbody tr[data-pos="2"]', 'class').then((c) => c.includes('unsaved-row')));
    await page.click('#qso-tbody tr[data-pos="2"]', { button: 'right' });
    await page.waitForSelector('#row-context-menu:not(.hidden)');
    await page.click('#row-context-menu [data-action="revert"]');
    await page.waitForSelector('#accessible-confirm-modal.active');
    await page.click('#accessible-confirm-ok');
    await page.waitForFunction(() => document.getElementById('status-text').textContent === 'Reverted 1 QSO');
    await page.waitForFunction(() => document.querySelectorAll('#qso-tbody tr[data-pos]').length === 2);

    // Save, then open the file again: the deletion was written.
    await page.keyboard.press('Control+s');
    await page.waitForFunction(() => document.title === 'VORQLogger v2 - field-day.adi');
    await page.click('#m-file');
    await page.click('[data-cmd="open"]');
    await page.waitForFunction(() => document.querySelectorAll('#qso-tbody tr[data-pos]').length === 2);
    assert.deepEqual(await calls(page), ['QX1AA', 'QX3CC']);

    // Outside change while a deletion is unsaved: the question comes once.
    await page.click('#qso-tbody tr[data-pos="0"]');
    await page.keyboard.press('Delete');
    await page.waitForSelector('#accessible-confirm-modal.active');
    await page.click('#accessible-confirm-ok');
    await page.waitForFunction(() => document.title.includes('*'));
    appendFileSync(logPath, '<CALL:5>QX5EE <QSO_DATE:8>20240305 <TIME_ON:6>150000 <BAND:3>20m <MODE:2>CW <EOR>\n');
    const t = new Date(Date.now() + 5000);
    utimesSync(logPath, t, t);
    await page.waitForSelector('#accessible-confirm3-modal.active', { timeout: 20000 });
    assert.equal(await page.textContent('#accessible-confirm3-modal .modal-title'), 'File Changed on Disk');
    await page.click('#accessible-confirm3-modal [data-choice="cancel"]'); // Ignore
    await page.waitForSelector('#accessible-confirm3-modal.active', { state: 'detached', timeout: 3000 }).catch(() => {});
    assert.ok(!(await page.isVisible('#accessible-confirm3-modal.active')));

    // Exit with the unsaved deletion: the three-way question, then the process ends.
    await page.keyboard.press('Control+q');
    await page.waitForSelector('#exit-modal.active');
    assert.equal(await page.textContent('#exit-message'), '1 deleted record will not be saved.');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'exit-cancel');
    await screenshot(page, 'main-window-exit');
    await page.click('#exit-nosave');
    const code = await Promise.race([app.exited, new Promise((r) => setTimeout(() => r('still running'), 10000))]);
    assert.equal(code, 0);
  } finally {
    await browser.close();
    await app.stop();
  }
});
