// What the browser benchmarks share: the run loop over fresh programs, the
// page's own files served from another folder (to compare two front ends on
// one program and one load), a trace of the main thread around an action,
// the figures read from it, and the processor time beside the wall time.
import { existsSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import path from 'node:path';
import { launchBrowser } from '../tests/support/browser.mjs';
import { seededDataDir, startApp, tempDir } from '../tests/support/app.mjs';

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };

// With `folder` set, the page's html, js and css come from that folder
// instead of the program (e.g. one taken out of an older commit with
// `git archive <commit> frontend`); the API and anything missing there
// still come from the program.
export async function serveFrontend(page, url, folder) {
  if (!folder) return;
  await page.route(`${url}/**`, (route) => {
    let p = new URL(route.request().url()).pathname;
    if (p === '/') p = '/index.html';
    const file = path.join(folder, p);
    const type = TYPES[path.extname(p)];
    if (!type || p.startsWith('/api/') || p.startsWith('/vendor/') || !existsSync(file) || !statSync(file).isFile()) return route.continue();
    return route.fulfill({ contentType: type, body: readFileSync(file) });
  });
}

export function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}

export const fmt = (x) => (Number.isFinite(x) ? x.toFixed(1) : '-');

// Runs `action` under a trace of the page's timeline and user timing and
// gives the trace's events once `done` (a function run in the page) holds.
export async function traced(page, action, done, timeout = 120000) {
  const cdp = await page.context().newCDPSession(page);
  const events = [];
  cdp.on('Tracing.dataCollected', (d) => events.push(...d.value));
  const complete = new Promise((r) => cdp.once('Tracing.tracingComplete', r));
  await cdp.send('Tracing.start', { categories: 'toplevel,devtools.timeline,blink.user_timing', transferMode: 'ReportEvents' });
  try {
    await action();
    await page.waitForFunction(done, null, { timeout });
  } finally {
    await cdp.send('Tracing.end');
    await complete;
    await cdp.detach();
  }
  return events;
}

// The end of the answer to the last request whose address holds `part`.
export function answerEnd(events, part) {
  const ids = new Set(events.filter((e) => e.name === 'ResourceSendRequest' && e.args.data.url.includes(part)).map((e) => e.args.data.requestId));
  const finish = events.filter((e) => e.name === 'ResourceFinish' && ids.has(e.args.data.requestId)).at(-1);
  if (!finish) return null;
  const response = events.find((e) => e.name === 'ResourceReceiveResponse' && e.args.data.requestId === finish.args.data.requestId);
  const sent = events.find((e) => e.name === 'ResourceSendRequest' && e.args.data.requestId === finish.args.data.requestId);
  return { sent: sent?.ts, response: response?.ts, end: finish.ts };
}

// A user-timing mark of the page (the last of that name).
export const markAt = (events, name) => events.filter((e) => e.name === name && e.cat.includes('blink.user_timing')).at(-1) ?? null;

// The first paint on the page's main thread after `mark`, with the style
// and layout work done between the mark and that paint's end.
export function paintAfter(events, mark) {
  if (!mark) return null;
  const onThread = (e) => e.ph === 'X' && e.pid === mark.pid && e.tid === mark.tid;
  const paint = events.filter((e) => onThread(e) && e.name === 'Paint' && e.ts > mark.ts).sort((a, b) => a.ts - b.ts)[0];
  if (!paint) return null;
  const end = paint.ts + paint.dur;
  const layout = events.filter((e) => onThread(e) && (e.name === 'Layout' || e.name === 'UpdateLayoutTree') && e.ts >= mark.ts && e.ts < end)
    .reduce((sum, e) => sum + e.dur, 0);
  return { end, layout };
}

// The longest task on the page's main thread between two times, in ms.
export function longestTask(events, mark, from, to) {
  if (!mark) return NaN;
  return events.filter((e) => e.ph === 'X' && (e.name === 'RunTask' || e.name === 'ThreadControllerImpl::RunTask') && e.pid === mark.pid && e.tid === mark.tid && e.ts >= from && e.ts < to)
    .reduce((m, e) => Math.max(m, e.dur / 1000), 0);
}

// The CPU time of the page's main thread so far, in ms (the wall time of a
// busy, shared machine runs longer): read before and after an action.
export async function cpuMeter(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  return async () => {
    const { metrics } = await cdp.send('Performance.getMetrics');
    return 1000 * (metrics.find((m) => m.name === 'ThreadTime')?.value ?? NaN);
  };
}

// The processor time a process has used so far, in ms (user and system,
// from /proc; the clock tick is 1/100 s on Linux).
export function processCpuMs(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) * 10;
}

// The machine's load average over the last minute, for the figures' line.
export const load = () => loadavg()[0].toFixed(1);

// The run loop of the benchmarks that open a fixture log: the log written
// once, one browser, and for each run a fresh program (so that no run starts
// with the log open), admitted to the browser, prepared, measured, stopped.
// `measure(browser, app, logPath)` answers the run's figures, which
// `report(figures, n)` prints; the figures of every run are answered.
export async function runFreshPrograms({ logName, log, runs, prepare = async () => {}, measure, report }) {
  const logPath = path.join(tempDir('vorq-bench-'), logName);
  writeFileSync(logPath, log);
  const browser = await launchBrowser();
  try {
    const out = [];
    for (let i = 0; i < runs; i++) {
      const app = await startApp({ dataDir: seededDataDir() });
      let r;
      try {
        await app.admit(browser);
        await prepare(app);
        r = await measure(browser, app, logPath);
      } finally {
        await app.stop();
      }
      out.push(r);
      report(r, i + 1);
    }
    return out;
  } finally {
    await browser.close();
  }
}
