// End-to-end harness: starts the real program in its test mode on a free
// loopback port with private temporary folders, follows the printed
// VORQLOGGER_URL (the launch path with a one-time code, read from the
// program's own stdout pipe) once to get the session: the cookie and the
// page key the launch page keeps for the pages. It hands tests a fetch that
// carries both, a raw HTTP client (any Host or Origin header) and a
// WebSocket client for /api/ws (the key as its subprotocol).
//
//   const app = await startApp();            // fresh data folder and HOME
//   const res = await app.fetch('/api/...');  // cookie, page key and Host are set
//   const r = await app.request('POST', '/api/x', { headers: { Origin: '...' }, body: {...} });
//   const w = await app.ws({ register: 'main' }); await w.next('server-boot');
//   await app.exit();                         // POST /api/exit, waits for exit
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, chmodSync, statSync, unlinkSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import WebSocket from 'ws';
import { carries, doing, endEach, endProcesses, removeFolder } from './teardown.mjs';

export const BIN = process.env.VORQ_BIN;
// The environment variable that marks what one copy of the program started.
export const PROGRAM_MARK = 'VORQ_TEST_PROGRAM';

// How the pages send the page key: a header, a WebSocket subprotocol, or the
// query of a beacon (a POST).
export const PAGE_KEY_HEADER = 'X-VORQ-Page-Key';
export const PAGE_KEY_PROTOCOL = 'vorq-key.';
export const PAGE_KEY_PARAM = 'pageKey';
export const PAGE_KEY_STORAGE = 'vorqPageKey';

// The page key a launch page keeps for the page it forwards to.
export function pageKeyOfLaunchPage(html) {
  return /sessionStorage\.setItem\("vorqPageKey","([0-9a-f]{64})"\)/.exec(html)?.[1] ?? null;
}
// The address a launch page forwards to (its script's), or null.
export function forwardOfLaunchPage(html) {
  const m = /location\.replace\(("(?:[^"\\]|\\.)*")\)/.exec(html);
  return m ? JSON.parse(m[1]) : null;
}

// A fresh temporary folder, removed by cleanup().
export function tempDir(prefix = 'vorq-e2e-') {
  return mkdtempSync(path.join(tmpdir(), prefix));
}

// Makes the folder take no new file, whoever asks: root too, with the file
// system's immutable flag (permission bits do not stop root), anyone else
// by taking its write permission away. Answers the function that undoes it
// (call it before removing the folder), or null where neither holds here.
export function lockFolder(dir) {
  let undo;
  if (process.getuid?.() === 0) {
    if (spawnSync('chattr', ['+i', dir]).status !== 0) return null;
    undo = () => spawnSync('chattr', ['-i', dir]);
  } else {
    const mode = statSync(dir).mode & 0o7777;
    chmodSync(dir, mode & 0o7555);
    undo = () => chmodSync(dir, mode);
  }
  const probe = path.join(dir, '.probe');
  try {
    writeFileSync(probe, '', { flag: 'wx' });
  } catch {
    return undo;
  }
  unlinkSync(probe);
  undo();
  return null;
}

// A loopback port that was free a moment ago.
function portFreeNow() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// Claims a port for this test process by an abstract socket name of its own
// (freed by the kernel when the process ends), the name the unit tests'
// helper uses too. Answers whether the claim was taken.
function claim(port) {
  return new Promise((resolve) => {
    const holder = createServer();
    holder.unref();
    holder.once('error', () => resolve(false));
    holder.listen({ path: `\0vorq-test-port-tcp-${port}` }, () => resolve(true));
  });
}

// A loopback port that was free a moment ago and that no other test process
// is given at the same time (a port given free can be given again to a test
// started a moment later, whose peer would then answer on it).
export async function freePort() {
  for (let attempt = 0; attempt < 100; attempt++) {
    const port = await portFreeNow();
    if (await claim(port)) return port;
  }
  throw new Error('no port could be claimed for the test');
}

// The environment of a test copy: no display (no dialogs pop up) unless
// `extra` names one, the given data folder, HOME and private runtime folder.
export function appEnv({ dataDir, home, runtimeDir, extra = {} }) {
  const env = { ...process.env, HOME: home, XDG_RUNTIME_DIR: runtimeDir, TZ: 'UTC' };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  Object.assign(env, extra);
  if (dataDir === null) delete env.VORQLOGGER_DATA_DIR;
  else env.VORQLOGGER_DATA_DIR = dataDir;
  return env;
}

// Runs the program to its end (for runs that must fail early); answers
// {code, signal, stdout, stderr}.
export function runToEnd(args, env, { timeoutMs = 60000 } = {}) {
  return new Promise((resolve, reject) => {
    const proc = spawn(BIN, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    proc.stdout.on('data', (d) => (stdout += d));
    proc.stderr.on('data', (d) => (stderr += d));
    const timer = setTimeout(() => {
      proc.kill('SIGKILL');
      reject(new Error(`program did not end within ${timeoutMs} ms; stderr: ${stderr}`));
    }, timeoutMs);
    proc.on('exit', (code, signal) => {
      clearTimeout(timer);
      // Let the pipes drain.
      setImmediate(() => resolve({ code, signal, stdout, stderr }));
    });
  });
}

// Starts a copy and waits for its URL line. Options:
//   dataDir, home, runtimeDir: folders (fresh temporary ones by default;
//     dataDir null leaves VORQLOGGER_DATA_DIR unset);
//   browser: the --browser value ("none" by default);
//   args: extra command-line arguments; env: extra environment (DISPLAY for
//     a copy that opens windows);
//   command/commandArgs: run the program through another program (e.g. a pty);
//   cwd: the working folder it starts in (the test's own by default).
export async function startApp(opts = {}) {
  const root = tempDir();
  const home = opts.home ?? path.join(root, 'home');
  const dataDir = opts.dataDir === undefined ? path.join(root, 'data') : opts.dataDir;
  const runtimeDir = opts.runtimeDir ?? path.join(root, 'run');
  mkdirSync(home, { recursive: true });
  mkdirSync(runtimeDir, { recursive: true });
  chmodSync(runtimeDir, 0o700);
  const port = opts.port ?? (await freePort());
  const args = ['--e2e', '--browser', opts.browser ?? 'none', '--port', String(port), ...(opts.args ?? [])];
  // Whatever the program starts (its browser windows) carries the copy's
  // mark, so that the windows of a killed copy can be ended too.
  const env = { ...appEnv({ dataDir, home, runtimeDir, extra: opts.env }), [PROGRAM_MARK]: root };
  const command = opts.command ?? BIN;
  const commandArgs = opts.commandArgs ? opts.commandArgs(BIN, args) : args;
  const proc = spawn(command, commandArgs, { env, cwd: opts.cwd, stdio: [opts.stdin ?? 'ignore', 'pipe', 'pipe'] });

  const app = {
    proc, root, home, dataDir, runtimeDir, port,
    stdout: '', stderr: '',
    url: null, base: null, cookie: null,
    exited: null,
  };
  app.exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));
  proc.stderr.on('data', (d) => (app.stderr += d));

  app.kill = (signal = 'SIGKILL') => {
    if (proc.exitCode === null && proc.signalCode === null) proc.kill(signal);
    return app.exited;
  };
  // Kills a copy still running, ends the windows it opened (a killed
  // copy cannot close them; they are found by the copy's mark, or by their
  // profile folder in the copy's own runtime folder) and removes its temporary
  // folders: each step on its own, so that one that fails or hangs does not
  // leave the others undone.
  app.cleanup = () => endEach(`the program on port ${app.port}`, [
    ['end the program', () => app.kill(), 15000],
    ['end its windows', () => endProcesses((p) => carries(p, PROGRAM_MARK, root)
      || p.cmdline.includes(`${root}/`)), 15000],
    ['remove its folders', () => removeFolder(root, 20000), 30000],
  ]);
  app.stop = app.cleanup;

  try {
    await started(app);
  } catch (err) {
    await app.cleanup().catch(() => {});
    throw err;
  }
  return app;
}

// Follows a started copy's URL line to its session, and gives `app` its
// clients.
async function started(app) {
  const { proc } = app;
  const starting = doing(`starting the program (port ${app.port})`);
  try {
    app.url = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no VORQLOGGER_URL line; stderr: ${app.stderr}`)), 120000);
      proc.stdout.on('data', (d) => {
        app.stdout += d;
        const m = /^VORQLOGGER_URL=(\S+)$/m.exec(app.stdout);
        if (m) {
          clearTimeout(timer);
          resolve(m[1]);
        }
      });
      app.exited.then(({ code, signal }) => {
        clearTimeout(timer);
        reject(new Error(`program ended (${code ?? signal}) before its URL line; stderr: ${app.stderr}`));
      });
    });
  } finally {
    starting();
  }
  const u = new URL(app.url);
  app.base = `${u.protocol}//${u.host}`;
  app.port = Number(u.port); // the port bound, which may lie above the one asked for

  // The launch code is traded, once, for the session cookie and a page that
  // keeps the page key.
  const first = await fetch(app.url, { redirect: 'manual' });
  app.launchPage = await first.text();
  const setCookie = first.headers.get('set-cookie');
  if (!setCookie) throw new Error(`launch URL gave no session cookie (status ${first.status})`);
  app.launchStatus = first.status;
  app.cookie = setCookie.split(';')[0];
  app.pageKey = pageKeyOfLaunchPage(app.launchPage);
  if (!app.pageKey) throw new Error(`launch page kept no page key: ${app.launchPage}`);
  app.setCookie = setCookie;
  app.launchURL = app.url;
  app.host = u.host;
  app.request = (method, p, o) => request(app, method, p, o);
  app.get = (p, o) => request(app, 'GET', p, o);
  app.post = (p, body, o = {}) => request(app, 'POST', p, { ...o, body });
  app.ws = (o) => connectWS(app, o);

  // fetch relative to the program's address, with the session cookie and
  // the page key.
  app.fetch = (p, init = {}) => {
    const headers = new Headers(init.headers ?? {});
    if (!headers.has('cookie')) headers.set('cookie', app.cookie);
    if (!headers.has(PAGE_KEY_HEADER)) headers.set(PAGE_KEY_HEADER, app.pageKey);
    return fetch(app.base + p, { ...init, headers });
  };
  app.json = async (p, init) => {
    const res = await app.fetch(p, init);
    if (!res.ok) throw new Error(`${p}: ${res.status} ${await res.text()}`);
    return res.json();
  };
  // POSTs a JSON body (an empty object when none) and answers the JSON reply.
  app.postJSON = (p, body) =>
    app.json(p, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body ?? {}) });
  // Raw clients: {status, headers, body} answers and a WebSocket on /api/ws.
  app.host = u.host;
  app.launchURL = app.url;
  app.setCookie = setCookie;
  app.request = (method, p, opts) => request(app, method, p, opts);
  app.get = (p, opts) => request(app, 'GET', p, opts);
  app.post = (p, body, opts = {}) => request(app, 'POST', p, { ...opts, body });
  app.ws = (opts) => connectWS(app, opts);
  // Ends the copy through the exit route; answers {code, signal}.
  app.exit = async (timeoutMs = 60000) => {
    const res = await app.fetch('/api/exit', { method: 'POST' });
    await res.arrayBuffer();
    return app.waitExit(timeoutMs);
  };
  // The limit's timer goes once the program has ended: left running it would
  // keep the test file's process alive that long.
  app.waitExit = (timeoutMs = 60000) => {
    let timer;
    const limit = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error('program did not exit in time')), timeoutMs);
    });
    const waiting = doing(`waiting for the program on port ${app.port} to exit`);
    return Promise.race([app.exited, limit]).finally(() => { clearTimeout(timer); waiting(); });
  };
}

// One HTTP request on its own connection. Options: headers, body (text,
// Buffer or object sent as JSON), cookie (false to leave the session cookie
// out), key (the page key's header; false to leave it out, the default
// follows `cookie`). Answers {status, headers, body (text)}.
export function request(app, method, p, { headers = {}, body, cookie = true, key = cookie } = {}) {
  const h = { Host: app.host, ...headers };
  if (cookie && app.cookie) h.Cookie = app.cookie;
  if (key && app.pageKey) h[PAGE_KEY_HEADER] = app.pageKey;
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

// A POST whose body is sent chunked, without a declared length. Answers
// {status, body (text)}; the server may close once it has answered, and
// what is left unsent is then its to drop.
export function postChunked(app, p, body) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port: app.port, method: 'POST', path: p, agent: false,
      headers: { Host: app.host, Cookie: app.cookie, [PAGE_KEY_HEADER]: app.pageKey, 'Content-Type': 'application/json' } }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, body: Buffer.concat(chunks).toString() }));
    });
    req.on('error', (e) => (e.code === 'EPIPE' || e.code === 'ECONNRESET' ? undefined : reject(e)));
    for (let at = 0; at < body.length; at += 1 << 20) req.write(body.subarray(at, at + (1 << 20)));
    req.end();
  });
}

// A WebSocket client on /api/ws. Options: cookie (false to leave it out),
// key (the page key as the subprotocol; false to leave it out, the default
// follows `cookie`), headers, register (a window type to register as at once).
// Answers {ws, messages, next(type, timeoutMs), send(type, data), close()}.
export async function connectWS(app, { cookie = true, key = cookie, headers = {}, register } = {}) {
  const h = { ...headers };
  if (cookie && app.cookie) h.Cookie = app.cookie;
  const protocols = key && app.pageKey ? [`${PAGE_KEY_PROTOCOL}${app.pageKey}`] : [];
  const ws = new WebSocket(`ws://${app.host}/api/ws`, protocols, { headers: h, perMessageDeflate: false });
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
  // The next message of a type (any type when omitted) not taken before,
  // within a limit a loaded machine keeps.
  client.next = (type, timeoutMs = 60000) => new Promise((resolve, reject) => {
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

// JSON requests to the program `appOf()` answers (read at each call, so a
// test may start its program later): `call` answers the status, the text and
// `json()`; `ok` insists on 200 and answers the parsed body. A string body
// is sent as it is, anything else as JSON.
export function jsonCalls(appOf) {
  async function call(method, p, body) {
    const res = await appOf().fetch(p, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : typeof body === 'string' ? body : JSON.stringify(body),
    });
    const text = await res.text();
    return { status: res.status, text, json: () => JSON.parse(text) };
  }
  async function ok(method, p, body) {
    const r = await call(method, p, body);
    assert.equal(r.status, 200, `${method} ${p}: ${r.text}`);
    return r.json();
  }
  return { call, ok };
}
