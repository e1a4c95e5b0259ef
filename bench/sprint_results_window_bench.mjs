// Browser benchmark of the Sprint Results window with the 100,000-contact
// sample log open and 2,000 more contacts of 28 January 2026's Quick Dash
// (members of the 30,000-member list from the stand-in of the club site, in
// every state), the clock the day after: from the answer of GET
// /api/sprint/submitlist (body received) to the selected event drawn and
// painted (entries, breakdown, multiplier grids). Goal: under 200 ms.
//
//   VORQ_BIN=build/vorqlogger node bench/sprint_results_window_bench.mjs [contacts] [runs]
//
// Needs the stand-in from the unit-test build (build-test/) or
// VORQ_HTTP_STANDIN. Not run by `make test`; it reports figures and asserts
// nothing.
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser } from '../tests/support/browser.mjs';
import { seededDataDir, startApp, tempDir } from '../tests/support/app.mjs';
import { startStandIn } from '../tests/support/http-standin.mjs';
import { OPERATOR, clubList, memberCall, sampleLog } from './sample_club.mjs';
import { fmt, load, markAt, median, paintAfter, serveFrontend, traced } from './browser_bench.mjs';

const CONTACTS = Number(process.argv[2]) || 100000;
const RUNS = Math.max(1, Number(process.argv[3]) || 5);
const STATES = ['MA', 'CO', 'TX', 'WA', 'ON', 'OR', 'WI', 'NY', 'CA', 'FL', 'QC', 'NH', 'VT', 'ME', 'BC', 'AZ'];

function instrument() {
  const seen = new MutationObserver(() => {
    if (!document.querySelector('#ss-breakdown table')) return;
    performance.mark('vorq-bench-drawn');
    seen.disconnect();
    requestAnimationFrame(() => setTimeout(() => { window.__benchDrawn = true; }, 0));
  });
  seen.observe(document, { childList: true, subtree: true });
}

function sprintContacts() {
  const field = (name, value) => `<${name}:${Buffer.byteLength(value)}>${value}`;
  const bands = ['80m', '40m', '20m', '15m'];
  let out = '';
  for (let i = 0; i < 2000; i++) {
    const s = i * 3;
    const time = `00${String(Math.floor(s / 60) % 60).padStart(2, '0')}${String(s % 60).padStart(2, '0')}`;
    const t = i < 1200 ? time : `01${time.slice(2)}`;
    out += `${[field('CALL', memberCall(2 + (i * 7) % 29000)), field('QSO_DATE', '20260128'), field('TIME_ON', t),
      field('BAND', bands[i % 4]), field('MODE', 'CW'), field('STATE', STATES[i % STATES.length]),
      field('VORQ', String(2 + (i * 7) % 29000)), field('APP_VORQLOGGER_EVENT', 'VORQ-QDR')].join(' ')} <EOR>\n`;
  }
  return out;
}

const club = await startStandIn({ routes: [{ method: 'GET', path: '/checker', answers: [{ body: clubList() }] }] });
const dir = tempDir('vorq-bench-');
const logPath = path.join(dir, 'sample.adi');
writeFileSync(logPath, sampleLog(CONTACTS) + sprintContacts());
const browser = await launchBrowser();
const app = await startApp({ dataDir: seededDataDir({ myCallsign: memberCall(OPERATOR) }), env: { VORQLOGGER_CLUB_URL: club.url } });
try {
  await app.admit(browser);
  const dl = await app.api('POST', '/membership/download', {});
  if (dl.memberCount === undefined) throw new Error(`download: ${JSON.stringify(dl)}`);
  const loaded = await app.api('POST', '/files/load', { path: logPath });
  if (!loaded.success) throw new Error(`load: ${JSON.stringify(loaded).slice(0, 300)}`);
  await app.api('POST', '/dev/time-anchor', { anchor: '2026-01-29T12:00:00Z' });
  const first = await app.api('GET', '/sprint/submitlist');
  const qdr = first.events[0];
  console.log(`contacts: ${CONTACTS + 2000}, members: ${dl.memberCount}, runs: ${RUNS}; first event ${qdr.sprintKey}: `
    + `${qdr.scoreboard.qsoCount} QSOs, ${qdr.scoreboard.multiplierCount} multipliers, record ${Buffer.byteLength(JSON.stringify(first))} bytes`);

  const runs = [];
  for (let i = 0; i < RUNS; i++) {
    const page = await browser.newPage();
    await serveFrontend(page, app.url, process.env.VORQ_BENCH_FRONTEND);
    await page.setViewportSize({ width: 596, height: 560 });
    await page.addInitScript(instrument);
    const events = await traced(page, () => page.goto(`${app.url}/sprint-submit.html`), () => window.__benchDrawn, 120000);
    const t = await page.evaluate(() => {
      const res = performance.getEntriesByType('resource').find((e) => e.name.includes('/api/sprint/submitlist'));
      const drawn = performance.getEntriesByType('mark').find((m) => m.name === 'vorq-bench-drawn').startTime;
      return { sent: res.startTime, answer: res.responseEnd, drawn };
    });
    const mark = markAt(events, 'vorq-bench-drawn');
    const paint = paintAfter(events, mark);
    const painted = t.drawn + (paint.end - mark.ts) / 1000;
    runs.push({ server: t.answer - t.sent, drawing: painted - t.answer, total: painted });
    await page.close();
    const r = runs.at(-1);
    console.log(`run ${i + 1} (load ${load()}): painted ${fmt(r.drawing)} ms after the answer (server ${fmt(r.server)} ms, ${fmt(r.total)} ms after the open)`);
  }
  const m = (k) => fmt(median(runs.map((r) => r[k])));
  console.log(`median: drawn and painted ${m('drawing')} ms after the answer (goal 200 ms); server answer ${m('server')} ms; ${m('total')} ms after the open; load ${load()}`);
} finally {
  await app.stop();
  await browser.close();
  await club.stop();
}
