// Ending what a test started, whatever fails, and saying where a test file
// hangs.
//
// Every process a test file starts carries the file's mark in its
// environment (children inherit it: the program, its browser windows, the
// desktop, the stand-ins), so what is left can be found and ended by the
// file itself, and by `make test` (scripts/no-leftovers) after the run.
//
//   await endEach('the program', [            // each step on its own, with
//     ['end the program', () => kill(), 15000], // its deadline; throws after
//     ['remove its folder', () => removeFolder(dir)], // all ran if any failed
//   ]);
//   await endProcesses((p) => p.cmdline.includes(dir));   // by process id
//   const done = doing('waiting for the main window'); ... done();
//
// Under the test runner a file also
// - fails, naming them, when processes it started outlive it (they are ended);
// - ends what it started and fails, saying which test and which step were
//   under way, when a minute passes after its last test without its
//   clean-up getting on, or when it nears the runner's limit for a file;
// - ends what it started when the runner ends it (SIGTERM) or on Ctrl+C.
import { after, afterEach, beforeEach } from 'node:test';
import { randomBytes } from 'node:crypto';
import { readdirSync, readFileSync, rmSync } from 'node:fs';
import { setTimeout as delay } from 'node:timers/promises';

export const FILE_MARK = 'VORQ_TEST_FILE';
// A fresh mark for each file's process (a file's own child `node --test`
// gets its own, so the two never end each other's processes).
const mark = `${process.pid}-${randomBytes(6).toString('hex')}`;
process.env[FILE_MARK] = mark;

// How long after its last test a file may take to end what it started
// while none of its clean-up steps gets on.
export const IDLE_AFTER_LAST_TEST_MS = 60000;

// --- Processes, as /proc shows them --------------------------------------

// Every live process this user may read: {pid, ppid, pgid, environ (array
// of "NAME=value"), cmdline (text)}, the last two read when first asked
// for; zombies are left out (they have ended).
export function processes() {
  const out = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const pid = Number(name);
    if (pid === process.pid) continue;
    let stat;
    try { stat = readFileSync(`/proc/${pid}/stat`, 'utf8'); } catch { continue; } // gone meanwhile
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    if (fields[0] === 'Z' || fields[0] === 'X') continue;
    const read = (file) => {
      try { return readFileSync(`/proc/${pid}/${file}`, 'latin1').split('\0').filter(Boolean); } catch { return []; }
    };
    let environ;
    let cmdline;
    out.push({
      pid,
      ppid: Number(fields[1]),
      pgid: Number(fields[2]),
      get environ() { return (environ ??= read('environ')); },
      get cmdline() { return (cmdline ??= read('cmdline').join(' ')); },
    });
  }
  return out;
}

// Whether a process carries `name=value` in its environment.
export const carries = (p, name, value) => p.environ.includes(`${name}=${value}`);

// Whether this file started the process (or one of its processes did).
export const startedHere = (p) => carries(p, FILE_MARK, mark);
// The processes this file started (and theirs) that still run.
export const ofThisFile = () => processes().filter(startedHere);

const describeProcess = (p) => `${p.pid} ${p.cmdline.slice(0, 200)}`;

// SIGKILL to each process and, when it leads a process group of its own,
// to its group (a browser's helpers are in its group and may not show the
// mark: chromium writes its processes' titles over their environment).
function killNow(found) {
  const ownGroup = readOwnGroup();
  for (const p of found) {
    try { process.kill(p.pid, 'SIGKILL'); } catch { /* already gone */ }
    if (p.pgid === p.pid && p.pgid !== ownGroup && p.pgid > 1) {
      try { process.kill(-p.pgid, 'SIGKILL'); } catch { /* already gone */ }
    }
  }
}

function readOwnGroup() {
  try {
    const stat = readFileSync('/proc/self/stat', 'utf8');
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[2]);
  } catch {
    return -1;
  }
}

// Ends, by process id, every process `match` picks, until none is left or
// `ms` passed (then throws, naming them). Answers those it found first.
export async function endProcesses(match, ms = 15000) {
  const end = Date.now() + ms;
  const first = processes().filter(match);
  let found = first;
  while (found.length) {
    killNow(found);
    if (Date.now() > end) throw new Error(`still running after ${ms} ms: ${found.map(describeProcess).join('; ')}`);
    await delay(100);
    found = processes().filter(match);
  }
  return first;
}

// Removes a folder and what is in it; a process still writing there (a
// browser ended a moment ago) can add a file between the reading and the
// removing, so it tries again until `ms` passed.
export async function removeFolder(dir, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    try {
      rmSync(dir, { recursive: true, force: true, maxRetries: 3, retryDelay: 100 });
      return;
    } catch (err) {
      if (Date.now() > end) throw err;
      await delay(200);
    }
  }
}

// --- Where a file is ------------------------------------------------------

const running = new Map(); // test name -> since
const steps = new Set(); // {what, since}
let lastTest = null;
let idleTimer = null;

// Notes that `what` is under way (until the answered function is called),
// for the report of a file that hangs.
export function doing(what) {
  const entry = { what, since: Date.now() };
  steps.add(entry);
  return () => {
    steps.delete(entry);
    if (idleTimer) armIdle();
  };
}

const secondsSince = (t) => `${Math.round((Date.now() - t) / 1000)} s`;

// Which test and which steps are under way, in words.
export function whereNow() {
  const tests = [...running].map(([name, since]) => `"${name}" (for ${secondsSince(since)})`);
  const now = [...steps].map((s) => `${s.what} (for ${secondsSince(s.since)})`);
  return [
    tests.length ? `test running: ${tests.join(', ')}` : `no test running; the last one to end: ${lastTest ? `"${lastTest}"` : 'none'}`,
    now.length ? `steps under way: ${now.join('; ')}` : 'no step of the test support under way',
  ].join('\n');
}

// Runs one step with a deadline: answers null when it ended in time, else
// its error (or one saying it outlasted `ms`). It never throws.
export async function step(what, fn, ms = 30000) {
  const done = doing(what);
  let timer;
  try {
    await Promise.race([
      Promise.resolve().then(fn),
      new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`not done after ${ms} ms`)), ms); }),
    ]);
    return null;
  } catch (err) {
    return err ?? new Error('failed');
  } finally {
    clearTimeout(timer);
    done();
  }
}

// Runs every step of `steps` ([name, fn, ms?]) in order, each on its own:
// one that throws or hangs does not keep the later ones from running.
// Throws after all of them when any failed, naming each.
export async function endEach(what, list) {
  const failed = [];
  for (const [name, fn, ms] of list) {
    const err = await step(`${what}: ${name}`, fn, ms);
    if (err) failed.push(`${name}: ${err.message ?? err}`);
  }
  if (failed.length) throw new Error(`ending ${what}: ${failed.join('; ')}`);
}

// --- A test file under the runner -----------------------------------------

function say(text) {
  process.stderr.write(`${text.replace(/^/gm, 'teardown: ')}\n`);
}

// Ends every process of this file at once and names them (for the ways
// out where nothing can be awaited any more).
function endAllNow(why) {
  const left = ofThisFile();
  if (left.length) say(`${why}; ending what this file started and left running:\n${left.map(describeProcess).join('\n')}`);
  killNow(left);
  return left;
}

function giveUp(why) {
  say(`${process.argv[1]}: ${why}\n${whereNow()}\nactive handles: ${JSON.stringify(process.getActiveResourcesInfo?.() ?? [])}`);
  endAllNow('giving up');
  process.exit(1);
}

function armIdle() {
  clearTimeout(idleTimer);
  idleTimer = setTimeout(() => {
    if (steps.size) { armIdle(); return; }
    giveUp(`the file has not ended ${IDLE_AFTER_LAST_TEST_MS / 1000} s after its last test and its last clean-up step`);
  }, IDLE_AFTER_LAST_TEST_MS);
  idleTimer.unref();
}

// The runner's limit for a whole file (and the default for a test), as
// given to this process.
function runnerLimitMs() {
  const args = process.execArgv;
  for (let i = 0; i < args.length; i++) {
    const m = /^--test-timeout(?:=(\d+))?$/.exec(args[i]);
    if (m) return Number(m[1] ?? args[i + 1]);
  }
  return Infinity;
}

if (process.env.NODE_TEST_CONTEXT) {
  beforeEach((t) => { running.set(t.name, Date.now()); });
  afterEach((t) => {
    running.delete(t.name);
    lastTest = t.name;
    // A step still under way when its test is over is where a test that
    // ran out of time hung.
    if (steps.size) say(`test "${t.name}" is over while steps are still under way:\n${whereNow()}`);
  });
  // Runs before the file's own after-hooks (this module is imported
  // first): from here on the file only ends what it started.
  after(() => { armIdle(); });

  const limit = runnerLimitMs();
  if (Number.isFinite(limit) && limit > 0) {
    // Early enough to be heard: the runner stops reading a file it ends.
    // The runner's clock started with this process, before its modules
    // were loaded.
    const at = limit - Math.min(60000, limit / 5) - process.uptime() * 1000;
    setTimeout(() => giveUp(`the file is near the test runner's limit of ${limit / 1000} s for a file`), Math.max(0, at)).unref();
  }

  // Processes left when the file is done: given a moment to go (one ended
  // just now may still be on its way out), then named, ended, and the
  // file fails.
  let checked = false;
  process.on('beforeExit', async () => {
    if (checked) return;
    checked = true;
    clearTimeout(idleTimer);
    const end = Date.now() + 5000;
    while (ofThisFile().length && Date.now() < end) await delay(100);
    if (endAllNow('the file is done').length) process.exitCode = 1;
  });
  process.on('exit', () => {
    if (endAllNow('the file is ending').length) process.exitCode = 1;
  });
  for (const [signal, code] of [['SIGTERM', 143], ['SIGINT', 130], ['SIGHUP', 129]]) {
    process.on(signal, () => {
      say(`${signal}:\n${whereNow()}`);
      endAllNow(signal);
      process.exit(code);
    });
  }
}
