import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import { startRelay } from './support/relay-standin.mjs';
import { tempDir } from './support/harness.mjs';

// GET over TLS, trusting only `ca`: resolves with the status.
function getStatus(url, ca) {
  return new Promise((resolve, reject) => {
    https
      .get(url, { ca }, (res) => {
        res.resume();
        res.on('end', () => resolve(res.statusCode));
      })
      .on('error', reject);
  });
}

test('the relay stand-in serves its health over TLS signed by its own CA and obeys its controls', async () => {
  const dir = tempDir();
  const relay = await startRelay({ stateFile: path.join(dir, 'relay.json') });
  try {
    assert.match(relay.wsURL, /^wss:\/\/127\.0\.0\.1:\d+\/v1\/ws$/);
    const ca = readFileSync(relay.caFile);
    assert.equal(await getStatus(relay.healthURL, ca), 200);
    await relay.setHealthy(false);
    assert.equal(await getStatus(relay.healthURL, ca), 503);
    // Without the CA the certificate is refused.
    await assert.rejects(getStatus(relay.healthURL, undefined), /certificate/);
    assert.deepEqual(await relay.state(), { lastCode: '', connections: 0, dropped: 0 });
    assert.equal(await relay.dropNext('W1AW', 'qso-delete', { stall: true }), 'OK drop-next');
    assert.equal(await relay.oneWay('W1AW', 'to-member', 1000), 'OK one-way');
    await assert.rejects(relay.oneWay('W1AW', 'sideways', 1000), /one-way needs dir/);
    assert.equal(await relay.restart(), 'OK restart');
    assert.equal(await relay.sendRaw('W1AW', 'nobody is connected'), 'OK raw');
  } finally {
    const { code } = await relay.stop();
    assert.equal(code, 0);
  }
});
