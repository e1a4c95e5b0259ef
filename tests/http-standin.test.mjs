import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, rmSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { startStandIn } from './support/http-standin.mjs';
import { tempDir } from './support/harness.mjs';

// The raw bytes a server sends for one request, up to the connection's end.
function rawGet(url, target) {
  const { hostname, port } = new URL(url);
  return new Promise((resolve, reject) => {
    const sock = net.connect(Number(port), hostname, () =>
      sock.write(`GET ${target} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n`));
    const chunks = [];
    sock.on('data', (d) => chunks.push(d));
    sock.on('end', () => resolve(Buffer.concat(chunks).toString('latin1')));
    sock.on('error', reject);
  });
}

test('the stand-in answers a script in turn and reports each request', async () => {
  const dir = tempDir();
  writeFileSync(path.join(dir, 'list.txt'), 'VORQNR|CALL\n1|QX1A\n');
  const site = await startStandIn({
    routes: [
      {
        method: 'GET',
        path: '/checker',
        answers: [
          { status: 503 },
          { bodyFile: path.join(dir, 'list.txt'), headers: { 'Last-Modified': 'Sun, 06 Nov 1994 08:49:37 GMT' } },
        ],
      },
    ],
  });
  try {
    const first = await fetch(`${site.url}/checker?x=1`, { headers: { 'User-Agent': 'VORQLogger/1.3.3' } });
    assert.equal(first.status, 503);
    for (let i = 0; i < 2; i++) {
      const r = await fetch(`${site.url}/checker`);
      assert.equal(r.status, 200);
      assert.equal(r.headers.get('last-modified'), 'Sun, 06 Nov 1994 08:49:37 GMT');
      assert.equal(await r.text(), 'VORQNR|CALL\n1|QX1A\n');
    }
    const head = await fetch(`${site.url}/checker`, { method: 'HEAD' });
    assert.equal(head.headers.get('content-length'), '19');
    assert.equal((await fetch(`${site.url}/elsewhere`)).status, 404);

    const reqs = await site.waitForRequests(5);
    assert.deepEqual(reqs.map((r) => `${r.method} ${r.target}`),
      ['GET /checker?x=1', 'GET /checker', 'GET /checker', 'HEAD /checker', 'GET /elsewhere']);
    assert.equal(reqs[0].headers['User-Agent'], 'VORQLogger/1.3.3');
  } finally {
    await site.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});

test('the stand-in can send a wrong length and cut a body off', async () => {
  const site = await startStandIn({
    routes: [
      { path: '/long', answers: [{ body: '0123456789', contentLength: 25 }] },
      { path: '/cut', answers: [{ body: '0123456789', cutAfter: 4 }] },
      { path: '/unsized', answers: [{ body: '0123456789', contentLength: -1 }] },
      { path: '/same', answers: [{ status: 304 }] },
    ],
  });
  try {
    const long = await rawGet(site.url, '/long');
    assert.match(long, /\r\nContent-Length: 25\r\n/);
    assert.ok(long.endsWith('\r\n\r\n0123456789'), long);
    const cut = await rawGet(site.url, '/cut');
    assert.match(cut, /\r\nContent-Length: 10\r\n/);
    assert.ok(cut.endsWith('\r\n\r\n0123'), cut);
    const unsized = await rawGet(site.url, '/unsized');
    assert.doesNotMatch(unsized, /Content-Length/i);
    assert.ok(unsized.endsWith('\r\n\r\n0123456789'), unsized);
    const same = await rawGet(site.url, '/same');
    assert.match(same, /^HTTP\/1\.1 304 Not Modified\r\n/);
    assert.ok(same.endsWith('\r\n\r\n'), same);
  } finally {
    await site.stop();
  }
});

test('a script with a mistake is refused with its reason', async () => {
  await assert.rejects(startStandIn({ routes: [{ answers: [{ stauts: 200 }] }] }), /stauts/);
});
