// The Icom network radio's password end to end: saved, asked after and
// removed through its routes, never echoed, kept encrypted in its own file,
// forgotten with its profile, and required before a connect sends anything.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, statSync } from 'node:fs';
import { createSocket } from 'node:dgram';
import path from 'node:path';
import { startApp } from './support/harness.mjs';
import { apiCall } from './support/radio.mjs';

let app;

const call = (method, p, body) => apiCall(app, method, p, body);
const credFile = () => path.join(app.dataDir, 'icomlan-credential.bin');

before(async () => { app = await startApp(); });
after(async () => { await app?.exit().catch(() => app.cleanup()); });

test('the password is saved, reported and removed without ever being shown', async () => {
  assert.deepEqual((await call('GET', '/radio/icomlan/password')).json, { saved: false });
  for (const [body, status, text] of [
    [{ password: '' }, 400, 'password is empty'],
    [{}, 400, 'password is empty'],
    [{ password: 7 }, 400, /^Invalid request: /],
    ['{"password":"a"} {}', 400, /^Invalid request: /],
  ]) {
    const r = await app.request('PUT', '/api/radio/icomlan/password', {
      body: typeof body === 'string' ? body : JSON.stringify(body), headers: { 'Content-Type': 'application/json' },
    });
    assert.equal(r.status, status, JSON.stringify(body));
    if (typeof text === 'string') assert.equal(r.body.trim(), text); else assert.match(r.body, text);
  }
  assert.equal(existsSync(credFile()), false, 'a refused save writes nothing');

  const secret = ' Sw0rdfish-42 ';  // kept as typed, blanks included
  const put = await call('PUT', '/radio/icomlan/password', { password: secret });
  assert.equal(put.status, 200);
  assert.deepEqual(put.json, { saved: true });
  const get = await call('GET', '/radio/icomlan/password');
  assert.deepEqual(get.json, { saved: true });
  const bytes = readFileSync(credFile());
  assert.equal(bytes.subarray(0, 5).toString(), 'VQICM');
  assert.equal(bytes.includes(Buffer.from('Sw0rdfish')), false, 'the file is encrypted');
  const settingsFile = path.join(app.dataDir, 'vorqlogger-settings.json');
  if (existsSync(settingsFile)) assert.equal(readFileSync(settingsFile, 'utf8').includes('Sw0rdfish'), false);

  for (let i = 0; i < 2; i++) {  // removing twice is no error
    const del = await call('DELETE', '/radio/icomlan/password');
    assert.equal(del.status, 200);
    assert.deepEqual(del.json, { saved: false });
  }
  assert.equal(existsSync(credFile()), false);
});

test('an Icom network profile needs a saved password and forgets it when deleted', async () => {
  // A radio that would hear anything the program sent.
  const radio = createSocket('udp4');
  const heard = [];
  radio.on('message', (m) => heard.push(m));
  await new Promise((resolve) => radio.bind(0, '127.0.0.1', resolve));
  try {
    const made = await call('POST', '/radio/configs', {
      name: 'Portable', transportType: 'icomlan', model: 'Icom IC-705', tcpHost: '127.0.0.1',
      tcpPort: radio.address().port, icomLanUser: 'op',
    });
    assert.equal(made.status, 200);
    const conn = await call('POST', '/radio/connect', { configId: made.json.id });
    assert.equal(conn.status, 500);
    assert.equal(conn.text.trim(), 'No network password is saved for this radio.');
    assert.equal(heard.length, 0, 'nothing is sent without a password');
    assert.equal((await call('GET', '/radio/status')).json.connected, false);

    assert.equal((await call('PUT', '/radio/icomlan/password', { password: 'x' })).status, 200);
    assert.equal((await call('DELETE', `/radio/configs/${made.json.id}`)).status, 200);
    assert.deepEqual((await call('GET', '/radio/icomlan/password')).json, { saved: false });
    assert.equal(existsSync(credFile()), false);
  } finally {
    radio.close();
  }
});

test('the saved password moves along with the data folder', async () => {
  assert.equal((await call('PUT', '/radio/icomlan/password', { password: 'travels' })).status, 200);
  const oldFile = credFile();
  const custom = path.join(app.root, 'moved');
  mkdirSync(custom);
  const moved = await call('POST', '/settings/relocate', { location: 'custom', customDir: custom });
  assert.equal(moved.status, 200, moved.text);
  const newFile = path.join(custom, 'vorqlogger-data', 'icomlan-credential.bin');
  assert.deepEqual(readFileSync(newFile), readFileSync(oldFile), 'copied byte for byte');
  assert.equal(statSync(newFile).mode & 0o777, 0o600);
  assert.deepEqual((await call('GET', '/radio/icomlan/password')).json, { saved: true });
  // The new folder's file is the one that is removed now.
  assert.deepEqual((await call('DELETE', '/radio/icomlan/password')).json, { saved: false });
  assert.equal(existsSync(newFile), false);
});
