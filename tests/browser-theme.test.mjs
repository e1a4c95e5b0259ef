// Pages load in the stored theme and zoom without a flash of the other
// theme, paint quickly and stay within their script and style budget.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, screenshot, firstPaintMs, recordFirstFrame, trackOwnBytes } from './support/browser.mjs';
import { seededDataDir, startApp, tempDir } from './support/app.mjs';


const DARK_BG = 'rgb(19, 19, 32)';
const LIGHT_BG = 'rgb(248, 250, 252)';
const PAGES = ['/', '/settings.html'];

// Opens the address and answers the page's first frame. The page's own
// requests are held until that frame is seen: once loaded, a page applies
// the stored settings, and on a slow machine the first frame may otherwise
// only come after that. The window's socket brings the settings too, so it
// is answered by a stand-in that never speaks: the first frame is all that
// is looked at here. Answers once the page has applied them.
async function firstFrameOf(page, url) {
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  await page.routeWebSocket('**/api/ws', () => {});
  await page.route('**/api/**', async (route) => { await held; await route.continue(); });
  try {
    await page.goto(url);
    await page.waitForFunction(() => window.__firstFrame);
    return await page.evaluate(() => window.__firstFrame);
  } finally {
    release();
    await page.unrouteAll({ behavior: 'wait' });
    await page.waitForLoadState('networkidle');
  }
}

let app;
let browser;
before(async () => {
  app = await startApp({ dataDir: seededDataDir() });
  browser = await launchBrowser();
  await app.admit(browser);
});
after(async () => {
  await browser?.close();
  await app?.stop();
});

test('launch parameters give the dark theme, zoom and font size from the first frame', async (t) => {
  for (const path of PAGES) {
    const page = await browser.newPage();
    await recordFirstFrame(page);
    const first = await firstFrameOf(page, `${app.url}${path}?dark=1&zoom=1.25&fontSize=16&fontBold=1`);
    assert.match(first.classes, /theme-dark/, path);
    assert.doesNotMatch(first.classes, /theme-light/, path);
    assert.match(first.classes, /font-bold/, path);
    assert.equal(first.background, DARK_BG, `${path} first frame background`);
    assert.equal(first.zoom, '1.25', path);
    assert.equal(first.fontBase, '16px', path);
    t.diagnostic(`${path} first paint ${await firstPaintMs(page)} ms (dark, zoomed)`);
    await screenshot(page, `theme-dark${path === '/' ? '-main' : path.replace(/\W+/g, '-')}`);
    await page.close();
  }
});

test('without the dark parameter the stored copy decides; with neither the page is light', async () => {
  const page = await browser.newPage();
  await recordFirstFrame(page);
  let first = await firstFrameOf(page, `${app.url}/settings.html?zoom=abc&fontSize=14`);
  assert.match(first.classes, /theme-light/);
  assert.equal(first.background, LIGHT_BG);
  assert.equal(first.zoom, '', 'a non-numeric zoom leaves the page unzoomed');
  assert.equal(first.fontBase, '14px');
  await page.close();

  // The stored copy says dark when the next page starts (a loaded page
  // rewrites it from the settings, so it is written just before).
  const darkPage = await browser.newPage();
  await darkPage.addInitScript(() => localStorage.setItem('theme-dark', '1'));
  await recordFirstFrame(darkPage);
  first = await firstFrameOf(darkPage, `${app.url}/settings.html?zoom=1`);
  assert.match(first.classes, /theme-dark/);
  assert.equal(first.background, DARK_BG);
  assert.equal(first.zoom, '');
  await darkPage.close();
});

test('the stored dark setting follows the page after it loads, and a zoom step is stored', async (t) => {
  await app.api('PATCH', '/settings', { darkMode: true });
  const page = await browser.newPage();
  await page.goto(`${app.url}/settings.html?dark=1`);
  await page.waitForFunction(() => document.getElementById('settings-station-call') && document.title.endsWith('Settings'));
  // The stored settings have reached the page (they fill the form) and
  // set its theme again.
  await page.waitForFunction(() => document.getElementById('settings-max-recent')?.value !== '');
  assert.ok(await page.evaluate(() => document.documentElement.classList.contains('theme-dark')));
  await page.keyboard.press('Control+Equal');
  await page.keyboard.press('Control+Equal');
  assert.equal(await page.evaluate(() => document.documentElement.style.zoom), '1.2');
  const stored = await waitFor(async () => {
    const z = await app.api('GET', '/zoom?window=settings').catch(() => null);
    return z && JSON.stringify(z).includes('1.2') ? z : null;
  }, 60000);
  assert.ok(stored, 'PATCH /api/zoom stored the new zoom');
  t.diagnostic(`stored zoom answer ${JSON.stringify(stored)}`);
  await screenshot(page, 'theme-stored-dark-settings');
  await app.api('PATCH', '/settings', { darkMode: false });
  await page.close();
});

// The paint figure is reported, not asserted: a timing depends on the load
// of the machine. The size budget is asserted; the main window carries the
// most (its table keeps its rows through a stream of teammates' contacts).
test('reports first paint per page; at most 320 KB of own script and style per page', async (t) => {
  for (const path of PAGES) {
    const times = [];
    let bytes = 0;
    for (let i = 0; i < 5; i++) {
      const page = await browser.newPage();
      const own = trackOwnBytes(page, app.url);
      await page.goto(`${app.url}${path}`, { waitUntil: 'networkidle' });
      times.push(await firstPaintMs(page));
      bytes = own();
      await page.close();
    }
    times.sort((a, b) => a - b);
    t.diagnostic(`${path}: first paint median ${times[2]} ms (min ${times[0]}, max ${times[4]}) over 5 loads; own script and style ${bytes} bytes`);
    assert.ok(bytes > 0 && bytes <= 320 * 1024, `${path} loads ${bytes} bytes`);
  }
});

async function waitFor(fn, ms) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const v = await fn();
    if (v) return v;
    await new Promise((r) => setTimeout(r, 100));
  }
  return null;
}
