// Run-time theme, font and zoom of a page, and the page's settings cache.
import { api } from './api.js';
import { clientLog, currentWindowType, wsOn } from './ws.js';

export const FONT_FAMILIES = [
  'IBM Plex Mono', 'JetBrains Mono', 'Source Code Pro', 'Fira Mono',
  'Roboto Mono', 'Inconsolata', 'Ubuntu Mono', 'Red Hat Mono',
];
export const FONT_SIZES = [12, 14, 16, 18];
const FONT_TOKENS = { xs: 11, small: 12, sm: 13, base: 14, lg: 16, large: 18 };
const WEB_FONT_BASE = 'https://fonts.googleapis.com/css2';

export const isMac = () => /Mac/i.test(navigator.platform || '');

let settingsCache = null;
export function getSettingsCache() { return settingsCache; }
export function setSettingsCache(s) { settingsCache = s; }

// Frequency display options derived from the settings.
export function freqFormat(settings = settingsCache) {
  return {
    freqLeadingPad: settings?.freqLeadingPad || 'none',
    freqTrailingDigits: Number(settings?.freqTrailingDigits) || 0,
  };
}

const loadedFonts = new Set();
export function applyFontFamily(name) {
  const family = FONT_FAMILIES.includes(name) ? name : 'IBM Plex Mono';
  if (family !== 'IBM Plex Mono' && !loadedFonts.has(family)) {
    loadedFonts.add(family);
    const link = document.createElement('link');
    link.rel = 'stylesheet';
    link.href = `${WEB_FONT_BASE}?family=${encodeURIComponent(family)}:wght@400;700&display=swap`;
    document.head.appendChild(link);
  }
  document.documentElement.style.setProperty('--font-mono', `'${family}', monospace`);
  return family;
}

export function applyFontSize(n) {
  const size = FONT_SIZES.includes(Number(n)) ? Number(n) : 14;
  const root = document.documentElement.style;
  for (const [k, def] of Object.entries(FONT_TOKENS)) {
    if (size === 14) root.removeProperty(`--font-size-${k}`);
    else root.setProperty(`--font-size-${k}`, `${Math.round((def * size) / 14)}px`);
  }
  return size;
}

export function applyBold(flag) {
  document.documentElement.classList.toggle('font-bold', !!flag);
}

export function applyDark(flag) {
  const root = document.documentElement.classList;
  root.toggle('theme-dark', !!flag);
  root.toggle('theme-light', !flag);
  try { localStorage.setItem('theme-dark', flag ? '1' : '0'); } catch { /* storage refused */ }
  document.getElementById('theme-icon-moon')?.classList.toggle('hidden', !flag);
  document.getElementById('theme-icon-sun')?.classList.toggle('hidden', !!flag);
  document.getElementById('btn-theme-toggle')?.setAttribute('aria-pressed', flag ? 'true' : 'false');
}

export function applyDisplaySettings(s) {
  if (!s) return;
  applyFontFamily(s.fontFamily);
  applyFontSize(s.fontSize ?? 14);
  applyBold(s.fontBold);
  applyDark(s.darkMode);
}

// `request`: the settings request, when the page sent it before its frame
// was set up (so that it travels beside the page's own first requests).
export async function loadSettingsAtStart(request = api.getSettings()) {
  try {
    const s = await request;
    settingsCache = s;
    applyDisplaySettings(s);
    return s;
  } catch (err) {
    console.error('Could not load settings:', err);
    return null;
  }
}

export function followSettingsChanges() {
  return wsOn('settings-changed', (data) => {
    const s = data?.settings;
    if (!s) return;
    settingsCache = s;
    applyDisplaySettings(s);
  });
}

// --- zoom ----------------------------------------------------------------

export const ZOOM_MIN = 0.5;
export const ZOOM_MAX = 3;
const ZOOM_SAVE_DELAY_MS = 300;

export function clampZoom(z) {
  const v = Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, Number(z) || 1));
  return Math.round(v * 100) / 100;
}

const zoom = { current: 1, timer: null, started: false };
export const currentZoom = () => zoom.current;

function paintZoom() {
  const root = document.documentElement.style;
  const z = zoom.current;
  if (Math.abs(z - 1) < 0.005) {
    root.removeProperty('zoom');
    root.removeProperty('width');
    root.removeProperty('height');
  } else {
    root.zoom = String(z);
    root.width = `${Math.floor(innerWidth / z)}px`;
    root.height = `${Math.floor(innerHeight / z)}px`;
  }
  const hint = document.getElementById('zoom-hint');
  if (hint) hint.textContent = `Zoom: ${isMac() ? 'Cmd' : 'Ctrl'} +/\u2212 (${Math.round(z * 100)}%)`;
}

export function setZoom(z) {
  zoom.current = clampZoom(z);
  paintZoom();
  if (zoom.timer) clearTimeout(zoom.timer);
  zoom.timer = setTimeout(() => {
    zoom.timer = null;
    api.patchZoom(currentWindowType(), zoom.current).catch(() => {});
  }, ZOOM_SAVE_DELAY_MS);
}

export function zoomStep(dir) {
  if (dir === 0) setZoom(1);
  else setZoom(zoom.current + (dir > 0 ? 0.1 : -0.1));
}

function inTab() {
  try { return window.top !== window.self; } catch { return true; }
}

function stepFromPage(dir) {
  if (inTab()) {
    try { window.top.vorqZoomStep?.(dir); } catch { /* host unreachable */ }
  } else {
    zoomStep(dir);
  }
}

export function startZoom() {
  if (zoom.started) return;
  zoom.started = true;
  const z = parseFloat(document.documentElement.style.zoom);
  zoom.current = z > 0 ? clampZoom(z) : 1;
  if (!inTab()) paintZoom();
  document.addEventListener('keydown', (e) => {
    const mod = isMac() ? e.metaKey : e.ctrlKey;
    if (!mod || e.altKey || e.shiftKey) return;
    let dir = null;
    if (e.key === '0') dir = 0;
    else if (e.key === '=' || e.key === '+') dir = 1;
    else if (e.key === '-') dir = -1;
    if (dir === null) return;
    e.preventDefault();
    stepFromPage(dir);
  });
  window.addEventListener('wheel', (e) => {
    if (!(isMac() ? e.metaKey : e.ctrlKey)) return;
    e.preventDefault();
    stepFromPage(e.deltaY < 0 ? 1 : -1);
  }, { passive: false });
  window.addEventListener('resize', () => { if (!inTab()) paintZoom(); });
  if (!inTab()) setTimeout(recoverOffscreen, 500);
}

// A window whose stored position lies on a screen no longer attached is
// pulled back to the centre of the available area.
export function recoverOffscreen() {
  const sx = screen.availLeft ?? 0;
  const sy = screen.availTop ?? 0;
  const sw = screen.availWidth;
  const sh = screen.availHeight;
  const x = window.screenX;
  const y = window.screenY;
  const w = window.outerWidth;
  const h = window.outerHeight;
  const visW = Math.min(x + w, sx + sw) - Math.max(x, sx);
  const visH = Math.min(y + h, sy + sh) - Math.max(y, sy);
  if (visW >= 100 && visH >= 100) return;
  clientLog('offscreen-recovery', { x, y, w, h });
  const nw = Math.min(w, sw);
  const nh = Math.min(h, sh);
  try {
    window.resizeTo(nw, nh);
    window.moveTo(sx + Math.round((sw - nw) / 2), sy + Math.round((sh - nh) / 2));
  } catch { /* the browser may refuse */ }
}

// Mac keyboards: "Alt+" reads "Opt+" in shortcut labels.
export function rewriteShortcutLabels() {
  if (!isMac()) return;
  document.querySelectorAll('.shortcut').forEach((el) => { el.textContent = el.textContent.replace(/Alt\+/g, 'Opt+'); });
  document.querySelectorAll('[title^="Alt+"]').forEach((el) => { el.title = el.title.replace(/^Alt\+/, 'Opt+'); });
}
