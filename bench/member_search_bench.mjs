// Browser benchmark of the member search window with a 30,000-member list
// (served by the stand-in of the club web site): for each query, the time
// from the search answer's arrival to its rows in the document and to the
// first frame painted after them. The widest answers are an incremental
// search that matches every member (capped at 500 rows) and an exact search
// on a state that half the members share (not capped).
//
//   VORQ_BIN=build/vorqlogger node bench/member_search_bench.mjs [members] [runs]
//
// Needs the stand-in from the unit-test build (build-test/) or
// VORQ_HTTP_STANDIN. Not run by `make test`; it reports figures and asserts
// nothing.
import { launchBrowser } from '../tests/support/browser.mjs';
import { seededDataDir, startApp } from '../tests/support/app.mjs';
import { startStandIn } from '../tests/support/http-standin.mjs';

const COUNT = Number(process.argv[2]) || 30000;
const RUNS = Math.max(1, Number(process.argv[3]) || 5);
const QUERIES = [['qx', 'incremental'], ['ma', 'exact'], ['smith ma', 'incremental'], ['qx1234ab', 'exact']];

function memberList(n) {
  const out = ['VORQNR|CALL|NAME|QTH|SPC|OTHERCALLS|NR|DXCODE|JOINED|DOVR|HALV|HX8|JORV|ENTITY|STATUS|LAST\n'];
  for (let k = 1; k <= n; k++) {
    out.push(`${k}${k % 3 ? '' : 'H'}|QX${k}AB|${k % 7 ? 'Name' : 'Smith'}${k}|Town${k % 500}|${k % 2 ? 'MA' : 'ON'}|QX${k}OLD|${k}|291|05 Mar 2010||2012-01-02|||United States|A|Last${k}\n`);
  }
  return out.join('');
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (x) => x.toFixed(1);

// In the page: when the first rows enter the table, and when the frame
// that shows them is painted: a user-blocking task posted from that frame's
// callback runs right after its paint, ahead of the page's own timers (a
// second animation frame would also count whatever the page does next).
function instrument() {
  const t = (window.__bench = { rows: 0, paint: 0 });
  new MutationObserver(() => {
    if (t.rows || !document.querySelector('#ms-tbody tr')) return;
    t.rows = performance.now();
    requestAnimationFrame(() => scheduler.postTask(() => { t.paint = performance.now(); }, { priority: 'user-blocking' }));
  }).observe(document, { childList: true, subtree: true });
}

const club = await startStandIn({ routes: [{ method: 'GET', path: '/checker', answers: [{ body: memberList(COUNT) }] }] });
const browser = await launchBrowser();
const app = await startApp({ dataDir: seededDataDir(), env: { VORQLOGGER_CLUB_URL: club.url } });
try {
  await app.admit(browser);
  const dl = await app.api('POST', '/membership/download', {});
  if (dl.memberCount !== COUNT) throw new Error(`download: ${JSON.stringify(dl)}`);
  const page = await browser.newPage();
  await page.setViewportSize({ width: 700, height: 500 });
  await page.addInitScript(instrument);
  await page.goto(`${app.url}/member-search.html`);
  await page.bringToFront();
  await page.waitForSelector('body[data-ready="1"]');
  console.log(`members: ${COUNT}, runs: ${RUNS}`);
  for (const [q, mode] of QUERIES) {
    const runs = [];
    let shown = '';
    for (let i = 0; i < RUNS; i++) {
      await page.click('#ms-clear');
      await page.evaluate(() => { window.__bench.rows = 0; window.__bench.paint = 0; performance.clearResourceTimings(); });
      await page.fill('#ms-input', q);
      if (mode === 'exact') await page.keyboard.press('Enter');
      await page.waitForFunction(() => window.__bench.paint > 0, null, { timeout: 20000 }).catch(async (e) => { throw new Error(`${e.message}: ${await page.textContent('#ms-status')} ${JSON.stringify(await page.evaluate(() => window.__bench))}`); });
      const r = await page.evaluate(() => {
        const res = performance.getEntriesByType('resource').filter((e) => e.name.includes('/api/membership/search')).at(-1);
        return { answer: res.responseEnd, rows: window.__bench.rows, paint: window.__bench.paint, count: document.querySelectorAll('#ms-tbody tr').length };
      });
      await page.waitForFunction((n) => document.querySelectorAll('#ms-tbody tr').length >= n, Math.min(r.count, 40));
      shown = `${r.count} rows, ${await page.textContent('#ms-status')}`;
      runs.push({ dom: r.rows - r.answer, paint: r.paint - r.answer });
    }
    console.log(`${mode} "${q}" (${shown}): rows in the document ${fmt(median(runs.map((r) => r.dom)))} ms median, `
      + `painted ${fmt(median(runs.map((r) => r.paint)))} ms median, worst ${fmt(Math.max(...runs.map((r) => r.paint)))} ms (goal 50 ms)`);
  }
} finally {
  await app.stop();
  await browser.close();
  await club.stop();
}
