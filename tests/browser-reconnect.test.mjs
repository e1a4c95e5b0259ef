// The WebSocket client says when the process is gone, keeps retrying and
// picks the restarted process up (a new process reloads the page).
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { freePort } from './support/harness.mjs';
import { launchBrowser, screenshot } from './support/browser.mjs';
import { seededDataDir, startApp, tempDir } from './support/app.mjs';


let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

test('the client reconnects after the server restarts', async () => {
  const dataDir = seededDataDir();
  const home = tempDir('vorq-home-');
  const port = await freePort();
  let app = await startApp({ dataDir, home, port });
  await app.admit(browser);
  const page = await browser.newPage();
  let connects = 0;
  page.on('console', (m) => { if (m.text() === 'WS: connected') connects++; });
  try {
    await page.goto(`${app.url}/settings.html`);
    await waitUntil(() => connects >= 1, 120000);
    await page.evaluate(() => { window.__beforeRestart = true; });
    assert.equal(await app.stop(), 0);

    await page.waitForSelector('#connection-banner:not(.hidden)', { timeout: 120000 });
    assert.equal(await page.textContent('#connection-banner'), 'Lost connection to VORQLogger. Reconnecting...');
    await screenshot(page, 'reconnect-banner');

    app = await startApp({ dataDir, home, port });
    await app.admit(browser);
    assert.equal(app.port, port);
    // A new process has a new boot id: the page reloads itself and connects.
    await page.waitForFunction(() => window.__beforeRestart === undefined, null, { timeout: 120000 });
    await waitUntil(() => connects >= 2, 120000);
    await page.waitForFunction(() => !document.getElementById('connection-banner') || document.getElementById('connection-banner').classList.contains('hidden'), null, { timeout: 120000 });
    assert.ok(connects >= 2, `connected ${connects} times`);
    await screenshot(page, 'reconnect-done');
  } finally {
    await page.close();
    await app.stop();
  }
});

async function waitUntil(cond, ms) {
  const end = Date.now() + ms;
  while (!cond()) {
    if (Date.now() > end) throw new Error('condition not met in time');
    await new Promise((r) => setTimeout(r, 50));
  }
}
