// The page's one WebSocket to /api/ws: reconnects after every drop, queues
// what is sent while down, reloads the page when the process restarted.
// Also the corrected clock `appNow` and the client error log.

import { socketProtocols, withPageKey } from './api.js';
import { windowTypeFromPath } from './windows.js';

const QUEUE_LIMIT = 100;

const state = {
  socket: null,
  windowType: '',
  closing: false,
  reconnectTimer: null,
  queue: [],
  handlers: new Map(),
  bootId: '',
  skewMs: 0,
  started: false,
};

let resolveFirst;
export const firstMessage = new Promise((r) => { resolveFirst = r; });
let resolveAnchor;
export const firstAnchor = new Promise((r) => { resolveAnchor = r; });


export function currentWindowType() {
  return state.windowType || windowTypeFromPath(location.pathname);
}

export function appNow() {
  return Date.now() + state.skewMs;
}
export function clockSkewed() {
  return state.skewMs !== 0;
}

export function wsOn(type, handler) {
  if (!state.handlers.has(type)) state.handlers.set(type, new Set());
  state.handlers.get(type).add(handler);
  return () => state.handlers.get(type)?.delete(handler);
}

export function wsEmit(type, data) {
  const set = state.handlers.get(type);
  if (!set) return;
  for (const h of [...set]) {
    try {
      h(data);
    } catch (err) {
      console.error('WS: error in handler for ' + type, err);
    }
  }
}

export function wsSend(message) {
  const s = state.socket;
  if (s && s.readyState === WebSocket.OPEN) {
    s.send(JSON.stringify(message));
    return;
  }
  if (state.closing) return;
  if (state.queue.length >= QUEUE_LIMIT) state.queue.shift();
  state.queue.push(message);
}

export function wsClose() {
  state.closing = true;
  if (state.reconnectTimer) clearTimeout(state.reconnectTimer);
  state.reconnectTimer = null;
  const s = state.socket;
  state.socket = null;
  if (s) {
    try { s.close(1000, 'window closing'); } catch { /* already closed */ }
  }
}

export function wsConnected() {
  return !!state.socket && state.socket.readyState === WebSocket.OPEN;
}

function onBoot(data) {
  const id = data && typeof data.bootID === 'string' ? data.bootID : '';
  if (!id) return;
  if (!state.bootId) {
    state.bootId = id;
  } else if (state.bootId === id) {
    wsEmit('ws-reconnected');
  } else {
    state.bootId = id;
    location.reload();
    return;
  }
  // The process answers a registration with its boot: from here on every
  // change reaches this window, and one made before may have been missed.
  wsEmit('ws-registered');
}

function onAnchor(data) {
  const skew = Number(data?.skewMs);
  if (data && data.skewMs !== null && Number.isFinite(skew)) {
    state.skewMs = skew;
    resolveAnchor(skew);
  }
}

function connect() {
  if (state.socket) return;
  const proto = location.protocol === 'https:' ? 'wss://' : 'ws://';
  const s = new WebSocket(`${proto}${location.host}/api/ws`, socketProtocols());
  state.socket = s;
  s.onopen = () => {
    if (state.socket !== s) return;
    console.log('WS: connected');
    s.send(JSON.stringify({ type: 'register', data: { windowType: state.windowType } }));
    const pending = state.queue;
    state.queue = [];
    for (const m of pending) s.send(JSON.stringify(m));
    wsEmit('ws-open');
  };
  s.onmessage = (ev) => {
    if (state.socket !== s) return;
    resolveFirst();
    let msg;
    try {
      msg = JSON.parse(ev.data);
    } catch {
      console.warn('WS: failed to parse message');
      return;
    }
    if (!msg || typeof msg.type !== 'string') return;
    if (msg.type === 'server-boot') { onBoot(msg.data); return; }
    if (msg.type === 'time-anchor') onAnchor(msg.data);
    wsEmit(msg.type, msg.data);
  };
  s.onclose = () => {
    if (state.socket !== s) return;
    state.socket = null;
    if (state.closing) return;
    wsEmit('ws-closed');
    const delay = 2000 + Math.random() * 3000;
    state.reconnectTimer = setTimeout(() => {
      state.reconnectTimer = null;
      console.log('WS: reconnecting...');
      connect();
    }, delay);
  };
  s.onerror = () => {
    if (state.socket !== s) return;
    console.warn('WS: connection error');
  };
}

export function wsConnect(windowType) {
  state.windowType = windowType;
  state.closing = false;
  if (!state.started) {
    state.started = true;
    if (windowType !== 'main') {
      wsOn('duplicate-window', () => {
        wsClose();
        alert('This window is already open.');
        window.close();
      });
    }
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState !== 'visible' || state.closing || wsConnected()) return;
      if (state.reconnectTimer) clearTimeout(state.reconnectTimer);
      state.reconnectTimer = null;
      console.log('WS: wake detected, reconnecting immediately');
      const old = state.socket;
      state.socket = null;
      if (old) { try { old.close(); } catch { /* ignore */ } }
      connect();
    });
  }
  connect();
}

// --- client error log -------------------------------------------------

const LOG_BATCH = 20;
const LOG_DELAY_MS = 2000;
const log = { queue: [], timer: null, started: false, t0: performance.now() };

export function flushClientLog() {
  if (log.timer) clearTimeout(log.timer);
  log.timer = null;
  if (log.queue.length === 0) return;
  const events = log.queue;
  log.queue = [];
  try {
    fetch('/api/debug/client-log', {
      method: 'POST',
      headers: withPageKey({ 'Content-Type': 'application/json' }),
      body: JSON.stringify({ events }),
      keepalive: true,
    }).catch(() => {});
  } catch { /* dropped */ }
}

export function clientLog(kind, fields = {}) {
  log.queue.push({ t: Math.round(performance.now() - log.t0), win: currentWindowType(), kind, ...fields });
  if (log.queue.length >= LOG_BATCH) {
    flushClientLog();
  } else if (!log.timer) {
    log.timer = setTimeout(flushClientLog, LOG_DELAY_MS);
  }
}

export function startClientLog() {
  if (log.started) return;
  log.started = true;
  window.addEventListener('error', (e) => {
    clientLog('error', {
      msg: String(e.message ?? ''), src: String(e.filename ?? ''), line: e.lineno ?? 0, col: e.colno ?? 0,
      stack: String(e.error?.stack ?? ''),
    });
  });
  window.addEventListener('unhandledrejection', (e) => {
    const r = e.reason;
    clientLog('unhandledrejection', { reason: String(r?.message ?? r), stack: String(r?.stack ?? '') });
  });
  if (new URLSearchParams(location.search).get('diag') === '1') {
    try {
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) {
          if (entry.duration >= 50) {
            clientLog('longtask', { dur: Math.round(entry.duration), start: Math.round(entry.startTime), name: entry.name });
          }
        }
      }).observe({ type: 'longtask', buffered: true });
    } catch { /* unsupported */ }
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'hidden') flushClientLog();
    });
    // A window that closes sends what is queued before it starts to unload:
    // sent from "pagehide" of a closing window, the request is dropped or
    // reaches the server without the session cookie.
    window.addEventListener('beforeunload', flushClientLog);
    window.addEventListener('pagehide', flushClientLog);
  }
}
