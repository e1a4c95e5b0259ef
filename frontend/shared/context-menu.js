// The window context menu every page shows on a right click outside its
// own controls: reset window size, zoom and column widths.
import { api } from './api.js';
import { announce, el } from './dialogs.js';
import { getSettingsCache, setZoom } from './theme.js';
import { currentWindowType } from './ws.js';

let menu = null;
let previousFocus = null;
// Given by the main window, which rebuilds its table after "Reset Column Widths".
let onColumnWidthsReset = null;

const items = () => [...menu.querySelectorAll('[role="menuitem"]')];

function closeMenu() {
  if (!menu || menu.classList.contains('hidden')) return;
  menu.classList.add('hidden');
  if (previousFocus && previousFocus.isConnected) previousFocus.focus();
  previousFocus = null;
}

async function resetWindowSize() {
  const w = currentWindowType();
  let res = null;
  try {
    res = await api.getWindowDefaults(w, screen.availWidth, screen.availHeight);
  } catch { res = null; }
  const width = res?.fittedWidth;
  const height = res?.fittedHeight;
  if (!width || !height) {
    announce('Could not reach the logger to reset the window size');
    return;
  }
  try {
    window.resizeTo(width, height);
    window.moveTo((screen.availLeft ?? 0) + Math.round((screen.availWidth - width) / 2),
      (screen.availTop ?? 0) + Math.round((screen.availHeight - height) / 2));
  } catch { /* the browser may refuse */ }
  api.windowFactoryReset(w, width, height).catch(() => {});
}

function resetColumnWidths() {
  const s = getSettingsCache();
  if (s) s.columnWidths = {};
  api.patchSettings({ columnWidths: {} }).catch((err) => console.error('Reset column widths failed:', err));
  onColumnWidthsReset?.();
}

function build() {
  const choose = (fn) => () => { closeMenu(); fn(); };
  menu = el('div', { className: 'context-menu hidden', role: 'menu', 'aria-label': 'Window actions', id: 'window-context-menu' }, [
    el('button', { type: 'button', role: 'menuitem', tabindex: '-1', text: 'Reset Window Size', onclick: choose(resetWindowSize) }),
    el('button', { type: 'button', role: 'menuitem', tabindex: '-1', text: 'Reset Zoom to 100%', onclick: choose(() => setZoom(1)) }),
    el('button', { type: 'button', role: 'menuitem', tabindex: '-1', text: 'Reset Column Widths', 'data-action': 'reset-columns', onclick: () => {
      if (menu.querySelector('[data-action="reset-columns"]').getAttribute('aria-disabled') === 'true') return;
      closeMenu();
      resetColumnWidths();
    } }),
  ]);
  menu.addEventListener('keydown', (e) => {
    const list = items();
    const i = list.indexOf(document.activeElement);
    if (e.key === 'ArrowDown') { e.preventDefault(); list[(i + 1) % list.length].focus(); } else if (e.key === 'ArrowUp') { e.preventDefault(); list[(i - 1 + list.length) % list.length].focus(); } else if (e.key === 'Escape') { e.preventDefault(); closeMenu(); } else if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); document.activeElement?.click(); }
  });
  document.body.appendChild(menu);
}

function openAt(x, y) {
  if (!menu) build();
  const widths = getSettingsCache()?.columnWidths;
  const hasWidths = widths && Object.keys(widths).length > 0;
  menu.querySelector('[data-action="reset-columns"]').setAttribute('aria-disabled', hasWidths ? 'false' : 'true');
  previousFocus = document.activeElement;
  menu.classList.remove('hidden');
  const r = menu.getBoundingClientRect();
  menu.style.left = `${Math.max(4, Math.min(x, innerWidth - r.width - 4))}px`;
  menu.style.top = `${Math.max(4, Math.min(y, innerHeight - r.height - 4))}px`;
  items()[0].focus();
}

let started = false;
export function setupWindowContextMenu({ onColumnWidthsReset: afterReset = null } = {}) {
  if (started) return;
  started = true;
  onColumnWidthsReset = afterReset;
  document.addEventListener('contextmenu', (e) => {
    if (e.target.closest('input, textarea, select, tr.qso-row, .modal-overlay, .context-menu')) return;
    e.preventDefault();
    openAt(e.clientX, e.clientY);
  });
  document.addEventListener('mousedown', (e) => {
    if (menu && !menu.contains(e.target)) closeMenu();
  });
}
