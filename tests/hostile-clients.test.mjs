// Hostile local clients against the real program: connections that trickle,
// idle, churn or never finish their header, an oversized header, a low
// descriptor limit, and paths that name a pipe or a device. The windows'
// requests (with the session) keep being served through all of it.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { statSync, writeFileSync } from 'node:fs';
import { startApp } from './support/harness.mjs';
import { crowd, open } from './support/hostile.mjs';

const apps = [];
after(async () => { for (const a of apps) await a.stop(); });

async function start(opts) {
  const app = await startApp(opts);
  apps.push(app);
  return app;
}

test('trickling, idle, slowloris and churning clients without the session leave the windows served', async () => {
  const app = await start();
  const stop = await crowd(app, 300);
  try {
    // A window's requests, each on a connection of its own, and its socket.
    let ok = 0;
    for (let i = 0; i < 40; i++) {
      const res = await app.request('GET', '/api/settings');
      if (res.status === 200) ok++;
    }
    assert.equal(ok, 40);
    const page = await app.request('GET', '/');
    assert.equal(page.status, 200);
    const w = await app.ws({ register: 'main' });
    await w.close();
    // A refused POST is answered on its header, not after its body: the body
    // never comes, so a server that waited for it would only end the
    // connection at its read time-out, without an answer.
    const refused = await new Promise((resolve) => {
      open(app).then((s) => {
        let got = '';
        s.on('error', () => {});
        s.on('close', () => resolve(got));
        s.on('data', (d) => { got += d; if (got.includes('\r\n\r\n')) { s.destroy(); resolve(got); } });
        s.write(`POST /api/files/write-text HTTP/1.1\r\nHost: ${app.host}\r\nContent-Length: 5000\r\n\r\n{`);
      });
    });
    assert.match(refused, /^HTTP\/1\.1 403/, 'answered without waiting for the body');
  } finally {
    await stop();
  }
});

test('a header over 64 KiB is answered 431', async () => {
  const app = await start();
  const s = await open(app);
  const answer = await new Promise((resolve) => {
    let got = '';
    s.on('data', (d) => { got += d; });
    s.on('close', () => resolve(got));
    s.on('error', () => {});
    s.write(`GET /api/settings HTTP/1.1\r\nHost: ${app.host}\r\nCookie: ${app.cookie}\r\nX-Big: ${'a'.repeat(70 * 1024)}\r\n\r\n`);
  });
  assert.match(answer, /^HTTP\/1\.1 431 /);
  assert.equal((await app.request('GET', '/api/settings')).status, 200);
});

test('under a descriptor limit of 128 idle connections give way to the windows', async () => {
  const app = await start({
    command: 'sh',
    commandArgs: (bin, args) => ['-c', 'ulimit -n 128 && exec "$0" "$@"', bin, ...args],
  });
  const idle = [];
  for (let i = 0; i < 150; i++) {
    const s = await open(app);
    if (s) { s.on('error', () => {}); idle.push(s); }
  }
  try {
    for (let i = 0; i < 20; i++) assert.equal((await app.request('GET', '/api/settings')).status, 200, `request ${i}`);
  } finally {
    for (const s of idle) s.destroy();
  }
});

test('paths naming a pipe, a device or a folder are refused at once with the route\'s own text', async () => {
  const app = await start();
  const fifo = path.join(app.root, 'pipe.adi');
  execFileSync('mkfifo', [fifo]);
  const big = path.join(app.root, 'big.adi');
  writeFileSync(big, 'x'.repeat(2 * 1048576));
  assert.equal((await app.request('PATCH', '/api/settings', { body: { maxUploadMb: 1 } })).status, 200);
  for (const p of [fifo, '/dev/zero']) {
    const load = await app.postJSON('/api/files/load', { path: p });
    assert.equal(load.success, false);
    assert.equal(load.message, 'Failed to open file: not a regular file', p);
    const merge = await app.postJSON('/api/files/merge-path', { path: p });
    assert.equal(merge.success, false);
    assert.equal(merge.message, `Failed to read file: read ${p}: not a regular file`);
    const members = await app.postJSON('/api/membership/load', { path: p });
    assert.equal(members.success, false);
    assert.match(members.message, /^Failed to (open file|load membership data): .*not a regular file$/, p);
  }
  // A log larger than the upload limit is not read; the refusal says why
  // and which setting lets it through.
  const tooLarge = 'file too large: it is 2.0 MB and the limit is 1 MB; raise Max Upload (MB) in Settings (Logging) to at least 2 to open it';
  assert.equal((await app.postJSON('/api/files/load', { path: big })).message, `Failed to open file: ${tooLarge}`);
  assert.equal((await app.postJSON('/api/files/merge-path', { path: big })).message,
    `Failed to read file: read ${big}: ${tooLarge}`);
  // Raised as it says, the setting lets the log open.
  const record = `<CALL:5>QX1AA <QSO_DATE:8>20260101 <TIME_ON:4>1200 <BAND:3>20m <MODE:2>CW <COMMENT:40>${'c'.repeat(40)} <EOR>\n`;
  writeFileSync(big, `log\n<EOH>\n${record.repeat(2 * 1048576 / 100 + 10)}`);
  assert.ok(statSync(big).size > 2 * 1048576 && statSync(big).size < 3 * 1048576);
  assert.equal((await app.request('PATCH', '/api/settings', { body: { maxUploadMb: 3 } })).status, 200);
  assert.equal((await app.postJSON('/api/files/load', { path: big })).success, true);
  assert.equal((await app.request('GET', '/api/settings')).status, 200);
});
