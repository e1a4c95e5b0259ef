// Child windows register with the process, a second one of a type closes
// itself, every child closes with the main window; tabs in the main window.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, screenshot } from './support/browser.mjs';
import { seededDataDir, startApp } from './support/app.mjs';


let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// Windows opened by script, as the launcher's app windows are closable by
// their own script.
async function openWindow(opener, url, hook = () => {}) {
  const [page] = await Promise.all([
    browser.context.waitForEvent('page', { predicate: (p) => { hook(p); return true; } }),
    opener.evaluate((u) => { window.open(u, '_blank', 'popup'); }, url),
  ]);
  return page;
}
const settingsLoaded = (page) => page.waitForFunction(() => document.getElementById('settings-max-recent')?.value !== '');

test('a child window registers, a second one closes itself, all close with the main window', async () => {
  const app = await startApp({ dataDir: seededDataDir() });
  await app.admit(browser);
  try {
    const main = await browser.newPage();
    await main.goto(`${app.url}/`);
    await main.waitForSelector('body[data-ready="1"]');

    const child = await openWindow(main, `${app.url}/settings.html`);
    await settingsLoaded(child);
    await screenshot(child, 'child-window-settings');

    // The process knows the settings window now: a second one is refused.
    let dialog;
    let closed;
    await openWindow(main, `${app.url}/settings.html`, (second) => {
      dialog = new Promise((resolve) => second.once('dialog', async (d) => { const m = d.message(); await d.accept(); resolve(m); }));
      closed = new Promise((resolve) => second.once('close', resolve));
    });
    assert.equal(await dialog, 'This window is already open.');
    await closed;
    assert.ok(!child.isClosed(), 'the first settings window stays');

    // The main window ending closes the child and the process.
    const childClosed = new Promise((resolve) => child.once('close', resolve));
    await main.evaluate(async () => (await import('/shared/window.js')).announceMainClosing());
    await childClosed;
    assert.equal(await app.exitedWithin(120000), 0);
    await main.close();
  } finally {
    await app.stop();
  }
});

test('with screens as tabs, Settings opens once as a tab and closes back to the log', async () => {
  const app = await startApp({ dataDir: seededDataDir({ screensAsTabs: true }) });
  await app.admit(browser);
  try {
    const main = await browser.newPage();
    await main.goto(`${app.url}/?dark=0`);
    await main.waitForSelector('body[data-ready="1"]');
    await main.click('#btn-settings');
    await main.waitForSelector('#screen-tab-settings');
    // Opening it again, here in the background, neither adds a tab nor changes the current one.
    await main.click('#screen-tab-log');
    const again = await main.evaluate(async () => (await import('/shared/window.js')).openChildWindow('settings', '/settings.html', { background: true }));
    assert.deepEqual(again, { alreadyOpen: true, raised: true });
    assert.ok(await main.isVisible('#main-pane-wrapper'));
    await main.click('#screen-tab-settings');
    assert.equal(await main.locator('.screen-tab[data-type="settings"]').count(), 1);
    assert.ok(await main.isHidden('#main-pane-wrapper'));
    const frame = main.frameLocator('#screen-panel-settings iframe');
    await frame.locator('#settings-max-recent').waitFor();
    assert.ok(await main.evaluate(() => document.querySelector('#screen-panel-settings iframe').contentDocument.documentElement.classList.contains('in-tab')));
    await screenshot(main, 'tab-settings');

    // An unapplied change asks before the tab closes; "No, Cancel" keeps it.
    await frame.locator('#settings-rst-rcvd').fill('559');
    await main.click('.screen-tab[data-type="settings"] .tab-close');
    await main.waitForSelector('#accessible-confirm-modal.active');
    assert.equal(await main.textContent('#accessible-confirm-modal .modal-title'), 'Close Settings?');
    await main.click('#accessible-confirm-cancel');
    assert.equal(await main.locator('#screen-tab-settings').count(), 1);
    await main.click('.screen-tab[data-type="settings"] .tab-close');
    await main.click('#accessible-confirm-ok');
    await main.waitForSelector('#screen-tab-settings', { state: 'detached' });
    assert.ok(await main.isVisible('#main-pane-wrapper'));
    assert.ok(await main.isHidden('#screen-tab-bar'));
    await main.waitForFunction(() => document.getElementById('sr-announcer')?.textContent === 'Settings tab closed');
    await main.close();
  } finally {
    await app.stop();
  }
});

// A window the process will not open is never a silent click: a page this
// version does not carry says so, another refusal shows the process's reason.
test('a window whose page this version lacks says so; a refusal is shown, as window or as tab', async () => {
  for (const screensAsTabs of [false, true]) {
    const app = await startApp({ dataDir: seededDataDir({ screensAsTabs }) });
    await app.admit(browser);
    try {
      const main = await browser.newPage();
      await main.goto(`${app.url}/`);
      await main.waitForSelector('body[data-ready="1"]');
      const alertSays = async (title, text) => {
        await main.waitForSelector('#accessible-confirm-modal.active', { timeout: 120000 });
        assert.equal(await main.textContent('#accessible-confirm-modal .modal-title'), title);
        assert.equal(await main.textContent('#accessible-confirm-message'), text);
        await main.click('#accessible-confirm-ok');
        await main.waitForSelector('#accessible-confirm-modal.active', { state: 'detached' }).catch(() => {});
      };
      // A window whose page comes in a later version: here the Team
      // window's page is made missing, and the process refuses it as such.
      await main.route('**/teams.html*', (route) => route.fulfill({ status: 404, contentType: 'text/plain', body: '404 page not found\n' }));
      await main.route('**/api/window/open', (route) => route.fulfill({ status: 404, contentType: 'text/plain', body: 'no such page\n' }));
      const pending = main.evaluate(async () => (await import('/shared/window.js')).openChildWindow('teams'));
      await alertSays('Not Available', 'Team is not available in this version of VORQLogger.');
      assert.deepEqual(await pending, { alreadyOpen: false, raised: false });
      assert.equal(await main.locator('#screen-tab-teams').count(), 0, 'no empty tab');
      await main.unrouteAll();
      if (screensAsTabs) {
        // The Help pages that may be tabs open as tabs: Config Details from
        // the status bar, filled; What's New closed by Escape.
        await main.click('#btn-config-details');
        await main.waitForSelector('#screen-tab-config-details');
        const cd = main.frameLocator('#screen-panel-config-details iframe');
        await cd.locator('body[data-loaded]').waitFor();
        assert.equal(await cd.locator('#cd-log').textContent(), 'None');
        assert.notEqual(await cd.locator('#cd-settings').textContent(), 'loading...');
        await main.evaluate(async () => (await import('/shared/window.js')).openChildWindow('whatsnew'));
        await main.waitForSelector('#screen-tab-whatsnew');
        const wn = main.frameLocator('#screen-panel-whatsnew iframe');
        await wn.locator('body[data-loaded]').waitFor();
        assert.match(await wn.locator('h1').textContent(), /^What's New for v/);
        await wn.locator('h1').press('Escape');
        await main.waitForSelector('#screen-tab-whatsnew', { state: 'detached' });
      }
      if (!screensAsTabs) {
        // Any other refusal of the process reaches the user with its reason.
        await main.route('**/api/window/open', (route) => route.fulfill({ status: 403, contentType: 'text/plain', body: 'launch refused\n' }));
        const pending = main.evaluate(async () => (await import('/shared/window.js')).openChildWindow('notes', '/notes.html'));
        await alertSays('Window Not Opened', 'QSO Notes could not be opened: launch refused');
        await pending;
      }
      assert.deepEqual(browser.errors, []);
      await main.close();
    } finally {
      await app.stop();
    }
  }
});
