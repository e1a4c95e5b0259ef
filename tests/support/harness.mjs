// End-to-end harness: starts the real program in its test mode on a free
// loopback port with private temporary folders, follows the printed
// VORQLOGGER_URL once to get the session cookie, and hands tests a fetch
// that carries it.
//
//   const app = await startApp();            // fresh data folder and HOME
//   const res = await app.fetch('/api/...');  // cookie and Host are set
//   await app.exit();                         // POST /api/exit, waits for exit
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, chmodSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';

export const BIN = process.env.VORQ_BIN;

// A fresh temporary folder, removed by cleanup().
export function tempDir(prefix = 'vorq-e2e-') {
  return mkdtempSync(path.join(tmpdir(), prefix));
}

// A loopback port that was free a moment ago.
export function freePort() {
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

// The environment of a test copy: no display (no dialogs pop up), the given
// data folder, HOME and private runtime folder.
export function appEnv({ dataDir, home, runtimeDir, extra = {} }) {
  const env = { ...process.env, HOME: home, XDG_RUNTIME_DIR: runtimeDir, TZ: 'UTC', ...extra };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  if (dataDir === null) delete env.VORQLOGGER_DATA_DIR;
  else env.VORQLOGGER_DATA_DIR = dataDir;
  return env;
}

// Runs the program to its end (for runs that must fail early); answers
// {code, signal, stdout, stderr}.
export function runToEnd(args, env, { timeoutMs = 10000 } = {}) {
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
//   args: extra command-line arguments; env: extra environment;
//   command/commandArgs: run the program through another program (e.g. a pty).
export async function startApp(opts = {}) {
  const root = tempDir();
  const home = opts.home ?? path.join(root, 'home');
  const dataDir = opts.dataDir === undefined ? path.join(root, 'data') : opts.dataDir;
  const runtimeDir = opts.runtimeDir ?? path.join(root, 'run');
  mkdirSync(home, { recursive: true });
  mkdirSync(runtimeDir, { recursive: true });
  chmodSync(runtimeDir, 0o700);
  const port = opts.port ?? (await freePort());
  const args = ['--e2e', '--browser', 'none', '--port', String(port), ...(opts.args ?? [])];
  const env = appEnv({ dataDir, home, runtimeDir, extra: opts.env });
  const command = opts.command ?? BIN;
  const commandArgs = opts.commandArgs ? opts.commandArgs(BIN, args) : args;
  const proc = spawn(command, commandArgs, { env, stdio: [opts.stdin ?? 'ignore', 'pipe', 'pipe'] });

  const app = {
    proc, root, home, dataDir, runtimeDir, port,
    stdout: '', stderr: '',
    url: null, base: null, cookie: null,
    exited: null,
  };
  app.exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));
  proc.stderr.on('data', (d) => (app.stderr += d));

  app.url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no VORQLOGGER_URL line; stderr: ${app.stderr}`)), 10000);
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
  const u = new URL(app.url);
  app.base = `${u.protocol}//${u.host}`;
  app.port = Number(u.port); // the port bound, which may lie above the one asked for

  // The first load of the launch URL hands out the session cookie.
  const first = await fetch(app.url, { redirect: 'manual' });
  await first.arrayBuffer();
  const setCookie = first.headers.get('set-cookie');
  if (!setCookie) throw new Error(`launch URL gave no session cookie (status ${first.status})`);
  app.cookie = setCookie.split(';')[0];

  // fetch relative to the program's address, with the session cookie.
  app.fetch = (p, init = {}) => {
    const headers = new Headers(init.headers ?? {});
    if (!headers.has('cookie')) headers.set('cookie', app.cookie);
    return fetch(app.base + p, { ...init, headers });
  };
  app.json = async (p, init) => {
    const res = await app.fetch(p, init);
    if (!res.ok) throw new Error(`${p}: ${res.status} ${await res.text()}`);
    return res.json();
  };
  // Ends the copy through the exit route; answers {code, signal}.
  app.exit = async (timeoutMs = 10000) => {
    const res = await app.fetch('/api/exit', { method: 'POST' });
    await res.arrayBuffer();
    return app.waitExit(timeoutMs);
  };
  app.waitExit = (timeoutMs = 10000) =>
    Promise.race([
      app.exited,
      new Promise((_, reject) => setTimeout(() => reject(new Error('program did not exit in time')), timeoutMs)),
    ]);
  app.kill = (signal = 'SIGKILL') => {
    if (proc.exitCode === null && proc.signalCode === null) proc.kill(signal);
    return app.exited;
  };
  // Kills a copy still running and removes its temporary folders.
  app.cleanup = async () => {
    await app.kill();
    rmSync(root, { recursive: true, force: true });
  };
  return app;
}
