// The whole diagnostics report of the running program with every peer
// answering on loopback: the club site, the release manifest and the
// spotter list from the shared HTTP stand-in, Hamlib's dummy rig, the team
// relay's stand-in over TLS. Each request is POST /api/debug/diagnostics:
// eleven checks, the text rendered and appended to the diagnostic log.
// Figures: the answer's wall time per report (median and worst) and the
// program's processor time per report, with the machine's load.
//
//   VORQ_BIN=build/vorqlogger node bench/diagnostics_report_bench.mjs [reports]
//
// Needs the stand-ins from the unit-test build (build-test/) or
// VORQ_HTTP_STANDIN and VORQ_RELAY_STANDIN. Not run by `make test`; it
// reports figures and asserts nothing.
import { performance } from 'node:perf_hooks';
import { startApp } from '../tests/support/harness.mjs';
import { startStandIn } from '../tests/support/http-standin.mjs';
import { startRelay } from '../tests/support/relay-standin.mjs';
import { startDummyRigctld } from '../tests/support/radio.mjs';
import { fmt, load, median, processCpuMs } from './browser_bench.mjs';
import { memberList, SPOTTERS, waitFor } from './spots_support.mjs';

const REPORTS = Math.max(1, Number(process.argv[2]) || 20);
const MANIFEST = JSON.stringify({ version: 'v1.3.2', date: '2026-01-05', notes: 'older', url: 'https://example.invalid/' });

const site = await startStandIn({ routes: [
  { method: 'GET', path: '/checker', answers: [{ status: 200, body: memberList(1200) }] },
  { method: 'GET', path: '/api/spotters.php', answers: [{ status: 200, body: SPOTTERS }] },
  { method: 'GET', path: '/release.json', answers: [{ status: 200, body: MANIFEST }] },
] });
const relay = await startRelay();
const rig = await startDummyRigctld();
const app = await startApp({ env: { VORQLOGGER_CLUB_URL: site.url, VORQLOGGER_RBN_URL: site.url,
  VORQLOGGER_UPDATE_URL: `${site.url}/release.json`, VORQLOGGER_RELAY_URL: relay.wsURL, SSL_CERT_FILE: relay.caFile } });
try {
  await app.postJSON('/api/membership/download');
  await app.fetch('/api/settings', { method: 'PATCH', headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ myCallsign: 'QX1AB', myGridsquare: 'FN31pr', skimmerConfig: { spotterRadius: 300, distanceUnits: 'km' } }) });
  await app.postJSON('/api/update/check');
  const made = await app.postJSON('/api/radio/configs', { name: 'Dummy', transportType: 'rigctld', tcpHost: '127.0.0.1',
    tcpPort: rig.port, pollMs: 100 });
  await app.postJSON('/api/radio/connect', { configId: made.id });
  await waitFor(async () => (await app.json('/api/radio/status')).freqHz > 0, 60000, 'a frequency read');

  const walls = [];
  let statuses = '';
  const cpu0 = processCpuMs(app.proc.pid);
  for (let i = 0; i < REPORTS; i++) {
    const t0 = performance.now();
    const r = await app.request('POST', '/api/debug/diagnostics');
    walls.push(performance.now() - t0);
    const j = JSON.parse(r.body);
    statuses = j.checks.map((c) => `${c.name}: ${c.status}`).join(', ');
  }
  const cpu = (processCpuMs(app.proc.pid) - cpu0) / REPORTS;
  console.log(`checks of the last report: ${statuses}`);
  console.log(`reports: ${REPORTS}, load ${load()}`);
  console.log(`whole report (eleven checks, log append): median ${fmt(median(walls))} ms, worst ${fmt(Math.max(...walls))} ms, `
    + `program CPU ${fmt(cpu)} ms a report (goal 300 ms)`);
} finally {
  await app.cleanup();
  await rig.stop();
  await relay.stop();
  await site.stop();
}
