// End-to-end harness: starts the real program with `--e2e --browser none`
// on a free port, a fresh data folder and HOME, follows its VORQLOGGER_URL
// line (which carries the session token) to obtain the session cookie, and
// gives tests an HTTP client and a WebSocket client.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import WebSocket from 'ws';

const BIN = process.env.VORQ_BIN;

// Starts the program. Options: args (extra command-line options), env (extra
// environment), dataDir/home (reuse folders, e.g. across a restart).
export async function startApp({ args = [], env = {}, dataDir, home, timeoutMs = 10000 } = {}) {
  if (!BIN) throw new Error('VORQ_BIN must name the built program');
  const ownDirs = [];
  const mk = (p) => { const d = mkdtempSync(path.join(tmpdir(), p)); ownDirs.push(d); return d; };
  dataDir ??= mk('vorq-data-');
  home ??= mk('vorq-home-');
  const proc = spawn(BIN, ['--e2e', '--browser', 'none', '--port', '0', ...args], {
    env: { ...process.env, VORQLOGGER_DATA_DIR: dataDir, HOME: home, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stdout = '';
  let stderr = '';
  proc.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));

  const launchURL = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no VORQLOGGER_URL line within ${timeoutMs} ms; stderr:\n${stderr}`)), timeoutMs);
    proc.stdout.on('data', (d) => {
      stdout += d;
      const m = /VORQLOGGER_URL=(\S+)/.exec(stdout);
      if (m) { clearTimeout(timer); resolve(m[1]); }
    });
    exited.then(({ code }) => { clearTimeout(timer); reject(new Error(`program exited with ${code}; stderr:\n${stderr}`)); });
  });
  const url = new URL(launchURL);
  const base = `${url.protocol}//${url.host}`;
  const app = {
    proc, dataDir, home, launchURL, base, port: Number(url.port), host: url.host, cookie: '',
    exited, get stderr() { return stderr; }, get stdout() { return stdout; },
  };

  // The first load of the launch URL hands out the session cookie.
  const first = await request(app, 'GET', url.pathname + url.search, { cookie: false });
  const set = first.headers['set-cookie']?.[0] ?? '';
  app.cookie = set.split(';')[0];
  app.setCookie = set;

  app.request = (method, p, opts) => request(app, method, p, opts);
  app.get = (p, opts) => request(app, 'GET', p, opts);
  app.post = (p, body, opts = {}) => request(app, 'POST', p, { ...opts, body });
  app.ws = (opts) => connectWS(app, opts);
  app.stop = async () => {
    if (proc.exitCode === null && proc.signalCode === null) {
      proc.kill('SIGTERM');
      const t = setTimeout(() => proc.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(t);
    }
    for (const d of ownDirs) rmSync(d, { recursive: true, force: true });
  };
  return app;
}

// One HTTP request on its own connection. Options: headers, body (text,
// Buffer or object sent as JSON), cookie (false to leave the session cookie
// out). Answers {status, headers, body (text)}.
export function request(app, method, p, { headers = {}, body, cookie = true } = {}) {
  const h = { Host: app.host, ...headers };
  if (cookie && app.cookie) h.Cookie = app.cookie;
  let payload;
  if (body !== undefined) {
    payload = typeof body === 'string' || Buffer.isBuffer(body) ? body : JSON.stringify(body);
    h['Content-Length'] = Buffer.byteLength(payload);
  }
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port: app.port, method, path: p, headers: h, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks).toString() }));
      res.on('error', reject);
    });
    req.on('error', reject);
    if (payload !== undefined) req.write(payload);
    req.end();
  });
}

// A WebSocket client on /api/ws. Options: cookie (false to leave it out),
// headers, register (a window type to register as at once).
// Answers {ws, messages, next(type, timeoutMs), send(type, data), close()}.
export async function connectWS(app, { cookie = true, headers = {}, register } = {}) {
  const h = { ...headers };
  if (cookie && app.cookie) h.Cookie = app.cookie;
  const ws = new WebSocket(`ws://${app.host}/api/ws`, { headers: h, perMessageDeflate: false });
  const client = { ws, messages: [], waiters: [] };
  ws.on('message', (raw) => {
    const msg = JSON.parse(raw.toString());
    client.messages.push(msg);
    for (const w of [...client.waiters]) w();
  });
  client.closed = new Promise((resolve) => ws.on('close', (code) => { client.closeCode = code; resolve(code); for (const w of [...client.waiters]) w(); }));
  await new Promise((resolve, reject) => {
    ws.once('open', resolve);
    ws.once('error', reject);
    ws.once('unexpected-response', (_req, res) => reject(Object.assign(new Error(`upgrade refused: ${res.statusCode}`), { status: res.statusCode })));
  });
  let taken = 0;
  // The next message of a type (any type when omitted) not taken before.
  client.next = (type, timeoutMs = 5000) => new Promise((resolve, reject) => {
    const check = () => {
      for (let i = taken; i < client.messages.length; i++) {
        if (!type || client.messages[i].type === type) {
          taken = i + 1;
          client.waiters = client.waiters.filter((w) => w !== check);
          clearTimeout(timer);
          resolve(client.messages[i]);
          return;
        }
      }
      if (client.closeCode !== undefined) {
        client.waiters = client.waiters.filter((w) => w !== check);
        clearTimeout(timer);
        reject(new Error(`connection closed (${client.closeCode}) before "${type}"`));
      }
    };
    const timer = setTimeout(() => {
      client.waiters = client.waiters.filter((w) => w !== check);
      reject(new Error(`no "${type}" within ${timeoutMs} ms; got ${JSON.stringify(client.messages.slice(taken))}`));
    }, timeoutMs);
    client.waiters.push(check);
    check();
  });
  client.send = (type, data) => ws.send(JSON.stringify(data === undefined ? { type } : { type, data }));
  client.close = (code = 1000) => { ws.close(code); return client.closed; };
  if (register) {
    client.send('register', { windowType: register });
    await client.next('time-anchor');
  }
  return client;
}
