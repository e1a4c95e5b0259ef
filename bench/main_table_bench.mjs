// Browser benchmark of the main window's contact table with a 100,000-contact
// log: time from the load answer to the first rows on screen, time of a jump
// to the last row (End), and the page requests that scrolling made. Each run
// opens the log in a fresh page; the figures are given per run and as the
// median, with the phases of the first rows (page request, answer, rows in
// the document, painted) so that a slow figure shows where its time went.
//
//   VORQ_BIN=build/vorqlogger node bench/main_table_bench.mjs [contacts] [runs]
//   e.g. taskset -c 0,1 env VORQ_BIN=build/vorqlogger node bench/main_table_bench.mjs 100000 5
//
// With VORQ_BENCH_FRONTEND=<folder> the page's own files are served from
// that folder instead of the program (to compare against another front end,
// e.g. one taken out of an older commit with `git archive <commit> frontend`).
//
// Not run by `make test`; it reports figures and asserts nothing.
import { fmt, load, median, runFreshPrograms, serveFrontend } from './browser_bench.mjs';

const COUNT = Number(process.argv[2]) || 100000;
const RUNS = Math.max(1, Number(process.argv[3]) || 3);
const FRONTEND = process.env.VORQ_BENCH_FRONTEND || '';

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

// In the page before its scripts: the moment rows with data enter the
// document and the first frame painted after that, and the long tasks.
function instrument() {
  const t = (window.__bench = { longTasks: [] });
  const afterPaint = (key) => requestAnimationFrame(() => {
    const ch = new MessageChannel();
    ch.port1.onmessage = () => { t[key] = performance.now(); };
    ch.port2.postMessage(0);
  });
  new MutationObserver(() => {
    if (t.domAt) return;
    const cell = document.querySelector('#qso-tbody tr[data-pos] td[data-col="call"]');
    if (cell && cell.textContent) { t.domAt = performance.now(); performance.mark('vorq-bench-rows'); afterPaint('paintAt'); }
  }).observe(document, { subtree: true, childList: true, characterData: true });
  try {
    new PerformanceObserver((l) => { for (const e of l.getEntries()) t.longTasks.push([e.startTime, e.duration]); })
      .observe({ type: 'longtask', buffered: true });
  } catch { /* no long-task timing */ }
}

async function oneRun(browser, url, logPath) {
  const page = await browser.newPage();
  await serveFrontend(page, url, FRONTEND);
  await page.route('**/api/files/dialog', (route) => route.fulfill({ contentType: 'application/json', body: JSON.stringify({ success: true, path: logPath }) }));
  const pageRequests = [];
  page.on('request', (r) => { if (r.url().includes('/api/log/qsos/page')) pageRequests.push(new URL(r.url()).searchParams); });
  await page.addInitScript(instrument);
  await page.goto(`${url}/`);
  await page.waitForSelector('body[data-ready="1"]', { timeout: 30000 });
  // A trace of the open gives the end of the first paint after the rows
  // entered the document (a timestamp taken in the page itself can only
  // come after the frame and any task queued before it).
  const cdp = await page.context().newCDPSession(page);
  const events = [];
  cdp.on('Tracing.dataCollected', (d) => events.push(...d.value));
  const traced = new Promise((r) => cdp.once('Tracing.tracingComplete', r));
  await cdp.send('Tracing.start', { categories: 'devtools.timeline,blink.user_timing', transferMode: 'ReportEvents' });
  await page.click('#empty-open');
  await page.waitForFunction(() => window.__bench.paintAt, null, { timeout: 120000 });
  await cdp.send('Tracing.end');
  await traced;
  await cdp.detach();
  const loadEnd = events.find((e) => e.name === 'ResourceFinish'
    && events.some((x) => x.name === 'ResourceSendRequest' && x.args.data.requestId === e.args.data.requestId && x.args.data.url.includes('/api/files/load')));
  const mark = events.find((e) => e.name === 'vorq-bench-rows');
  const paint = events.filter((e) => e.name === 'Paint' && e.ph === 'X' && mark && e.pid === mark.pid && e.tid === mark.tid && e.ts > mark.ts)
    .sort((a, b) => a.ts - b.ts)[0];
  const tracedPaint = loadEnd && paint ? (paint.ts + paint.dur - loadEnd.ts) / 1000 : NaN;
  const first = await page.evaluate(() => {
    const res = performance.getEntriesByType('resource');
    const load = res.find((e) => e.name.includes('/api/files/load'));
    const t0 = load.responseEnd;
    const pages = res.filter((e) => e.name.includes('/api/log/qsos/page') && e.startTime >= load.startTime)
      .map((e) => [e.startTime - t0, e.responseEnd - t0]);
    const b = window.__bench;
    const long = b.longTasks.filter(([s, d]) => s + d >= t0 && s <= b.paintAt).map(([s, d]) => [s - t0, d]);
    return { pages, dom: b.domAt - t0, paint: b.paintAt - t0, long };
  });
  first.paintEstimate = first.paint;
  if (Number.isFinite(tracedPaint)) first.paint = tracedPaint;

  // At the top, a sort drops the page cache and fetches the top only, so
  // that the jump must fetch the last rows.
  await page.evaluate(() => { document.getElementById('table-container').scrollTop = 0; });
  await page.waitForFunction(() => document.querySelector('#qso-tbody tr[data-pos="0"] td[data-col="call"]')?.textContent);
  await page.click('th[data-col="call"]');
  await page.waitForFunction(() => document.querySelector('th[data-col="call"]').getAttribute('aria-sort') === 'ascending'
    && document.querySelector('#qso-tbody tr[data-pos="0"] td[data-col="call"]')?.textContent);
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
  await page.close();
  return { ...first, jump, jumpPages, requests: pageRequests.length, largest };
}

const runs = await runFreshPrograms({
  logName: 'big.adi',
  log: fixture(COUNT),
  runs: RUNS,
  measure: (browser, app, logPath) => oneRun(browser, app.url, logPath),
  report: (r, n) => {
    const pages = r.pages.map(([s, e]) => `${fmt(s)}..${fmt(e)}`).join(', ');
    const long = r.long.map(([s, d]) => `${fmt(s)}+${fmt(d)}`).join(', ') || 'none';
    console.log(`run ${n}: first rows painted ${fmt(r.paint)} ms (in the document ${fmt(r.dom)} ms, first task after the frame ${fmt(r.paintEstimate)} ms); page requests ${pages}; long tasks ${long}; `
      + `jump ${fmt(r.jump)} ms with ${r.jumpPages} page requests`);
  },
});
console.log(`contacts: ${COUNT}, runs: ${RUNS}, load ${load()}`);
console.log(`first rows after the load answer, median: ${fmt(median(runs.map((r) => r.paint)))} ms, worst ${fmt(Math.max(...runs.map((r) => r.paint)))} ms (goal 300 ms)`);
console.log(`jump to the last row, median: ${fmt(median(runs.map((r) => r.jump)))} ms, worst ${fmt(Math.max(...runs.map((r) => r.jump)))} ms (goal 150 ms)`);
console.log(`page requests per run: ${runs.map((r) => r.requests).join(', ')}; for the jump: ${runs.map((r) => r.jumpPages).join(', ')}; largest limit: ${Math.max(...runs.map((r) => r.largest))}`);
