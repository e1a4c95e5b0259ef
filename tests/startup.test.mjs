// The process from the outside: start-up, refusals, shutdown paths, the
// diagnostic and crash logs, settings kept across a restart.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync, mkdirSync, readdirSync, rmSync, statSync, chmodSync, symlinkSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { forwardOfLaunchPage, pageKeyOfLaunchPage, startApp, runToEnd, appEnv, tempDir, BIN } from './support/harness.mjs';

const logOf = (dataDir) => readFileSync(path.join(dataDir, 'logs', 'vorqlogger.log'), 'utf8');

async function waitFor(cond, what, ms = 60000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (cond()) return;
    await new Promise((r) => setTimeout(r, 25));
  }
  assert.fail(`timed out waiting for ${what}`);
}

test('starts, serves with the session cookie, and ends through POST /api/exit', async (t) => {
  const app = await startApp();
  t.after(() => app.cleanup());
  assert.match(app.url, /^http:\/\/127\.0\.0\.1:\d+\/launch\?code=[0-9a-f]{64}$/);
  assert.equal(new URL(app.url).port, String(app.port));

  // The session cookie is needed for the API.
  const refused = await fetch(`${app.base}/api/exit`, { method: 'POST' });
  assert.equal(refused.status, 403);
  assert.equal(await refused.text(), 'invalid session\n');

  // The console gets an address with a code of its own that works when
  // opened by hand and leads to the main window's page.
  await waitFor(() => /Browser launch disabled\. Please open/.test(app.stderr), 'the address to open by hand');
  const shown = /Browser launch disabled\. Please open (http:\/\/127\.0\.0\.1:\d+\/launch\?code=[0-9a-f]{64}) manually\.\n/.exec(app.stderr);
  assert.ok(shown, app.stderr);
  const byHand = await fetch(shown[1], { redirect: 'manual' });
  assert.equal(byHand.status, 200);
  const landing = await byHand.text();
  assert.equal(forwardOfLaunchPage(landing), '/?dark=0&diag=1');
  assert.equal(pageKeyOfLaunchPage(landing), app.pageKey, 'the same page key as every window');
  assert.equal(byHand.headers.get('set-cookie').split(';')[0], app.cookie);

  // A preview build writes its diagnostic log from the start, never with
  // the session token or a launch code in it.
  const log = logOf(app.dataDir);
  assert.match(log, /^\d{4}\/\d\d\/\d\d \d\d:\d\d:\d\d ==== VORQLogger diagnostic log \(startup\) ====\n/);
  assert.match(log, /Browser launch disabled\. Please open http:\/\/127\.0\.0\.1:\d+\/launch\?code=\(hidden\) manually\./);
  assert.match(log, /VORQLogger v2 server starting on http:\/\/127\.0\.0\.1:\d+\n/);
  const secrets = [app.cookie.split('=')[1], app.pageKey, new URL(app.url).searchParams.get('code'), new URL(shown[1]).searchParams.get('code')];
  for (const secret of secrets) assert.ok(!log.includes(secret), `a secret reached the log: ${secret}`);
  const lockFiles = readdirSync(path.join(app.runtimeDir, 'vorqlogger')).filter((f) => f.endsWith('.lock'));
  assert.equal(lockFiles.length, 1);

  const res = await app.fetch('/api/exit', { method: 'POST' });
  assert.equal(res.status, 200);
  assert.deepEqual(await res.json(), { success: true, message: 'Shutting down...' });
  // Status 0: the watchdog did not end it. No step ran into its deadline:
  // the server's (idle connections waited for) would say so in the log.
  assert.deepEqual(await app.waitExit(), { code: 0, signal: null });
  const after = logOf(app.dataDir);
  assert.match(after, /Shutting down \(app request\)\.\.\.\n.*Server stopped\n/s);
  assert.doesNotMatch(after, /Server shutdown error|Shutdown deadline exceeded/);
  // The runtime folder under XDG_RUNTIME_DIR is the desktop session's: it stays.
  assert.deepEqual(readdirSync(path.join(app.runtimeDir, 'vorqlogger')).filter((f) => f.endsWith('.lock')), [], 'lock released');
});

// Without XDG_RUNTIME_DIR the program makes its private folder under /tmp
// and takes it away again at a clean exit; when its usual name is taken, the
// folder with a random name goes as well, and what took the name stays. The
// copy runs in a mount namespace of its own whose /tmp is an empty folder of
// the test, so that no other program's folder there can be in its way.
const uid = process.getuid?.() ?? -1;
const noNamespace = uid !== 0 ? 'needs root for a private /tmp'
  : (spawnSync('unshare', ['-m', 'true']).status !== 0 ? 'no mount namespace here' : false);
const own = `vorqlogger-${uid}`;
// Starts a copy without XDG_RUNTIME_DIR whose /tmp is `tmp`; the test's
// folder `base` and the program (a clone may well sit under /tmp) stay at
// their own paths.
function startInTmp(base, tmp, dataDir) {
  const keep = (bin) => [...new Set([base, bin].map((p) => path.relative('/tmp', p).split(path.sep)[0])
    .filter((top) => top && top !== '..'))]
    .map((top) => `mkdir -p "$0/${top}" && mount --bind "/tmp/${top}" "$0/${top}" && `).join('');
  const script = (bin) => `${keep(bin)}mount --rbind "$0" /tmp && unset XDG_RUNTIME_DIR && exec "$@"`;
  return startApp({
    dataDir,
    home: path.join(base, 'home'),
    command: 'unshare',
    commandArgs: (bin, args) => ['-m', '--propagation', 'private', 'sh', '-c', script(bin), tmp, bin, ...args],
  });
}

test('without XDG_RUNTIME_DIR the folder made under /tmp goes at a clean exit', { skip: noNamespace }, async (t) => {
  const base = tempDir('vorq-rt-');
  t.after(() => rmSync(base, { recursive: true, force: true }));
  for (const taken of [false, true]) {
    const tmp = path.join(base, `tmp-${taken}`);
    mkdirSync(tmp);
    if (taken) writeFileSync(path.join(tmp, own), 'not a folder');
    const app = await startInTmp(base, tmp, path.join(base, `data-${taken}`));
    t.after(() => app.cleanup());
    const made = readdirSync(tmp).filter((f) => f.startsWith(own) && f !== own);
    const folder = taken ? made[0] : own;
    assert.equal(made.length, taken ? 1 : 0, `${taken}: ${readdirSync(tmp)}`);
    assert.equal(readdirSync(path.join(tmp, folder)).filter((f) => f.endsWith('.lock')).length, 1, 'the lock is there');
    assert.deepEqual(await app.exit(), { code: 0, signal: null });
    // What is left is the bind point of the test's folder, and the file
    // that took the name.
    assert.deepEqual(readdirSync(tmp).filter((f) => f.startsWith('vorqlogger')), taken ? [own] : [], `taken ${taken}`);
  }
});

// A copy that is killed never gets to remove its folder with the random
// name; the next copy that starts removes it, but never the folder of a
// copy still running.
// A private /tmp for the test `t`, and a start of copies there (each with a
// data folder of its own), all gone when the test ends.
function privateTmp(t, prefix) {
  const base = tempDir(prefix);
  t.after(() => rmSync(base, { recursive: true, force: true }));
  const tmp = path.join(base, 'tmp');
  mkdirSync(tmp);
  const start = async (name) => {
    const app = await startInTmp(base, tmp, path.join(base, `data-${name}`));
    t.after(() => app.cleanup());
    return app;
  };
  return { tmp, start };
}

test('a later run removes the /tmp folder a killed run left, and no live run\'s', { skip: noNamespace }, async (t) => {
  const { tmp, start } = privateTmp(t, 'vorq-rtk-');
  writeFileSync(path.join(tmp, own), 'not a folder');
  const folders = () => readdirSync(tmp).filter((f) => f.startsWith(`${own}-`)).sort();

  const killed = await start('killed');
  const [left] = folders();
  assert.equal(folders().length, 1);
  assert.deepEqual(await killed.kill(), { code: null, signal: 'SIGKILL' });
  assert.deepEqual(folders(), [left], 'the killed run left its folder');

  const first = await start('first');
  const [kept] = folders();
  assert.equal(folders().length, 1, `${folders()}`);
  assert.notEqual(kept, left, 'the killed run\'s folder is gone');
  const second = await start('second');
  assert.equal(folders().length, 2, 'the running copy keeps its folder');
  assert.ok(folders().includes(kept));
  assert.equal((await second.exit()).code, 0);
  assert.equal((await first.exit()).code, 0);
  assert.deepEqual(readdirSync(tmp).filter((f) => f.startsWith('vorqlogger')), [own]);
});

// The folder of the usual name is shared by the copies: what a killed copy
// left there (its lock) is cleared by the next copy that starts when no
// live copy holds the folder, never while one does, and the last copy to
// end cleanly takes the folder away with what killed copies left in it.
test('a killed run\'s leftovers in /tmp/vorqlogger-<uid> go with the next run, and the folder with the last', { skip: noNamespace }, async (t) => {
  const { tmp, start } = privateTmp(t, 'vorq-rts-');
  const locks = () => readdirSync(path.join(tmp, own)).filter((f) => f.endsWith('.lock')).sort();

  const killed = await start('killed');
  const [killedLock] = locks();
  assert.equal(locks().length, 1);
  assert.deepEqual(await killed.kill(), { code: null, signal: 'SIGKILL' });
  assert.deepEqual(locks(), [killedLock], 'the killed run left its lock');

  const first = await start('first');
  const [firstLock] = locks();
  assert.equal(locks().length, 1, `${locks()}`);
  assert.notEqual(firstLock, killedLock, 'the killed run\'s lock is gone');
  // Started beside a live copy and killed: the live copy's lock stays, and
  // so does the killed one's while the live copy holds the folder.
  const second = await start('second');
  assert.equal(locks().length, 2);
  assert.ok(locks().includes(firstLock));
  assert.deepEqual(await second.kill(), { code: null, signal: 'SIGKILL' });
  assert.equal(locks().length, 2);
  assert.equal((await first.exit()).code, 0);
  assert.deepEqual(readdirSync(tmp).filter((f) => f.startsWith('vorqlogger')), [], 'the last copy took the folder away');
});

test('a second copy on the same data folder is refused; another folder runs beside it', async (t) => {
  const first = await startApp();
  t.after(() => first.cleanup());
  const env = appEnv({ dataDir: first.dataDir, home: first.home, runtimeDir: first.runtimeDir });
  const second = await runToEnd(['--e2e', '--browser', 'none', '--port', String(first.port)], env);
  assert.equal(second.code, 1);
  assert.equal(second.stdout, '');
  assert.equal(second.stderr, `another instance of VORQLogger v2 is already running against ${first.dataDir}\n`);
  assert.match(logOf(first.dataDir), /single-instance: refusing launch \(another instance of VORQLogger v2 is already running against /);

  // The same folder reached through a link, or with another private runtime
  // folder, or with none, is still the same folder.
  const link = path.join(first.root, 'data-link');
  symlinkSync(first.dataDir, link);
  const otherRun = path.join(first.root, 'run-b');
  mkdirSync(otherRun, { mode: 0o700 });
  for (const [name, dataDir, runtimeDir] of [
    ['linked data folder', link, first.runtimeDir],
    ['another runtime folder', first.dataDir, otherRun],
    ['linked folder, another runtime folder', link, otherRun],
    ['no runtime folder', first.dataDir, null],
  ]) {
    const env2 = appEnv({ dataDir, home: first.home, runtimeDir });
    if (runtimeDir === null) delete env2.XDG_RUNTIME_DIR;
    const r = await runToEnd(['--e2e', '--browser', 'none', '--port', '0'], env2);
    assert.equal(r.code, 1, name);
    assert.equal(r.stderr, `another instance of VORQLogger v2 is already running against ${dataDir}\n`, name);
  }
  assert.deepEqual(readdirSync(otherRun).filter((f) => f.endsWith('.lock')), [], 'a refused copy keeps no lock');
  assert.equal((await first.fetch('/')).status, 200);

  const other = await startApp({ runtimeDir: first.runtimeDir, home: first.home, port: first.port });
  t.after(() => other.cleanup());
  assert.ok(other.port > first.port && other.port <= first.port + 10, 'the port search moved on past the busy port');
  assert.equal((await other.fetch('/')).status, 200);
  assert.equal((await first.fetch('/')).status, 200);
  assert.equal((await other.exit()).code, 0);
  assert.equal((await first.exit()).code, 0);
});

test('an unusable data folder override ends with status 2 before anything is written', async () => {
  const root = tempDir();
  try {
    writeFileSync(path.join(root, 'file'), 'x');
    const bad = path.join(root, 'file', 'sub');
    const r = await runToEnd(['--e2e', '--browser', 'none'], appEnv({ dataDir: bad, home: root, runtimeDir: root }));
    assert.equal(r.code, 2);
    assert.match(r.stderr, new RegExp(`^VORQLOGGER_DATA_DIR="${bad}" cannot be created: .+\\n$`));
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});

test('the data folder override makes private only the folders it creates, and takes no folder others can write', async (t) => {
  const root = tempDir();
  t.after(() => rmSync(root, { recursive: true, force: true }));
  const existing = path.join(root, 'existing');
  mkdirSync(existing);
  chmodSync(existing, 0o750);
  const made = path.join(root, 'made', 'deep', 'data');
  for (const dataDir of [existing, made]) {
    const app = await startApp({ dataDir, home: path.join(root, 'home') });
    assert.equal((await app.exit()).code, 0);
    await app.cleanup();
  }
  assert.equal(statSync(existing).mode & 0o7777, 0o750, 'an existing folder keeps its mode');
  for (const p of [path.join(root, 'made'), path.join(root, 'made', 'deep'), made]) {
    assert.equal(statSync(p).mode & 0o7777, 0o700, p);
  }
  // A shared folder, even the operator's own: anyone could have put links
  // of the program's own names there, so it is refused, and left as it is.
  const shared = path.join(root, 'shared');
  mkdirSync(shared);
  chmodSync(shared, 0o1777);
  const r = await runToEnd(['--e2e', '--browser', 'none'], appEnv({ dataDir: shared, home: root, runtimeDir: root }));
  assert.equal(r.code, 2);
  assert.match(r.stderr, new RegExp(`^VORQLOGGER_DATA_DIR="${shared}" cannot be used: the folder ${shared} \\(.+\\) `
    + 'can be written by other users\\n$'));
  assert.equal(statSync(shared).mode & 0o7777, 0o1777, 'its mode and sticky bit kept');
  assert.deepEqual(readdirSync(shared), []);
});

test('unknown options and bad values end with the usage text', async () => {
  const root = tempDir();
  try {
    const env = appEnv({ dataDir: path.join(root, 'd'), home: root, runtimeDir: root });
    for (const args of [['--bogus'], ['--port=abc'], ['-port', '70000'], ['--verbose=maybe']]) {
      const r = await runToEnd(args, env);
      assert.equal(r.code, 2, args.join(' '));
      assert.match(r.stderr, /Usage: vorqlogger \[OPTIONS\]/, args.join(' '));
      assert.match(r.stderr, /--time-anchor TEXT +RFC3339 UTC time to anchor app\.now\(\) at startup/);
      assert.equal(existsSync(path.join(root, 'd')), false, 'nothing created');
    }
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});

test('SIGTERM ends the program in order', async (t) => {
  const app = await startApp();
  t.after(() => app.cleanup());
  app.proc.kill('SIGTERM');
  assert.deepEqual(await app.waitExit(), { code: 0, signal: null });
  assert.match(logOf(app.dataDir), /\nShutting down \(received signal: terminated\)\.\.\.\n.*Server stopped\n/s);
});

// The program with a terminal as its standard input (script(1) makes one),
// once it asks for Enter.
async function startOnTerminal(t) {
  const app = await startApp({
    command: 'script',
    commandArgs: (bin, args) => ['-qfec', [bin, ...args].map((a) => `'${a}'`).join(' '), '/dev/null'],
    stdin: 'pipe',
  });
  t.after(() => app.cleanup());
  await waitFor(() => logOf(app.dataDir).includes('Press Enter or Ctrl+C to exit'), 'the console prompt');
  return app;
}

test('Enter on the terminal ends the program', async (t) => {
  const app = await startOnTerminal(t);
  app.proc.stdin.write('\n');
  assert.equal((await app.waitExit()).code, 0);
  assert.match(logOf(app.dataDir), /Shutting down \(stdin closed or Enter pressed\)\.\.\./);
});

test('a terminal nobody types on does not hold up the exit', async (t) => {
  // The console reader waits on the terminal; the shutdown stops and joins it.
  const app = await startOnTerminal(t);
  const res = await app.fetch('/api/exit', { method: 'POST' });
  assert.equal(res.status, 200);
  assert.equal((await app.waitExit()).code, 0);
  const log = logOf(app.dataDir);
  assert.match(log, /Shutting down \(app request\)\.\.\.\n.*Server stopped\n/s);
  assert.doesNotMatch(log, /Shutdown deadline exceeded/);
});

test('the clock anchor: a good value moves the clock, a bad one is logged', async (t) => {
  const good = await startApp({ args: ['--time-anchor', '2026-01-03T23:59:00Z'] });
  t.after(() => good.cleanup());
  assert.match(logOf(good.dataDir), /Time anchor set: app time = 2026-01-03T23:59:0\dZ \(skew -\d+h\d+m[\d.]+s from wall\)/);
  await good.exit();
  const bad = await startApp({ args: ['--time-anchor', 'yesterday'] });
  t.after(() => bad.cleanup());
  assert.match(logOf(bad.dataDir), /ERROR: --time-anchor must be RFC3339 \(got "yesterday"\): parsing time "yesterday"/);
  await bad.exit();
});

test('no browser found: the message and exit status 1', async () => {
  const root = tempDir();
  try {
    const env = appEnv({ dataDir: path.join(root, 'd'), home: root, runtimeDir: root });
    const r = await runToEnd(['--e2e', '--test-no-browser', '--port', '0'], env);
    assert.equal(r.code, 1);
    assert.match(r.stderr, /VORQLogger requires Google Chrome, Microsoft Edge, or Chromium\.\n\nInstall one of these browsers and restart VORQLogger\./);
    // The Debian line names the package Debian has.
    assert.match(r.stderr, /\nDebian\/Ubuntu: sudo apt install chromium\n/);
    assert.match(r.stderr, /No suitable browser found\. Please open http:\/\/127\.0\.0\.1:\d+\/launch\?code=[0-9a-f]{64} manually\./);
    const log = readFileSync(path.join(root, 'd', 'logs', 'vorqlogger.log'), 'utf8');
    assert.match(log, /--test-no-browser: simulating no Chromium browser found\n.*ERROR: No supported browser found\./s);
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});

test('a fatal signal leaves a crash report that the next start keeps', async (t) => {
  const app = await startApp();
  t.after(() => app.cleanup());
  app.proc.kill('SIGSEGV');
  const { signal } = await app.waitExit();
  assert.equal(signal, 'SIGSEGV');
  const crash = readFileSync(path.join(app.dataDir, 'logs', 'crash.log'), 'utf8');
  assert.match(crash, /^fatal error: SIGSEGV: segmentation violation.*\n\nthread \d+/);
  assert.ok(crash.split('\n').length > 4, 'the stack follows');
  // Every thread of the program is there, each with its stack: the server,
  // the background tasks and the main thread among them.
  const sections = crash.split('\n\n').filter((s) => /^thread \d+/.test(s));
  assert.ok(sections.length >= 5, `stacks of ${sections.length} threads`);
  assert.equal(sections.filter((s) => s.includes('received the signal')).length, 1);
  const withStack = sections.filter((s) => s.split('\n').length > 2 && !s.includes('(no stack'));
  assert.ok(withStack.length >= 5, `${withStack.length} threads with a stack`);

  const next = await startApp({ dataDir: app.dataDir, home: app.home, runtimeDir: app.runtimeDir });
  t.after(() => next.cleanup());
  assert.match(logOf(app.dataDir), /crash capture: previous run left a fatal-error stack; preserved as .*crash-previous\.log/);
  assert.equal(readFileSync(path.join(app.dataDir, 'logs', 'crash.log'), 'utf8'), '');
  assert.equal(await next.exit().then((r) => r.code), 0);
  assert.equal(readFileSync(path.join(app.dataDir, 'logs', 'crash-previous.log'), 'utf8'), crash);
});

test('settings are read at start and kept across a restart', async (t) => {
  const root = tempDir();
  t.after(() => rmSync(root, { recursive: true, force: true }));
  const dataDir = path.join(root, 'data');
  mkdirSync(dataDir, { recursive: true });
  const settingsPath = path.join(dataDir, 'vorqlogger-settings.json');
  writeFileSync(settingsPath, JSON.stringify({ myCallsign: 'W1AW', myGridsquare: 'FN31', fontSize: 16 }));
  for (let run = 0; run < 2; run++) {
    const app = await startApp({ dataDir, home: path.join(root, 'home'), runtimeDir: path.join(root, 'run') });
    t.after(() => app.kill());
    assert.match(logOf(dataDir).split('==== VORQLogger').at(-1), /Operator: W1AW {2}Grid: FN31\n/);
    // The window's address, with the settings' start-up parameters, is the
    // one the console's launch code leads to.
    await waitFor(() => /Please open (\S+) manually/.test(app.stderr), 'the address to open by hand');
    const byHand = await fetch(/Please open (\S+) manually/.exec(app.stderr)[1], { redirect: 'manual' });
    assert.match(forwardOfLaunchPage(await byHand.text()), /^\/\?\S*&fontSize=16(&|$)/);
    assert.equal((await app.exit()).code, 0);
    const saved = JSON.parse(readFileSync(settingsPath, 'utf8'));
    assert.equal(saved.myCallsign, 'W1AW');
    assert.equal(saved.myGridsquare, 'FN31');
  }
});

test('a settings file that cannot be parsed is shown, kept, and the program serves on defaults', async (t) => {
  const root = tempDir();
  t.after(() => rmSync(root, { recursive: true, force: true }));
  const dataDir = path.join(root, 'data');
  mkdirSync(dataDir, { recursive: true });
  const settingsPath = path.join(dataDir, 'vorqlogger-settings.json');
  writeFileSync(settingsPath, '{"myCallsign": "W1AW",');
  const app = await startApp({
    dataDir, home: path.join(root, 'home'), runtimeDir: path.join(root, 'run'), args: ['--verbose'],
  });
  t.after(() => app.kill());
  await waitFor(() => app.stderr.includes('delete the file to start fresh'), 'the settings error message');
  assert.match(app.stderr, new RegExp(`VORQLogger v2 could not parse the settings file:\\n  ${settingsPath}\\n\\nReason: .+\\n`));
  assert.match(app.stderr, /No timestamped backups found in the data directory\./);
  // Logged while the settings load, before the log file opens: console only.
  assert.match(app.stderr, /ERROR: settings file at \S+ could not be parsed: .+\n.*ERROR: refusing to overwrite the existing file\. Restore from a backup and restart\./);
  assert.equal((await app.fetch('/')).status, 200);
  assert.equal((await app.exit()).code, 0);
  assert.equal(readFileSync(settingsPath, 'utf8'), '{"myCallsign": "W1AW",');
});

test('the diagnostic log switch: status, off, on again, and the choice stored', async (t) => {
  const app = await startApp();
  t.after(() => app.cleanup());
  const logDir = path.join(app.dataDir, 'logs');
  assert.deepEqual(await app.json('/api/debug/logging'), { enabled: true, logDir });
  const post = (body) => app.fetch('/api/debug/logging', { method: 'POST', body });
  const bad = await post('{"enabled": "yes"}');
  assert.equal(bad.status, 400);
  assert.match(await bad.text(), /^bad request: /);

  assert.deepEqual(await (await post('{"enabled": false}')).json(), { success: true, enabled: false, logDir });
  assert.deepEqual(await app.json('/api/debug/logging'), { enabled: false, logDir });
  const settings = () => JSON.parse(readFileSync(path.join(app.dataDir, 'vorqlogger-settings.json'), 'utf8'));
  assert.equal(settings().diagnosticLogging ?? false, false);
  assert.match(logOf(app.dataDir), /Diagnostic logging disabled from Help menu\n$/);

  assert.deepEqual(await (await post('{"enabled": true}')).json(), { success: true, enabled: true, logDir });
  assert.equal(settings().diagnosticLogging, true);
  assert.match(logOf(app.dataDir), /==== VORQLogger diagnostic log \(enabled from Help menu\) ====/);
  assert.equal((await app.exit()).code, 0);
});
