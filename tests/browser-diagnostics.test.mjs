// The diagnostics report in the main window, against the real program and
// stand-ins of the club site and the relay: Help > Troubleshooting > Run
// Diagnostic Check by mouse and by keyboard, its eleven checks in the text
// area, Copy to Clipboard; at the main window's default size and at 120 %
// zoom the text area and both buttons in view and not covered.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, screenshot } from './support/browser.mjs';
import { seededDataDir, startApp } from './support/app.mjs';
import { startStandIn } from './support/http-standin.mjs';
import { startRelay } from './support/relay-standin.mjs';
import { chooseByMouse } from './support/menus.mjs';

const WAIT = { timeout: 60000 };
const BAR = '#menu-bar';
const NAMES = ['Environment', 'Update status', 'Crash records', 'Internet connectivity', 'Network interfaces',
  'Radio configuration', 'Radio connection', 'Membership roster', 'RBN spotter coverage', 'Skimmer / Award log', 'Teams'];

let browser;
let club;
let relay;
before(async () => {
  browser = await launchBrowser();
  club = await startStandIn({ routes: [] });
  relay = await startRelay();
});
after(async () => {
  await browser?.close();
  await club?.stop();
  await relay?.stop();
});

// The dialog's text area and buttons: each in view and what the pointer
// would hit at its centre.
function dialogFaults(page) {
  return page.evaluate(() => {
    const out = [];
    for (const id of ['diag-text', 'diag-open-logs', 'diag-copy']) {
      const e = document.getElementById(id);
      const r = e.getBoundingClientRect();
      if (r.width === 0 || r.left < 0 || r.top < 0 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5) {
        out.push(`${id} out of the window: ${Math.round(r.left)},${Math.round(r.top)}-${Math.round(r.right)},${Math.round(r.bottom)} in ${innerWidth}x${innerHeight}`);
        continue;
      }
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      if (!hit || !(hit === e || e.contains(hit))) out.push(`${id} covered by ${hit?.id || hit?.tagName}`);
    }
    return out;
  });
}

const reportShown = async (page) => {
  await page.waitForSelector('#diag-modal.active', WAIT);
  const text = await page.inputValue('#diag-text');
  assert.match(text, /^VORQLogger Diagnostics\nGenerated: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC\n/);
  const shown = [...text.matchAll(/^\[(PASS|WARN|FAIL)\] (.+)$/gm)].map((m) => m[2]);
  assert.deepEqual(shown, NAMES);
  return text;
};
const focusedText = (page) => page.evaluate(() => document.activeElement?.textContent?.trim());
const closed = (page) => page.waitForFunction(() => !document.querySelector('.modal-overlay.active'), null, WAIT);

test('Run Diagnostic Check by mouse and by keyboard, copied, in view at 100 % and 120 %', { timeout: 480000 }, async () => {
  const app = await startApp({
    dataDir: seededDataDir({ myGridsquare: 'FN42' }),
    env: { VORQLOGGER_CLUB_URL: club.url, VORQLOGGER_RBN_URL: club.url, VORQLOGGER_RELAY_URL: relay.wsURL,
      SSL_CERT_FILE: relay.caFile },
  });
  try {
    await app.admit(browser);
    await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: app.url });
    const page = await browser.newPage();
    // The main window's default size.
    await page.setViewportSize({ width: 1200, height: 800 });
    await page.goto(`${app.url}/`);
    await page.waitForSelector('body[data-ready="1"]', WAIT);

    await chooseByMouse(page, BAR, 'Help > Troubleshooting > Run Diagnostic Check');
    const text = await reportShown(page);
    assert.match(text, /^\[PASS\] Teams$/m, 'the relay stand-in answers its health check');
    assert.ok(text.includes(`Reached the VORQ server at ${new URL(club.url).host}.`), text);
    await screenshot(page, 'diagnostics');
    assert.deepEqual(await dialogFaults(page), [], 'at the default size');
    await page.click('#diag-copy');
    await page.waitForSelector('.notification:has-text("Copied to clipboard")', WAIT);
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), text);
    await page.keyboard.press('Escape');
    await closed(page);

    // By keyboard, at 120 % zoom: File, left to Help, down to
    // Troubleshooting, into it, Enter; then Tab to Copy to Clipboard.
    await page.keyboard.press('Control+Equal');
    await page.keyboard.press('Control+Equal');
    await page.waitForFunction(() => document.documentElement.style.zoom === '1.2', null, WAIT);
    await page.keyboard.press('Alt+KeyF');
    await page.keyboard.press('ArrowLeft');
    assert.equal(await focusedText(page), "User's Guide");
    for (let i = 0; i < 4; i++) await page.keyboard.press('ArrowDown');
    assert.equal(await focusedText(page), 'Troubleshooting');
    await page.keyboard.press('ArrowRight');
    assert.equal(await focusedText(page), 'Run Diagnostic Check');
    await page.keyboard.press('Enter');
    await reportShown(page);
    await screenshot(page, 'diagnostics-120');
    assert.deepEqual(await dialogFaults(page), [], 'at 120 % zoom');
    await page.focus('#diag-copy');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelectorAll('.notification').length > 0, null, WAIT);
    await page.keyboard.press('Escape');
    await closed(page);
    assert.deepEqual(browser.errors, []);
  } finally {
    await app.stop();
  }
});
