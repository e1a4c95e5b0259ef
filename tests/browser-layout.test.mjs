// The small windows, Radio Setup, the member search and the award windows at
// the size the program opens them with: every control
// shows, none covered by another element or cut off by the window's edge;
// with a larger zoom the log entry keeps its buttons and status line in
// view and scrolls its form instead.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { ARTIFACTS, launchBrowser } from './support/browser.mjs';
import { seededDataDir, startApp } from './support/app.mjs';
import { controlCheck } from './support/layout.mjs';
import { windowOf } from '../frontend/shared/windows.js';

const PAGES = ['logentry', 'notes', 'qsotimer', 'radiosetup', 'member-search', 'vaunt', 'awards', 'progress',
  'sprint-submit', 'sprint-history'];

// Windows with fewer than three controls: their buttons.
const FEW_CONTROLS = { vaunt: 2, progress: 1, 'sprint-history': 1 };

// The program's sizes are those of the whole window; the page gets what the
// title bar and borders leave.
const FRAME = { width: 4, height: 40 };

let browser;
let app;
before(async () => {
  // Non-CW modes on: the band's cell then holds the mode list as well.
  app = await startApp({ dataDir: seededDataDir({ leEnableNonCwModes: true }) });
  browser = await launchBrowser();
  await app.admit(browser);
});
after(async () => {
  await browser?.close();
  await app?.stop();
});

// The page's root size in CSS pixels (zoom included).
const zoomOf = (page) => page.evaluate(() => Number(document.documentElement.style.zoom) || 1);

for (const type of PAGES) {
  test(`${type} at its default size shows every control, none covered or cut`, { timeout: 60000 }, async () => {
    // The server keeps the default size of some windows; the main window
    // opens the others at the size of the window registry.
    const w = windowOf(type);
    const d = w.processSized ? await app.api('GET', `/window/defaults?window=${type}`)
      : { defaultWidth: w.size[0], defaultHeight: w.size[1] };
    const viewport = { width: d.defaultWidth - FRAME.width, height: d.defaultHeight - FRAME.height };
    for (const zoom of [1, 1.2]) {
      const page = await browser.newPage();
      await page.setViewportSize(viewport);
      await page.goto(`${app.url}/${type}.html${zoom === 1 ? '' : `?zoom=${zoom}`}`);
      await page.waitForLoadState('networkidle');
      // The start-up focus and its scrolling are drawn within two frames.
      await page.evaluate(() => document.fonts.ready.then(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))));
      assert.equal(await zoomOf(page), zoom);
      // The window as it shows (a full-page shot would resize the zoomed page).
      mkdirSync(ARTIFACTS, { recursive: true });
      await page.screenshot({ path: join(ARTIFACTS, `layout-${type}-${Math.round(zoom * 100)}.png`) });
      if (zoom === 1) {
        const { count, out } = await controlCheck(page);
        assert.ok(count >= (FEW_CONTROLS[type] ?? 3), `${type}: ${count} controls found`);
        assert.deepEqual(out, [], `${type} at ${viewport.width}x${viewport.height}`);
        if (type === 'qsotimer') assert.ok(await page.isVisible('#qso-timer-qso'));
      } else {
        // A larger zoom may scroll the content, never the buttons away.
        const { out } = await controlCheck(page, { scroll: true });
        assert.deepEqual(out, [], `${type} at ${viewport.width}x${viewport.height}, zoom ${zoom}`);
        if (type === 'logentry') {
          for (const id of ['le-clear', 'le-save-log', 'le-close', 'le-status', 'le-switch-view']) {
            const box = await page.locator(`#${id}`).boundingBox();
            assert.ok(box && box.y + box.height <= viewport.height + 0.5, `${id} in view: ${JSON.stringify(box)}`);
          }
        }
        if (type === 'qsotimer') {
          await page.focus('#qso-timer-reset');
          const box = await page.locator('#qso-timer-qso').boundingBox();
          assert.ok(box && box.y >= 0, `the call line in view: ${JSON.stringify(box)}`);
        }
      }
      await page.close();
    }
    assert.deepEqual(browser.errors, []);
  });
}
