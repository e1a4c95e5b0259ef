// The real program for a browser test, started through the end-to-end
// harness: no browser of its own, data and home folders given by the test.
// `admit(browser)` hands the session to a browser profile: the cookie, and
// the page key put where the launch page keeps it for the program's pages.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import * as harness from './harness.mjs';

export const tempDir = harness.tempDir;

// A data folder that already holds a settings file, so that the program
// starts without the first-run setup. No club event is tracked and the
// start-up reminder of coming events is off unless a test asks for them:
// otherwise the calendar of the day would decide whether a join question,
// a banner or a reminder shows over the main window. `dir`: a folder of the
// caller's (made when missing) instead of a fresh temporary one.
export function seededDataDir(settings = {}, dir = tempDir('vorq-data-')) {
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'vorqlogger-settings.json'), JSON.stringify({ myCallsign: 'QX9ZZQ', eventPreferences: [], eventRemindersEnabled: false, ...settings }, null, 2));
  return dir;
}

// `env`: extra environment of the program (for instance a PATH that puts a
// recording stand-in for a desktop program first); `args`: extra arguments
// (for instance an anchored application time).
export async function startApp({ dataDir, home, port, env, args } = {}) {
  if (!process.env.VORQ_BIN) throw new Error('VORQ_BIN is not set');
  const h = await harness.startApp({ dataDir: dataDir === undefined ? tempDir('vorq-data-') : dataDir, home, port, env, args });
  const [name, value] = h.cookie.split('=');
  return {
    url: h.base,
    port: h.port,
    home: h.home,
    exited: h.exited.then(({ code, signal }) => code ?? signal),
    // The exit status once the program has ended, or 'still running' after
    // `ms`. The limit's timer goes with the answer: a timer left running
    // would keep the test file's process alive after its last test.
    async exitedWithin(ms) {
      try {
        const { code, signal } = await h.waitExit(ms);
        return code ?? signal;
      } catch {
        return 'still running';
      }
    },
    harness: h,
    async admit(browser) {
      await browser.context.addCookies([{ name, value, url: h.base }]);
      const keep = ({ origin, storage, key }) => {
        if (location.origin === origin) sessionStorage.setItem(storage, key);
      };
      const arg = { origin: h.base, storage: harness.PAGE_KEY_STORAGE, key: h.pageKey };
      await browser.context.addInitScript(keep, arg);
      // Pages already open on this address (a copy started again on the
      // same port) take the new key as they took the new cookie.
      for (const page of browser.context.pages()) {
        for (const frame of page.frames()) await frame.evaluate(keep, arg).catch(() => {});
      }
    },
    async api(method, path, body) {
      const res = await h.fetch(`/api${path}`, {
        method,
        headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      const text = await res.text();
      if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${text}`);
      return text ? JSON.parse(text) : null;
    },
    // Orderly end through the exit route; answers the exit status.
    async stop() {
      if (h.proc.exitCode !== null || h.proc.signalCode !== null) return h.proc.exitCode ?? h.proc.signalCode;
      try {
        const { code, signal } = await h.exit(15000);
        return code ?? signal;
      } catch {
        const { code, signal } = await h.kill();
        return code ?? signal;
      }
    },
  };
}
