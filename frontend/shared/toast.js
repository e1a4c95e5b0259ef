// Toasts: the single frame toast of every page and the main window's stack.
const DURATIONS = { success: 5000, info: 5000, warning: 9000, error: 12000 };
const KNOWN = new Set(Object.keys(DURATIONS));
const durationOf = (kind) => DURATIONS[kind] ?? 9000;

let frameToast = null;
let frameTimer = null;

export function showToast(message, kind = 'info', announceIt = true) {
  if (frameToast) frameToast.remove();
  if (frameTimer) clearTimeout(frameTimer);
  const t = document.createElement('div');
  t.className = `notification ${KNOWN.has(kind) ? kind : 'info'}`;
  t.textContent = String(message ?? '');
  if (announceIt) t.setAttribute('role', 'alert');
  else t.setAttribute('aria-hidden', 'true');
  document.body.appendChild(t);
  frameToast = t;
  frameTimer = setTimeout(() => {
    t.remove();
    if (frameToast === t) frameToast = null;
  }, durationOf(kind));
  return t;
}

const STACK_MAX = 5;
const REPEAT_WINDOW_MS = 2000;
let lastText = '';
let lastAt = 0;

function stack() {
  let c = document.getElementById('notification-stack');
  if (!c) {
    c = document.createElement('div');
    c.id = 'notification-stack';
    c.setAttribute('aria-live', 'polite');
    c.setAttribute('aria-label', 'Notifications');
    document.body.appendChild(c);
  }
  return c;
}

export function showNotification(message, kind = 'info') {
  const text = String(message ?? '');
  const now = Date.now();
  if (text === lastText && now - lastAt < REPEAT_WINDOW_MS) return null;
  lastText = text;
  lastAt = now;
  const c = stack();
  while (c.children.length >= STACK_MAX) c.firstElementChild.remove();
  const t = document.createElement('div');
  t.className = `notification ${KNOWN.has(kind) ? kind : 'info'}`;
  t.setAttribute('role', 'alert');
  t.textContent = text;
  c.appendChild(t);
  setTimeout(() => {
    t.classList.add('leaving');
    setTimeout(() => t.remove(), 300);
  }, durationOf(kind));
  return t;
}
