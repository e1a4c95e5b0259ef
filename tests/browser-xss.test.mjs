// Outside text is shown as text: a station call and a file name that hold
// markup run nothing, in the pages, dialogs, toasts and the file picker.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expectText, launchBrowser, screenshot } from './support/browser.mjs';
import { startApp, tempDir } from './support/app.mjs';


const EVIL_CALL = '<img src=x onerror="window.__xss=1">';
const EVIL_FILE = '<img src=x onerror="window.__xss=2">.adi';

let app;
let browser;
const dataDir = tempDir('vorq-data-');
const folder = tempDir('vorq-files-');
before(async () => {
  // A settings file edited by hand can hold any text in the station call.
  writeFileSync(join(dataDir, 'vorqlogger-settings.json'), JSON.stringify({ myCallsign: EVIL_CALL, operatorCall: EVIL_CALL }, null, 2));
  mkdirSync(join(folder, 'sub'));
  writeFileSync(join(folder, EVIL_FILE), 'x');
  app = await startApp({ dataDir });
  browser = await launchBrowser();
  await app.admit(browser);
});
after(async () => {
  await browser?.close();
  await app?.stop();
});

test('a station call holding markup shows as text in the pages', async () => {
  const s = await app.api('GET', '/settings');
  assert.equal(s.myCallsign, EVIL_CALL, 'the stored call reaches the pages unchanged');
  const main = await browser.newPage();
  await main.goto(`${app.url}/`);
  await main.waitForSelector('body[data-ready="1"]');
  assert.equal(await main.locator('img').count(), 0, 'the main window runs no markup from the settings');
  const page = await browser.newPage();
  await page.goto(`${app.url}/settings.html`);
  await page.waitForFunction(() => document.getElementById('settings-max-recent')?.value !== '');
  assert.equal(await page.inputValue('#settings-station-call'), EVIL_CALL.toUpperCase());
  assert.equal(await page.textContent('#settings-grid-lookup-btn'), `Lookup ${EVIL_CALL.toUpperCase()}`);
  await page.evaluate(async (text) => {
    const d = await import('/shared/dialogs.js');
    const toast = await import('/shared/toast.js');
    toast.showToast(text, 'error');
    d.announce(text);
    d.showAlert(text, text);
  }, EVIL_CALL);
  await page.waitForSelector('#accessible-confirm-modal.active');
  await expectText(page, '#sr-announcer', EVIL_CALL);
  assert.equal(await page.textContent('#accessible-confirm-message'), EVIL_CALL);
  assert.equal(await page.locator('img').count(), 0);
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  assert.equal(await main.evaluate(() => window.__xss), undefined);
  await screenshot(page, 'xss-station-call');
  await page.close();
  await main.close();
});

test('a file name holding markup shows as text in the file picker', async () => {
  const page = await browser.newPage();
  await page.goto(`${app.url}/settings.html`);
  await page.waitForFunction(() => document.getElementById('settings-column-list')?.children.length > 0);
  page.evaluate(async () => {
    const d = await import('/shared/dialogs.js');
    window.__picked = await d.filePicker('open', '*.adi;*.adif', 'Open ADIF Log File');
  });
  await page.waitForSelector('#fp-path');
  await page.fill('#fp-path', folder);
  await page.press('#fp-path', 'Enter');
  await page.waitForSelector('.fp-row >> nth=2');
  const rows = await page.$$eval('.fp-row', (rs) => rs.map((r) => r.firstElementChild.textContent));
  assert.ok(rows.includes(EVIL_FILE), JSON.stringify(rows));
  assert.equal(await page.locator('.fp-list img').count(), 0);
  await page.click(`.fp-row:has-text("${'window.__xss=2'}")`);
  assert.equal(await page.inputValue('#fp-name'), EVIL_FILE);
  await screenshot(page, 'xss-file-picker');
  await page.click('#file-picker-modal .le-btn-default');
  await page.waitForFunction(() => window.__picked);
  const picked = await page.evaluate(() => window.__picked);
  assert.deepEqual(picked, { success: true, path: join(folder, EVIL_FILE), error: '' });
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  await page.close();
});
