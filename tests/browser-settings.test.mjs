// The settings window: a change applied survives a restart; the call
// check, Cancel and the unapplied-changes question work in the page.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, screenshot, firstPaintMs } from './support/browser.mjs';
import { seededDataDir, startApp, tempDir } from './support/app.mjs';


const dataDir = seededDataDir();
const home = tempDir('vorq-home-');
let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

async function openSettings(app) {
  const page = await browser.newPage();
  await page.goto(`${app.url}/settings.html`);
  await page.waitForFunction(() => document.getElementById('settings-max-recent')?.value !== '');
  return page;
}

test('a setting applied in the settings window survives a restart', async (t) => {
  let app = await startApp({ dataDir, home });
  await app.admit(browser);
  try {
    await app.api('PATCH', '/settings', { myCallsign: 'QX9ZZQ' });
    const page = await openSettings(app);
    t.diagnostic(`settings first paint ${await firstPaintMs(page)} ms`);
    assert.equal(await page.inputValue('#settings-station-call'), 'QX9ZZQ');
    assert.equal(await page.inputValue('#settings-session-expiration'), '90', 'a stored 0 shows 90');
    assert.equal(await page.title(), 'Settings');

    // An invalid operator call is refused in the page and nothing is sent.
    await page.fill('#settings-operator-call', 'ABC');
    assert.equal(await page.title(), '*Settings');
    await page.click('#settings-apply');
    assert.equal(await page.textContent('#settings-call-error'), 'Enter a callsign such as QX9ZZQ or EA8/QX9ZZQ.');
    assert.equal((await app.api('GET', '/settings')).operatorCall, '');

    // Cancel puts the saved values back.
    await page.click('#settings-cancel');
    assert.equal(await page.inputValue('#settings-operator-call'), '');
    assert.equal(await page.title(), 'Settings');

    await page.fill('#settings-max-recent', '7');
    await page.selectOption('#settings-date-format', 'dmy');
    await page.selectOption('#settings-freq-trailing', '3');
    assert.match(await page.textContent('#settings-freq-preview'), /40m: 7\.055\.500/);
    assert.match(await page.textContent('#settings-date-preview'), /^Today: \d\d-\d\d-\d{4}$/);
    // The toast is looked for from before it shows: it leaves after some
    // seconds of the page's clock.
    const applied = page.waitForFunction(() => [...document.querySelectorAll('.notification')]
      .some((n) => /Settings applied successfully\./.test(n.textContent)));
    await page.click('#settings-apply');
    await page.waitForFunction(() => document.title === 'Settings');
    await applied;
    await screenshot(page, 'settings-applied');
    await page.close();
  } finally {
    assert.equal(await app.stop(), 0, 'orderly shutdown');
  }

  app = await startApp({ dataDir, home });
  await app.admit(browser);
  try {
    const s = await app.api('GET', '/settings');
    assert.equal(s.maxRecentLogs, 7);
    assert.equal(s.dateFormat, 'dmy');
    assert.equal(s.freqTrailingDigits, 3);
    assert.equal(s.sessionExpirationDays, 90, 'applying without touching the field stores 90');
    assert.equal(s.myCallsign, 'QX9ZZQ');
    const page = await openSettings(app);
    assert.equal(await page.inputValue('#settings-max-recent'), '7');
    assert.equal(await page.inputValue('#settings-date-format'), 'dmy');
    await screenshot(page, 'settings-after-restart');

    // Close with unapplied changes asks; Cancel keeps the window.
    await page.fill('#settings-rst-sent', '579');
    await page.click('#settings-close');
    await page.waitForSelector('#accessible-confirm3-modal.active');
    // The dialog takes the focus a moment after it shows.
    await page.waitForFunction(() => document.getElementById('accessible-confirm3-modal').contains(document.activeElement));
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.choice), 'cancel', 'Cancel is the default');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#accessible-confirm3-modal:not(.active)', { state: 'attached' });
    assert.ok(!page.isClosed());
    assert.equal(await page.title(), '*Settings');

    // Reset of the column list sends every column visible in the default order.
    await page.evaluate(() => {
      const list = document.getElementById('settings-column-list');
      list.firstElementChild.querySelector('input').checked = false;
      list.append(list.firstElementChild);
    });
    await page.click('#settings-columns-reset');
    await page.click('#settings-apply');
    await page.waitForFunction(() => document.title === 'Settings');
    const s2 = await app.api('GET', '/settings');
    assert.equal(s2.columnOrder[0], 'lineNum');
    assert.ok(Object.values(s2.columnVisibility).every(Boolean));
    assert.equal(s2.defaultRSTSent, '579');
    await page.close();
  } finally {
    await app.stop();
  }
});
