// What the spot benchmarks against the running program share: the club's
// member list and the spotter list they serve, waits, percentiles, and the
// meter of the program's processor time beside the machine's load.
import { readFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { performance } from 'node:perf_hooks';

export { memberList } from '../tests/support/club-members.mjs';
// One spotter near FN31pr and one far away.
export const SPOTTERS = JSON.stringify({ ts: 1, spotters: [{ c: 'QX7NN', g: 'FN31' }, { c: 'QX8FF', g: 'JO01' }] });

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
export const ms = (x, digits = 2) => (x === undefined ? '-' : x.toFixed(digits));

// The program's CPU time so far, in ms (utime + stime at 100 ticks a second).
export function cpuOf(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) * 10;
}
// Starts a meter; calling what it returns gives the wall time, the
// program's CPU time and the load average since.
export function meter(pid) {
  const wall0 = performance.now();
  const cpu0 = cpuOf(pid);
  const load0 = loadavg()[0];
  return () => {
    const wall = performance.now() - wall0;
    const cpu = cpuOf(pid) - cpu0;
    return `wall ${(wall / 1000).toFixed(2)} s, program CPU ${(cpu / 1000).toFixed(2)} s, ` +
      `load average ${load0.toFixed(1)} -> ${loadavg()[0].toFixed(1)} (1 min)`;
  };
}

export async function waitFor(pred, limitMs, what) {
  const end = Date.now() + limitMs;
  while (!(await pred())) {
    if (Date.now() > end) throw new Error(`never: ${what}`);
    await sleep(20);
  }
}
