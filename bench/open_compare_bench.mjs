// The open of a big log through the program's own route, from request to
// answer, against the npm package adif-parser-ts parsing the same file in
// the same run; prints the medians (wall and CPU time) and the ratio.
//
//   VORQ_BIN=build/vorqlogger node bench/open_compare_bench.mjs [file.adi ...] [--runs N]
//
// Without files it takes the sample logs the C++ benchmarks write
// (build-bench/bench/sample_log.adi and sample_log_500000.adi; run one of
// them first, for instance `build-bench/bench/logstore_bench`). Not run by
// `make test`; it reports figures and asserts nothing.
import { copyFileSync, existsSync, readFileSync, statSync } from 'node:fs';
import { loadavg } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import adif from 'adif-parser-ts';
import { seededDataDir, startApp } from '../tests/support/app.mjs';

const { AdifParser } = adif;
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const args = process.argv.slice(2);
const runsAt = args.indexOf('--runs');
const RUNS = runsAt >= 0 ? Number(args.splice(runsAt, 2)[1]) || 5 : 5;
const files = args.length ? args : ['sample_log.adi', 'sample_log_500000.adi']
  .map((f) => path.join(root, 'build-bench/bench', f)).filter(existsSync);
if (!files.length) {
  console.error('no sample log: run build-bench/bench/logstore_bench first, or name a file');
  process.exit(2);
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const ms = (v) => `${v.toFixed(1).padStart(7)} ms`;
// CPU time of a process so far, in ms (user and system, all its threads).
const TICK_MS = 10;  // USER_HZ is 100 on Linux
const cpuOf = (pid) => {
  const f = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const rest = f.slice(f.lastIndexOf(')') + 2).split(' ');
  return (Number(rest[11]) + Number(rest[12])) * TICK_MS;
};
const ownCpu = () => { const u = process.cpuUsage(); return (u.user + u.system) / 1000; };

const app = await startApp({ dataDir: seededDataDir() });
// A cheap request before each timed one: the connection it leaves is the
// one the timed request uses (the server closes idle ones while the npm
// parser runs, and a request on a closed one fails).
const settle = async () => {
  for (let tries = 0; ; tries++) {
    try {
      return await app.api('GET', '/log/path');
    } catch (e) {
      if (tries >= 2) throw e;
    }
  }
};
try {
  const pid = app.harness.proc.pid;
  console.log(`load average at start: ${loadavg().map((l) => l.toFixed(2)).join(' ')}; ${RUNS} runs each, medians`);
  for (const file of files) {
    // A copy the program may own (an open also tidies files beside the log).
    const copy = path.join(app.harness.root, path.basename(file));
    copyFileSync(file, copy);
    const mb = statSync(copy).size / 1e6;
    const open = { wall: [], cpu: [] };
    const npm = { wall: [], cpu: [], parse: [] };
    let count = 0;
    let records = 0;
    for (let i = 0; i <= RUNS; i++) {  // the first round warms up and is not counted
      await settle();
      let c0 = cpuOf(pid);
      let t0 = performance.now();
      const r = await app.api('POST', '/files/load', { path: copy });
      const wall = performance.now() - t0;
      const cpu = cpuOf(pid) - c0;
      if (!r.success) throw new Error(`open failed: ${r.message}`);
      count = r.qsoCount;

      c0 = ownCpu();
      t0 = performance.now();
      const text = readFileSync(copy, 'utf8');
      const t1 = performance.now();
      const parsed = AdifParser.parseAdi(text);
      const t2 = performance.now();
      const npmCpu = ownCpu() - c0;
      records = parsed.records.length;
      if (i === 0) continue;
      open.wall.push(wall);
      open.cpu.push(cpu);
      npm.wall.push(t2 - t0);
      npm.parse.push(t2 - t1);
      npm.cpu.push(npmCpu);
    }
    const o = median(open.wall);
    const n = median(npm.wall);
    console.log(`== ${path.basename(file)}: ${mb.toFixed(1)} MB, ${count} contacts opened, ${records} records parsed by npm`);
    console.log(`open through the API   wall ${ms(o)}  cpu ${ms(median(open.cpu))} (all threads, ${TICK_MS} ms ticks)`);
    console.log(`adif-parser-ts         wall ${ms(n)}  cpu ${ms(median(npm.cpu))} (read ${ms(n - median(npm.parse))} + parse)`);
    console.log(`ratio npm / open       wall ${(n / o).toFixed(2)}x  (parse alone ${(median(npm.parse) / o).toFixed(2)}x)`);
  }
  console.log(`load average at end: ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
} finally {
  await app.stop();
}
