// What the program's windows cost while nobody uses them: the real program
// on a private X desktop with its own chromium, left idle, its processor
// time (user+sys) read from /proc over a quiet stretch, in milliseconds per
// minute:
//
// - upkeep: the threads that look after the windows, the window icon task
//   ("window-icons", its passes every few seconds) and the child browsers'
//   exit waiters ("child-window-exit-<id>", the name cut to 15 characters by
//   the system), read from each thread's schedstat (nanoseconds);
// - whole program: every thread of the process, from /proc/<pid>/stat
//   (clock ticks, so to 10 ms).
//
// Three programs in turn: no window at all (browser "none"), then one with
// its main window only, then the same one with the children opened through
// the window-open route as the pages open them. Each stretch starts once
// the bursts of passes after the last window's start have ended (`settle`).
//
//   VORQ_BIN=build/vorqlogger node bench/window_upkeep_bench.mjs [--children 12] [--seconds 60] [--settle 20]
//
// Needs Xvfb, openbox, xprop and chromium (scripts/install-deps). Not run by
// `make test`; it reports figures and asserts nothing.
import { readFileSync, readdirSync, rmSync } from 'node:fs';
import { loadavg } from 'node:os';
import { seededDataDir } from '../tests/support/app.mjs';
import { desktopMissing, startDesktop } from '../tests/support/desktop.mjs';
import { startApp } from '../tests/support/harness.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? Number(args[at + 1]) || fallback : fallback;
};
const CHILDREN = option('--children', 12);
const SECONDS = option('--seconds', 60);
const SETTLE = option('--settle', 20);
const LONG = 180000;

// Windows that need nothing from outside (no relay, no spot feed, no sked
// page), one per type.
const PAGES = ['logentry', 'settings', 'qsostats', 'spcdetails', 'progress', 'vaunt', 'awards', 'recover',
  'recoversession', 'qsotimer', 'userguide', 'whatsnew', 'notes', 'accessibility', 'member-search', 'tgm'];
if (CHILDREN > PAGES.length) throw new Error(`at most ${PAGES.length} children`);

const TICK_MS = 10; // USER_HZ is 100 on Linux

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(cond, what, ms = LONG) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await cond();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(200);
  }
}

// The whole process's processor time in milliseconds (threads that ended
// included).
function processMs(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) * TICK_MS; // utime, stime
}

// Processor time in nanoseconds of each thread whose name `pick` accepts.
function threadNs(pid, pick) {
  const out = new Map();
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    try {
      const name = readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim();
      if (!pick(name)) continue;
      out.set(tid, { name, ns: Number(readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ')[0]) });
    } catch { /* the thread ended */ }
  }
  return out;
}

const isUpkeep = (name) => name === 'window-icons' || name.startsWith('child-window-ex');

// Idle figures of the program over SECONDS, per minute.
async function measure(pid) {
  const t0 = Date.now();
  const cpu0 = processMs(pid);
  const threads0 = threadNs(pid, isUpkeep);
  await sleep(SECONDS * 1000);
  const threads1 = threadNs(pid, isUpkeep);
  const cpu1 = processMs(pid);
  const minutes = (Date.now() - t0) / 60000;
  let iconsMs = 0;
  let waitersMs = 0;
  let waiters = 0;
  for (const [tid, t] of threads1) {
    const before = threads0.get(tid);
    if (!before) continue; // not there for the whole stretch
    const ms = (t.ns - before.ns) / 1e6 / minutes;
    if (t.name === 'window-icons') {
      iconsMs += ms;
    } else {
      waitersMs += ms;
      waiters++;
    }
  }
  return { program: (cpu1 - cpu0) / minutes, upkeep: iconsMs + waitersMs, iconsMs, waitersMs, waiters };
}

const programWindows = async (desk) => (await desk.windows()).filter((w) => w.cls === 'VORQ.Logger.v2').length;

function report(what, m) {
  const upkeep = m.upkeep === null ? '-'
    : `${m.upkeep.toFixed(1)} ms/min (icon task ${m.iconsMs.toFixed(1)}, ${m.waiters} exit waiters ${m.waitersMs.toFixed(1)})`;
  console.log(`${what.padEnd(28)} whole program ${m.program.toFixed(0).padStart(5)} ms/min   upkeep ${upkeep}`);
}

async function main() {
  const missing = desktopMissing();
  if (missing) throw new Error(missing);
  console.log(`idle for ${SECONDS} s after ${SETTLE} s of settling; load average ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);

  // No window at all: no browser, no display.
  {
    const dataDir = seededDataDir();
    const app = await startApp({ dataDir });
    try {
      await sleep(SETTLE * 1000);
      report('no window', { ...(await measure(app.proc.pid)), upkeep: null });
    } finally {
      await app.exit(30000).catch(() => app.kill());
      await app.cleanup();
      rmSync(dataDir, { recursive: true, force: true });
    }
  }

  const desk = await startDesktop();
  const dataDir = seededDataDir();
  let app;
  try {
    app = await startApp({ dataDir, browser: 'chromium', env: { DISPLAY: desk.display } });
    const pid = app.proc.pid;
    await until(async () => (await programWindows(desk)) === 1, 'the main window');
    await sleep(SETTLE * 1000);
    report('main window', await measure(pid));

    for (const page of PAGES.slice(0, CHILDREN)) {
      const res = await app.postJSON('/api/window/open', { path: `/${page}.html`, width: 640, height: 480 });
      if (!res.success) throw new Error(`${page}: ${JSON.stringify(res)}`);
    }
    await until(async () => (await programWindows(desk)) === CHILDREN + 1, `${CHILDREN + 1} windows of the program`);
    await sleep(SETTLE * 1000);
    report(`main window + ${CHILDREN} children`, await measure(pid));
  } finally {
    if (app) {
      await app.exit(30000).catch(() => app.kill());
      await app.cleanup();
    }
    await desk.stop();
    rmSync(dataDir, { recursive: true, force: true });
  }
}

await main();
