// The diagnostics report of the running program, every outside service a
// stand-in: the club site and the release manifest (the shared HTTP
// stand-in), the spotter list, Hamlib's dummy rig, the team relay over TLS.
// Once with every check passing, once with every check failing or warning;
// each time eleven checks and the same text in the diagnostic log.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, readFileSync } from 'node:fs';
import { networkInterfaces } from 'node:os';
import path from 'node:path';
import { startApp, freePort } from './support/harness.mjs';
import { startStandIn } from './support/http-standin.mjs';
import { startRelay } from './support/relay-standin.mjs';
import { waitUntil } from './support/menus.mjs';

const NAMES = ['Environment', 'Update status', 'Crash records', 'Internet connectivity', 'Network interfaces',
  'Radio configuration', 'Radio connection', 'Membership roster', 'RBN spotter coverage', 'Skimmer / Award log', 'Teams'];

function memberList(n) {
  let out = 'VORQNR|CALL|NAME|QTH|SPC|OTHERCALLS|NR|DXCODE|JOINED|DOVR|HALV|HX8|JORV|ENTITY|STATUS|LAST\n';
  for (let k = 1; k <= n; k++) {
    out += `${k}H|QX${k}AB|Name${k}|Town|MA|QX${k}OLD|${k}|291|05 Mar 2010||2012-01-02|||United States|A|Last${k}\n`;
  }
  return out;
}
const SPOTTERS = JSON.stringify({ ts: 1, spotters: [{ c: 'QX7NN', g: 'FN31' }, { c: 'QX8FF', g: 'JO01' }] });
const MANIFEST = JSON.stringify({ version: 'v1.3.2', date: '2026-01-05', notes: 'older', url: 'https://example.invalid/' });

// This machine's first IPv4 address off loopback: a radio there is on a
// local network, and not "this same computer" to the report.
function ownAddress() {
  for (const list of Object.values(networkInterfaces())) {
    for (const a of list ?? []) if (a.family === 'IPv4' && !a.internal) return a.address;
  }
  return null;
}

// rigctld's dummy rig listening on `host`.
async function startRigctldOn(host) {
  const port = await freePort();
  const proc = spawn('rigctld', ['-m', '1', '-T', host, '-t', String(port)], { stdio: 'ignore' });
  return { port, stop: () => new Promise((resolve) => { proc.on('exit', resolve); proc.kill('SIGTERM'); }) };
}

async function report(app) {
  const r = await app.request('POST', '/api/debug/diagnostics');
  assert.equal(r.status, 200, r.body);
  const j = JSON.parse(r.body);
  assert.deepEqual(j.checks.map((c) => c.name), NAMES);
  assert.ok(!j.text.includes('not available in this build'), j.text);
  assert.equal(j.logged, true);
  assert.equal(j.logPath, path.join(app.dataDir, 'logs', 'vorqlogger.log'));
  assert.ok(readFileSync(j.logPath, 'utf8').includes(j.text + '\n'), 'the text is appended to the log');
  return Object.fromEntries(j.checks.map((c) => [c.name, c]));
}

const settings = (app, body) => app.fetch('/api/settings', { method: 'PATCH',
  headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) });

test('with every service answering, every check passes', async (t) => {
  const own = ownAddress();
  assert.ok(own, 'this machine has an IPv4 network');
  const site = await startStandIn({ routes: [
    { method: 'GET', path: '/checker', answers: [{ status: 200, body: memberList(1200) }] },
    { method: 'GET', path: '/api/spotters.php', answers: [{ status: 200, body: SPOTTERS }] },
    { method: 'GET', path: '/release.json', answers: [{ status: 200, body: MANIFEST }] },
  ] });
  t.after(() => site.stop());
  const relay = await startRelay();
  t.after(() => relay.stop());
  const rig = await startRigctldOn(own);
  t.after(() => rig.stop());
  const app = await startApp({ env: { VORQLOGGER_CLUB_URL: site.url, VORQLOGGER_RBN_URL: site.url,
    VORQLOGGER_UPDATE_URL: `${site.url}/release.json`, VORQLOGGER_RELAY_URL: relay.wsURL, SSL_CERT_FILE: relay.caFile } });
  t.after(() => app.cleanup());

  assert.equal((await app.postJSON('/api/membership/download')).success, true);
  assert.equal((await settings(app, { myCallsign: 'QX1AB', myGridsquare: 'FN31pr',
    skimmerConfig: { spotterRadius: 300, distanceUnits: 'km' } })).status, 200);
  await app.postJSON('/api/update/check');
  const made = await app.postJSON('/api/radio/configs', { name: 'Dummy', transportType: 'rigctld', tcpHost: own,
    tcpPort: rig.port, pollMs: 100 });
  // rigctld may take a moment to listen: the connect is asked until it holds.
  await waitUntil(async () => (await app.request('POST', '/api/radio/connect', {
    body: { configId: made.id }, headers: { 'Content-Type': 'application/json' } })).status === 200, 20000, 'radio connected');
  await waitUntil(async () => (await app.json('/api/radio/status')).freqHz > 0, 20000, 'a frequency read');

  const c = await report(app);
  for (const name of NAMES) assert.equal(c[name].status, 'pass', `${name}: ${c[name].detail} ${c[name].hint ?? ''}`);
  assert.match(c['Environment'].detail, /^Operating system: linux\/amd64 \(/m);
  assert.match(c['Update status'].detail, /newer than the latest release \(v1\.3\.2\)/);
  assert.equal(c['Internet connectivity'].detail, `Reached the VORQ server at ${new URL(site.url).host}.`);
  assert.match(c['Radio connection'].detail, /^Status: connected\n/);
  assert.match(c['Membership roster'].detail, /^Members: 1,200\n/);
  assert.match(c['RBN spotter coverage'].detail,
    /Nearby spotters: 1 of 2 active RBN spotters within 300 km \(from a live RBN lookup\)/);
  // A relay named by VORQLOGGER_RELAY_URL is not the built-in one either.
  assert.equal(c['Teams'].detail.split('\n')[0], `Relay: ${relay.wsURL} (dev override)`);
  assert.equal(c['Teams'].detail.split('\n')[3], 'Health check: relay reachable');
});

test('with the services down or broken, every check but the local ones fails or warns', async (t) => {
  // The club site down (a closed port), the manifest answering 500, the
  // spotter list 503, the relay unhealthy, the radio's port closed.
  const site = await startStandIn({ routes: [
    { method: 'GET', path: '/release.json', answers: [{ status: 500, body: 'down' }] },
    { method: 'GET', path: '/api/spotters.php', answers: [{ status: 503, body: 'busy' }] },
  ] });
  t.after(() => site.stop());
  const relay = await startRelay();
  t.after(() => relay.stop());
  await relay.setHealthy(false);
  const closed = await freePort();
  const closedClub = await freePort();
  // The relay named by its site's address, as an operator would give it:
  // the report shows it so, and probes the health of the relay it stands for.
  const given = `${relay.healthURL.replace(/\/v1\/health$/, '')}/`;
  const app = await startApp({ args: ['--relay', given], env: { VORQLOGGER_CLUB_URL: `http://127.0.0.1:${closedClub}`,
    VORQLOGGER_RBN_URL: site.url, VORQLOGGER_UPDATE_URL: `${site.url}/release.json`, SSL_CERT_FILE: relay.caFile } });
  t.after(() => app.cleanup());
  const folder = path.join(app.root, 'a-folder.adi');
  mkdirSync(folder);
  assert.equal((await settings(app, { myCallsign: 'QX1AB', myGridsquare: 'XX99ZZ',
    skimmerConfig: { mode: 'standalone', watchLogPath: folder } })).status, 200);
  await app.postJSON('/api/update/check');
  await app.postJSON('/api/radio/configs', { name: 'Gone', transportType: 'rigctld', tcpHost: '127.0.0.1', tcpPort: closed });

  const started = Date.now();
  const c = await report(app);
  // The sum of the probes' limits, and room for a loaded machine: a probe
  // without its limit never answers a silent peer.
  assert.ok(Date.now() - started < 20000 + 20000, 'within the sum of the probes\' limits');
  const expect = { 'Update status': 'warn', 'Internet connectivity': 'fail', 'Radio configuration': 'warn',
    'Radio connection': 'fail', 'Membership roster': 'warn', 'RBN spotter coverage': 'fail',
    'Skimmer / Award log': 'warn', 'Teams': 'fail' };
  for (const [name, status] of Object.entries(expect)) assert.equal(c[name].status, status, `${name}: ${c[name].detail}`);
  assert.match(c['Internet connectivity'].detail, /^Could not reach the VORQ server at 127\.0\.0\.1:\d+: Connection refused/);
  assert.match(c['Radio connection'].detail, new RegExp(`Could not reach the radio at 127\\.0\\.0\\.1:${closed}: `));
  assert.match(c['Radio connection'].hint, /^The radio refused the connection\./);
  assert.match(c['RBN spotter coverage'].detail, /Grid square: XX99ZZ \(not a valid Maidenhead locator\)/);
  assert.match(c['Skimmer / Award log'].detail, /^Loadable: no \(/m);
  assert.equal(c['Teams'].detail.split('\n')[0], `Relay: ${given} (dev override)`);
  assert.equal(c['Teams'].detail.split('\n')[3], 'Health check: relay answered HTTP 503');

  // Two reports at once, each on its own thread, both whole.
  const both = await Promise.all([report(app), report(app)]);
  for (const r of both) assert.equal(Object.keys(r).length, 11);
});
