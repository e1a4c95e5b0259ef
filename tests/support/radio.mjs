// Radio peers for the end-to-end tests: Hamlib's rigctld serving its dummy
// rig on a free loopback port, and a TCP peer that accepts and never answers.
import { spawn } from 'node:child_process';
import { createConnection, createServer } from 'node:net';
import { freePort } from './harness.mjs';

function reachable(port) {
  return new Promise((resolve) => {
    const s = createConnection({ host: '127.0.0.1', port }, () => { s.destroy(); resolve(true); });
    s.on('error', () => resolve(false));
  });
}

// rigctld -m 1 on 127.0.0.1; answers { port, stop() }.
export async function startDummyRigctld() {
  for (let attempt = 0; attempt < 5; attempt++) {
    const port = await freePort();
    const proc = spawn('rigctld', ['-m', '1', '-T', '127.0.0.1', '-t', String(port)], { stdio: 'ignore' });
    let exited = false;
    proc.on('exit', () => { exited = true; });
    for (let i = 0; i < 500 && !exited; i++) {
      if (await reachable(port)) {
        return {
          port,
          stop: () => new Promise((resolve) => {
            if (exited) return resolve();
            proc.on('exit', () => resolve());
            proc.kill('SIGTERM');
          }),
        };
      }
      await new Promise((r) => setTimeout(r, 10));
    }
    if (!exited) proc.kill('SIGKILL');
  }
  throw new Error('rigctld did not start');
}

// A peer that accepts connections and never sends a byte.
export async function startSilentPeer() {
  const sockets = new Set();
  const srv = createServer((s) => { sockets.add(s); s.on('error', () => {}); s.on('close', () => sockets.delete(s)); });
  await new Promise((resolve) => srv.listen(0, '127.0.0.1', resolve));
  return {
    port: srv.address().port,
    stop: () => new Promise((resolve) => { for (const s of sockets) s.destroy(); srv.close(() => resolve()); }),
  };
}

// A request under /api of `app`; the JSON answer parsed when there is one.
export async function apiCall(app, method, p, body) {
  const r = await app.request(method, `/api${p}`, {
    body, headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
  });
  let json;
  try { json = JSON.parse(r.body); } catch { json = undefined; }
  return { status: r.status, text: r.body, json };
}
