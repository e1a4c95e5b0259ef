// Browser benchmark of the Help pages as the operator opens them from a
// fresh program: the User's Guide's first paint after the page is asked for
// (its screenshots load lazily, so they must not hold it up), and Config
// Details settled, every value filled in from its four requests. Goals:
// first paint of the guide under 300 ms, Config Details under 200 ms; the
// guide's screenshots under 6 MiB of the executable.
//
//   VORQ_BIN=build/vorqlogger node bench/static_pages_bench.mjs [runs]
//
// Not run by `make test`; it reports figures and asserts nothing.
import { readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from '../tests/support/browser.mjs';
import { seededDataDir, startApp } from '../tests/support/app.mjs';
import { fmt, load, median } from './browser_bench.mjs';

const RUNS = Math.max(1, Number(process.argv[2]) || 7);
const root = path.join(path.dirname(fileURLToPath(import.meta.url)), '..');

// Marks the moment no value of the grid says "loading..." any more.
function instrument() {
  const settled = () => {
    const values = [...document.querySelectorAll('.cd-value')];
    return values.length > 0 && values.every((v) => v.textContent !== 'loading...');
  };
  const seen = new MutationObserver(() => {
    if (!settled()) return;
    window.__settledAt = performance.now();
    seen.disconnect();
  });
  seen.observe(document, { childList: true, subtree: true, characterData: true });
}

const shots = path.join(root, 'frontend', 'images', 'guide');
const pngs = readdirSync(shots).filter((f) => f.endsWith('.png'));
const bytes = pngs.reduce((sum, f) => sum + statSync(path.join(shots, f)).size, 0);
console.log(`guide screenshots: ${pngs.length} files, ${(bytes / 1048576).toFixed(2)} MiB (goal under 6 MiB)`);

const browser = await launchBrowser();
const app = await startApp({ dataDir: seededDataDir({ myCallsign: 'QX1AB' }) });
try {
  await app.admit(browser);
  const guide = [];
  const details = [];
  for (let i = 0; i < RUNS; i++) {
    // Each page fresh, as a window opened from the Help menu is.
    let page = await browser.newPage();
    await page.setViewportSize({ width: 900, height: 700 });
    await page.goto(`${app.url}/userguide.html`);
    const fcp = await page.waitForFunction(() => performance.getEntriesByName('first-contentful-paint')[0]?.startTime);
    guide.push(await fcp.jsonValue());
    await page.close();

    page = await browser.newPage();
    await page.setViewportSize({ width: 680, height: 420 });
    await page.addInitScript(instrument);
    await page.goto(`${app.url}/config-details.html`);
    const at = await page.waitForFunction(() => window.__settledAt, null, { timeout: 60000 });
    details.push(await at.jsonValue());
    await page.close();
    console.log(`run ${i + 1} (load ${load()}): guide first paint ${fmt(guide.at(-1))} ms, config details settled ${fmt(details.at(-1))} ms`);
  }
  console.log(`median: guide first paint ${fmt(median(guide))} ms (goal 300 ms); config details settled `
    + `${fmt(median(details))} ms (goal 200 ms); load ${load()}`);
} finally {
  await app.stop();
  await browser.close();
}
