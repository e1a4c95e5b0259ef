// The skimmer map: the stations the skimmer window lists, on a world map
// with great-circle arcs from the operator and the spotters that heard the
// operator. It has no feed of its own: it asks the skimmer window for
// snapshots and resolves each call's position through the grid route.
/* global L */
import { api, loadConstants } from '../shared/api.js';
import { announce, closeModal, el, openModal } from '../shared/dialogs.js';
import { escapeHtml } from '../shared/format.js';
import { launchLogEntry } from '../shared/logentry-launch.js';
import { openChildWindow, setupChildWindow } from '../shared/window.js';
import { wsOn, wsSend } from '../shared/ws.js';
import {
  SORTS, SORT_LABELS, bearingDeg, boxLabel, destination, distText, distanceMiles, fitZoom, greatCircle, gridBox, hasFreq,
  nameNumber, newestPerSpotter, shiftLon, snapshotStations, sortStations, spotterTooltip, stationTooltip,
} from './map-geo.js';

const $ = (id) => document.getElementById(id);
const KEY_LIST_OPEN = 'skimmerMap.callListOpen';
const KEY_SORT = 'skimmerMap.callListSort';
const LOOKUPS_AT_ONCE = 4;
const LIVENESS_MS = 5000;
const DROP_AFTER_MS = 45000;
const RESYNC_AFTER_MS = 30000;
const ARC_STYLE = { weight: 1.5, opacity: 0.55, interactive: false };
const NO_SKIMMER = 'Warning: The map requires the Skimmer to be running.';
const WAITING = 'Waiting for the Skimmer. Keep the Skimmer window open while you use the map.';
// Newer live markers stack above older ones, counted from a day before the
// page opened so that the numbers stay small.
const STACK_EPOCH = Date.now() - 24 * 3600 * 1000;

const store = {
  get(k) { try { return localStorage.getItem(k); } catch { return null; } },
  set(k, v) { try { localStorage.setItem(k, String(v)); } catch { /* storage off */ } },
};

const state = {
  stations: [],
  yourSpots: [],
  present: false,
  absent: false,
  lastSnapshot: 0,
  lastRequest: 0,
  units: 'mi',
  myCall: '',
  me: null, // { lat, lon, grid }
  myName: '',
  myNumber: '',
  positions: new Map(), // call -> { lat, lon, grid } | null
  queued: [],
  running: 0,
  logCall: '',
  picked: '',
  fitMode: 'all',
  userMoved: false,
  fitting: false,
  markerKey: '',
  sort: SORTS.includes(store.get(KEY_SORT)) ? store.get(KEY_SORT) : 'freq',
  inset: null, // { call, sub }
};

let map = null;
let insetMap = null;
let insetRect = null;
const markers = new Map(); // call -> { marker, kind }
let meMarker = null;
let arcLayer = null;
let focusLayer = null;
let dotLayer = null;

const units = () => state.units;
const listed = (call) => state.stations.some((s) => s.callsign === call);

// --- positions -------------------------------------------------------------------------

function queueLookups() {
  for (const s of state.stations) {
    if (state.positions.has(s.callsign) || state.queued.includes(s.callsign)) continue;
    state.queued.push(s.callsign);
  }
  pump();
}

function pump() {
  while (state.running < LOOKUPS_AT_ONCE && state.queued.length) {
    const call = state.queued.shift();
    if (!listed(call) || state.positions.has(call)) continue;
    state.running++;
    resolve(call).finally(() => {
      state.running--;
      pump();
      redraw();
    });
  }
  showStatus();
}

async function resolve(call) {
  let pos = null;
  try {
    const r = await api.resolveGrid(call);
    if (r && typeof r.grid === 'string' && r.grid && Number.isFinite(r.lat) && Number.isFinite(r.lon)) pos = { lat: r.lat, lon: r.lon, grid: r.grid };
  } catch (err) {
    if (err?.status !== 404) console.warn(`grid of ${call}:`, err?.message || err);
  }
  state.positions.set(call, pos);
}

// --- drawing -------------------------------------------------------------------------------

function posOf(call) {
  const p = state.positions.get(call);
  if (!p) return null;
  return { lat: p.lat, lon: state.me ? shiftLon(p.lon, state.me.lon) : p.lon, grid: p.grid };
}

function stackOf(st, kind) {
  if (kind === 'nofreq') return 0;
  if (st.callsign === state.picked) return 900000;
  return 1000 + Math.round((((st.heardAt ?? STACK_EPOCH) - STACK_EPOCH) / 1000) * 20);
}

function markerIcon(kind, flashing) {
  const size = kind === 'me' ? 12 : 8;
  return L.divIcon({ className: `sm-marker sm-${kind}${flashing ? ' sm-flash' : ''}`, iconSize: [size, size] });
}

function redraw() {
  if (!map) return;
  const now = Date.now();
  const seen = new Set();
  const counted = [];
  for (const st of state.stations) {
    const pos = posOf(st.callsign);
    if (!pos) continue;
    seen.add(st.callsign);
    const kind = hasFreq(st) ? 'freq' : 'nofreq';
    const flashing = kind === 'freq' && Number.isFinite(st.nowUntil) && st.nowUntil > now;
    let m = markers.get(st.callsign);
    const iconKey = `${kind}${flashing}`;
    if (!m) {
      const marker = L.marker([pos.lat, pos.lon], { icon: markerIcon(kind, flashing), keyboard: false, title: '' });
      marker.on('click', () => showInset(st.callsign));
      marker.on('mouseover', () => pick(st.callsign));
      marker.on('mouseout', () => pick(''));
      marker.addTo(map);
      m = { marker, iconKey };
      markers.set(st.callsign, m);
    } else {
      m.marker.setLatLng([pos.lat, pos.lon]);
      if (m.iconKey !== iconKey) { m.marker.setIcon(markerIcon(kind, flashing)); m.iconKey = iconKey; }
    }
    m.marker.setZIndexOffset(stackOf(st, kind));
    const tip = escapeHtml(stationTooltip(st, pos, state.me, now, units()));
    if (m.tip !== tip) {
      if (m.marker.getTooltip()) m.marker.setTooltipContent(tip); else m.marker.bindTooltip(tip, { direction: 'top' });
      m.tip = tip;
    }
    counted.push({ st, pos, kind });
  }
  for (const [call, m] of markers) {
    if (!seen.has(call)) { m.marker.remove(); markers.delete(call); }
  }
  drawMe();
  drawArcs(counted, now);
  maybeFit(counted);
  showList(counted);
  showStatus();
  if (state.inset && !listed(state.inset.call) && state.inset.call !== state.myCall) hideInset();
}

function drawMe() {
  if (!state.me) { meMarker?.remove(); meMarker = null; return; }
  const tip = escapeHtml(`${state.myCall}${nameNumber(state.myName, state.myNumber)}: your station`);
  if (!meMarker) {
    meMarker = L.marker([state.me.lat, state.me.lon], { icon: markerIcon('me', false), zIndexOffset: 1000000, keyboard: false });
    meMarker.bindTooltip(tip, { direction: 'top' });
    meMarker.on('click', () => showInset(state.myCall));
    meMarker.addTo(map);
  } else {
    meMarker.setLatLng([state.me.lat, state.me.lon]);
    meMarker.setTooltipContent(tip);
  }
}

// Arcs and dots are rebuilt only when what they show changed; the
// once-a-second redraw then only refreshes the dots' ages.
let arcKey = '';
let dots = [];
function drawArcs(counted, now) {
  const spotters = state.me && state.myCall ? newestPerSpotter(state.yourSpots) : [];
  const key = !state.me || !state.myCall ? '' : [
    state.me.lat, state.me.lon, state.logCall,
    counted.map((c) => `${c.st.callsign}:${c.kind}:${c.pos.lat}:${c.pos.lon}`).join(','),
    spotters.map((s) => `${s.spotter}:${s.miles}:${s.bearing}:${s.db}:${s.heardAt}`).join(','),
  ].join('|');
  if (key === arcKey) {
    for (const d of dots) d.marker.setTooltipContent(escapeHtml(spotterTooltip(d.spot, now)));
    return;
  }
  arcKey = key;
  arcLayer.clearLayers();
  focusLayer.clearLayers();
  dotLayer.clearLayers();
  dots = [];
  if (!key) return;
  for (const { st, pos, kind } of counted) {
    if (kind !== 'freq' || st.callsign === state.logCall) continue;
    L.polyline(greatCircle(state.me, pos), { ...ARC_STYLE, color: '#d62828', pane: 'smArcs' }).addTo(arcLayer);
  }
  if (state.logCall) {
    const hit = counted.find((c) => c.st.callsign === state.logCall);
    if (hit) {
      L.polyline(greatCircle(state.me, hit.pos), {
        ...ARC_STYLE, color: hit.kind === 'freq' ? '#d62828' : '#222', pane: 'smFocus', className: 'sm-focused',
      }).addTo(focusLayer);
    }
  }
  for (const s of spotters) {
    const p = destination(state.me, s.bearing, s.miles);
    const at = { lat: p.lat, lon: shiftLon(p.lon, state.me.lon) };
    L.polyline(greatCircle(state.me, at), { ...ARC_STYLE, color: '#888', pane: 'smArcs' }).addTo(dotLayer);
    const marker = L.circleMarker([at.lat, at.lon], { radius: 4, color: '#666', fillColor: '#999', fillOpacity: 0.9, weight: 1, pane: 'smDots' })
      .bindTooltip(escapeHtml(spotterTooltip(s, now)), { direction: 'top' })
      .addTo(dotLayer);
    dots.push({ marker, spot: s });
  }
}

function listWidth() {
  const body = $('sm-list-body');
  return body.classList.contains('hidden') ? 0 : $('sm-list').getBoundingClientRect().width;
}

function fitNow(counted) {
  const pts = counted.filter((c) => state.fitMode === 'all' || c.kind === 'freq').map((c) => c.pos);
  const size = map.getSize();
  state.fitting = true;
  try {
    if (state.me && state.myCall) {
      const z = fitZoom(state.me, pts, size.x, size.y, listWidth());
      map.setView([state.me.lat, state.me.lon], z, { animate: false });
    } else if (pts.length) {
      const bounds = L.latLngBounds(pts.map((p) => [p.lat, p.lon]));
      map.fitBounds(bounds, { paddingTopLeft: [24, 18], paddingBottomRight: [24 + listWidth(), 18], maxZoom: 6, animate: false });
    }
  } finally {
    state.fitting = false;
  }
}

function maybeFit(counted) {
  const key = counted.map((c) => `${c.st.callsign}:${c.kind}`).sort().join(',') + (state.me ? `|${state.me.lat},${state.me.lon}` : '');
  if (key === state.markerKey) return;
  state.markerKey = key;
  if (!state.userMoved) fitNow(counted);
}

function currentCounted() {
  return state.stations.map((st) => ({ st, pos: posOf(st.callsign), kind: hasFreq(st) ? 'freq' : 'nofreq' })).filter((c) => c.pos);
}

// --- the station list -----------------------------------------------------------------

function pick(call) {
  if (state.picked === call) return;
  const before = state.picked;
  state.picked = call;
  for (const c of [before, call]) {
    const m = markers.get(c);
    const st = state.stations.find((s) => s.callsign === c);
    if (m && st) m.marker.setZIndexOffset(stackOf(st, hasFreq(st) ? 'freq' : 'nofreq'));
    m?.marker.getElement()?.classList.toggle('sm-picked', c === call && !!call);
  }
}

function activate(st) {
  launchLogEntry({ call: st.callsign, freq: st.freq, tune: true });
}

function showList(counted) {
  $('sm-list-toggle').textContent = `Stations (${counted.length})`;
  $('sm-sort').textContent = `Sort: ${SORT_LABELS[state.sort]}`;
  const body = $('sm-list-body');
  if (body.classList.contains('hidden')) return;
  const groups = sortStations(counted.map((c) => c.st), state.sort);
  const nodes = [];
  for (const g of groups) {
    if (g.heading) nodes.push(el('h3', { className: 'sm-group', text: g.heading }));
    for (const st of g.items) {
      const freq = hasFreq(st) ? el('button', { type: 'button', className: 'sm-freq link-button', text: st.freq, title: 'Tune and log' }) : null;
      const row = el('div', { className: 'sm-row', tabindex: '0', 'data-call': st.callsign }, [
        el('span', { className: 'sm-call', text: st.callsign }), freq]);
      row.addEventListener('mouseenter', () => pick(st.callsign));
      row.addEventListener('mouseleave', () => pick(''));
      row.addEventListener('focus', () => pick(st.callsign));
      row.addEventListener('click', (e) => {
        if (e.target.closest('.sm-freq')) activate(st); else showInset(st.callsign);
      });
      row.addEventListener('keydown', (e) => {
        if (e.key === 'Enter' && e.target === row) { e.preventDefault(); showInset(st.callsign); }
      });
      nodes.push(row);
    }
  }
  const focused = document.activeElement?.closest?.('.sm-row')?.dataset.call;
  body.replaceChildren(...nodes);
  if (focused) body.querySelector(`.sm-row[data-call="${CSS.escape(focused)}"]`)?.focus();
}

function setListOpen(open) {
  $('sm-list-body').classList.toggle('hidden', !open);
  $('sm-list-toggle').setAttribute('aria-expanded', String(open));
  store.set(KEY_LIST_OPEN, open ? '1' : '0');
  showList(currentCounted());
}

// --- the inset map ---------------------------------------------------------------------

function showInset(call, sub = true) {
  const mine = call === state.myCall;
  const pos = mine ? state.me : posOf(call);
  if (!pos) return;
  const st = state.stations.find((s) => s.callsign === call);
  state.inset = { call, sub };
  $('sm-inset').classList.remove('hidden');
  $('sm-inset').classList.toggle('sm-inset-me', mine);
  if (!insetMap) {
    insetMap = L.map('sm-inset-map', { zoomControl: false, attributionControl: false, dragging: false, scrollWheelZoom: false,
      doubleClickZoom: false, boxZoom: false, keyboard: false, touchZoom: false });
    L.tileLayer(tilesURL, { maxZoom: 19 }).addTo(insetMap);
    insetMap.on('click', () => { if (state.inset) showInset(state.inset.call, !state.inset.sub); });
  }
  insetMap.invalidateSize();
  insetRect?.remove();
  insetRect = null;
  const box = gridBox(pos.grid, sub) ?? null;
  const label = [];
  const name = mine ? nameNumber(state.myName, state.myNumber) : nameNumber(st?.name, st?.vorq);
  let head = `${call}${name}`;
  if (!mine && state.me) head += ` ${distText(distanceMiles(state.me, pos), units())} at ${Math.round(bearingDeg(state.me, pos))}°`;
  label.push(head);
  if (box) {
    const shift = state.me && !mine ? 360 * Math.round((state.me.lon - (box.west + box.east) / 2) / 360) : 0;
    const bounds = [[box.south, box.west + shift], [box.north, box.east + shift]];
    insetRect = L.rectangle(bounds, { color: mine ? '#1a7f37' : '#d62828', weight: 2, fillOpacity: 0.15, interactive: false }).addTo(insetMap);
    insetMap.fitBounds(bounds, { padding: [8, 8], animate: false });
    label.push(boxLabel(box, units()));
  } else {
    insetMap.setView([pos.lat, pos.lon], 7, { animate: false });
  }
  $('sm-inset-label').textContent = label.join(' · ');
}

function hideInset() {
  state.inset = null;
  $('sm-inset').classList.add('hidden');
}

// --- status bar ----------------------------------------------------------------------

function showStatus() {
  $('sm-skimmer').textContent = state.present ? 'Connected' : 'Disconnected';
  const counted = state.stations.filter((s) => posOf(s.callsign)).length;
  const looking = state.running + state.queued.filter((c) => listed(c)).length;
  let text;
  if (state.absent) text = NO_SKIMMER;
  else if (!state.present) text = WAITING;
  else text = `${counted} ${counted === 1 ? 'station' : 'stations'} on the map${looking ? `, looking up ${looking}` : ''}`;
  $('sm-count').textContent = text;
  const none = state.stations.filter((s) => state.positions.has(s.callsign) && state.positions.get(s.callsign) === null).map((s) => s.callsign);
  const b = $('sm-nogrid');
  b.classList.toggle('hidden', none.length === 0);
  b.textContent = `${none.length} with no grid on file`;
  b.title = none.join(', ');
  b.dataset.calls = JSON.stringify(none);
  $('sm-reopen').classList.toggle('hidden', !state.absent);
  $('sm-warning').classList.toggle('hidden', !state.absent);
  $('sm-warning').textContent = state.absent ? `${NO_SKIMMER} Reopen Skimmer is in the status bar.` : '';
}

// --- messages and timers ---------------------------------------------------------------

function syncRequest() {
  state.lastRequest = Date.now();
  wsSend({ type: 'skimmer-map-sync-request', data: {} });
}

function onSnapshot(d) {
  const s = snapshotStations(d);
  state.stations = s.stations;
  state.yourSpots = s.yourSpots;
  state.present = true;
  state.absent = false;
  state.lastSnapshot = Date.now();
  document.title = s.logLabel ? `VORQ Skimmer Map - ${s.logLabel}` : 'VORQ Skimmer Map';
  queueLookups();
  redraw();
}

function liveness() {
  const now = Date.now();
  if (state.present && now - state.lastSnapshot >= DROP_AFTER_MS) {
    state.present = false;
    state.stations = [];
    state.yourSpots = [];
    redraw();
  }
  if (!state.lastSnapshot || !state.present || state.absent) syncRequest();
  else if (now - Math.max(state.lastSnapshot, state.lastRequest) >= RESYNC_AFTER_MS) syncRequest();
}

async function loadSettings(s) {
  const settings = s ?? await api.getSettings().catch(() => null);
  if (!settings) return;
  state.units = settings?.skimmerConfig?.distanceUnits === 'km' ? 'km' : 'mi';
  const call = typeof settings.myCallsign === 'string' ? settings.myCallsign.trim().toUpperCase() : '';
  if (call !== state.myCall) {
    state.myCall = call;
    state.me = null;
    if (call) {
      try {
        const r = await api.resolveGrid(call);
        if (r && r.grid && Number.isFinite(r.lat) && Number.isFinite(r.lon)) state.me = { lat: r.lat, lon: r.lon, grid: r.grid };
      } catch (err) { console.warn('own grid:', err?.message || err); }
      try {
        const m = await api.lookupMemberByCall(call);
        state.myName = typeof m?.member?.name === 'string' ? m.member.name : '';
        state.myNumber = typeof m?.member?.vorq === 'string' ? m.member.vorq : '';
      } catch { /* not a member */ }
    }
    state.markerKey = '';
  }
  redraw();
}

let tilesURL = '';

async function start() {
  setupChildWindow('skimmer-map');
  try { tilesURL = (await loadConstants())?.mapTilesURL || ''; } catch (err) { console.warn('constants:', err); }
  map = L.map('sm-map', { center: [30, -40], zoom: 2, minZoom: 2, zoomSnap: 0.25, zoomDelta: 0.25, wheelPxPerZoomLevel: 360, worldCopyJump: false });
  map.attributionControl.setPrefix('Leaflet');
  if (tilesURL) {
    L.tileLayer(tilesURL, { maxZoom: 19, attribution: 'Tiles &copy; Esri' }).addTo(map);
  }
  map.attributionControl.setPosition('bottomleft');
  for (const [name, z] of [['smArcs', 450], ['smFocus', 460], ['smDots', 470]]) {
    map.createPane(name).style.zIndex = String(z);
  }
  map.getPane('smArcs').style.pointerEvents = 'none';
  map.getPane('smFocus').style.pointerEvents = 'none';
  arcLayer = L.layerGroup().addTo(map);
  focusLayer = L.layerGroup().addTo(map);
  dotLayer = L.layerGroup().addTo(map);
  const legend = L.control({ position: 'bottomright' });
  legend.onAdd = () => el('div', { className: 'sm-legend' }, [
    el('div', {}, [el('span', { className: 'sm-key sm-freq-key' }), ' Live Spot']),
    el('div', {}, [el('span', { className: 'sm-key sm-nofreq-key' }), ' Sked Page']),
    el('div', {}, [el('span', { className: 'sm-key sm-me-key' }), ' You']),
    el('div', {}, [el('span', { className: 'sm-key sm-dot-key' }), ' Your Spots']),
  ]);
  legend.addTo(map);
  map.on('movestart zoomstart', () => { if (!state.fitting) state.userMoved = true; });

  $('sm-list-toggle').addEventListener('click', () => setListOpen($('sm-list-body').classList.contains('hidden')));
  $('sm-sort').addEventListener('click', () => {
    state.sort = SORTS[(SORTS.indexOf(state.sort) + 1) % SORTS.length];
    store.set(KEY_SORT, state.sort);
    showList(currentCounted());
    announce(`Sort: ${SORT_LABELS[state.sort]}`);
  });
  $('sm-fit').addEventListener('click', () => {
    state.fitMode = state.fitMode === 'all' ? 'freq' : 'all';
    $('sm-fit').textContent = state.fitMode === 'all' ? 'Fit: All' : 'Fit: On Frequency';
    state.userMoved = false;
    fitNow(currentCounted());
    announce(state.fitMode === 'all' ? 'Fitted to all stations' : 'Fitted to stations on a frequency');
  });
  $('sm-inset-close').addEventListener('click', hideInset);
  $('sm-reopen').addEventListener('click', () => openChildWindow('skimmer'));
  $('sm-nogrid').addEventListener('click', () => {
    let calls = [];
    try { calls = JSON.parse($('sm-nogrid').dataset.calls || '[]'); } catch { calls = []; }
    $('sm-nogrid-list').replaceChildren(...calls.map((c) => el('li', { text: c })));
    openModal('sm-nogrid-dialog', $('sm-nogrid-close'));
  });
  $('sm-nogrid-close').addEventListener('click', () => closeModal('sm-nogrid-dialog'));
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && state.inset && !document.querySelector('.modal-overlay.active')) { e.preventDefault(); hideInset(); }
  });
  setListOpen(store.get(KEY_LIST_OPEN) === '1');

  wsOn('skimmer-map-snapshot', onSnapshot);
  wsOn('skimmer-map-no-skimmer', () => {
    state.absent = true;
    state.present = false;
    state.stations = [];
    state.yourSpots = [];
    redraw();
  });
  wsOn('logentry-call', (d) => {
    state.logCall = typeof d?.call === 'string' ? d.call.trim().toUpperCase() : '';
    redraw();
  });
  wsOn('settings-changed', (d) => loadSettings(d?.settings));
  wsOn('ws-reconnected', syncRequest);
  syncRequest();
  setInterval(liveness, LIVENESS_MS);
  setInterval(redraw, 1000);
  await loadSettings();
  // A new size (the window's or its zoom) is no move of the user's: the
  // view fits again unless the user moved it.
  new ResizeObserver(() => {
    state.fitting = true;
    try { map.invalidateSize({ pan: false }); } finally { state.fitting = false; }
    if (!state.userMoved) fitNow(currentCounted());
  }).observe($('sm-map'));
  document.body.dataset.ready = '1';
}

start();
