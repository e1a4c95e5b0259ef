// Starts the real program for a browser test: no browser of its own, a
// chosen or free loopback port, data and home folders given by the test.
import { spawn } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export function tempDir(prefix) {
  return mkdtempSync(join(tmpdir(), prefix));
}

// A data folder that already holds a settings file, so that the program
// starts without the first-run setup.
export function seededDataDir(settings = {}) {
  const dir = tempDir('vorq-data-');
  writeFileSync(join(dir, 'vorqlogger-settings.json'), JSON.stringify({ myCallsign: 'QX9ZZQ', ...settings }, null, 2));
  return dir;
}

export async function startApp({ dataDir, home, port = 0, args = [] } = {}) {
  const bin = process.env.VORQ_BIN;
  if (!bin) throw new Error('VORQ_BIN is not set');
  const h = home ?? tempDir('vorq-home-');
  const env = { ...process.env, HOME: h, TZ: 'UTC' };
  if (dataDir) env.VORQLOGGER_DATA_DIR = dataDir;
  const proc = spawn(bin, ['--e2e', '--browser', 'none', '--port', String(port), ...args], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no VORQLOGGER_URL line within 15 s; output:\n${out}`)), 15000);
    const onData = (chunk) => {
      out += chunk;
      const m = /VORQLOGGER_URL=(\S+)/.exec(out);
      if (m) { clearTimeout(timer); resolve(m[1].replace(/\/$/, '')); }
    };
    proc.stdout.on('data', onData);
    proc.stderr.on('data', onData);
    proc.on('exit', (code) => { clearTimeout(timer); reject(new Error(`program ended (${code}) before its URL; output:\n${out}`)); });
    proc.on('error', (err) => { clearTimeout(timer); reject(err); });
  });
  const exited = new Promise((resolve) => proc.on('exit', (code) => resolve(code)));
  return {
    url,
    port: Number(new URL(url).port),
    home: h,
    proc,
    exited,
    output: () => out,
    async api(method, path, body) {
      const res = await fetch(`${url}/api${path}`, {
        method, headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      const text = await res.text();
      if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${text}`);
      return text ? JSON.parse(text) : null;
    },
    async stop() {
      if (proc.exitCode !== null) return proc.exitCode;
      proc.kill('SIGTERM');
      const timer = setTimeout(() => proc.kill('SIGKILL'), 10000);
      const code = await exited;
      clearTimeout(timer);
      return code;
    },
  };
}

// Why a browser test cannot run yet against the built program, or false
// when it serves every path the test needs. A path whose route exists with
// another method answers 405, a missing one 404; only GET is sent.
export async function missingRoutes(paths) {
  let app;
  try {
    app = await startApp({ dataDir: tempDir('vorq-probe-') });
  } catch (err) {
    return `the program does not serve HTTP yet (${String(err.message).split('\n')[0]})`;
  }
  try {
    const missing = [];
    for (const p of paths) {
      const res = await fetch(`${app.url}${p}`);
      await res.arrayBuffer();
      if (res.status === 404) missing.push(p);
    }
    return missing.length ? `not served yet: ${missing.join(', ')}` : false;
  } finally {
    await app.stop();
  }
}
