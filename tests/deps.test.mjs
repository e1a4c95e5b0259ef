// `make deps` on a machine where the npm packages are not installed yet: it
// installs them and leaves nothing of its own running. A package's install
// script (a font package's telemetry collector, for one) must not start a
// process that outlives the install. Every process started under `make deps`
// inherits a marker in its environment; after make has returned, no process
// may still carry it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import os from 'node:os';
import path from 'node:path';

const ROOT = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..');

function processesWith(marker) {
  const found = [];
  for (const pid of readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    let env;
    try { env = readFileSync(`/proc/${pid}/environ`, 'latin1'); } catch { continue; }
    if (!env.split('\0').includes(marker)) continue;
    let cmd = '';
    try { cmd = readFileSync(`/proc/${pid}/cmdline`, 'latin1').replaceAll('\0', ' '); } catch { /* gone */ }
    found.push(`${pid}: ${cmd}`);
  }
  return found;
}

test('make deps installs the npm packages and leaves no process of its own running', async (t) => {
  // A copy of what `make deps` reads, without node_modules: the npm install runs.
  const dir = mkdtempSync(path.join(os.tmpdir(), 'vorq-deps-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  mkdirSync(path.join(dir, 'scripts'));
  for (const f of ['Makefile', '.npmrc', 'package.json', 'package-lock.json', 'scripts/install-deps']) {
    copyFileSync(path.join(ROOT, f), path.join(dir, f));
  }
  const marker = `VORQ_DEPS_PROBE=${randomBytes(8).toString('hex')}`;
  const [key, value] = marker.split('=');
  const child = spawn('make', ['deps'], {
    cwd: dir,
    env: { ...process.env, [key]: value },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  child.stderr.on('data', (d) => { out += d; });
  const code = await new Promise((resolve) => child.on('close', resolve));
  // Read at once: whatever an install script left behind is running now.
  const left = processesWith(marker);
  for (const p of left) {
    try { process.kill(Number(p.split(':')[0]), 'SIGKILL'); } catch { /* gone */ }
  }
  assert.equal(code, 0, out);
  assert.deepEqual(left, [], 'processes still running after make deps');
  // The packages the program and the tests use are in place.
  for (const pkg of ['@ibm/plex-mono/package.json', 'playwright-core/package.json', 'leaflet/package.json']) {
    assert.ok(readdirSync(path.join(dir, 'node_modules', path.dirname(pkg))).includes('package.json'), pkg);
  }
});
