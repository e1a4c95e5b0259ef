// The spot feed as the operator meets it: the running program connected
// through its route to the scripted telnet feed, the member list and the
// spotter list from the stand-in of the web sites, and a WebSocket client
// registered as "skimmer" that notes when each message is read.
//
// 1. latency: lines of needed members heard by a nearby spotter, written by
//    the scripted feed at a steady rate (200 a second by default) with the
//    spot window off; for each, the time from the command that makes the
//    feed write it (on a calling frequency) to the "rbn-spot" frame read by the client (so the hop
//    through the feed program is included). Median, 90th and 99th
//    percentile, maximum. The goal: median under 2 ms, 99th percentile
//    under 10 ms.
// 2. burst: 5,000 lines of stations nobody needs, written within one second
//    (50 lines every 10 ms), then the same 5,000 written at once; the
//    "rbn-raw" messages that carried them, whether every line arrived in
//    order, and the time to the last one. The goal: at most 10 messages, no
//    line lost.
//
// Each part reports its wall time, the program's CPU time over it (user and
// system, from /proc) and the load average of the machine.
//
//   VORQ_BIN=build-bench/vorqlogger node bench/spots_feed_bench.mjs [--rate N] [--seconds N]
//
// Needs the stand-ins of the unit-test build (build-test/: vorq-http-standin,
// vorq-telnet-feed) or VORQ_HTTP_STANDIN and VORQ_TELNET_FEED. Not run by
// `make test`; it reports figures and asserts nothing.
import { loadavg } from 'node:os';
import { performance } from 'node:perf_hooks';
import { startApp } from '../tests/support/harness.mjs';
import { startStandIn } from '../tests/support/http-standin.mjs';
import { SPOTTERS, memberList, meter, ms, quantile, sleep, waitFor } from './spots_support.mjs';
import { startTelnetFeed, spotLine } from '../tests/support/telnet-feed.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? Number(args[at + 1]) || fallback : fallback;
};
const RATE = option('--rate', 200);
const SECONDS = option('--seconds', 10);
const LINES = RATE * SECONDS;
const MEMBERS = LINES + 100;

const site = await startStandIn({ routes: [
  { method: 'GET', path: '/checker', answers: [{ status: 200, body: memberList(MEMBERS) }] },
  { method: 'GET', path: '/api/spotters.php', answers: [{ status: 200, body: SPOTTERS }] },
] });
const feed = await startTelnetFeed({ sessions: [{ expectCall: 'QX1AB' }] });
// The grid look-ups of spotted stations go to a closed port: they fail at
// once, in the background, as they would off line.
const app = await startApp({ args: process.env.VORQ_BENCH_VERBOSE ? ['--verbose'] : [], env: { VORQLOGGER_CLUB_URL: site.url, VORQLOGGER_RBN_URL: site.url,
  VORQLOGGER_RBN_TELNET_URL: feed.url, VORQLOGGER_SKED_URL: 'http://127.0.0.1:9',
  VORQLOGGER_QRZ_URL: 'http://127.0.0.1:9', VORQLOGGER_CALLOOK_URL: 'http://127.0.0.1:9' } });
try {
  if ((await app.postJSON('/api/membership/download')).success !== true) throw new Error('no member list');
  const patch = await app.fetch('/api/settings', { method: 'PATCH', headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ myCallsign: 'QX1AB', myGridsquare: 'FN31pr', skimmerGoals: ['D'], skimmerTargets: [],
      skimmerConfig: { spotWindow: { enabled: false, seconds: 0 } } }) });
  if (patch.status !== 200) throw new Error(`settings: ${await patch.text()}`);
  const win = await app.ws({ register: 'skimmer' });
  // Every frame with the moment it was read.
  const spots = new Map();  // call -> read time
  const raws = [];          // [read time, lines]
  win.ws.on('message', (raw) => {
    const t = performance.now();
    const m = JSON.parse(raw.toString());
    if (m.type === 'rbn-spot') spots.set(m.data.callsign, t);
    else if (m.type === 'rbn-raw') raws.push([t, m.data]);
  });
  await app.postJSON('/api/rbn/connect');
  await waitFor(async () => (await app.json('/api/rbn/status')).connected, 60000, 'connected');
  const pid = app.proc.pid;
  console.log(`spots_feed_bench: ${MEMBERS} members, load average ${loadavg().map((x) => x.toFixed(1)).join(' ')}`);

  // ---- latency ----
  {
    // A first spot warms the path (the first grid look-up, the first frame).
    await feed.send([spotLine('QX7NN-#', 7038.0, `QX${MEMBERS}AB`, 15, 22)]);
    await waitFor(() => spots.has(`QX${MEMBERS}AB`), 10000, 'the first spot').catch((e) => {
      console.log(app.stderr.split('\n').filter((l) => l.includes('RBN')).join('\n'));
      throw e;
    });
    const sent = new Map();
    const done = meter(pid);
    const start = performance.now();
    const period = 1000 / RATE;
    for (let i = 0; i < LINES; i++) {
      const due = start + i * period;
      const wait = due - performance.now();
      if (wait > 1) await sleep(wait);
      const call = `QX${i + 2}AB`;
      sent.set(call, performance.now());
      feed.send([spotLine('QX7NN-#', 7038.0 + (i % 10) / 10, call, 15, 22)]);
    }
    await waitFor(() => [...sent.keys()].every((c) => spots.has(c)), 30000, 'every spot').catch(() => {});
    const report = done();
    const lat = [...sent].filter(([c]) => spots.has(c)).map(([c, t]) => spots.get(c) - t).sort((a, b) => a - b);
    console.log(`latency, ${LINES} lines at ${RATE}/s (spot window off): ${lat.length} "rbn-spot" frames; ` +
      `median ${ms(quantile(lat, 0.5))} ms, p90 ${ms(quantile(lat, 0.9))} ms, p99 ${ms(quantile(lat, 0.99))} ms, ` +
      `max ${ms(lat.at(-1))} ms (goal: median < 2 ms, p99 < 10 ms)`);
    console.log(`  ${report}`);
  }

  // ---- burst ----
  const burst = async (label, write) => {
    await sleep(300);  // the raw lines of before are out
    const lines = [];
    const tag = Math.random().toString(36).slice(2, 6).toUpperCase();
    for (let i = 0; i < 5000; i++) lines.push(spotLine('QX8FF-#', 7000.0 + (i % 400) / 10, `QY${i}${tag}`, 10, 20));
    const from = raws.length;
    const done = meter(pid);
    const start = performance.now();
    await write(lines);
    const last = lines.at(-1);
    await waitFor(() => raws.slice(from).some(([, l]) => l.includes(last)), 30000, 'the last raw line').catch(() => {});
    const got = raws.slice(from);
    const carrying = got.filter(([, l]) => l.some((x) => lines.includes(x)));
    const flat = carrying.flatMap(([, l]) => l);
    const firstAt = flat.indexOf(lines[0]);
    const whole = firstAt >= 0 && lines.every((x, i) => flat[firstAt + i] === x);
    const end = carrying.length ? carrying.at(-1)[0] - start : NaN;
    console.log(`burst ${label}: ${carrying.length} "rbn-raw" messages carried the 5,000 lines, ` +
      `${whole ? 'every line in order' : 'LINES LOST OR OUT OF ORDER'}, the last read ${ms(end)} ms after the first ` +
      'write (goal: at most 10 messages, none lost)');
    console.log(`  ${done()}`);
  };
  await burst('within one second (50 lines every 10 ms)', async (lines) => {
    const start = performance.now();
    for (let k = 0; k < 100; k++) {
      const wait = start + k * 10 - performance.now();
      if (wait > 1) await sleep(wait);
      feed.send(lines.slice(k * 50, k * 50 + 50));
    }
  });
  await burst('at once', (lines) => feed.send(lines));
  win.close();
} finally {
  await app.cleanup();
  await feed.stop();
  await site.stop();
}
