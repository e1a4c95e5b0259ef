// The radio API end to end: profiles and their rules, connecting to Hamlib's
// dummy rig through rigctld, the status and traffic pushed to the windows,
// tuning, disconnecting, and the answers to bad requests and dead peers.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createConnection } from 'node:net';
import path from 'node:path';
import { startApp } from './support/harness.mjs';
import { apiCall, startDummyRigctld, startSilentPeer } from './support/radio.mjs';

let app;
let rig;

const call = (method, p, body) => apiCall(app, method, p, body);
// One command straight to rigctld, as another program would send it.
function rigctl(port, line) {
  return new Promise((resolve, reject) => {
    const s = createConnection({ host: '127.0.0.1', port }, () => s.write(`${line}\n`));
    s.on('data', () => { s.end(); resolve(); });
    s.on('error', reject);
  });
}
const settings = () => JSON.parse(readFileSync(path.join(app.dataDir, 'vorqlogger-settings.json'), 'utf8'));
const configs = async () => (await call('GET', '/radio/configs')).json;

before(async () => {
  // Both start side by side; whichever started is stopped by after() even
  // when the other failed, so a failed start never leaves a peer running.
  const started = await Promise.allSettled([startApp(), startDummyRigctld()]);
  [app, rig] = started.map((s) => s.value);
  const failed = started.find((s) => s.status === 'rejected');
  if (failed) throw failed.reason;
});
after(async () => {
  await app?.exit().catch(() => app.cleanup());
  await rig?.stop();
});

test('models, ports and subnet answer their shapes', async () => {
  const models = (await call('GET', '/radio/models')).json;
  assert.equal(models.length, 70);
  assert.deepEqual(Object.keys(models[0]), ['Name', 'Manufacturer', 'Protocol', 'DefaultBaud', 'BaudRates', 'CIVAddr',
    'FreqDigits', 'FreqBytes', 'Parity', 'StopBits', 'BaudNote', 'CIVNote', 'DTRRTSNote', 'Notes', 'NetworkCIV']);
  assert.ok(Array.isArray((await call('GET', '/radio/ports')).json));
  assert.match((await call('GET', '/radio/subnet')).json.subnet, /^(\d+\.\d+\.\d+\.)?$/);
  assert.deepEqual((await call('GET', '/radio/status')).json, { connected: false, model: '', freqHz: 0, band: '' });
});

test('the profile list: none at first, unset keys left out, emptied to []', async () => {
  assert.deepEqual(await configs(), { configs: null, activeId: '' }, 'settings that never had a profile');
  const made = await call('POST', '/radio/configs', { name: 'Net', transportType: 'rigctld', tcpHost: '10.0.0.9', tcpPort: 4533, vfo: '', flexDiscover: false });
  const listed = (await configs()).configs;
  assert.deepEqual(listed, [made.json], 'listed as it was answered alone');
  assert.deepEqual(Object.keys(listed[0]),
    ['id', 'name', 'transportType', 'model', 'port', 'baud', 'civAddr', 'dtr', 'rts', 'tcpHost', 'tcpPort', 'pollMs', 'autoConnect']);
  assert.equal((await call('DELETE', `/radio/configs/${made.json.id}`)).status, 200);
  assert.deepEqual(await configs(), { configs: [], activeId: '' }, 'the last one deleted');
});

test('a rigctld profile connects, follows the dummy rig, tunes it and disconnects', async () => {
  const w = await app.ws({ register: 'main' });
  const made = await call('POST', '/radio/configs', { name: 'Dummy', transportType: 'rigctld', tcpHost: '127.0.0.1', tcpPort: rig.port, pollMs: 100 });
  assert.equal(made.status, 200);
  const id = made.json.id;
  assert.match(id, /^[0-9a-f-]{36}$/);
  assert.equal((await configs()).activeId, id, 'the first profile is made active');

  const c = await call('POST', '/radio/connect', { configId: id });
  assert.deepEqual([c.status, c.json], [200, { ok: true }], c.text);
  const pushed = await w.next('radio_status');
  assert.equal(pushed.data.connected, true);
  assert.equal(pushed.data.model, `rigctld (127.0.0.1:${rig.port})`);
  assert.equal(settings().lastConnectedConfigId, id);

  const tuned = await call('POST', '/radio/frequency', { freqHz: 14025000 });
  assert.deepEqual(tuned.json, { ok: true }, tuned.text);
  const status = (await call('GET', '/radio/status')).json;
  assert.equal(status.freqHz, 14025000);
  assert.equal(status.band, '20m');
  const log = (await call('GET', '/radio/log')).json;
  assert.ok(log.some((e) => e.direction === 'tx' && e.decoded === 'Set VFO A 14.025000 MHz'), JSON.stringify(log));
  // A frequency rigctld cannot carry whole (it would report a negative one) is
  // the request's fault: 400 with the limit, and nothing is sent.
  const sent = async () => (await call('GET', '/radio/log')).json.filter((e) => e.direction === 'tx').length;
  const sentBefore = await sent();
  const far = await call('POST', '/radio/frequency', '{"freqHz": 9223372036854775807}');
  assert.deepEqual([far.status, far.text.trim()],
    [400, `9223372036854775807 Hz is beyond what rigctld (127.0.0.1:${rig.port}) can be tuned to (at most 9007199254740992 Hz)`]);
  assert.equal(await sent(), sentBefore);
  assert.equal((await call('GET', '/radio/status')).json.freqHz, 14025000);
  assert.ok((await w.next('radio_log')).data.time);
  // The clear is acknowledged and keeps the lines.
  assert.deepEqual((await call('POST', '/radio/log/clear')).json, { ok: true });
  assert.ok((await call('GET', '/radio/log')).json.length >= log.length);

  // The poll follows the rig when it is tuned behind the program's back.
  await rigctl(rig.port, 'F 7030000');
  for (let m = await w.next('radio_status'); m.data.freqHz !== 7030000; m = await w.next('radio_status'));
  assert.equal((await call('GET', '/radio/status')).json.band, '40m');
  const d = await call('POST', '/radio/disconnect');
  assert.deepEqual(d.json, { ok: true }, d.text);
  assert.equal((await call('GET', '/radio/status')).json.connected, false);
  assert.equal(settings().lastConnectedConfigId, undefined);
  await w.close();
});

test('bad requests: 4xx with their texts, nothing stored half', async () => {
  const before = settings().radioConfigs;
  const cases = [
    ['POST', '/radio/configs', '{"name": "x",', 400, /^Invalid request: /],
    ['POST', '/radio/configs', { name: 7 }, 400, /^Invalid request: .*name/],
    ['POST', '/radio/configs', { tcpPort: 'many' }, 400, /^Invalid request: /],
    ['PUT', '/radio/configs/nope', { name: 'x' }, 404, /^radio config not found$/],
    ['DELETE', '/radio/configs/nope', undefined, 404, /^radio config not found$/],
    ['PUT', '/radio/configs/active', '[1,2]', 400, /^Invalid request: /],
    ['PUT', '/radio/configs/reorder', { ids: 'all' }, 400, /^Invalid request: /],
    ['POST', '/radio/connect', { configId: 'nope' }, 404, /^radio config not found$/],
    ['POST', '/radio/connect', { pollMs: 'fast' }, 400, /^Invalid request: /],
    ['POST', '/radio/frequency', { freqHz: 0 }, 400, /^freqHz must be positive$/],
    ['POST', '/radio/frequency', { freqHz: -5 }, 400, /^freqHz must be positive$/],
    // No radio to tune is the request's conflict, not a server failure.
    ['POST', '/radio/frequency', { freqHz: 1e12 }, 409, /^not connected$/],
    ['POST', '/radio/frequency', { freqHz: '14' }, 400, /^Invalid request: /],
    ['POST', '/radio/connect', { model: 'Nope 1000' }, 500, /^unknown radio model: Nope 1000$/],
  ];
  for (const [method, p, body, status, text] of cases) {
    const r = await call(method, p, body);
    assert.equal(r.status, status, `${method} ${p} ${JSON.stringify(body)}: ${r.text}`);
    assert.match(r.text.trim(), text, `${method} ${p}`);
  }
  assert.deepEqual(settings().radioConfigs, before);

  // One Icom network profile at most.
  const icom = await call('POST', '/radio/configs', { name: 'Net', transportType: 'icomlan', tcpHost: '10.0.0.2' });
  assert.equal(icom.status, 200);
  const second = await call('POST', '/radio/configs', { name: 'Net 2', transportType: 'icomlan' });
  assert.deepEqual([second.status, second.text.trim()], [409, 'only one Icom Network radio profile is supported in this version']);
  assert.equal((await configs()).configs.filter((c) => c.transportType === 'icomlan').length, 1);
  assert.equal((await call('DELETE', `/radio/configs/${icom.json.id}`)).status, 200);
});

test('dead peers answer within the route limits', async () => {
  const closed = await startSilentPeer();
  const port = closed.port;
  await closed.stop();
  const refused = await call('POST', '/radio/configs', { name: 'Gone', transportType: 'rigctld', tcpPort: port });
  const r1 = await call('POST', '/radio/connect', { configId: refused.json.id });
  assert.deepEqual([r1.status, r1.text.trim()], [500, `Connection refused at localhost:${port} — is the service running?`]);

  const silent = await startSilentPeer();
  try {
    const mute = await call('POST', '/radio/configs', { name: 'Mute', transportType: 'rigctld', tcpHost: '127.0.0.1', tcpPort: silent.port });
    const started = Date.now();
    const r2 = await call('POST', '/radio/connect', { configId: mute.json.id });
    assert.ok(r2.status === 500 || r2.status === 504, r2.text);
    // The connect limit of 10 seconds, and room for a loaded machine: a
    // route without the limit never answers a silent peer.
    assert.ok(Date.now() - started < 10000 + 20000, 'answered within the connect limit');
    assert.equal((await call('GET', '/radio/status')).json.connected, false);
  } finally {
    await silent.stop();
  }
  const flrig = await call('POST', '/radio/configs', { name: 'Flrig', transportType: 'flrig', tcpPort: port });
  const r3 = await call('POST', '/radio/connect', { configId: flrig.json.id });
  assert.deepEqual([r3.status, r3.text.trim()], [500, `Connection refused at localhost:${port} — is the service running?`]);
  const omni = await call('POST', '/radio/configs', { name: 'Omni', transportType: 'omnirig' });
  const r4 = await call('POST', '/radio/connect', { configId: omni.json.id });
  assert.equal(r4.status, 500);
  // Omni-Rig exists only on Windows; its error reaches the user as it is.
  assert.match(r4.text.trim(), /^omni-rig connect: not installed or could not be started: /);
});
