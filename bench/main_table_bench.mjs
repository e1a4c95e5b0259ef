// Browser benchmark of the main window's contact table with a 100,000-contact
// log: time from the load answer to the first drawn rows, time of a jump to
// the last row (End), and the page requests that scrolling made.
//
//   VORQ_BIN=build/vorqlogger node bench/main_table_bench.mjs [contacts]
//
// Not run by `make test`; it reports figures and asserts nothing.
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser } from '../tests/support/browser.mjs';
import { seededDataDir, startApp, tempDir } from '../tests/support/app.mjs';

const COUNT = Number(process.argv[2]) || 100000;

function field(name, value) {
  return `<${name}:${Buffer.byteLength(value)}>${value} `;
}

function fixture(n) {
  const parts = ['bench log\n<EOH>\n'];
  const start = Date.UTC(2020, 0, 1);
  for (let i = 0; i < n; i++) {
    const d = new Date(start + i * 60000);
    const date = d.toISOString().slice(0, 10).replace(/-/g, '');
    const time = d.toISOString().slice(11, 19).replace(/:/g, '');
    parts.push(field('CALL', `QX${i % 10}${String.fromCharCode(65 + (i % 26))}${String.fromCharCode(65 + ((i / 26 | 0) % 26))}`)
      + field('QSO_DATE', date) + field('TIME_ON', time) + field('BAND', '20m') + field('MODE', 'CW')
      + field('FREQ', '14.030000') + field('NAME', `Op ${i}`) + '<EOR>\n');
  }
  return parts.join('');
}

const dir = tempDir('vorq-bench-');
const logPath = path.join(dir, 'big.adi');
writeFileSync(logPath, fixture(COUNT));
const app = await startApp({ dataDir: seededDataDir() });
const browser = await launchBrowser();
try {
  await app.admit(browser);
  const page = await browser.newPage();
  await page.route('**/api/files/dialog', (route) => route.fulfill({ contentType: 'application/json', body: JSON.stringify({ success: true, path: logPath }) }));
  const pageRequests = [];
  const pageTimes = [];
  page.on('request', (r) => { if (r.url().includes('/api/log/qsos/page')) pageRequests.push(new URL(r.url()).searchParams); });
  page.on('requestfinished', (r) => {
    if (r.url().includes('/api/log/qsos/page')) pageTimes.push(r.timing().responseEnd);
  });
  await page.addInitScript(() => {
    const orig = window.fetch;
    window.fetch = async (...args) => {
      const res = await orig(...args);
      if (String(args[0]).includes('/api/log/qsos/page')) (window.__pageAt ||= []).push(performance.now());
      if (String(args[0]).includes('/api/files/load')) {
        res.clone().text().then(() => { window.__loadAnsweredAt = performance.now(); });
      }
      return res;
    };
    new MutationObserver(() => {
      if (window.__firstRowsAt) return;
      const cell = document.querySelector('#qso-tbody tr[data-pos] td[data-col="call"]');
      if (!window.__anyRowAt && document.querySelector('#qso-tbody tr[data-pos]')) window.__anyRowAt = performance.now();
      if (cell && cell.textContent) window.__firstRowsAt = performance.now();
    }).observe(document, { subtree: true, childList: true });
  });
  await page.goto(`${app.url}/`);
  await page.waitForSelector('body[data-ready="1"]', { timeout: 30000 });
  await page.click('#empty-open');
  await page.waitForFunction(() => window.__firstRowsAt && window.__loadAnsweredAt, null, { timeout: 120000 });
  const firstRows = await page.evaluate(() => window.__firstRowsAt - window.__loadAnsweredAt);
  const anyRows = await page.evaluate(() => window.__anyRowAt - window.__loadAnsweredAt);
  const answers = await page.evaluate(() => (window.__pageAt || []).map((t) => (t - window.__loadAnsweredAt).toFixed(1)));

  // A sort drops the page cache and shows the top: the jump must fetch.
  await page.click('th[data-col="call"]');
  await page.waitForFunction(() => document.querySelector('th[data-col="call"]').getAttribute('aria-sort') === 'ascending');
  await page.evaluate(() => { document.getElementById('table-container').scrollTop = 0; });
  await page.waitForFunction(() => document.querySelector('#qso-tbody tr[data-pos="0"] td[data-col="call"]')?.textContent);
  await page.click('#qso-tbody tr[data-pos="0"]');
  const before = pageRequests.length;
  const jump = await page.evaluate((total) => new Promise((resolve) => {
    const t0 = performance.now();
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'End', bubbles: true }));
    const check = () => {
      const cell = document.querySelector(`#qso-tbody tr[data-pos="${total - 1}"] td[data-col="call"]`);
      if (cell && cell.textContent) resolve(performance.now() - t0); else requestAnimationFrame(check);
    };
    check();
  }), COUNT);
  const jumpPages = pageRequests.length - before;
  const largest = Math.max(...pageRequests.map((p) => Number(p.get('limit')) || 0));

  console.log(`contacts: ${COUNT}`);
  console.log(`first rows after the load answer: ${firstRows.toFixed(1)} ms (goal 300 ms); first row frame (before data): ${anyRows.toFixed(1)} ms`);
  console.log(`jump to the last row: ${jump.toFixed(1)} ms (goal 150 ms)`);
  console.log(`page requests in all: ${pageRequests.length}, for the jump: ${jumpPages}, largest limit: ${largest}`);
  console.log(`page answers after the load answer (ms): ${answers.join(', ')}`);
  console.log(`page request times (ms, request start to end): ${pageTimes.map((t) => t.toFixed(1)).join(', ')}`);
} finally {
  await browser.close();
  await app.stop();
}
