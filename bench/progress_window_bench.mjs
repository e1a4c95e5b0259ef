// Browser benchmark of the award progress window with a 100,000-contact log
// open (30,000 members and the 18 award rosters from the stand-in of the
// club web site): from the window's open (navigation start of a fresh page)
// to its first drawn record (the tables painted), split into the page's own
// load, the server's answer to GET /api/awards/full-progress (request sent
// to body received), and the window's drawing: JSON parse, the tables built,
// style and layout, paint. Each run opens a new window on the same running
// program, after the log's own progress computation has settled.
//
//   VORQ_BIN=build/vorqlogger node bench/progress_window_bench.mjs [contacts] [runs]
//
// With VORQ_BENCH_FRONTEND=<folder> the page's own files come from that
// folder (see browser_bench.mjs). Needs the stand-in from the unit-test
// build (build-test/) or VORQ_HTTP_STANDIN. Not run by `make test`; it
// reports figures and asserts nothing.
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser } from '../tests/support/browser.mjs';
import { seededDataDir, startApp, tempDir } from '../tests/support/app.mjs';
import { startStandIn } from '../tests/support/http-standin.mjs';
import { ROSTERS } from '../tests/support/rosters.mjs';
import { OPERATOR, clubList, memberCall, roster, sampleLog } from './sample_club.mjs';
import { cpuMeter, fmt, markAt, median, paintAfter, serveFrontend, traced } from './browser_bench.mjs';

const CONTACTS = Number(process.argv[2]) || 100000;
const RUNS = Math.max(1, Number(process.argv[3]) || 5);

// In the page before its scripts: marks around every JSON parse and when
// the first award table enters the document.
function instrument() {
  const parse = JSON.parse;
  JSON.parse = function timedParse(...args) {
    performance.mark('vorq-bench-parse-start');
    try { return parse.apply(this, args); } finally { performance.mark('vorq-bench-parse-end'); }
  };
  const seen = new MutationObserver(() => {
    if (!document.querySelector('#progress-content table')) return;
    performance.mark('vorq-bench-drawn');
    seen.disconnect();
    requestAnimationFrame(() => setTimeout(() => { window.__benchDrawn = true; }, 0));
  });
  seen.observe(document, { childList: true, subtree: true });
}

const club = await startStandIn({
  routes: [{ method: 'GET', path: '/checker', answers: [{ body: clubList() }] },
    ...ROSTERS.map(([award, url]) => ({ method: 'GET', path: `/${url}`, answers: [{ body: roster(award) }] }))],
});
const dir = tempDir('vorq-bench-');
const logPath = path.join(dir, 'sample.adi');
writeFileSync(logPath, sampleLog(CONTACTS));
const browser = await launchBrowser();
const app = await startApp({ dataDir: seededDataDir({ myCallsign: memberCall(OPERATOR) }), env: { VORQLOGGER_CLUB_URL: club.url } });
try {
  await app.admit(browser);
  const dl = await app.api('POST', '/membership/download', {});
  if (dl.memberCount === undefined) throw new Error(`download: ${JSON.stringify(dl)}`);
  const rosters = await app.api('POST', '/roster/refresh', {});
  if (!rosters.success) throw new Error(`rosters: ${JSON.stringify(rosters)}`);
  const loaded = await app.api('POST', '/files/load', { path: logPath });
  if (!loaded.success) throw new Error(`load: ${JSON.stringify(loaded).slice(0, 300)}`);
  // The progress the load set off has been computed once the answer comes.
  const first = await app.api('GET', '/awards/full-progress');
  if (!first.success) throw new Error(`progress: ${first.message}`);
  const bytes = Buffer.byteLength(JSON.stringify(first));
  console.log(`contacts: ${CONTACTS}, members: ${dl.memberCount}, runs: ${RUNS}, record ${bytes} bytes, `
    + `${first.awards.length} award rows, ${first.awards.reduce((s, a) => s + (a.bands?.length ?? 0), 0)} band rows`
    + `${process.env.VORQ_BENCH_FRONTEND ? `, front end from ${process.env.VORQ_BENCH_FRONTEND}` : ''}`);

  const runs = [];
  for (let i = 0; i < RUNS; i++) {
    const page = await browser.newPage();
    await serveFrontend(page, app.url, process.env.VORQ_BENCH_FRONTEND);
    await page.setViewportSize({ width: 700, height: 600 });
    await page.addInitScript(instrument);
    const cpu = await cpuMeter(page);
    const events = await traced(page, () => page.goto(`${app.url}/progress.html`), () => window.__benchDrawn, 120000);
    // The page's main thread from the open to the drawn record.
    const cpuUsed = await cpu();
    // Page times (ms from the window's open); the trace gives the paint.
    const t = await page.evaluate(() => {
      const res = performance.getEntriesByType('resource').find((e) => e.name.includes('/api/awards/full-progress'));
      const marks = performance.getEntriesByType('mark');
      const drawn = marks.find((m) => m.name === 'vorq-bench-drawn').startTime;
      const parseEnd = marks.filter((m) => m.name === 'vorq-bench-parse-end' && m.startTime <= drawn).at(-1).startTime;
      const parseStart = marks.filter((m) => m.name === 'vorq-bench-parse-start' && m.startTime <= parseEnd).at(-1).startTime;
      return { sent: res.startTime, answer: res.responseEnd, waiting: res.responseStart - res.requestStart, parseStart, parseEnd, drawn };
    });
    const mark = markAt(events, 'vorq-bench-drawn');
    const paint = paintAfter(events, mark);
    const painted = t.drawn + (paint.end - mark.ts) / 1000;
    runs.push({
      page: t.sent, server: t.answer - t.sent, waiting: t.waiting, parse: t.parseEnd - t.parseStart,
      build: t.drawn - t.parseEnd, layout: paint.layout / 1000, drawing: painted - t.answer, total: painted,
      cpu: cpuUsed,
    });
    await page.close();
    const r = runs.at(-1);
    console.log(`run ${i + 1}: first record painted ${fmt(r.total)} ms after the open: page ${fmt(r.page)}, server answer ${fmt(r.server)} `
      + `(waiting ${fmt(r.waiting)}), drawing ${fmt(r.drawing)} (parse ${fmt(r.parse)}, tables ${fmt(r.build)}, style and layout ${fmt(r.layout)}); main thread CPU of the open ${fmt(r.cpu)}`);
  }
  const m = (k) => fmt(median(runs.map((r) => r[k])));
  console.log(`median: first record painted ${m('total')} ms after the open (goal 300 ms): page ${m('page')}, server answer ${m('server')}, `
    + `drawing ${m('drawing')} (parse ${m('parse')}, tables ${m('build')}, style and layout ${m('layout')}); main thread CPU of the open ${m('cpu')}`);
} finally {
  await app.stop();
  await browser.close();
  await club.stop();
}
