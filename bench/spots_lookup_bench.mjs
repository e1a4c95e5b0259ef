// The station lookup and the older settings import as the operator meets
// them: the running program, connected through its route to the scripted
// telnet feed, with the member list and the spotter list from the stand-in
// of the web sites and the station's grid from the sked page's profile.
//
// 1. lookup: GET /api/skimmer/lookup for a member by call and by member
//    number, once the station's grid is in the grid cache (the first ask
//    fills it and is not counted). Median, 90th and 99th percentile. The
//    goal: under 1 ms.
// 2. import: POST /api/skimmer/import-cfg with a 1,000-line file in the
//    key-value layout given as `contents` (its one settings save
//    included). Median and maximum. The goal: under 50 ms.
//
// Each part reports its wall time, the program's CPU time over it (user and
// system, from /proc) and the load average of the machine.
//
//   VORQ_BIN=build-bench/vorqlogger node bench/spots_lookup_bench.mjs [--runs N]
//
// Needs the stand-ins of the unit-test build (build-test/: vorq-http-standin,
// vorq-telnet-feed) or VORQ_HTTP_STANDIN and VORQ_TELNET_FEED. Not run by
// `make test`; it reports figures and asserts nothing.
import { loadavg } from 'node:os';
import { performance } from 'node:perf_hooks';
import { startApp } from '../tests/support/harness.mjs';
import { startStandIn } from '../tests/support/http-standin.mjs';
import { SPOTTERS, memberList, meter, ms, quantile, sleep, waitFor } from './spots_support.mjs';
import { startTelnetFeed } from '../tests/support/telnet-feed.mjs';

const args = process.argv.slice(2);
const at = args.indexOf('--runs');
const RUNS = at >= 0 ? Number(args[at + 1]) || 500 : 500;
const MEMBERS = 30000;

// A file of the older program's key-value layout: its keys, then comment
// lines and friends up to 1,000 lines.
function cfgFile(lines) {
  const head = [
    '# vorq_skimmer settings', 'MY_CALLSIGN = QX1AB', "GOALS = 'rc,dx'", 'TARGETS = ALL -J', 'BANDS = 40 20 15',
    'SPOTTER_RADIUS = 500', "HIGH_WPM = {'ACTION': 'warn', 'THRESHOLD': 20}", 'NOTIFICATION = {',
    "    'ENABLED': True,", "    'CONDITION': ['goals'],", "    'RENOTIFICATION_DELAY_SECONDS': 90", '}',
    "SKED = {'ENABLED': True, 'CHECK_SECONDS': 30}",
  ];
  const out = [...head];
  for (let i = out.length; i < lines - 1; i++) out.push(`# note ${i}: friends and schedules kept by hand`);
  out.push('FRIENDS = QX3CC QX4DD QX5EE');
  return out.join('\n') + '\n';
}

// Times `ask` RUNS times, one after another, over a kept-alive connection.
async function timed(ask) {
  const out = [];
  for (let i = 0; i < RUNS; i++) {
    const t0 = performance.now();
    await ask(i);
    out.push(performance.now() - t0);
  }
  return out.sort((a, b) => a - b);
}

const site = await startStandIn({ routes: [
  { method: 'GET', path: '/checker', answers: [{ status: 200, body: memberList(MEMBERS) }] },
  { method: 'GET', path: '/api/spotters.php', answers: [{ status: 200, body: SPOTTERS }] },
  { method: 'GET', path: '/get-gridsquare.php', answers: [{ status: 200, body: JSON.stringify({ callsign: 'QX2AB', gridSquare: 'FN42ab' }) }] },
] });
const feed = await startTelnetFeed({ sessions: [{ expectCall: 'QX1AB' }] });
const app = await startApp({ env: { VORQLOGGER_CLUB_URL: site.url, VORQLOGGER_RBN_URL: site.url,
  VORQLOGGER_RBN_TELNET_URL: feed.url, VORQLOGGER_SKED_URL: site.url,
  VORQLOGGER_QRZ_URL: 'http://127.0.0.1:9', VORQLOGGER_CALLOOK_URL: 'http://127.0.0.1:9' } });
try {
  if ((await app.postJSON('/api/membership/download')).success !== true) throw new Error('no member list');
  const patch = await app.fetch('/api/settings', { method: 'PATCH', headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ myCallsign: 'QX1AB', myGridsquare: 'FN31pr', skimmerGoals: ['D'], skimmerTargets: [] }) });
  if (patch.status !== 200) throw new Error(`settings: ${await patch.text()}`);
  await app.postJSON('/api/rbn/connect');
  await waitFor(async () => (await app.json('/api/rbn/status')).connected, 120000, 'connected');
  const pid = app.proc.pid;
  console.log(`spots_lookup_bench: ${MEMBERS} members, ${RUNS} runs, load average ${loadavg().map((x) => x.toFixed(1)).join(' ')}`);

  // ---- lookup ----
  const first = await app.json('/api/skimmer/lookup?q=QX2AB');
  if (first?.result?.miles === undefined) throw new Error(`no grid behind the lookup: ${JSON.stringify(first)}`);
  // The round trip of a route that only reads a flag, to tell the
  // lookup's own time from the client's and the server's fixed costs.
  for (const [label, route] of [['lookup by call, grid cached', '/api/skimmer/lookup?q=QX2AB'],
    ['lookup by member number, grid cached', '/api/skimmer/lookup?q=2'],
    ['baseline, GET /api/rbn/status', '/api/rbn/status']]) {
    const done = meter(pid);
    const lat = await timed(async () => {
      const r = await app.fetch(route);
      await r.arrayBuffer();
    });
    console.log(`${label}, HTTP round trip: median ${ms(quantile(lat, 0.5), 3)} ms, p90 ${ms(quantile(lat, 0.9), 3)} ms, ` +
      `p99 ${ms(quantile(lat, 0.99), 3)} ms (goal: under 1 ms)`);
    console.log(`  ${done()}`);
  }

  // ---- import ----
  {
    const contents = cfgFile(1000);
    const done = meter(pid);
    let failed = '';
    const lat = await timed(async () => {
      const r = await app.fetch('/api/skimmer/import-cfg', { method: 'POST',
        headers: { 'content-type': 'application/json' }, body: JSON.stringify({ contents }) });
      const text = await r.text();
      if (r.status !== 200 && !failed) failed = `${r.status} ${text}`;
    });
    if (failed) console.log(`import FAILED: ${failed}`);
    console.log(`import of a ${contents.split('\n').length - 1}-line file (its settings save included): median ` +
      `${ms(quantile(lat, 0.5))} ms, p90 ${ms(quantile(lat, 0.9))} ms, max ${ms(lat.at(-1))} ms (goal: under 50 ms)`);
    console.log(`  ${done()}`);
  }
} finally {
  await app.cleanup();
  await feed.stop();
  await site.stop();
}
