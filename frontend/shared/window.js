// Child windows and tabs: `setupChildWindow` (the start of every page but
// the main one), `openChildWindow` (the one way to open or raise a window)
// and the tab host of the main window.
import { api, beaconURL, withPageKey } from './api.js';
import { announce, showAlert, showConfirm, el } from './dialogs.js';
import { setupWindowContextMenu } from './context-menu.js';
import { followSettingsChanges, getSettingsCache, isMac, loadSettingsAtStart, startZoom } from './theme.js';
import { startClientLog, wsClose, wsConnect, wsOn, wsSend } from './ws.js';
import { armAudioUnlock } from './sounds.js';
import { openerSize, tabTitle, windowName, windowOf, windowTypeFromPath } from './windows.js';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function topWindow() {
  try { return window.top; } catch { return null; }
}
export function inTab() {
  try { return window.top !== window.self; } catch { return true; }
}
// The tab host of this window or of the window holding this page's frame;
// a security error while reaching it counts as no host.
export function findTabHost() {
  try {
    if (window.vorqTabHost) return window.vorqTabHost;
    const top = topWindow();
    return top && top !== window ? top.vorqTabHost || null : null;
  } catch {
    return null;
  }
}

// Adds query parameters before any "#" fragment.
export function withParams(url, params) {
  const hashAt = url.indexOf('#');
  const base = hashAt >= 0 ? url.slice(0, hashAt) : url;
  const hash = hashAt >= 0 ? url.slice(hashAt) : '';
  const parts = Object.entries(params).filter(([, v]) => v !== undefined && v !== null && v !== '')
    .map(([k, v]) => `${encodeURIComponent(k)}=${encodeURIComponent(String(v))}`);
  if (!parts.length) return url;
  return `${base}${base.includes('?') ? '&' : '?'}${parts.join('&')}${hash}`;
}

// --- permission notices (reported by the process on macOS only) -----------------

const noticesShown = new Set();
export async function showPermissionNotice(kind, pane) {
  const k = kind === 'automation' ? 'automation' : 'accessibility';
  if (noticesShown.has(k)) return;
  noticesShown.add(k);
  const where = pane || (k === 'automation'
    ? 'System Settings > Privacy & Security > Automation'
    : 'System Settings > Privacy & Security > Accessibility');
  await showAlert([
    `VORQLogger needs ${k === 'automation' ? 'Automation' : 'Accessibility'} permission to bring its windows to the front.`,
    `Open ${where}, add VORQLogger there and switch it on.`,
    'Tip: the logger needs both Accessibility and Automation permission.',
    'Then try again.',
  ].join('\n'), 'macOS Permission Needed');
}

// --- openChildWindow -------------------------------------------------------------

// Whether this version of the program carries the page: some windows'
// pages come in later versions. A failed check counts as carried, so that
// the opening itself reports what went wrong.
async function pageCarried(page) {
  try {
    const res = await fetch(String(page).replace(/#.*$/, ''), { method: 'HEAD' });
    return res.status !== 404;
  } catch {
    return true;
  }
}

export function notAvailableText(type) {
  return `${windowName(type)} is not available in this version of VORQLogger.`;
}

// The process refused to open a window: say why, in words the user can act on.
async function showRefusal(type, page, status, text) {
  if (!(await pageCarried(page))) {
    await showAlert(notAvailableText(type), 'Not Available');
    return;
  }
  await showAlert(`${windowName(type)} could not be opened: ${text || `HTTP ${status}`}`, 'Window Not Opened');
}

// `page` defaults to the window's own page; `width` and `height` to the
// size the window's registry entry asks for.
export async function openChildWindow(type, page = windowOf(type)?.page ?? `/${type}.html`, options = {}) {
  const asked = openerSize(type);
  const { width = asked.width, height = asked.height, switchLayout = false, background = false } = options;
  const host = findTabHost();
  if (host && host.handles(type)) {
    if (!host.has(type) && !(await pageCarried(page))) {
      if (!background) await showAlert(notAvailableText(type), 'Not Available');
      return { alreadyOpen: false, raised: false };
    }
    const r = host.open(type, page, background);
    return { alreadyOpen: r.alreadyOpen, raised: r.alreadyOpen };
  }
  const isMain = !inTab() && windowTypeFromPath(location.pathname) === 'main';
  if (!inTab() && !isMain && getSettingsCache()?.screensAsTabs && tabTitle(type)) {
    wsSend({ type: 'open-tab-request', data: { windowId: type, url: page, switchLayout } });
    return { alreadyOpen: false, raised: false };
  }
  for (let attempt = 1; attempt <= 2; attempt++) {
    let res;
    try {
      res = await fetch('/api/window/open', {
        method: 'POST',
        headers: withPageKey({ 'Content-Type': 'application/json' }),
        body: JSON.stringify({ path: page, width, height, switchLayout }),
      });
    } catch (err) {
      if (attempt === 1 && err instanceof TypeError) { await sleep(1000); continue; }
      console.error('Failed to open child window:', err);
      await showAlert('Unable to open window. The application may still be reconnecting after sleep. Please try again.', 'Connection Error');
      return { alreadyOpen: false, raised: false };
    }
    try {
      if (!res.ok) {
        const text = (await res.text()).trim();
        console.error('Failed to open child window:', text);
        await showRefusal(type, page, res.status, text);
        return { alreadyOpen: false, raised: false };
      }
      const data = await res.json();
      if (!data.success) {
        await showAlert(data.error || 'Failed to open window.', 'Browser Error');
        return { alreadyOpen: false, raised: false };
      }
      if (data.accessibilityNeeded) await showPermissionNotice('accessibility', data.accessibilityPane);
      if (data.automationNeeded) await showPermissionNotice('automation', data.automationPane);
      if (data.alreadyOpen) {
        wsSend({ type: 'focus-window', data: { windowId: data.openWindowId || type } });
        return { alreadyOpen: true, raised: !!data.raised };
      }
      return { alreadyOpen: false, raised: false };
    } catch (err) {
      console.error('Failed to open child window:', err);
      await showAlert('Unable to open window. The application may still be reconnecting after sleep. Please try again.', 'Connection Error');
      return { alreadyOpen: false, raised: false };
    }
  }
  return { alreadyOpen: false, raised: false };
}

// --- setupChildWindow ---------------------------------------------------------------

function geometryBody(windowId) {
  return JSON.stringify({
    windowId, x: window.screenX, y: window.screenY, width: window.outerWidth, height: window.outerHeight,
  });
}
// `unless`: a body already stored; the same place is not sent twice.
export function sendGeometryBeacon(windowId, { unless = null } = {}) {
  const body = geometryBody(windowId);
  if (body === unless) return;
  try { navigator.sendBeacon(beaconURL('/window/geometry'), body); } catch { /* fire and forget */ }
}

// A window that closes itself stores its place while it still lives, and
// answers the body it sent: a beacon sent while the window's own browser
// shuts down can reach the server without the session cookie and be
// refused, so the place would be lost. A server that is gone does not hold
// the close up for more than a second.
export async function storeGeometryNow(windowId) {
  const body = geometryBody(windowId);
  try {
    await fetch('/api/window/geometry', { method: 'POST', headers: withPageKey(), body, keepalive: true, signal: AbortSignal.timeout(1000) });
  } catch { /* the unload beacon is the last chance */ }
  return body;
}

export const GEOMETRY_DELAY_MS = 1000;
export const POSITION_CHECK_MS = 2000;

// Sends the window's geometry 1000 ms after the last resize. With
// `watchPosition` the screen position is also checked every 2000 ms, since
// moving a window raises no event: a move arms the same beacon. The place
// is then stored while the window lives, not only when it unloads (a
// process ended from its console never sees the unload).
export function followGeometry(windowId, { watchPosition = false } = {}) {
  let timer = null;
  const arm = () => {
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => { timer = null; sendGeometryBeacon(windowId); }, GEOMETRY_DELAY_MS);
  };
  window.addEventListener('resize', arm);
  if (watchPosition) {
    // Reported once at start too: the process opens a new window near this
    // one, and the desktop may have placed it where no resize or move tells.
    arm();
    let x = window.screenX;
    let y = window.screenY;
    setInterval(() => {
      if (window.screenX === x && window.screenY === y) return;
      x = window.screenX;
      y = window.screenY;
      arm();
    }, POSITION_CHECK_MS);
  }
}

// Main-window shortcuts that a page in a tab forwards to the host.
function isMainShortcut(e) {
  const mod = isMac() ? e.metaKey : e.ctrlKey;
  if (mod && !e.altKey && /^Key[NOSFMGDQ]$|^Comma$/.test(e.code)) return true;
  return e.altKey && !e.ctrlKey && !e.metaKey && !e.shiftKey && e.code === 'KeyA';
}

export function setupChildWindow(windowType, options = {}) {
  const opts = {
    escapeCloses: false, sendReady: true, closeOnLogLoad: false,
    onBeforeClose: null, onBeforeUnload: null, preventUnloadIf: null, settingsRequest: undefined, ...options,
  };
  startClientLog();
  startZoom();
  setupWindowContextMenu();
  armAudioUnlock();
  showConnectionBanner();
  wsConnect(windowType);
  followSettingsChanges();
  const settingsReady = loadSettingsAtStart(opts.settingsRequest);

  const host = inTab() ? findTabHost() : null;
  let closed = false;
  const teardown = () => {
    if (closed) return;
    closed = true;
    try { opts.onBeforeUnload?.(); } catch (err) { console.error(err); }
    wsSend({ type: 'window-closing', data: { windowId: windowType } });
    wsClose();
  };
  // The place stored by the window's own close; the unload sends it again
  // only if it changed since.
  let storedAtClose = null;
  const closeWindow = async () => {
    if (host) {
      host.close(windowType);
      return;
    }
    storedAtClose = await storeGeometryNow(windowType);
    window.close();
  };

  if (host) {
    host.register(windowType, {
      canClose: () => !(opts.preventUnloadIf?.()),
      teardown,
    });
    document.addEventListener('keydown', (e) => {
      if (e.defaultPrevented) return;
      const mod = isMac() ? e.metaKey : e.ctrlKey;
      if (mod && !e.altKey && !e.shiftKey && e.code === 'KeyW') {
        e.preventDefault();
        host.close(windowType);
        return;
      }
      if (isMainShortcut(e)) {
        e.preventDefault();
        host.shortcut(e);
      }
    });
  }

  wsOn('main-closing', () => {
    try { opts.onBeforeClose?.(); } catch (err) { console.error(err); }
    closeWindow();
  });
  wsOn('focus-window', (data) => {
    if (data?.windowId !== windowType) return;
    if (host) host.activate(windowType);
    else window.focus();
  });
  if (opts.closeOnLogLoad) {
    wsOn('log-loaded', () => {
      try { opts.onBeforeClose?.(); } catch (err) { console.error(err); }
      closeWindow();
    });
  }
  if (opts.sendReady) wsSend({ type: 'window-ready', data: { windowId: windowType } });
  if (opts.escapeCloses) {
    document.addEventListener('keydown', (e) => {
      if (e.key === 'Escape' && !e.defaultPrevented && !document.querySelector('.modal-overlay.active')) closeWindow();
    });
  }
  if (!host) {
    followGeometry(windowType);
    window.addEventListener('beforeunload', (e) => {
      sendGeometryBeacon(windowType, { unless: storedAtClose });
      if (opts.preventUnloadIf?.()) {
        e.preventDefault();
        e.returnValue = '';
        return;
      }
      teardown();
    });
  }
  return { close: closeWindow, inTab: !!host, settingsReady };
}

// --- tab host of the main window ------------------------------------------------------

export function installTabHost({ mainShortcut } = {}) {
  const bar = document.getElementById('screen-tab-bar');
  const strip = document.getElementById('screen-tabs');
  const panels = document.getElementById('screen-panels');
  if (!bar || !strip || !panels) return null;
  const tabs = new Map();
  let current = 'log';
  let mru = ['log'];
  let asTabs = null;

  const logBtn = el('button', {
    type: 'button', id: 'screen-tab-log', role: 'tab', 'aria-controls': 'main-pane-wrapper', 'aria-selected': 'true', text: windowOf('main').title,
  });
  const logTab = el('div', { className: 'screen-tab selected', 'data-type': 'log' }, [logBtn]);
  strip.setAttribute('role', 'tablist');
  strip.replaceChildren(logTab);
  panels.classList.add('hidden');
  bar.classList.add('hidden');
  logBtn.addEventListener('click', () => activate('log'));

  const showEl = (id, on) => document.getElementById(id)?.classList.toggle('hidden', !on);

  function handles(type) {
    if (asTabs === null) {
      const s = getSettingsCache();
      if (!s) return false;
      asTabs = !!s.screensAsTabs;
    }
    return asTabs && !!tabTitle(type);
  }

  function orderedTypes() { return ['log', ...tabs.keys()]; }
  function buttonOf(type) { return type === 'log' ? logBtn : tabs.get(type)?.button; }

  function activate(type, focus = true) {
    if (type !== 'log' && !tabs.has(type)) return;
    current = type;
    mru = mru.filter((t) => t !== type);
    mru.push(type);
    const isLog = type === 'log';
    showEl('log-toolbar', isLog);
    showEl('main-pane-wrapper', isLog);
    showEl('status-bar', isLog);
    panels.classList.toggle('hidden', isLog);
    logTab.classList.toggle('selected', isLog);
    logBtn.setAttribute('aria-selected', String(isLog));
    logBtn.tabIndex = isLog ? 0 : -1;
    for (const [t, rec] of tabs) {
      const on = t === type;
      rec.panel.classList.toggle('hidden', !on);
      rec.strip.classList.toggle('selected', on);
      rec.button.setAttribute('aria-selected', String(on));
      rec.button.tabIndex = on ? 0 : -1;
    }
    if (focus && !isLog) {
      try { tabs.get(type).frame.contentWindow?.focus(); } catch { /* not loaded */ }
    }
  }

  function updateStrip() {
    const show = tabs.size > 0;
    bar.classList.toggle('hidden', !show);
    const hint = document.getElementById('zoom-hint');
    if (hint) {
      if (show) bar.appendChild(hint);
      else document.getElementById('log-toolbar')?.appendChild(hint);
    }
    if (!show) activate('log', false);
  }

  function open(type, page, background = false) {
    if (tabs.has(type)) {
      if (!background) activate(type);
      return { alreadyOpen: true, openWindowId: type };
    }
    const title = tabTitle(type);
    const button = el('button', {
      type: 'button', id: `screen-tab-${type}`, role: 'tab', 'aria-controls': `screen-panel-${type}`, 'aria-selected': 'false', tabindex: '-1', text: title,
    });
    const closeBtn = el('button', { type: 'button', className: 'tab-close', title: `Close ${title}`, tabindex: '-1', 'aria-hidden': 'true', text: '\u00d7' });
    closeBtn.addEventListener('mousedown', (e) => e.preventDefault());
    closeBtn.addEventListener('click', () => close(type));
    const stripEl = el('div', { className: 'screen-tab', 'data-type': type }, [button, closeBtn]);
    const s = getSettingsCache() || {};
    const src = withParams(page, {
      dark: document.documentElement.classList.contains('theme-dark') ? '1' : '0',
      fontSize: s.fontSize && s.fontSize !== 14 ? s.fontSize : '',
      fontBold: s.fontBold ? '1' : '',
    });
    const frame = el('iframe', { title, src });
    const panel = el('div', { className: 'screen-panel hidden', id: `screen-panel-${type}`, role: 'tabpanel', 'aria-labelledby': button.id }, [frame]);
    button.addEventListener('click', () => activate(type));
    strip.appendChild(stripEl);
    panels.appendChild(panel);
    tabs.set(type, { type, strip: stripEl, button, panel, frame, client: null });
    updateStrip();
    if (background) {
      mru = mru.filter((t) => t !== type);
      mru.unshift(type);
    } else {
      activate(type);
    }
    return { alreadyOpen: false, openWindowId: '' };
  }

  async function close(type) {
    const rec = tabs.get(type);
    if (!rec) return;
    const title = tabTitle(type);
    if (rec.client && rec.client.canClose() === false) {
      activate(type);
      const ok = await showConfirm(`${title} has changes that are not saved. Close it and discard them?`, `Close ${title}?`, 'Yes, Close', 'No, Cancel');
      if (!ok) return;
    }
    try { rec.client?.teardown(); } catch (err) { console.error('tab teardown failed:', err); }
    rec.strip.remove();
    rec.panel.remove();
    tabs.delete(type);
    mru = mru.filter((t) => t !== type);
    if (current === type) activate(mru.at(-1) || 'log');
    updateStrip();
    announce(`${title} tab closed`);
  }

  function register(type, client) {
    const rec = tabs.get(type);
    if (rec) rec.client = client;
  }

  function shortcut(e) { mainShortcut?.(e); }

  strip.addEventListener('keydown', (e) => {
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    const btn = e.target.closest('[role="tab"]');
    if (!btn) return;
    const types = orderedTypes();
    const type = btn === logBtn ? 'log' : btn.id.replace(/^screen-tab-/, '');
    const i = types.indexOf(type);
    let next = null;
    if (e.key === 'ArrowRight') next = types[(i + 1) % types.length];
    else if (e.key === 'ArrowLeft') next = types[(i - 1 + types.length) % types.length];
    else if (e.key === 'Home') next = types[0];
    else if (e.key === 'End') next = types.at(-1);
    else if (e.key === 'Delete' && type !== 'log') {
      e.preventDefault();
      close(type).then(() => buttonOf(current)?.focus());
      return;
    } else if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault(); btn.click(); return;
    }
    if (next) {
      e.preventDefault();
      activate(next, false);
      buttonOf(next)?.focus();
    }
  });
  document.addEventListener('keydown', (e) => {
    const mod = isMac() ? e.metaKey : e.ctrlKey;
    if (mod && !e.altKey && !e.shiftKey && e.code === 'KeyW' && current !== 'log') {
      e.preventDefault();
      close(current);
    }
  });

  const host = { handles, has: (type) => tabs.has(type), open, close, activate, register, shortcut, current: () => current };
  window.vorqTabHost = host;
  return host;
}

// The main window relays its end to every other window.
export function setupWindowManager() {
  wsOn('accessibility-needed', (data) => showPermissionNotice(data?.kind, data?.pane));
}
export function announceMainClosing() {
  wsSend({ type: 'main-closing', data: {} });
}

// A banner that says so while the process cannot be reached; the client
// keeps retrying underneath.
export function showConnectionBanner() {
  let banner = null;
  let timer = null;
  wsOn('ws-closed', () => {
    if (timer) return;
    timer = setTimeout(() => {
      timer = null;
      if (!banner) {
        banner = el('div', { id: 'connection-banner', role: 'alert', text: 'Lost connection to VORQLogger. Reconnecting...' });
        document.body.prepend(banner);
      }
      banner.classList.remove('hidden');
    }, 1000);
  });
  wsOn('ws-open', () => {
    if (timer) { clearTimeout(timer); timer = null; }
    banner?.classList.add('hidden');
  });
}
