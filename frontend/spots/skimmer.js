// The skimmer window: the live spots of the RBN feed in three views, the
// club's sked page below them, the station lookup, the nearby spotters,
// pause, chase highlighting during a sprint, the unassisted-event lockout,
// notifications, the skimmer's settings and the older-settings import, and
// the snapshot that the map window mirrors.
import { api, beaconURL } from '../shared/api.js';
import { announce, closeModal, el, openModal } from '../shared/dialogs.js';
import { errorText } from '../shared/format.js';
import { launchLogEntry } from '../shared/logentry-launch.js';
import { playChime } from '../shared/sounds.js';
import { getSettingsCache, setSettingsCache } from '../shared/theme.js';
import { openChildWindow, setupChildWindow } from '../shared/window.js';
import { showToast } from '../shared/toast.js';
import { wsOn, wsSend } from '../shared/ws.js';
import {
  FLASH_MS, HIGHLIGHT_LABELS, HIGHLIGHT_MODES, MAX_AGE_MS, MAX_PAUSED, RATE_SAMPLE_MS, RateMeter, bandAllowed, bearingText,
  callList, counterText, dialogValues, distanceText, highlighted, mapSnapshot, nearbyTexts, nextHighlight, normalizeSpot,
  notifyMatches, pausedHeader, resumedText, skedStatusText, titleLogLabel, titleText,
} from './skimmer-text.js';
import { ClassicLines, LiveTable, RawLines, SkedTable, activatableRows, frameBatch } from './skimmer-views.js';
import { setupSettingsDialog } from './skimmer-settings.js';

const $ = (id) => document.getElementById(id);
const VIEWS = ['tabular', 'classic', 'raw'];
const VIEW_LABELS = { tabular: 'Table', classic: 'Classic', raw: 'Raw' };
const KEY_VIEW = 'skimmer-display-mode';
const KEY_HIGHLIGHT = 'skimmer-highlight-mode';
const KEY_AUTOSIZE = 'skimmer-sked-autosize';
const KEY_MAX_ROWS = 'skimmer-sked-max-rows';
const KEY_SPLIT = 'skimmer-split';
const SPOTTER_REFRESH_MS = 60 * 60 * 1000;
const LOCKOUT_TEXT = 'QDR is an unassisted event.';

const store = {
  get(k) { try { return localStorage.getItem(k); } catch { return null; } },
  set(k, v) { try { localStorage.setItem(k, String(v)); } catch { /* storage full or off */ } },
};

const state = {
  settings: {},
  conn: 'idle', // idle, connecting, connected
  userDisconnect: false,
  hideLiveForSked: false,
  paused: false,
  pausedBuffer: [],
  view: 'tabular',
  highlight: 'off',
  sprintActive: false,
  sprintType: '',
  worked: new Set(),
  lockout: false,
  radio: { connected: false, band: '' },
  skedEnabled: true,
  skedOpen: false,
  skedRows: 0,
  autosize: true,
  maxRows: 15,
  split: 0.65,
  title: 'VORQ Skimmer',
  mirroring: false,
  snapshotTimer: null,
  expiryTimer: null,
  nearbyCount: null,
  nearby: null,
  spotterTimer: null,
  lookupQuery: '',
};

const meter = new RateMeter();
const cfg = () => (state.settings?.skimmerConfig && typeof state.settings.skimmerConfig === 'object' ? state.settings.skimmerConfig : {});
const units = () => (cfg().distanceUnits === 'km' ? 'km' : 'mi');
let friends = new Set();
const friendOf = (call) => friends.has(call);
const live = new LiveTable($('sk-rows'), { units, friendOf });
const classic = new ClassicLines($('sk-classic'));
const raw = new RawLines($('sk-raw'));
const sked = new SkedTable($('sk-sked-rows'), { units, friendOf });
// One chime for the spots of one draw: chimes (each near half a second)
// started a few milliseconds apart sound as one, only louder.
let chimed = false;
// The three views drawn at most once a frame. Layout is read (whether a list
// follows its bottom) before anything is written.
const views = frameBatch(() => {
  chimed = false;
  const classicAtBottom = classic.atBottom();
  const rawAtBottom = raw.atBottom();
  live.draw();
  classic.draw(classicAtBottom);
  raw.draw(rawAtBottom);
  placeholder();
});

// --- settings applied to the page --------------------------------------------------------

function applySettings(s) {
  state.settings = s && typeof s === 'object' ? s : {};
  const v = dialogValues(state.settings);
  friends = new Set(v.friends);
  // Hidden columns, and the targets column when no target is chosen.
  const hidden = [...v.hiddenColumns];
  if (Array.isArray(state.settings.skimmerTargets) && state.settings.skimmerTargets.length === 0) hidden.push('they-need');
  $('sk-col-style').textContent = hidden.map((c) => `#sk-table [data-col="${c}"]`).join(',') + (hidden.length ? '{display:none}' : '');
  state.skedEnabled = v.skedEnabled;
  state.skedOpen = state.settings.skimmerSkedPaneOpen === true;
  $('sk-mute').classList.toggle('hidden', !v.notifyEnabled);
  showMute(v.muted);
  layoutPanes();
  if (state.settings.skimmerLookupOpen === true) showLookup(true, false);
}

function showMute(muted) {
  const b = $('sk-mute');
  b.setAttribute('aria-pressed', String(muted));
  b.textContent = muted ? 'Unmute' : 'Mute';
}

// --- connection -------------------------------------------------------------------------

function placeholder() {
  const p = $('sk-placeholder');
  let text = '';
  if (state.lockout) text = LOCKOUT_TEXT;
  else if (live.rows.length === 0) {
    if (state.conn === 'connecting') text = 'Connecting to RBN...';
    else if (state.conn === 'connected') text = 'Spot hits will appear here';
    else text = 'Click the RBN button in the toolbar to start receiving RBN spots';
  }
  if (p.textContent !== text) p.textContent = text;
  p.classList.toggle('hidden', !text);
}

function setConn(conn, text) {
  state.conn = conn;
  const b = $('sk-connect');
  b.disabled = conn === 'connecting';
  b.classList.toggle('connected', conn === 'connected');
  b.setAttribute('aria-label', conn === 'connected' ? 'RBN: connected. Disconnect' : 'RBN: disconnected. Connect');
  if (text !== undefined) $('sk-status').textContent = text;
  if (conn === 'connected') startSpotterRefresh(); else stopSpotterRefresh();
  placeholder();
  layoutPanes();
}

function startSpotterRefresh() {
  if (state.spotterTimer) return;
  state.spotterTimer = setInterval(() => { api.rbnRefreshSpotters().catch((err) => console.warn('spotter refresh failed:', err)); }, SPOTTER_REFRESH_MS);
}
function stopSpotterRefresh() {
  if (state.spotterTimer) clearInterval(state.spotterTimer);
  state.spotterTimer = null;
}

async function connect() {
  $('sk-connect').classList.remove('sk-alert');
  state.userDisconnect = false;
  setConn('connecting', 'Connecting...');
  try {
    await api.rbnConnect();
  } catch (err) {
    console.warn('connect failed:', err);
    setConn('idle', `Connection failed: ${errorText(err)}`);
  }
}

function onConnectClick() {
  if (state.conn === 'connected') {
    state.userDisconnect = true;
    api.rbnDisconnect().catch((err) => console.warn('disconnect failed:', err));
  } else if (state.conn === 'idle') {
    connect();
  }
}

function connectionLost() {
  const b = $('sk-connect');
  b.classList.remove('sk-alert');
  void b.offsetWidth; // restarts the flash
  b.classList.add('sk-alert');
  announce('Skimmer connection lost');
}

// The feed's progress reports come with `connected` false too; only the
// texts below end a state.
function onRBNStatus(d) {
  const connected = d?.connected === true;
  const text = typeof d?.message === 'string' ? d.message : '';
  if (connected) {
    state.hideLiveForSked = false;
    state.userDisconnect = false;
    setConn('connected', 'Connected');
    loadNearby();
    return;
  }
  const failed = text.startsWith('Connection failed: ');
  const disconnected = text === 'Disconnected from RBN';
  if (state.conn === 'connecting') {
    if (failed || disconnected) setConn('idle', text || 'Disconnected');
    else $('sk-status').textContent = text;
    return;
  }
  if (state.conn === 'connected') {
    const lost = text.startsWith('Connection lost') || (disconnected && !state.userDisconnect);
    if (lost) {
      setConn('idle', text || 'Disconnected');
      connectionLost();
    } else if (disconnected) {
      state.hideLiveForSked = true;
      setConn('idle', text);
    } else {
      $('sk-status').textContent = text;
    }
    return;
  }
  if (disconnected && state.userDisconnect) state.hideLiveForSked = true;
  $('sk-status').textContent = text || 'Disconnected';
  layoutPanes();
}

// --- nearby spotters ----------------------------------------------------------------------

// The program tells the spotters when it keeps new ones; an answer to an
// ask sent before that may come after it and is older.
let nearbyTold = 0;
async function loadNearby() {
  const told = nearbyTold;
  try {
    const p = await api.rbnNearbySpotters();
    if (told === nearbyTold) showNearby(p);
  } catch (err) { console.warn('nearby spotters:', err); }
}

function showNearby(p) {
  const t = nearbyTexts(p);
  state.nearby = t;
  $('sk-nearby').textContent = t.link;
  $('sk-nearby-within').textContent = t.within;
  if (t.hasGrid && state.nearbyCount !== null && state.nearbyCount !== t.count) announce(`${t.link} ${t.within}`);
  state.nearbyCount = t.hasGrid ? t.count : null;
}

function openNearby() {
  const t = state.nearby;
  if (!t || !t.hasGrid) { openChildWindow('settings'); return; }
  $('sk-nearby-heading').textContent = t.heading;
  $('sk-nearby-list').replaceChildren(...t.entries.map((e) => el('li', { text: e })));
  openModal('sk-nearby-dialog', $('sk-nearby-close'));
}

// --- spots --------------------------------------------------------------------------------

function flash(row) {
  row.el.classList.add('sk-flash');
  row.flashTimer = setTimeout(() => { row.el.classList.remove('sk-flash'); row.flashTimer = null; }, FLASH_MS);
}

function mark(row) {
  const on = highlighted(state.highlight, row.spot ?? row, state.sprintActive, state.worked);
  row.el.classList.toggle('sk-hl', on);
}

function showSpot(spot, receivedAt, notify) {
  const row = live.add(spot, receivedAt);
  mark(row);
  classic.add(spot);
  if (notify) flash(row);
  views.schedule();
  tablesChanged();
  return row;
}

function onSpot(d) {
  if (state.lockout) return;
  const spot = normalizeSpot(d);
  if (!spot.callsign) return;
  updateLookupFreq(spot);
  if (!bandAllowed(spot.band, cfg(), state.radio)) return;
  const now = Date.now();
  if (state.paused) {
    state.pausedBuffer.push({ spot, receivedAt: now });
    if (state.pausedBuffer.length > MAX_PAUSED) state.pausedBuffer.shift();
    $('sk-live-header').textContent = pausedHeader(state.pausedBuffer.length);
    return;
  }
  const n = cfg().notification && typeof cfg().notification === 'object' ? cfg().notification : {};
  const notify = spot.notificationFlag === '+' && n.enabled === true && notifyMatches(spot, n.condition, [...friends]);
  showSpot(spot, now, notify);
  if (notify && n.muted !== true && !chimed) {
    chimed = true;
    playChime(typeof n.sound === 'string' ? n.sound : 'chime');
  }
}

function setPaused(on) {
  state.paused = on;
  const b = $('sk-pause');
  b.setAttribute('aria-pressed', String(on));
  b.textContent = on ? 'Resume' : 'Pause';
  if (on) {
    $('sk-status').dataset.before = $('sk-status').textContent;
    $('sk-status').textContent = 'Paused';
    $('sk-live-header').textContent = pausedHeader(state.pausedBuffer.length);
    return;
  }
  $('sk-status').textContent = $('sk-status').dataset.before || '';
  $('sk-live-header').textContent = 'Live Spots';
  const now = Date.now();
  const keep = state.lockout ? [] : state.pausedBuffer.filter((p) => now - p.receivedAt < MAX_AGE_MS);
  state.pausedBuffer = [];
  for (const p of keep) showSpot(p.spot, p.receivedAt, false);
  announce(resumedText(keep.length));
}

function clearSpots() {
  live.clear();
  classic.clear();
  raw.clear();
  meter.reset();
  state.pausedBuffer = [];
  if (state.paused) $('sk-live-header').textContent = pausedHeader(0);
  showCounter();
  placeholder();
  tablesChanged();
}

function showCounter() {
  $('sk-counter').textContent = counterText(meter.total, meter.rate(Date.now()));
}

// --- views and highlighting ---------------------------------------------------------------

function setView(view, save = true) {
  state.view = VIEWS.includes(view) ? view : 'tabular';
  if (save) store.set(KEY_VIEW, state.view);
  $('sk-view').textContent = `View: ${VIEW_LABELS[state.view]}`;
  $('sk-table-wrap').classList.toggle('hidden', state.view !== 'tabular' || state.lockout);
  $('sk-classic').classList.toggle('hidden', state.view !== 'classic' || state.lockout);
  $('sk-raw').classList.toggle('hidden', state.view !== 'raw' || state.lockout);
  // The view now shown gets what came while it was hidden.
  views.now();
}

function setHighlight(mode, save = true) {
  const usable = state.sprintActive ? mode : 'off';
  state.highlight = HIGHLIGHT_MODES.includes(usable) ? usable : 'off';
  if (save) store.set(KEY_HIGHLIGHT, state.highlight);
  const b = $('sk-chase');
  b.textContent = `Chase: ${HIGHLIGHT_LABELS[state.highlight]}`;
  b.disabled = !state.sprintActive;
  remarkAll();
}

function remarkAll() {
  for (const r of live.rows) mark(r);
  for (const r of sked.rows) mark(r);
}

function sprintChanged(active, type) {
  state.sprintActive = !!active;
  state.sprintType = typeof type === 'string' ? type : '';
  if (!state.sprintActive) state.worked = new Set();
  setHighlight(state.sprintActive ? (store.get(KEY_HIGHLIGHT) || state.highlight) : 'off', false);
  setLockout(state.sprintActive && /^QDR$/i.test(state.sprintType.trim()));
}

// The sprint state's `active` is the joined sprint's record; the active-
// sprint message says `active` and `sprintType` itself.
function onSprintState(d) {
  if (!d || typeof d !== 'object') { sprintChanged(false, ''); return; }
  if (d.active && typeof d.active === 'object') sprintChanged(true, d.active.sprintType);
  else sprintChanged(d.active === true, d.sprintType);
}

async function fetchSprintState() {
  try { onSprintState(await api.getSprintState()); } catch (err) { console.warn('sprint state:', err); }
}

function setLockout(on) {
  if (on === state.lockout) return;
  state.lockout = on;
  $('sk-lockout').classList.toggle('hidden', !on);
  $('sk-sked-lockout').classList.toggle('hidden', !on);
  $('sk-sked-wrap').classList.toggle('hidden', on);
  $('sk-lookup-input').disabled = on;
  $('sk-lookup-go').disabled = on;
  if (on) {
    $('sk-lookup-msg').textContent = LOCKOUT_TEXT;
    state.pausedBuffer = [];
    announce(`${LOCKOUT_TEXT} Live spots, the sked page, and lookup are disabled while you are competing.`);
  } else {
    $('sk-lookup-msg').textContent = '';
    live.clear(); classic.clear(); raw.clear(); sked.clear();
    announce('QDR event ended. Live spots, the sked page, and lookup are re-enabled.');
  }
  setView(state.view, false);
  placeholder();
  tablesChanged();
}

// --- sked pane ----------------------------------------------------------------------------

function onSked(d) {
  if (!d || d.success !== true) return;
  if (d.disabled === true) {
    sked.clear();
    state.skedRows = 0;
    $('sk-sked-users-wrap').classList.add('hidden');
    $('sk-sked-status-wrap').classList.add('hidden');
    $('sk-sked-msg').textContent = 'Sked monitoring disabled in settings';
    $('sk-sked-msg').classList.remove('hidden');
    layoutPanes();
    tablesChanged();
    return;
  }
  $('sk-sked-users-wrap').classList.remove('hidden');
  $('sk-sked-users').textContent = String(Number.isFinite(d.loginCount) ? d.loginCount : 0);
  const status = skedStatusText(Object.hasOwn(d, 'myStatus') ? d.myStatus : undefined);
  $('sk-sked-status-wrap').classList.toggle('hidden', status === null);
  $('sk-sked-status').textContent = status ?? '';
  $('sk-sked-updated').textContent = `Updated ${new Date().toLocaleTimeString()}`;
  if (d.unchanged === true || state.lockout) return;
  const entries = Array.isArray(d.entries) ? d.entries : [];
  sked.set(entries);
  for (const r of sked.rows) mark(r);
  state.skedRows = sked.rows.length;
  $('sk-sked-msg').textContent = entries.length ? '' : 'No Sked Page Hits';
  $('sk-sked-msg').classList.toggle('hidden', entries.length > 0);
  layoutPanes();
  tablesChanged();
  refreshTitle();
}

function layoutPanes() {
  const showSked = state.skedEnabled && state.skedOpen;
  $('sk-sked').classList.toggle('hidden', !state.skedEnabled);
  $('sk-sked').setAttribute('aria-pressed', String(showSked));
  $('sk-sked-pane').classList.toggle('hidden', !showSked);
  const liveHidden = showSked && state.hideLiveForSked && state.conn !== 'connected';
  $('sk-live').classList.toggle('hidden', liveHidden);
  const divider = $('sk-divider');
  divider.classList.toggle('hidden', !showSked || state.autosize || liveHidden);
  const pane = $('sk-sked-pane');
  const livePane = $('sk-live');
  if (!showSked || liveHidden) {
    pane.style.flex = liveHidden ? '1 1 auto' : '';
    pane.style.maxHeight = '';
    livePane.style.flex = '';
    return;
  }
  if (state.autosize) {
    const rows = Math.min(Math.max(1, state.skedRows), state.maxRows);
    const rowH = $('sk-sked-rows').firstElementChild?.getBoundingClientRect().height || 22;
    const head = $('sk-sked-table').tHead.getBoundingClientRect().height || 22;
    const title = pane.querySelector('.sk-sked-head').getBoundingClientRect().height || 24;
    pane.style.flex = '0 0 auto';
    pane.style.maxHeight = `${Math.ceil(title + head + rows * rowH + 6)}px`;
    livePane.style.flex = '1 1 0';
  } else {
    pane.style.maxHeight = '';
    livePane.style.flex = `${state.split} 1 0`;
    pane.style.flex = `${1 - state.split} 1 0`;
  }
  divider.setAttribute('aria-valuenow', String(Math.round(state.split * 100)));
}

function setSplit(f) {
  state.split = Math.min(0.85, Math.max(0.15, Math.round(f * 1000) / 1000));
  store.set(KEY_SPLIT, state.split);
  layoutPanes();
}

function setupDivider() {
  const d = $('sk-divider');
  d.addEventListener('keydown', (e) => {
    const steps = { ArrowUp: -0.02, ArrowDown: 0.02, PageUp: -0.1, PageDown: 0.1 };
    if (e.key in steps) setSplit(state.split + steps[e.key]);
    else if (e.key === 'Home') setSplit(0.15);
    else if (e.key === 'End') setSplit(0.85);
    else return;
    e.preventDefault();
  });
  d.addEventListener('pointerdown', (e) => {
    e.preventDefault();
    d.setPointerCapture(e.pointerId);
    const box = $('sk-panes').getBoundingClientRect();
    const move = (ev) => setSplit((ev.clientY - box.top) / box.height);
    const up = () => { d.removeEventListener('pointermove', move); d.removeEventListener('pointerup', up); };
    d.addEventListener('pointermove', move);
    d.addEventListener('pointerup', up);
  });
}

async function toggleSked() {
  state.skedOpen = !state.skedOpen;
  layoutPanes();
  try { await api.patchSettings({ skimmerSkedPaneOpen: state.skedOpen }); } catch (err) { console.warn('sked pane state:', err); }
  if (state.settings) state.settings.skimmerSkedPaneOpen = state.skedOpen;
}

// --- rows: log entry and tuning -----------------------------------------------------------

function activate(row, tune) {
  const spot = row.spot ?? row;
  const call = spot.callsign;
  if (!call) return;
  launchLogEntry({ call, freq: spot.freq, tune });
}

function setupRows() {
  activatableRows($('sk-rows'), { rowOf: (n) => live.rowOf(n), items: () => [...$('sk-rows').children], activate });
  activatableRows($('sk-classic'), { rowOf: (n) => classic.rowOf(n), items: () => [...$('sk-classic').children], activate });
  activatableRows($('sk-sked-rows'), { rowOf: (n) => sked.rowOf(n), items: () => [...$('sk-sked-rows').children], activate });
  const menu = $('sk-menu');
  const tips = ['Click or Enter: log this station', 'Click the frequency or Shift+Enter: tune the radio and log', 'Arrow keys: move between rows'];
  const hide = () => menu.classList.add('hidden');
  for (const id of ['sk-rows', 'sk-classic', 'sk-sked-rows']) {
    $(id).addEventListener('contextmenu', (e) => {
      if (!e.target.closest('tr, .sk-line')) return;
      e.preventDefault();
      e.stopPropagation();
      menu.replaceChildren(...tips.map((t) => el('div', { role: 'menuitem', className: 'sk-menu-item', text: t })));
      menu.classList.remove('hidden');
      const x = Math.min(e.clientX, innerWidth - menu.offsetWidth - 4);
      const y = Math.min(e.clientY, innerHeight - menu.offsetHeight - 4);
      menu.style.left = `${Math.max(0, x)}px`;
      menu.style.top = `${Math.max(0, y)}px`;
    });
  }
  document.addEventListener('click', hide);
  document.addEventListener('keydown', (e) => { if (e.key === 'Escape') hide(); });
}

// --- lookup -------------------------------------------------------------------------------

function showLookup(on, save = true) {
  $('sk-lookup').classList.toggle('hidden', !on);
  $('sk-lookup-toggle').setAttribute('aria-pressed', String(on));
  if (on) $('sk-lookup-input').focus();
  if (save) {
    api.patchSettings({ skimmerLookupOpen: on }).catch((err) => console.warn('lookup pane state:', err));
    if (state.settings) state.settings.skimmerLookupOpen = on;
  }
}

async function lookUp() {
  if (state.lockout) return;
  const q = $('sk-lookup-input').value.trim().toUpperCase();
  if (!q) return;
  const msg = $('sk-lookup-msg');
  const table = $('sk-lookup-table');
  msg.textContent = '';
  table.classList.add('hidden');
  let a;
  try {
    a = await api.skimmerLookup(q);
  } catch (err) {
    console.warn('lookup failed:', err);
    msg.textContent = 'Lookup failed. Check the RBN connection.';
    return;
  }
  if (!a || a.ready !== true) {
    msg.textContent = (typeof a?.message === 'string' && a.message) || 'Connect to RBN first.';
    return;
  }
  const r = a.result && typeof a.result === 'object' ? a.result : {};
  const s = (v) => (typeof v === 'string' ? v : '');
  if (r.isYou === true) { msg.textContent = `${s(r.callsign) || q}: that's your own callsign.`; return; }
  if (r.found !== true) { msg.textContent = `${s(r.query) || q}: not an VORQ member.`; return; }
  const list = (v) => (Array.isArray(v) ? v.filter((x) => typeof x === 'string').join(', ') : '');
  const call = s(r.callsign).toUpperCase();
  state.lookupQuery = call;
  const tr = el('tr', { 'data-call': call }, [
    el('td', { text: `${call}${r.isFriend === true ? ' ★' : ''}` }),
    el('td', { text: s(r.vorq) }),
    el('td', { text: `${s(r.name)}${r.silentKey === true ? ' (Silent Key)' : ''}` }),
    el('td', { text: s(r.spc) }),
    el('td', { className: 'sk-lookup-freq', text: s(r.freq) }),
    el('td', { text: typeof r.bearing === 'number' ? bearingText(r.bearing) : '' }),
    el('td', { text: distanceText(typeof r.miles === 'number' ? r.miles : null, units()) }),
    el('td', { text: list(r.youNeed) }),
    el('td', { text: list(r.theyNeed) }),
  ]);
  table.tBodies[0].replaceChildren(tr);
  table.classList.remove('hidden');
}

function updateLookupFreq(spot) {
  for (const tr of $('sk-lookup-table').tBodies[0].rows) {
    if (tr.dataset.call === spot.callsign && spot.freq) tr.querySelector('.sk-lookup-freq').textContent = spot.freq;
  }
}

function setupLookup() {
  const input = $('sk-lookup-input');
  input.addEventListener('input', () => {
    const { selectionStart: a, selectionEnd: b } = input;
    const up = input.value.toUpperCase();
    if (up !== input.value) { input.value = up; input.setSelectionRange(a, b); }
  });
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') { e.preventDefault(); lookUp(); }
  });
  $('sk-lookup').addEventListener('keydown', (e) => {
    if (e.key === 'Escape') { e.preventDefault(); showLookup(false); $('sk-lookup-toggle').focus(); }
  });
  $('sk-lookup-go').addEventListener('click', lookUp);
  $('sk-lookup-toggle').addEventListener('click', () => showLookup($('sk-lookup').classList.contains('hidden')));
}

// --- mute ---------------------------------------------------------------------------------

async function toggleMute() {
  const c = cfg();
  const n = c.notification && typeof c.notification === 'object' ? c.notification : {};
  const before = n.muted === true;
  const next = { ...c, notification: { ...n, muted: !before } };
  state.settings.skimmerConfig = next;
  showMute(!before);
  try {
    await api.patchSettings({ skimmerConfig: next });
  } catch (err) {
    state.settings.skimmerConfig = c;
    showMute(before);
    showToast(`Could not save mute state: ${errorText(err)}`, 'error');
  }
}

// --- title and map snapshot ---------------------------------------------------------------

async function refreshTitle() {
  let info = null;
  try { info = await api.getAwardLogInfo(); } catch (err) { console.warn('log info:', err); }
  state.title = titleText(info);
  document.title = state.title;
  tablesChanged();
}

function sendSnapshot() {
  state.snapshotTimer = null;
  if (state.expiryTimer) { clearTimeout(state.expiryTimer); state.expiryTimer = null; }
  const liveRows = $('sk-live').classList.contains('hidden') ? [] : live.rows;
  const skedRows = $('sk-sked-pane').classList.contains('hidden') ? [] : sked.rows;
  const my = state.settings?.myCallsign;
  const now = Date.now();
  const { snapshot, expiresAt } = mapSnapshot(liveRows, skedRows, now, typeof my === 'string' ? my : '', titleLogLabel(state.title));
  wsSend({ type: 'skimmer-map-snapshot', data: snapshot });
  if (expiresAt !== null) state.expiryTimer = setTimeout(sendSnapshot, Math.max(0, expiresAt - now) + 50);
}

function tablesChanged() {
  if (!state.mirroring || state.snapshotTimer) return;
  state.snapshotTimer = setTimeout(sendSnapshot, 1000);
}

// --- older settings banner ----------------------------------------------------------------

async function checkOlderSettings(settingsDialog) {
  if (cfg().importedFromCfg === true) return;
  let d;
  try { d = await api.detectSkimmerCfg(); } catch (err) { console.warn('detect older settings:', err); return; }
  if (!d?.found || typeof d.path !== 'string') return;
  const path = d.path;
  $('sk-cfg-text').textContent = `Existing skimmer config found at ${path}. Import its settings?`;
  $('sk-cfg-banner').classList.remove('hidden');
  $('sk-cfg-import').onclick = async () => {
    let r;
    try {
      r = await api.importSkimmerCfg(path);
    } catch (err) {
      showNotice(`Import failed: ${errorText(err)}`);
      return;
    }
    if (!r || r.success === false) { showNotice(`Import failed: ${r?.message || r?.error || 'unknown error'}`); return; }
    const skipped = Array.isArray(r.skipped) ? r.skipped.filter((k) => typeof k === 'string') : [];
    showNotice(skipped.length ? `Imported from ${path}. Skipped: ${skipped.join(', ')}.` : `Imported from ${path}.`);
    $('sk-cfg-banner').classList.add('hidden');
    try { applySettings(await api.getSettings()); } catch (err) { console.warn(err); }
    settingsDialog.fill(r);
  };
  $('sk-cfg-dismiss').onclick = async () => {
    $('sk-cfg-banner').classList.add('hidden');
    const next = { ...cfg(), importedFromCfg: true };
    state.settings.skimmerConfig = next;
    try { await api.patchSettings({ skimmerConfig: next }); } catch (err) { console.warn('dismiss older settings:', err); }
  };
}

function showNotice(text) {
  const n = $('sk-notice');
  n.textContent = text;
  n.classList.remove('hidden');
}

// --- start --------------------------------------------------------------------------------

function timers() {
  setInterval(() => {
    if (live.agePass(Date.now())) { placeholder(); tablesChanged(); }
  }, 1000);
  setInterval(() => meter.sample(Date.now()), RATE_SAMPLE_MS);
  meter.sample(Date.now());
  setInterval(showCounter, 2000);
}

function buttons(frame, settingsDialog) {
  $('sk-connect').addEventListener('click', onConnectClick);
  $('sk-pause').addEventListener('click', () => setPaused(!state.paused));
  $('sk-clear').addEventListener('click', () => { clearSpots(); wsSend({ type: 'skimmer-spots-cleared', data: {} }); });
  $('sk-view').addEventListener('click', () => {
    setView(VIEWS[(VIEWS.indexOf(state.view) + 1) % VIEWS.length]);
    announce(`${VIEW_LABELS[state.view]} view`);
  });
  $('sk-chase').addEventListener('click', () => {
    setHighlight(nextHighlight(state.highlight));
    announce(`Chase: ${HIGHLIGHT_LABELS[state.highlight]}`);
  });
  $('sk-sked').addEventListener('click', toggleSked);
  $('sk-mute').addEventListener('click', toggleMute);
  $('sk-map').addEventListener('click', () => openChildWindow('skimmer-map'));
  $('sk-tgm').addEventListener('click', () => openChildWindow('tgm'));
  $('sk-settings').addEventListener('click', () => settingsDialog.open());
  $('sk-nearby').addEventListener('click', openNearby);
  $('sk-nearby-close').addEventListener('click', () => closeModal('sk-nearby-dialog'));
}

function messages() {
  wsOn('rbn-spot', onSpot);
  wsOn('rbn-raw', (d) => {
    // The raw lines are the feed's own record: they go on while paused.
    if (state.lockout) return;
    const lines = Array.isArray(d) ? d : (Array.isArray(d?.lines) ? d.lines : []);
    if (lines.length) { raw.add(lines); views.schedule(); }
  });
  wsOn('rbn-tick', (d) => { if (!state.lockout) meter.add(d?.count); });
  wsOn('rbn-status', onRBNStatus);
  wsOn('rbn-nearby-spotters', (p) => { nearbyTold++; showNearby(p); });
  wsOn('rbn-nearby-spotters-error', (d) => showToast(`Nearby spotters refresh failed: ${typeof d?.message === 'string' ? d.message : ''}`, 'warning'));
  wsOn('sked-entries-updated', onSked);
  wsOn('spot-grid-resolved', (d) => sked.gridResolved(d?.callsign, d?.miles, d?.bearing));
  wsOn('skimmer-notice', (d) => {
    const m = typeof d?.message === 'string' ? d.message : '';
    $('sk-notice').textContent = m;
    $('sk-notice').classList.toggle('hidden', !m);
  });
  wsOn('sprint-state-changed', fetchSprintState);
  wsOn('sprint-active-changed', onSprintState);
  wsOn('sprint-workedspcs-changed', (d) => {
    if (!d || typeof d !== 'object') return;
    if (d.seed === true) {
      // The seed says only whether a sprint is joined, for the lockout.
      if (d.active === true && typeof d.sprintType === 'string') setLockout(/^QDR$/i.test(d.sprintType.trim()));
      return;
    }
    const spcs = Array.isArray(d.spcs) ? d.spcs.filter((x) => typeof x === 'string').map((x) => x.trim().toUpperCase()) : [];
    state.worked = new Set(spcs);
    sprintChanged(d.active === true, d.sprintType);
    remarkAll();
  });
  wsOn('settings-changed', (d) => { if (d?.settings) applySettings(d.settings); });
  wsOn('log-loaded', refreshTitle);
  wsOn('radio_status', (d) => { state.radio = { connected: d?.connected === true, band: typeof d?.band === 'string' ? d.band : '' }; });
  wsOn('le-logging-mode-changed', (d) => {
    const s = getSettingsCache();
    if (s && typeof d?.mode === 'string') setSettingsCache({ ...s, leLoggingMode: d.mode });
  });
  wsOn('skimmer-map-sync-request', () => {
    state.mirroring = true;
    if (state.snapshotTimer) { clearTimeout(state.snapshotTimer); state.snapshotTimer = null; }
    sendSnapshot();
  });
}

let settingsDialogRef = null;

async function start() {
  // The style element of the hidden columns.
  document.head.append(el('style', { id: 'sk-col-style' }));
  const frame = setupChildWindow('skimmer', {
    sendReady: false,
    onBeforeUnload: () => {
      try { navigator.sendBeacon(beaconURL('/rbn/disconnect?reason=window-close'), '{}'); } catch { /* fire and forget */ }
    },
  });
  wsSend({ type: 'window-ready', data: { windowId: 'skimmer' } });
  const settingsDialog = setupSettingsDialog({
    getSettings: () => state.settings,
    applied: (s, { radiusOrUnits, modeOrPath }) => {
      applySettings(s);
      if (modeOrPath) refreshTitle();
      if (radiusOrUnits) api.rbnRefreshSpotters().catch((err) => console.warn('spotter refresh:', err));
    },
    clearViews: () => {
      clearSpots();
      sked.clear();
      wsSend({ type: 'skimmer-spots-cleared', data: {} });
      api.skedRefresh().catch((err) => console.warn('sked refresh:', err));
    },
  });
  settingsDialogRef = settingsDialog;
  setView(store.get(KEY_VIEW), false);
  state.autosize = store.get(KEY_AUTOSIZE) !== '0';
  const maxRows = Number(store.get(KEY_MAX_ROWS));
  state.maxRows = Number.isInteger(maxRows) && maxRows >= 1 && maxRows <= 100 ? maxRows : 15;
  const split = Number(store.get(KEY_SPLIT));
  state.split = Number.isFinite(split) && split >= 0.15 && split <= 0.85 && store.get(KEY_SPLIT) !== null ? split : 0.65;
  const storedHighlight = store.get(KEY_HIGHLIGHT);
  state.highlight = HIGHLIGHT_MODES.includes(storedHighlight) ? storedHighlight : 'off';
  setHighlight(state.highlight, false);
  messages();
  buttons(frame, settingsDialog);
  setupRows();
  setupLookup();
  setupDivider();
  placeholder();
  await fetchSprintState();
  timers();
  background();
}

async function background() {
  try {
    const r = await api.getRosterStatus();
    if (r && (r.loaded === false || r.stale === true)) api.refreshRosters().catch((err) => console.warn('roster refresh:', err));
  } catch (err) { console.warn('roster status:', err); }
  try { applySettings(await api.getSettings()); } catch (err) { console.warn('settings:', err); }
  try {
    const r = await api.getRadioStatus();
    state.radio = { connected: r?.connected === true, band: typeof r?.band === 'string' ? r.band : '' };
  } catch (err) { console.warn('radio status:', err); }
  try {
    const s = await api.rbnStatus();
    if (s?.connected === true) { if (state.conn !== 'connected') onRBNStatus({ connected: true }); } else if (state.conn === 'idle') await connect();
  } catch (err) { console.warn('rbn status:', err); }
  await refreshTitle();
  await checkOlderSettings(settingsDialogRef);
  document.body.dataset.ready = '1';
}


start();
