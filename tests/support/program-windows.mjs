// The program's own windows in the browser tests: each window's browser is
// started by the program itself (app mode, a profile per window) on a
// private X desktop, and the test attaches to it through the DevTools port
// that the test mode opens.
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { ARTIFACTS } from './browser.mjs';
import { startDesktop } from './desktop.mjs';
import { startApp } from './harness.mjs';
import { doing, endEach } from './teardown.mjs';

// `app` is a started program with a browser, `desk` its desktop. Every wait
// is for a condition, within `long` milliseconds.
export function programWindows(app, desk, long) {
  const attached = [];

  async function until(cond, what, ms = long) {
    const end = Date.now() + ms;
    const done = doing(`waiting for ${what}`);
    try {
      for (;;) {
        const v = await cond();
        if (v) return v;
        if (Date.now() > end) {
          throw new Error(`timed out waiting for ${what}\n--- program output (end) ---\n${app.stderr.slice(-3000)}\n${desk.diagnose()}`);
        }
        await new Promise((r) => setTimeout(r, 100));
      }
    } finally {
      done();
    }
  }

  const profileOf = (id) => path.join(app.runtimeDir, 'vorqlogger',
    id === 'main' ? `vorqlogger-chrome-${app.port}` : `vorqlogger-${id}-${app.port}`);

  // A DevTools port left by an earlier browser on the same profile would lead
  // to a browser that is gone.
  function forgetDevTools(id) {
    rmSync(path.join(profileOf(id), 'DevToolsActivePort'), { force: true });
  }

  // Attaches to the browser of window `id` and answers its page once it shows
  // `pagePath` of the program (the launch page has forwarded it there).
  async function attach(id, pagePath) {
    const file = path.join(profileOf(id), 'DevToolsActivePort');
    const port = await until(() => {
      const lines = existsSync(file) ? readFileSync(file, 'utf8').split('\n') : [];
      return lines.length >= 2 && /^\d+$/.test(lines[0]) ? lines[0] : null;
    }, `the ${id} window's browser to open its DevTools port`);
    const browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`, { timeout: long });
    attached.push(browser);
    const want = `${app.base}${pagePath}`;
    const page = await until(() => browser.contexts().flatMap((c) => c.pages())
      .find((p) => p.url() === want || p.url().startsWith(`${want}?`)), `the ${id} window to show ${want}`);
    // Clicks and key presses wait for their element as long as the other
    // waits do: a busy machine can take longer than the library's 30 s.
    page.context().setDefaultTimeout(long);
    await page.waitForLoadState('load', { timeout: long });
    return page;
  }

  async function detachAll() {
    for (const b of attached) await b.close().catch(() => {});
  }

  return { until, profileOf, forgetDevTools, attach, detachAll };
}

// The program started on `desk` with its own chromium and the test mode's
// DevTools ports, and its windows as programWindows gives them. `args` and
// `env` are added to the test mode's; `home` is the home folder to keep
// across starts (what the program seals for its user is sealed to it).
export async function startProgramOnDesktop(desk, dataDir, long, { args = [], env = {}, home } = {}) {
  const app = await startApp({
    dataDir,
    home,
    browser: 'chromium',
    args: ['--verbose', ...args],
    env: { DISPLAY: desk.display, VORQLOGGER_TEST_DEVTOOLS: '1', ...env },
  });
  return { app, ...programWindows(app, desk, long) };
}

// Detaches from the windows and lets the program exit (killed when it does
// not within 30 s); either may be missing after a failed start. Each step
// runs on its own: the program is ended, and its windows and folders with
// it, whatever the detaching or the exit did.
export async function stopProgram(app, windows) {
  await endEach('the program and its windows', [
    ['detach from its windows', () => windows?.detachAll(), 20000],
    ['let it exit', () => app && app.exit(30000).catch(() => app.kill()), 45000],
    ['end it, its windows and folders', () => app?.cleanup(), 60000],
  ]);
}

// A program started with its own browser windows on a fresh private
// desktop, as an operator starts it. Answers the program, the desktop, the
// helpers above and `stop`, which ends all of them and keeps what the
// program said in `logName`.
export async function startWithWindows({ dataDir, args = [], env = {}, home, long, logName = null }) {
  const desk = await startDesktop();
  let started;
  try {
    started = await startProgramOnDesktop(desk, dataDir, long, { args, env, home });
  } catch (err) {
    await desk.stop().catch(() => {});
    throw err;
  }
  const { app, ...windows } = started;
  // Each part ends on its own: a program that cannot be stopped leaves
  // its desktop to be stopped all the same.
  function stop() {
    return endEach('the program on its desktop', [
      ['keep what the program said', () => {
        if (!logName) return;
        mkdirSync(ARTIFACTS, { recursive: true });
        writeFileSync(path.join(ARTIFACTS, logName), app.stderr);
      }, 10000],
      ['stop the program', () => stopProgram(app, windows), 150000],
      ['stop the desktop', () => desk.stop(), 90000],
    ]);
  }
  return { app, desk, ...windows, stop };
}

// Does what closes a window (a key, a click) and waits until it has closed.
// The window may close while playwright is still confirming the action (the
// key's release, the click's), which then fails for a page that is gone:
// the close is what counts.
export async function closedBy(page, act, timeout = 120000) {
  const closed = page.waitForEvent('close', { timeout });
  await act().catch((err) => { if (!/closed/.test(String(err?.message))) throw err; });
  await closed;
}
