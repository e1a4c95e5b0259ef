// A private X desktop for tests that open real program windows: Xvfb on a
// display number it picks itself, openbox as the window manager, and xprop
// to read what the windows say about themselves.
//
//   const desk = await startDesktop();    // throws when it cannot start
//   desk.display                          // ":N", for the program's DISPLAY
//   await desk.windows()                  // [{ id, pid, cls, instance, title }]
//   await desk.iconSize(id)               // "48x48", "" when it has no icon
//   await desk.stop();
import { execFile, spawn } from 'node:child_process';
import { existsSync, openSync, readFileSync, closeSync } from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { tempDir } from './harness.mjs';
import { doing, endEach, endProcesses, removeFolder, startedHere } from './teardown.mjs';

const run = promisify(execFile);

// Why the desktop cannot start here, or false.
export function desktopMissing() {
  const dirs = (process.env.PATH ?? '/usr/bin:/bin').split(':');
  for (const prog of ['Xvfb', 'openbox', 'xprop']) {
    if (!dirs.some((d) => d && existsSync(path.join(d, prog)))) return `${prog} is not installed (scripts/install-deps installs it)`;
  }
  return false;
}

async function until(cond, what, ms) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await cond();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out after ${ms} ms waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// An Xvfb that is ending can still remove the socket file of the display
// number it held after a new Xvfb has taken that number and reported it, so
// that the window manager finds no display there. Such a desktop is given
// up and another one started.
export async function startDesktop() {
  for (let attempt = 1; ; attempt++) {
    try {
      return await startDesktopOnce();
    } catch (err) {
      if (attempt >= 3 || !/Failed to open the display/i.test(String(err?.message))) throw err;
    }
  }
}

async function startDesktopOnce() {
  const dir = tempDir('vorq-desktop-');
  const procs = [];
  const start = (name, cmd, args, env = {}) => {
    const log = openSync(path.join(dir, `${name}.log`), 'w');
    const p = spawn(cmd, args, { env: { ...process.env, ...env }, stdio: ['ignore', log, log], detached: true });
    closeSync(log);
    procs.push(p);
    return p;
  };
  const desk = {
    dir,
    display: null,
    // Ends the desktop's programs (each in a process group of its own,
    // which its children share) and removes its folder, each step on its
    // own with a deadline.
    stop() {
      const steps = [...procs].reverse().map((p) => [`end ${p.spawnargs.join(' ').slice(0, 60)}`, async () => {
        if (p.exitCode === null && p.signalCode === null) {
          const gone = new Promise((r) => p.once('exit', r));
          try { process.kill(-p.pid, 'SIGTERM'); } catch { /* already gone */ }
          await Promise.race([gone, new Promise((r) => setTimeout(r, 3000))]);
        }
        await endProcesses((q) => (q.pgid === p.pid || q.pid === p.pid) && startedHere(q), 10000);
      }, 15000]);
      return endEach(`the desktop ${desk.display ?? ''}`, [...steps, ['remove its folder', () => removeFolder(dir), 20000]]);
    },
    // The windows the window manager manages, as X clients see them.
    async windows() {
      const list = await xprop(['-root', '_NET_CLIENT_LIST']);
      const ids = (/window id # (.*)$/m.exec(list)?.[1] ?? '').split(',').map((s) => s.trim()).filter(Boolean);
      const out = [];
      for (const id of ids) {
        const text = await xprop(['-id', id, 'WM_CLASS', '_NET_WM_NAME', '_NET_WM_PID']).catch(() => '');
        const cls = /WM_CLASS\(STRING\) = "((?:[^"\\]|\\.)*)", "((?:[^"\\]|\\.)*)"/.exec(text);
        out.push({
          id,
          instance: cls?.[1] ?? '',
          cls: cls?.[2] ?? '',
          title: /_NET_WM_NAME\(UTF8_STRING\) = "((?:[^"\\]|\\.)*)"/.exec(text)?.[1] ?? '',
          pid: Number(/_NET_WM_PID\(CARDINAL\) = (\d+)/.exec(text)?.[1] ?? 0),
        });
      }
      return out;
    },
    // The size of the first image of a window's icon as "<width>x<height>",
    // or "" when it has none.
    async iconSize(id) {
      const text = await xprop(['-id', id, '-notype', '-len', '64', '-f', '_NET_WM_ICON', '32c', '_NET_WM_ICON']).catch(() => '');
      const m = /_NET_WM_ICON = (\d+), (\d+)/.exec(text);
      return m ? `${m[1]}x${m[2]}` : '';
    },
    // Replaces a window's icon, as another program (the browser) would:
    // `items` are the property's cardinals (width, height, pixels, ...).
    async setIcon(id, items) {
      await xprop(['-id', id, '-f', '_NET_WM_ICON', '32c', '-set', '_NET_WM_ICON', items.join(',')]);
    },
    // What went wrong, for a failed wait.
    diagnose() {
      const logs = ['Xvfb', 'openbox'].map((n) => {
        try { return `${n}: ${readFileSync(path.join(dir, `${n}.log`), 'utf8').slice(-1500)}`; } catch { return `${n}: no log`; }
      });
      return `X desktop ${desk.display}\n${logs.join('\n')}`;
    },
  };
  const xprop = async (args) => (await run('xprop', ['-display', desk.display, ...args], { timeout: 20000 })).stdout;

  const starting = doing('starting a desktop (Xvfb, openbox)');
  try {
    const numberFile = path.join(dir, 'display');
    // Xvfb picks a free display number and writes it once it accepts clients.
    const x = start('Xvfb', 'sh', ['-c', 'exec Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$1"', 'sh', numberFile]);
    const number = await until(() => {
      if (x.exitCode !== null) throw new Error(`Xvfb ended: ${desk.diagnose()}`);
      const text = existsSync(numberFile) ? readFileSync(numberFile, 'utf8') : '';
      return text.endsWith('\n') ? text.trim() : null;
    }, 'Xvfb to report its display', 60000);
    desk.display = `:${number}`;
    const wm = start('openbox', 'openbox', ['--sm-disable'], { DISPLAY: desk.display, HOME: dir });
    // openbox can leave a window's map request unhandled on an idle display
    // until the next event comes; a property change on the root window every
    // 100 ms is such an event.
    start('nudge', 'sh', ['-c',
      'i=0; while :; do i=$((i+1)); xprop -display "$1" -root -f _VORQ_TEST_NUDGE 32c -set _VORQ_TEST_NUDGE $i || exit 0; sleep 0.1; done',
      'sh', desk.display]);
    await until(async () => {
      if (wm.exitCode !== null) throw new Error(`openbox ended: ${desk.diagnose()}`);
      return /window id #/.test(await xprop(['-root', '_NET_SUPPORTING_WM_CHECK']).catch(() => ''));
    }, 'openbox to take over the display', 60000);
  } catch (err) {
    await desk.stop().catch(() => {});
    throw err;
  } finally {
    starting();
  }
  return desk;
}
