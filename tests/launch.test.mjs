// How the program hands each browser window its session: the browser is
// started on a private page, never on an address with a secret; the page
// forwards once to the launch path, whose one-time code is traded for the
// session cookie. A stand-in browser records what it is started with.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { forwardOfLaunchPage, pageKeyOfLaunchPage, startApp, tempDir } from './support/harness.mjs';

const started = new Set();
after(() => {
  for (const pid of started) {
    try { process.kill(pid, 'SIGKILL'); } catch { /* already gone */ }
  }
});

// A browser stand-in: answers --version as Chromium, writes each start's
// process id and arguments to <dir>/start-<n>, then waits to be ended.
function standInBrowser() {
  const dir = tempDir('vorq-browser-');
  const script = path.join(dir, 'chromium');
  writeFileSync(script, `#!/bin/sh
if [ "$1" = --version ]; then echo "Chromium 120.0.0.0"; exit 0; fi
cd '${dir}'
n=$(ls | grep -c '^start-')
{ echo $$; for a; do printf '%s\\n' "$a"; done; } > tmp-$$ && mv tmp-$$ start-$n
exec sleep 600
`);
  chmodSync(script, 0o755);
  return {
    script,
    async start(n) {
      const file = path.join(dir, `start-${n}`);
      const until = Date.now() + 60000;
      while (!existsSync(file)) {
        if (Date.now() > until) throw new Error(`browser start ${n} never came`);
        await new Promise((r) => setTimeout(r, 50));
      }
      const [pid, ...args] = readFileSync(file, 'utf8').trimEnd().split('\n');
      started.add(Number(pid));
      return args;
    },
  };
}

async function startWithBrowser(extraArgs = []) {
  const browser = standInBrowser();
  // A display name is enough for the program to start windows; nothing
  // here draws on it.
  const app = await startApp({ browser: browser.script, args: extraArgs, env: { DISPLAY: ':97' } });
  return { app, browser };
}

const modeOf = (p) => statSync(p).mode & 0o777;
const launchPages = (app) => readdirSync(path.join(app.runtimeDir, 'vorqlogger')).filter((f) => /^launch-.*\.html$/.test(f));

// The launch page a browser was started on: checks where it lies and who may
// read it, and answers its file and the address it forwards to.
function launchPageOf(app, fileURL) {
  assert.match(fileURL, /^file:\/\//);
  const file = fileURLToPath(fileURL);
  const dir = path.join(app.runtimeDir, 'vorqlogger');
  assert.equal(path.dirname(file), dir);
  assert.match(path.basename(file), new RegExp(`^launch-${app.port}-[0-9a-f]{32}\\.html$`));
  assert.equal(modeOf(file), 0o600, 'only the user may read the page');
  assert.equal(modeOf(dir), 0o700, 'only the user may enter its folder');
  const html = readFileSync(file, 'utf8');
  const m = /location\.replace\("(http:\/\/127\.0\.0\.1:\d+\/launch\?code=[0-9a-f]{64})"\)/.exec(html);
  assert.ok(m, html);
  return { file, forward: m[1] };
}

// The browser's own request for the forward: a navigation the browser marks
// cross-site, because it comes from a file.
const follow = (app, url) => {
  const u = new URL(url);
  return app.request('GET', u.pathname + u.search, {
    cookie: false,
    headers: { 'Sec-Fetch-Site': 'cross-site', 'Sec-Fetch-Mode': 'navigate', 'Sec-Fetch-Dest': 'document' },
  });
};

function assertNoSecret(app, args) {
  const token = app.cookie.split('=')[1];
  for (const a of args) {
    assert.ok(!a.includes(token), `the session token is on the command line: ${a}`);
    assert.ok(!a.includes(app.pageKey), `the page key is on the command line: ${a}`);
    assert.ok(!/code=|token=/.test(a), `a secret is on the command line: ${a}`);
  }
}

test('every window starts on a private page whose code is traded once for the session and its own page', async (t) => {
  const { app, browser } = await startWithBrowser();
  t.after(() => app.cleanup());

  // The main window.
  const mainArgs = await browser.start(0);
  assertNoSecret(app, mainArgs);
  const appArg = mainArgs.find((a) => a.startsWith('--app='));
  assert.ok(appArg, mainArgs.join(' '));
  assert.ok(mainArgs.includes(`--user-data-dir=${path.join(app.runtimeDir, 'vorqlogger', `vorqlogger-chrome-${app.port}`)}`));
  assert.ok(!mainArgs.some((a) => a.startsWith('--remote-debugging')), 'no DevTools port unless a test asks for one');
  const main = launchPageOf(app, appArg.slice('--app='.length));
  assert.equal(new URL(main.forward).port, String(app.port));

  const res = await follow(app, main.forward);
  assert.equal(res.status, 200);
  assert.equal(res.headers['set-cookie']?.[0], app.setCookie, 'the same session as every window');
  assert.equal(res.headers['cache-control'], 'no-store');
  assert.match(res.body, /location\.replace\("\/\?dark=0\\u0026diag=1"\)/, 'on to the main page, same origin');
  assert.equal(pageKeyOfLaunchPage(res.body), app.pageKey, 'the page key kept for the main page');
  assert.ok(!existsSync(main.file), 'a used page is removed');
  const again = await follow(app, main.forward);
  assert.equal(again.status, 403);
  assert.equal(again.headers['set-cookie'], undefined);

  // A child window, opened as the pages open one.
  const open = await app.post('/api/window/open', { path: '/notes.html', width: 0, height: 0 });
  assert.equal(open.status, 200, open.body);
  assert.equal(JSON.parse(open.body).success, true, open.body);
  const childArgs = await browser.start(1);
  assertNoSecret(app, childArgs);
  assert.ok(childArgs.includes(`--user-data-dir=${path.join(app.runtimeDir, 'vorqlogger', `vorqlogger-notes-${app.port}`)}`));
  const child = launchPageOf(app, childArgs.find((a) => a.startsWith('--app=')).slice('--app='.length));
  assert.notEqual(child.forward, main.forward);
  // Opened by hand (no cross-site mark), the code leads on the same way.
  const u = new URL(child.forward);
  const byHand = await app.request('GET', u.pathname + u.search, { cookie: false });
  assert.equal(byHand.status, 200);
  assert.equal(forwardOfLaunchPage(byHand.body), '/notes.html?dark=0&diag=1');
  assert.equal(pageKeyOfLaunchPage(byHand.body), app.pageKey);
  assert.equal(byHand.headers['set-cookie']?.[0], app.setCookie);
  assert.ok(!existsSync(child.file));

  // A window whose page is never used: its page goes at shutdown.
  await app.post('/api/window/open', { path: '/settings.html', width: 0, height: 0 });
  await browser.start(2);
  assert.equal(launchPages(app).length, 1);
  assert.deepEqual(await app.exit(), { code: 0, signal: null });
  assert.deepEqual(launchPages(app), [], 'no launch page outlives the program');
});

test('tab mode starts the browser on a launch page too', async (t) => {
  const { app, browser } = await startWithBrowser(['--mode', 'tab']);
  t.after(() => app.cleanup());
  const args = await browser.start(0);
  assertNoSecret(app, args);
  const fileArg = args.find((a) => a.startsWith('file://'));
  assert.ok(fileArg, args.join(' '));
  assert.ok(!args.some((a) => a.startsWith('--user-data-dir') || a.startsWith('--app')), 'the user\'s own browser profile');
  const page = launchPageOf(app, fileArg);
  const res = await follow(app, page.forward);
  assert.equal(res.status, 200);
  assert.equal(res.headers['set-cookie']?.[0], app.setCookie);
  await app.exit();
});

test('with no display the console gives an address with a code of its own that works when opened by hand', async (t) => {
  const browser = standInBrowser();
  const app = await startApp({ browser: browser.script });
  t.after(() => app.cleanup());
  const line = /No display to open a window on: open (http:\/\/127\.0\.0\.1:\d+\/launch\?code=[0-9a-f]{64}) in a browser\.\n/;
  const until = Date.now() + 30000;
  while (!line.test(app.stderr) && Date.now() < until) await new Promise((r) => setTimeout(r, 50));
  const shown = line.exec(app.stderr);
  assert.ok(shown, app.stderr);
  assert.ok(!existsSync(path.join(path.dirname(browser.script), 'start-0')), 'no browser was started');
  const u = new URL(shown[1]);
  const res = await app.request('GET', u.pathname + u.search, { cookie: false });
  assert.equal(res.status, 200);
  assert.equal(forwardOfLaunchPage(res.body), '/?dark=0&diag=1');
  assert.equal(pageKeyOfLaunchPage(res.body), app.pageKey);
  assert.equal(res.headers['set-cookie']?.[0], app.setCookie);
  const log = readFileSync(path.join(app.dataDir, 'logs', 'vorqlogger.log'), 'utf8');
  assert.match(log, /No display to open a window on: open http:\/\/127\.0\.0\.1:\d+\/launch\?code=\(hidden\) in a browser\./);
  assert.ok(!log.includes(u.searchParams.get('code')));
  await app.exit();
});
