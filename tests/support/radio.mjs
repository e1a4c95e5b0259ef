// Radio peers for the end-to-end tests: Hamlib's rigctld serving its dummy
// rig on a free loopback port, and a TCP peer that accepts and never answers.
import { spawn } from 'node:child_process';
import { createConnection, createServer } from 'node:net';
import { freePort } from './harness.mjs';

// Whether a rigctld answers "f" on the port. An accepted connection alone
// proves nothing: while nothing listens yet, a connect to a port of the
// ephemeral range can be given that same port as its source and connect to
// itself, and another test's listener may have taken the port meanwhile.
function answersAFrequency(port) {
  return new Promise((resolve) => {
    let text = '';
    const done = (ok) => { s.destroy(); clearTimeout(timer); resolve(ok); };
    const s = createConnection({ host: '127.0.0.1', port }, () => s.write('f\n'));
    const timer = setTimeout(() => done(false), 5000);
    s.on('data', (d) => {
      text += d.toString('latin1');
      const lf = text.indexOf('\n');
      if (lf >= 0) done(/^\d+$/.test(text.slice(0, lf)));
    });
    s.on('error', () => done(false));
    s.on('close', () => done(false));
  });
}

// What the rigctld on `port` is tuned to, in Hz, asked of it directly.
export function rigFrequency(port) {
  return new Promise((resolve, reject) => {
    let got = '';
    const s = createConnection({ host: '127.0.0.1', port }, () => s.write('f\n'));
    s.on('data', (d) => { got += d; if (got.includes('\n')) { s.end(); resolve(Number(got.trim().split('\n')[0])); } });
    s.on('error', reject);
  });
}

// rigctld -m 1 on 127.0.0.1; answers { port, frequency(), stop() }.
export async function startDummyRigctld() {
  for (let attempt = 0; attempt < 5; attempt++) {
    const port = await freePort();
    const proc = spawn('rigctld', ['-m', '1', '-T', '127.0.0.1', '-t', String(port)], { stdio: 'ignore' });
    let exited = false;
    proc.on('exit', () => { exited = true; });
    for (const until = Date.now() + 60000; Date.now() < until && !exited;) {
      if (await answersAFrequency(port)) {
        return {
          port,
          frequency: () => rigFrequency(port),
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
