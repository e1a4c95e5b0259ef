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
import { ROSTERS, ROSTER_HEADER } from '../tests/support/rosters.mjs';
import { cpuMeter, fmt, markAt, median, paintAfter, serveFrontend, traced } from './browser_bench.mjs';

const CONTACTS = Number(process.argv[2]) || 100000;
const RUNS = Math.max(1, Number(process.argv[3]) || 5);
const MEMBERS = 30000;

// The member list of the C++ benchmarks (bench/sample_members.hpp): numbers
// in sequence with level suffixes, calls of several shapes, former calls
// for a third, a few silent keys and inactive members.
const NAMES = ['Ann', 'Bob', 'Carl', 'Dora', 'Ed', 'Fay', 'Gus', 'Hal', 'Ida', 'Jon', 'Kay', 'Lou'];
const TOWNS = ['Springfield', 'Riverside', 'Fairview', 'Madison', 'Georgetown', 'Salem', 'Clinton'];
const SPCS = ['MA', 'NY', 'CA', 'TX', 'ON', 'BC', 'DL', 'G', 'VK', 'JA'];
const letter = (k) => String.fromCharCode(65 + (k % 26));
const memberCall = (n) => `${'KWNA'[n % 4]}${n % 10}${letter(n)}${letter(Math.floor(n / 26))}${letter(Math.floor(n / 676))}`;
const pad2 = (v) => String(v).padStart(2, '0');

function clubList() {
  const out = ['VORQNR|CALL|NAME|QTH|SPC|OTHERCALLS|NR|DXCODE|JOINED|DOVR|HALV|HX8|JORV|ENTITY|STATUS|LAST\n'];
  for (let n = 1; n <= MEMBERS; n++) {
    const suffix = n % 7 === 0 ? 'J' : n % 3 === 0 ? 'H' : n % 2 === 0 ? 'D' : '';
    const others = n % 3 === 0 ? `QX${n}OLD,QY${n}AB` : '';
    const status = n % 97 === 0 ? 'SK' : n % 53 === 0 ? 'IA' : 'A';
    out.push(`${n}${suffix}|${memberCall(n)}${n % 97 === 0 ? '/SK' : ''}|${NAMES[n % 12]}|${TOWNS[n % 7]}|${SPCS[n % 10]}|${others}|${n}|291|`
      + `${pad2(1 + (n % 28))} Mar 20${pad2(n % 20)}|2015-05-${pad2(1 + (n % 28))}|${n % 3 === 0 ? '2018-02-01' : ''}||`
      + `${n % 7 === 0 ? '2020-01-01' : ''}|United States|${status}|Last${n}\n`);
  }
  return out.join('');
}

// The operator is member 1; the rosters list it with a few awards and
// endorsements, and list some hundred other holders, as the club's do.
const OPERATOR = 1;
function roster(award) {
  const lines = [ROSTER_HEADER];
  const held = ['Dovrane', 'WAS', 'Prefix', 'DXC', 'TLV', 'ASNY'].includes(award);
  if (held) lines.push(`1 x2|${memberCall(OPERATOR)}|${OPERATOR}|Op|Springfield|MA|2020-01-01|80Mx2,40M,20M\n`);
  for (let n = 2; n < 400; n += 3) lines.push(`${n} x${1 + (n % 4)}|${memberCall(n)}|${n}|Name|Town|MA|2020-01-01|20M\n`);
  return lines.join('');
}

// A log like the C++ benchmarks' sample log (bench/sample_log.hpp): CW on
// the HF bands over eleven years, most contacts with members and their
// numbers, key types, powers, comments, grids and other programs' fields.
function sampleLog(contacts) {
  let seed = 20241214;
  const rand = () => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed / 2147483648; };
  const num = (lo, hi) => lo + Math.floor(rand() * (hi - lo + 1));
  const pick = (list) => list[num(0, list.length - 1)];
  const chance = (p) => rand() < p;
  const field = (name, value) => `<${name}:${Buffer.byteLength(value)}>${value}`;
  const states = ['MA', 'CO', 'TX', 'WA', 'ON', 'OR', 'WI', 'NY', 'CA', 'FL'];
  const mhz = [3.55, 7.03, 10.11, 14.05, 21.05, 28.05];
  const bands = { 3: '80m', 7: '40m', 10: '30m', 14: '20m', 21: '15m', 28: '10m' };
  const levels = ['', 'D', 'H', 'Hx3'];
  const out = [`sample log\n${field('ADIF_VER', '3.1.4')}<EOH>\n`];
  const station = memberCall(OPERATOR);
  for (let i = 0; i < contacts; i++) {
    const n = num(2, MEMBERS);
    const member = chance(0.8);
    const call = member ? memberCall(n) : `${pick(['K', 'W', 'N', 'DL', 'G', 'JA', 'VK', 'VE'])}${num(0, 9)}${letter(num(0, 25))}${letter(num(0, 25))}${letter(num(0, 25))}`;
    const f = pick(mhz) + num(0, 40) / 1000;
    const on = num(0, 86399);
    const parts = [
      field('CALL', call), field('QSO_DATE', `${num(2015, 2026)}${pad2(num(1, 12))}${pad2(num(1, 28))}`),
      field('TIME_ON', `${pad2(Math.floor(on / 3600))}${pad2(Math.floor(on / 60) % 60)}${pad2(on % 60)}`),
      field('BAND', bands[Math.floor(f)]), field('FREQ', f.toFixed(6)), field('MODE', 'CW'),
      field('RST_SENT', `${num(3, 5)}${num(3, 9)}9`), field('RST_RCVD', `${num(3, 5)}${num(3, 9)}9`),
      field('STATION_CALLSIGN', station), field('NAME', NAMES[n % 12]),
    ];
    if (member && chance(0.7)) parts.push(field('VORQ', `${n}${pick(levels)}`));
    if (chance(0.9)) parts.push(field('STATE', pick(states)));
    if (chance(0.5)) parts.push(field('MY_MORSE_KEY_TYPE', pick(['SK', 'BUG', 'SS', 'CK'])));
    if (chance(0.5)) parts.push(field('TX_PWR', String(num(5, 100))));
    if (chance(0.4)) parts.push(field('COMMENT', pick(['tnx fer QSO', 'nice fist', 'QSB', 'FB sig, 73', 'QRM heavy'])));
    if (chance(0.4)) parts.push(field('GRIDSQUARE', `${letter(num(0, 17))}${letter(num(0, 17))}${num(10, 99)}`));
    if (chance(0.1)) parts.push(field('SIG', 'POTA'), field('SIG_INFO', `K-${num(1000, 9999)}`));
    out.push(`${parts.join(' ')} <EOR>\n`);
  }
  return out.join('');
}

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
