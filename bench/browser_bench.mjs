// What the browser benchmarks share: the page's own files served from
// another folder (to compare two front ends on one program and one load),
// a trace of the main thread around an action, and the figures read from it.
import { existsSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';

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
