// The big log as the operator meets it, through the program's real routes
// with the default settings (journal and immediate save on) and the log in
// an ordinary folder on the disk:
//
// 1. first open and first add: a fresh program per run, the 100,000-contact
//    sample log opened once (POST /api/files/load, request to answer), one
//    contact added after it (POST /api/qsos), VmRSS from /proc before and
//    after the open; adif-parser-ts in a fresh node process per run, timing
//    only its parse of the text already read. Medians and spread (min-max).
// 2. an evening of use: one program with the club's member list, the 18
//    award rosters and the log loaded; VmRSS after each phase, through the
//    first award progress and N cycles of an add with its progress run, a
//    re-open every tenth cycle; the add's time, also while a progress run
//    is under way.
//
//   VORQ_BIN=build-bench/vorqlogger node bench/operator_bench.mjs [--runs N] [--cycles N] [--no-evening] [--no-first]
//     [--app-env NAME=VALUE ...]
//
// --app-env sets a variable for the program only (an allocator's setting,
// LD_PRELOAD of another allocator), not for the stand-in.
//
// The evening needs the stand-in of the club web site from the unit-test
// build (build-test/) or VORQ_HTTP_STANDIN. Not run by `make test`; it
// reports figures and asserts nothing.
import { spawnSync } from 'node:child_process';
import { copyFileSync, readFileSync, writeFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { seededDataDir, startApp, tempDir } from '../tests/support/app.mjs';
import { startStandIn } from '../tests/support/http-standin.mjs';
import { ROSTERS } from '../tests/support/rosters.mjs';
import { OPERATOR, clubList, memberCall, roster, sampleLog } from './sample_club.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? Number(args[at + 1]) || fallback : fallback;
};
const RUNS = Math.max(1, option('--runs', 5));
const APP_ENV = Object.fromEntries(args.flatMap((a, i) => (args[i - 1] === '--app-env' ? [a.split(/=(.*)/s).slice(0, 2)] : [])));
const CYCLES = Math.max(10, option('--cycles', 100));
const CONTACTS = 100000;

const load = () => loadavg().map((l) => l.toFixed(2)).join(' ');
const sorted = (xs) => [...xs].sort((a, b) => a - b);
const median = (xs) => {
  const s = sorted(xs);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const spread = (xs, digits = 1) => {
  const s = sorted(xs);
  return `median ${median(s).toFixed(digits)}, min ${s[0].toFixed(digits)}, max ${s.at(-1).toFixed(digits)}`;
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// VmRSS of a process in MiB, as the system shows it.
const rssOf = (pid) => {
  const m = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
  return Number(m[1]) / 1024;
};
const mib = (v) => `${v.toFixed(1)} MiB`;
// Processor time of a process so far, in ms (user and system, all its
// threads; the system counts it in ticks of 10 ms). On a loaded machine the
// wall time mostly measures the other programs; this does not.
const cpuOf = (pid) => {
  const f = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const rest = f.slice(f.lastIndexOf(')') + 2).split(' ');
  return (Number(rest[11]) + Number(rest[12])) * 10;
};

// A contact as the entry window sends it; `k` makes each one different.
const contact = (k) => ({
  date: '2026-12-15', timeOn: `${String(10 + Math.floor(k / 60) % 10).padStart(2, '0')}:${String(k % 60).padStart(2, '0')}`,
  call: memberCall(2 + (k * 7919) % 29000), band: '20m', mode: 'CW', freq: '14.050', rstSent: '599', rstRcvd: '579',
  vorq: String(2 + (k * 7919) % 29000),
});

const dir = tempDir('vorq-operator-bench-');
const sample = path.join(dir, 'sample.adi');
writeFileSync(sample, sampleLog(CONTACTS));

async function firstOpenAndAdd() {
  const open = [], add = [], before = [], after = [], grown = [], settled = [], peer = [], peerCpu = [];
  const openCpu = [], addCpu = [];
  for (let run = 0; run < RUNS; run++) {
    // A folder of its own per run, so that no journal or session of an
    // earlier run is found beside the log.
    const logDir = tempDir('vorq-operator-log-');
    const logPath = path.join(logDir, 'log.adi');
    copyFileSync(sample, logPath);
    const app = await startApp({ dataDir: seededDataDir(), env: APP_ENV });
    try {
      const pid = app.harness.proc.pid;
      await app.api('GET', '/log/path');  // the connection, and the program past its start
      const rss0 = rssOf(pid);
      let c0 = cpuOf(pid);
      let t0 = performance.now();
      const opened = await app.api('POST', '/files/load', { path: logPath });
      const tOpen = performance.now() - t0;
      const cOpen = cpuOf(pid) - c0;
      if (!opened.success || opened.qsoCount !== CONTACTS) throw new Error(`open: ${JSON.stringify(opened).slice(0, 300)}`);
      const rss1 = rssOf(pid);
      c0 = cpuOf(pid);
      t0 = performance.now();
      const added = await app.api('POST', '/qsos', contact(run));
      const tAdd = performance.now() - t0;
      const cAdd = cpuOf(pid) - c0;
      if (!added.success) throw new Error(`add: ${JSON.stringify(added).slice(0, 300)}`);
      const rss2 = rssOf(pid);
      await sleep(2000);
      const rss3 = rssOf(pid);
      open.push(tOpen); add.push(tAdd); openCpu.push(cOpen); addCpu.push(cAdd); before.push(rss0); after.push(rss1 - rss0); grown.push(rss2 - rss0);
      settled.push(rss3 - rss0);
      console.log(`run ${run + 1}: open ${tOpen.toFixed(1)} ms (processor ${cOpen} ms), add ${tAdd.toFixed(1)} ms (processor ${cAdd} ms); VmRSS ${mib(rss0)} before, `
        + `+${mib(rss1 - rss0)} after the open, +${mib(rss2 - rss0)} after the add, +${mib(rss3 - rss0)} 2 s later (load ${load()})`);
    } finally {
      await app.stop();
    }
    // The peer in a fresh node process: the text read first, only the parse timed.
    const script = `import adif from 'adif-parser-ts'; import { readFileSync } from 'node:fs';
      const text = readFileSync(${JSON.stringify(sample)}, 'utf8');
      const c0 = process.cpuUsage(); const t0 = performance.now(); const parsed = adif.AdifParser.parseAdi(text);
      const t = performance.now() - t0; const c = process.cpuUsage(c0);
      console.log(JSON.stringify({ ms: t, cpu: (c.user + c.system) / 1000, records: parsed.records.length }));`;
    const p = spawnSync(process.execPath, ['--input-type=module', '-e', script], { cwd: root, encoding: 'utf8' });
    if (p.status !== 0) throw new Error(`adif-parser-ts: ${p.stderr}`);
    const r = JSON.parse(p.stdout);
    if (r.records !== CONTACTS) throw new Error(`adif-parser-ts parsed ${r.records} records`);
    peer.push(r.ms); peerCpu.push(r.cpu);
    console.log(`run ${run + 1}: adif-parser-ts parse ${r.ms.toFixed(1)} ms (processor ${r.cpu.toFixed(0)} ms, fresh node process)`);
  }
  const ratios = open.map((o, i) => peer[i] / o);
  console.log(`== first open and first add, ${RUNS} fresh programs, ${(readFileSync(sample).length / 1e6).toFixed(1)} MB, ${CONTACTS} contacts`);
  console.log(`first open, request to answer      ${spread(open)} ms (goal under 100)`);
  console.log(`adif-parser-ts parse, fresh node   ${spread(peer)} ms`);
  console.log(`peer / open                        ${spread(ratios, 2)} times (goal at least 6)`);
  console.log(`first add, request to answer       ${spread(add)} ms (goal under 60)`);
  console.log(`processor time of the program (all its threads), ticks of 10 ms:`);
  console.log(`  first open                       ${spread(openCpu, 0)} ms`);
  console.log(`  adif-parser-ts parse             ${spread(peerCpu, 0)} ms`);
  console.log(`  peer / open                      ${spread(openCpu.map((o, i) => peerCpu[i] / Math.max(o, 10)), 2)} times`);
  console.log(`  first add                        ${spread(addCpu, 0)} ms`);
  console.log(`VmRSS before the open              ${spread(before)} MiB`);
  console.log(`VmRSS of the log, after the open   ${spread(after)} MiB (goal under 80)`);
  console.log(`  after the first add              ${spread(grown)} MiB`);
  console.log(`  2 s after the add                ${spread(settled)} MiB`);
}

async function evening() {
  const club = await startStandIn({
    routes: [{ method: 'GET', path: '/checker', answers: [{ body: clubList() }] },
      ...ROSTERS.map(([award, url]) => ({ method: 'GET', path: `/${url}`, answers: [{ body: roster(award) }] }))],
  }, { timeoutMs: 120000 });
  const logDir = tempDir('vorq-operator-log-');
  const logPath = path.join(logDir, 'log.adi');
  copyFileSync(sample, logPath);
  const app = await startApp({ dataDir: seededDataDir({ myCallsign: memberCall(OPERATOR) }), env: { ...APP_ENV, VORQLOGGER_CLUB_URL: club.url } });
  try {
    const pid = app.harness.proc.pid;
    // VmRSS at the end of the phase, and a second later (what is freed off
    // the request's path, after the answer, shows in the second figure).
    const phase = async (name) => {
      const now = rssOf(pid);
      await sleep(1000);
      const later = rssOf(pid);
      console.log(`${name.padEnd(44)} VmRSS ${mib(now)}, 1 s later ${mib(later)}  (load ${load()})`);
      return later;
    };
    await app.api('GET', '/log/path');
    console.log(`== an evening of use: ${CYCLES} cycles of an add and its award progress run, a re-open every tenth`);
    await phase('at start');
    const dl = await app.api('POST', '/membership/download', {});
    if (dl.memberCount === undefined) throw new Error(`download: ${JSON.stringify(dl)}`);
    await phase(`after the member list (${dl.memberCount})`);
    const rosters = await app.api('POST', '/roster/refresh', {});
    if (!rosters.success) throw new Error(`rosters: ${JSON.stringify(rosters)}`);
    await phase('after the rosters');
    const opened = await app.api('POST', '/files/load', { path: logPath });
    if (!opened.success) throw new Error(`load: ${JSON.stringify(opened).slice(0, 300)}`);
    await phase('after the open');
    let t0 = performance.now();
    const first = await app.api('GET', '/awards/full-progress');
    if (!first.success) throw new Error(`progress: ${first.message}`);
    await phase(`after the first award progress (${(performance.now() - t0).toFixed(0)} ms)`);

    const adds = [], during = [], runs = [], rss = {};
    // The progress run of the last change (an add or a re-open changes the
    // log, so the request starts a run rather than answering from what the
    // previous run kept); the next cycle's add goes in while it is under way.
    let pending = null;
    const startProgress = async () => {
      const run = { t0: performance.now(), settledAt: null };
      run.answer = app.api('GET', '/awards/full-progress').then((r) => {
        run.settledAt = performance.now();
        return r;
      });
      await sleep(20);
      return run;
    };
    const settle = async (run) => {
      const p = await run.answer;
      if (!p.success) throw new Error(`progress: ${p.message}`);
      runs.push(run.settledAt - run.t0);
    };
    for (let cycle = 1; cycle <= CYCLES; cycle++) {
      const a0 = performance.now();
      const added = await app.api('POST', '/qsos', contact(1000 + cycle));
      const a1 = performance.now();
      if (!added.success) throw new Error(`add: ${JSON.stringify(added).slice(0, 300)}`);
      adds.push(a1 - a0);
      if (pending) {
        if (pending.settledAt === null || pending.settledAt > a0) during.push(a1 - a0);
        await settle(pending);
      }
      if (cycle % 10 === 0) {
        const again = await app.api('POST', '/files/load', { path: logPath });
        if (!again.success) throw new Error(`re-open: ${JSON.stringify(again).slice(0, 300)}`);
      }
      pending = await startProgress();
      if (cycle === 1 || cycle % 10 === 0) {
        // Measured with the run settled, so the next add finds none under way.
        await settle(pending);
        pending = null;
        rss[cycle] = await phase(`after cycle ${cycle}${cycle % 10 === 0 ? ' (with its re-open)' : ''}`);
      }
    }
    await sleep(9000);
    await phase('10 s idle after the last cycle');
    console.log(`add with immediate save, every add    ${spread(adds)} ms`);
    if (during.length) console.log(`  while a progress run was under way  ${spread(during)} ms over ${during.length} adds (goal under 150)`);
    console.log(`progress run after a change            ${spread(runs)} ms over ${runs.length} runs`);
    const flat = (rss[CYCLES] / rss[10] - 1) * 100;
    console.log(`VmRSS after cycle 10 ${mib(rss[10])}, after cycle ${CYCLES} ${mib(rss[CYCLES])}: ${flat >= 0 ? '+' : ''}${flat.toFixed(1)} % (goal under 250 MiB, within 5 %)`);
  } finally {
    await app.stop();
    await club.stop();
  }
}

console.log(`load average at start: ${load()}; ${process.env.VORQ_BIN}${Object.keys(APP_ENV).length ? `, program environment ${JSON.stringify(APP_ENV)}` : ''}`);
if (!args.includes('--no-first')) await firstOpenAndAdd();
if (!args.includes('--no-evening')) await evening();
console.log(`load average at end: ${load()}`);
