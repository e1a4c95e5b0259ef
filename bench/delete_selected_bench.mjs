// Delete Row(s) of a large selection through the program's own route: a
// 170,000-contact log opened from its file, 20,000 chosen contacts (every
// eighth row, as ranges and Ctrl+clicks leave them) deleted in one request
// (`POST /api/qsos/delete-selected`), with the save after each change on
// (the operator's default; the file is then written once). Beside it the
// route of one contact (`DELETE /api/qsos/{index}?uid=`), as the window
// sent each chosen contact before: the median of 30 requests, and that
// times 20,000. Prints the medians and the program's peak memory; asserts
// nothing and is not run by `make test`.
//
//   VORQ_BIN=build/vorqlogger node bench/delete_selected_bench.mjs [--runs N]
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import path from 'node:path';
import { adif, records } from '../tests/support/generated-log.mjs';
import { jsonCalls, startApp, tempDir } from '../tests/support/harness.mjs';

const CONTACTS = 170_000;
const CHOSEN = 20_000;
const SINGLES = 30;
const args = process.argv.slice(2);
const runsAt = args.indexOf('--runs');
const RUNS = runsAt >= 0 ? Number(args[runsAt + 1]) || 3 : 3;

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const ms = (v) => `${v.toFixed(1).padStart(9)} ms`;

const dir = tempDir('vorq-delete-selected-bench-');
const app = await startApp();
const { ok } = jsonCalls(() => app);
const status = (key) => Number(new RegExp(`^${key}:\\s+(\\d+) kB$`, 'm').exec(readFileSync(`/proc/${app.proc.pid}/status`, 'utf8'))[1]) / 1024;
try {
  const log = path.join(dir, 'big.adi');
  const text = adif(CONTACTS);
  console.log(`load average at start: ${loadavg().map((l) => l.toFixed(2)).join(' ')}; ${RUNS} runs, medians`);
  const open = async () => {
    writeFileSync(log, text);
    const r = await ok('POST', '/api/files/load', { path: log });
    if (r.qsoCount !== CONTACTS) throw new Error(`open: ${JSON.stringify(r).slice(0, 200)}`);
    return (await ok('GET', '/api/log/uids')).uids;
  };

  const one = [];
  const peak = [];
  for (let run = 0; run < RUNS; run++) {
    const uids = await open();
    const chosen = uids.filter((_, i) => i % 8 === 0).slice(0, CHOSEN);
    writeFileSync(`/proc/${app.proc.pid}/clear_refs`, '5');
    const t0 = performance.now();
    const r = await ok('POST', '/api/qsos/delete-selected', { uids: chosen });
    one.push(performance.now() - t0);
    peak.push(status('VmHWM'));
    if (r.done.length !== CHOSEN || records(readFileSync(log, 'utf8')) !== CONTACTS - CHOSEN) {
      throw new Error(`delete: ${r.done.length} done, ${r.refused.length} refused`);
    }
  }

  const uids = await open();
  const chosen = uids.filter((_, i) => i % 8 === 0);
  const single = [];
  // The first change after an open starts the journal session: not counted.
  for (let i = 0; i <= SINGLES; i++) {
    const t0 = performance.now();
    const r = await ok('DELETE', `/api/qsos/${i * 7}?uid=${chosen[i]}`);
    if (i > 0) single.push(performance.now() - t0);
    if (!r.success) throw new Error(`delete of one: ${r.message}`);
  }

  console.log(`== ${CHOSEN} of ${CONTACTS} contacts, save after each change on`);
  console.log(`one request for all      ${ms(median(one))}  (runs: ${one.map((v) => v.toFixed(0)).join(', ')} ms; peak memory ${median(peak).toFixed(0)} MiB)`);
  console.log(`one request per contact  ${ms(median(single))} each, ${(median(single) * CHOSEN / 1000).toFixed(0)} s for ${CHOSEN}`);
  console.log(`load average at end: ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
} finally {
  await app.exit(30000).catch(() => app.kill());
  await app.cleanup?.();
  rmSync(dir, { recursive: true, force: true });
}
