// Browser benchmark of the member search window with a 30,000-member list
// (served by the stand-in of the club web site): for each query, from the
// search answer's arrival to its first rows painted, split into the answer's
// body transfer, its JSON parse, the rows built, style and layout, and the
// paint; then the time until every row is in and the longest task meanwhile
// (a key pressed then waits at most that long). The widest answers are an
// incremental search that matches every member (capped at 500 rows) and an
// exact search on a state that half the members share.
//
//   VORQ_BIN=build/vorqlogger node bench/member_search_bench.mjs [members] [runs]
//
// With VORQ_BENCH_FRONTEND=<folder> the page's own files come from that
// folder (see browser_bench.mjs), to compare two front ends under one load.
// Needs the stand-in from the unit-test build (build-test/) or
// VORQ_HTTP_STANDIN. Not run by `make test`; it reports figures and asserts
// nothing.
import { launchBrowser } from '../tests/support/browser.mjs';
import { seededDataDir, startApp } from '../tests/support/app.mjs';
import { startStandIn } from '../tests/support/http-standin.mjs';
import { answerEnd, cpuMeter, fmt, longestTask, markAt, median, paintAfter, serveFrontend, traced } from './browser_bench.mjs';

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

// In the page before its scripts: marks around every JSON parse, when the
// first rows enter the table and when the table holds every row the status
// line announces.
function instrument() {
  window.__bench = { rows: false, all: false };
  const parse = JSON.parse;
  JSON.parse = function timedParse(...args) {
    performance.mark('vorq-bench-parse-start');
    try { return parse.apply(this, args); } finally { performance.mark('vorq-bench-parse-end'); }
  };
  const wanted = () => {
    const text = document.getElementById('ms-status')?.textContent ?? '';
    const m = /showing first ([\d,]+)/.exec(text) ?? /^Found ([\d,]+)/.exec(text);
    return m ? Number(m[1].replace(/,/g, '')) : NaN;
  };
  new MutationObserver(() => {
    const t = window.__bench;
    const n = document.querySelectorAll('#ms-tbody tr').length;
    if (!t.rows && n > 0) { t.rows = true; performance.mark('vorq-bench-rows'); }
    if (t.rows && !t.all && n >= wanted()) {
      t.all = true;
      performance.mark('vorq-bench-all');
      requestAnimationFrame(() => setTimeout(() => { t.settled = true; }, 0));
    }
  }).observe(document, { childList: true, subtree: true, characterData: true });
}

const club = await startStandIn({ routes: [{ method: 'GET', path: '/checker', answers: [{ body: memberList(COUNT) }] }] });
const browser = await launchBrowser();
const app = await startApp({ dataDir: seededDataDir(), env: { VORQLOGGER_CLUB_URL: club.url } });
try {
  await app.admit(browser);
  const dl = await app.api('POST', '/membership/download', {});
  if (dl.memberCount !== COUNT) throw new Error(`download: ${JSON.stringify(dl)}`);
  const page = await browser.newPage();
  await serveFrontend(page, app.url, process.env.VORQ_BENCH_FRONTEND);
  await page.setViewportSize({ width: 700, height: 500 });
  await page.addInitScript(instrument);
  await page.goto(`${app.url}/member-search.html`);
  await page.bringToFront();
  await page.waitForSelector('body[data-ready="1"]');
  const cpu = await cpuMeter(page);
  console.log(`members: ${COUNT}, runs: ${RUNS}${process.env.VORQ_BENCH_FRONTEND ? `, front end from ${process.env.VORQ_BENCH_FRONTEND}` : ''}`);
  console.log('times in ms after the answer arrived, median of the runs');
  for (const [q, mode] of QUERIES) {
    const runs = [];
    let shown = '';
    for (let i = 0; i < RUNS; i++) {
      await page.click('#ms-clear');
      await page.evaluate(() => { window.__bench = { rows: false, all: false }; });
      const cpuBefore = await cpu();
      const events = await traced(page, async () => {
        await page.fill('#ms-input', q);
        if (mode === 'exact') await page.keyboard.press('Enter');
      }, () => window.__bench.settled, 20000).catch(async (e) => { throw new Error(`${e.message}: ${await page.textContent('#ms-status')}`); });
      const cpuUsed = (await cpu()) - cpuBefore;
      const answer = answerEnd(events, '/api/membership/search');
      const rows = markAt(events, 'vorq-bench-rows');
      const all = markAt(events, 'vorq-bench-all');
      const parseEnd = events.filter((e) => e.name === 'vorq-bench-parse-end' && e.ts <= rows.ts).at(-1);
      const parseStart = events.filter((e) => e.name === 'vorq-bench-parse-start' && e.ts <= parseEnd.ts).at(-1);
      const paint = paintAfter(events, rows);
      const allPaint = paintAfter(events, all);
      const ms = (us) => us / 1000;
      runs.push({
        transfer: ms(answer.end - answer.response),
        parse: ms(parseEnd.ts - parseStart.ts),
        rows: ms(rows.ts - answer.end),
        layout: ms(paint.layout),
        paint: ms(paint.end - answer.end),
        all: ms(allPaint.end - answer.end),
        longest: longestTask(events, rows, answer.end, allPaint.end),
        cpu: cpuUsed,
      });
      shown = `${await page.evaluate(() => document.querySelectorAll('#ms-tbody tr').length)} rows, ${await page.textContent('#ms-status')}`;
    }
    const m = (k) => fmt(median(runs.map((r) => r[k])));
    console.log(`${mode} "${q}" (${shown}): body transfer ${m('transfer')}, parse ${m('parse')}, rows in the document ${m('rows')}, `
      + `style and layout ${m('layout')}, first rows painted ${m('paint')} (worst ${fmt(Math.max(...runs.map((r) => r.paint)))}, goal 50); `
      + `all rows painted ${m('all')}, longest task ${m('longest')}; main thread CPU of the whole search ${m('cpu')}`);
  }
} finally {
  await app.stop();
  await browser.close();
  await club.stop();
}
