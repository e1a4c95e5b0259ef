// The desktop's own keyboard for the tests of the program's windows: keys
// typed through the X server (xdotool's XTEST), so that each key goes to
// whichever window the desktop gives the keyboard to at that moment, as an
// operator's keys do, not to a page the test chose.
//
//   await typeOnDesktop(desk, ['qx0zaa', 'Enter', 'Alt+V', 'Tab', 'F4'], 60);
import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);

// Why keys cannot be typed on the desktop here, or false.
export function desktopKeysMissing() {
  const dirs = (process.env.PATH ?? '/usr/bin:/bin').split(':');
  return dirs.some((d) => d && existsSync(path.join(d, 'xdotool'))) ? false : 'xdotool is not installed (scripts/install-deps installs it)';
}

const NAMED = { Enter: 'Return', Tab: 'Tab', Escape: 'Escape', Backspace: 'BackSpace', Delete: 'Delete', ' ': 'space' };
const MODIFIERS = { Alt: 'alt', Shift: 'shift', Control: 'ctrl' };

// The X key names of a script: a named key ("Enter", "F4"), a chord
// ("Alt+V", "Shift+Tab") or text typed a character at a time.
export function keyNames(script) {
  const out = [];
  for (const item of script) {
    const chord = /^((?:Alt|Shift|Control)\+)+(.+)$/.exec(item);
    if (chord) {
      const parts = item.split('+');
      const key = parts.pop();
      out.push([...parts.map((m) => MODIFIERS[m]), NAMED[key] ?? (key.length === 1 ? key.toLowerCase() : key)].join('+'));
    } else if (NAMED[item] || /^F\d{1,2}$/.test(item)) {
      out.push(NAMED[item] ?? item);
    } else {
      for (const ch of item) {
        if (!/^[a-z0-9 ]$/.test(ch)) throw new Error(`typeOnDesktop: no key name for ${JSON.stringify(ch)}`);
        out.push(NAMED[ch] ?? ch);
      }
    }
  }
  return out;
}

// Types the script on the desktop, `delayMs` between one key and the next.
export async function typeOnDesktop(desk, script, delayMs) {
  const keys = keyNames(script);
  if (!keys.length) return;
  await run('xdotool', ['key', '--delay', String(delayMs), ...keys], {
    env: { ...process.env, DISPLAY: desk.display }, timeout: 60000 + keys.length * delayMs * 4,
  });
}

// The title of the window that has the desktop's keyboard now ('' when none).
export async function keyboardWindowTitle(desk) {
  try {
    const { stdout } = await run('xdotool', ['getactivewindow', 'getwindowname'], { env: { ...process.env, DISPLAY: desk.display }, timeout: 30000 });
    return stdout.trim();
  } catch {
    return '';
  }
}
