// The first-run setup dialog on a fresh data folder ends with the settings
// written; bad calls are refused in place.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { expectText, launchBrowser, screenshot, firstPaintMs } from './support/browser.mjs';
import { startApp, tempDir } from './support/app.mjs';


let app;
let browser;
const home = tempDir('vorq-home-');
before(async () => {
  app = await startApp({ dataDir: null, home });
  browser = await launchBrowser();
  await app.admit(browser);
});
after(async () => {
  await browser?.close();
  await app?.stop();
});

test('first run: choose the home folder, enter calls, settings written', async (t) => {
  const status = await app.api('GET', '/settings/status');
  assert.ok(status.isFirstRun, 'a fresh home is a first run');
  const page = await browser.newPage();
  await page.goto(`${app.url}/`);
  t.diagnostic(`main page first paint ${await firstPaintMs(page)} ms`);
  await page.waitForSelector('#first-run-modal.active');
  assert.ok(await page.isChecked('#setup-location-home'));
  // The dialog takes the focus a moment after it shows.
  await page.waitForFunction(() => document.getElementById('first-run-modal').contains(document.activeElement));
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'setup-location-home');

  await page.fill('#setup-station-call', 'qx9zzq-master');
  await page.click('#setup-start');
  assert.equal(await page.textContent('#setup-call-error'), 'Enter a callsign such as QX9ZZQ or EA8/QX9ZZQ.');
  await page.fill('#setup-station-call', '');
  await page.click('#setup-start');
  assert.equal(await page.textContent('#setup-call-error'), 'Station callsign is required.');

  await page.click('#setup-location-custom');
  assert.ok(await page.isDisabled('#setup-start'), 'Get Started waits for a folder');
  await page.click('#setup-location-home');
  assert.ok(!(await page.isDisabled('#setup-start')));

  await page.keyboard.press('Escape');
  assert.ok(await page.isVisible('#first-run-modal'), 'Escape does not close the setup');

  await page.fill('#setup-station-call', 'qx9zzq');
  await page.fill('#setup-operator-call', '');
  await screenshot(page, 'first-run-filled');
  await page.click('#setup-start');
  await page.waitForSelector('#first-run-modal', { state: 'detached', timeout: 120000 });
  await expectText(page, '#sr-announcer', 'Setup complete. Data directory configured.');

  const after = await app.api('GET', '/settings/status');
  assert.equal(after.isFirstRun, false);
  const s = await app.api('GET', '/settings');
  assert.equal(s.myCallsign, 'QX9ZZQ');
  assert.equal(s.operatorCall, '');
  const dataDir = join(home, 'vorqlogger-data');
  assert.ok(existsSync(join(dataDir, 'vorqlogger-settings.json')), `settings file in ${dataDir}: ${existsSync(dataDir) ? readdirSync(dataDir) : 'missing'}`);
  await screenshot(page, 'first-run-done');
  await page.close();
});
