// The keys the windows bind, as tables: each window binds its keys from its
// table, and the Help pages name the same keys (a test reads both), so the
// two cannot drift apart. A key is written as the Help pages show it: "Ctrl"
// (Cmd on a Mac), "Shift" and "Alt" joined by "+" to the key's name.

// The main window: the command each key runs.
export const MAIN_KEYS = Object.freeze([
  { key: 'Ctrl+N', cmd: 'new' },
  { key: 'Ctrl+O', cmd: 'open' },
  { key: 'Ctrl+S', cmd: 'save' },
  { key: 'Ctrl+Shift+S', cmd: 'save-as' },
  { key: 'Ctrl+F', cmd: 'search' },
  { key: 'Ctrl+A', cmd: 'select-all' },
  { key: 'Ctrl+M', cmd: 'member-search' },
  { key: 'Ctrl+G', cmd: 'awards' },
  { key: 'Ctrl+D', cmd: 'dark' },
  { key: 'Ctrl+,', cmd: 'settings' },
  { key: 'Ctrl+Q', cmd: 'exit' },
  { key: 'Alt+A', cmd: 'start-logging' },
]);

// The log-entry window (both layouts): the command each key runs.
export const LOG_ENTRY_KEYS = Object.freeze([
  { key: 'F1', cmd: 'f-call' },
  { key: 'F2', cmd: 'f-vorq' },
  { key: 'F3', cmd: 'f-state' },
  { key: 'F4', cmd: 'f-name' },
  { key: 'F5', cmd: 'f-comment' },
  { key: 'F6', cmd: 'check-vorq' },
  { key: 'F7', cmd: 'qsy' },
  { key: 'Escape', cmd: 'clear' },
  { key: 'Alt+C', cmd: 'clear' },
  { key: 'Alt+F', cmd: 'qsy' },
  { key: 'Alt+M', cmd: 'check-call' },
  { key: 'Alt+N', cmd: 'check-vorq' },
  { key: 'Alt+S', cmd: 'log' },
  { key: 'Alt+T', cmd: 'now' },
  { key: 'Alt+V', cmd: 'switch' },
  { key: 'Alt+Z', cmd: 'qrz' },
]);

// A key's parts: the modifiers and the key's name in lower case.
export function parseKey(text) {
  const parts = String(text).split('+');
  const name = parts.at(-1) === '' ? '+' : parts.at(-1);
  const mods = new Set(parts.slice(0, -1));
  return { ctrl: mods.has('Ctrl'), shift: mods.has('Shift'), alt: mods.has('Alt'), name: name.toLowerCase() };
}

// The entry of `table` a key event matches, or null. `mod` is whether the
// platform's command modifier (Ctrl, or Cmd on a Mac) is held. An Alt+letter
// is matched by the key's position, so that it works whatever character the
// keyboard layout makes of it; every other key by its name.
export function matchKey(table, e, mod) {
  return table.find((k) => {
    const p = parseKey(k.key);
    if (p.alt !== !!e.altKey || p.shift !== !!e.shiftKey) return false;
    if (p.ctrl ? !mod : (e.ctrlKey || e.metaKey)) return false;
    if (p.alt && /^[a-z]$/.test(p.name)) return e.code === `Key${p.name.toUpperCase()}`;
    return String(e.key).toLowerCase() === p.name;
  }) ?? null;
}
