// Telegraph Month: the operator's progress in the club's two month-long
// events, one tab each: QZ5V areas (January) and Canadian sections
// (September) against the ten event bands, for the year chosen in each
// tab. The grids come from the progress route; a season edge, a burst of
// log changes or a newly loaded log asks again. During a season the grid of
// the live year lights the cells someone could fill right now (live slots);
// a click on one tunes the radio and opens the log entry.
import { api, beaconURL } from '../shared/api.js';
import { announce, el } from '../shared/dialogs.js';
import { launchLogEntry } from '../shared/logentry-launch.js';
import { openPage } from '../shared/open-page.js';
import { setupChildWindow } from '../shared/window.js';
import { wsOn } from '../shared/ws.js';
import {
  EVENTS, GROUPS, LIVE_ANNOUNCE_MS, LIVE_OFF_TEXT, LIVE_ON_TEXT, LIVE_SWEEP_MS, LIVE_TTL_SEC, TAB_LABELS, cellOf,
  firstTab, hintText, liveAnnouncement, liveKey, liveSlotOf, liveTooltip, liveYear, mhzText, officialResultsURL,
  rowLabel, summaryText, sweepText, yearOptions,
} from './tgm-text.js';

const $ = (id) => document.getElementById(id);
const ERROR_TEXT = 'Error loading Telegraph Month progress.';

// The years asked for (0: the default year), the tab shown, and whether it was
// chosen (by the operator or by the first answer).
const state = { years: { qz5v: 0, ctgm: 0 }, tab: 'qz5v', chosen: false };

// The last progress drawn, and the live slots by event, area and band.
const live = { progress: null, info: null, connected: null, slots: new Map(), announced: new Map(), refetching: false };

function drawGrid(event, record) {
  const bands = Array.isArray(record?.bands) ? record.bands.map(String) : [];
  const head = el('tr', {}, [
    el('th', { scope: 'col', text: event === 'qz5v' ? 'Area' : 'Section' }),
    ...bands.map((b) => el('th', { scope: 'col', text: b })),
  ]);
  const body = [];
  for (const group of GROUPS[event]) {
    body.push(el('tr', { className: 'tgm-group' }, [el('th', { scope: 'rowgroup', colspan: String(bands.length + 1), text: group.title })]));
    for (const area of group.rows) {
      body.push(el('tr', { 'data-area': area }, [
        el('th', { scope: 'row', text: rowLabel(event, area) }),
        ...bands.map((band) => {
          const c = cellOf(event, record, area, band);
          return el('td', { className: c.worked ? 'worked' : 'open', 'data-band': band, title: c.title || null, text: c.text });
        }),
      ]));
    }
  }
  $(`tgm-grid-${event}`).replaceChildren(el('thead', {}, [head]), el('tbody', {}, body));
}

function drawYears(event, record) {
  const { years, selected } = yearOptions(record);
  const select = $(`tgm-year-${event}`);
  select.replaceChildren(...years.map((y) => el('option', { value: String(y), text: String(y) })));
  if (years.includes(selected)) select.value = String(selected);
}

// ---- live cells ----

const shownYear = (event) => Number(live.progress?.[event]?.year) || 0;
// The grid shown is the one of the event's live year.
const liveShown = (event) => liveYear(live.info, event) > 0 && shownYear(event) === liveYear(live.info, event);
const cellTd = (event, area, band) =>
  $(`tgm-grid-${event}`).querySelector(`tr[data-area="${CSS.escape(area)}"] td[data-band="${CSS.escape(band)}"]`);

function tune(slot) {
  launchLogEntry({
    call: slot.call, freq: mhzText(slot.freqKHz), tune: true,
    tgmMarker: slot.event === 'qz5v' ? rowLabel('qz5v', slot.area) : '',
  });
}

// Draws a cell as the grid has it, then its live station on top.
function paintCell(event, area, band) {
  const td = cellTd(event, area, band);
  if (!td) return null;
  const c = cellOf(event, live.progress?.[event], area, band);
  const slot = liveShown(event) ? live.slots.get(liveKey(event, area, band)) : null;
  td.className = c.worked ? 'worked' : 'open';
  td.title = c.title || '';
  if (!slot) {
    td.replaceChildren(c.text);
    return td;
  }
  td.classList.add(c.worked ? 'live-worked' : 'live-needed');
  td.title = '';
  // A button already there is updated in place, so a focused one keeps
  // the focus; a click tunes to the slot as it is then.
  let button = td.querySelector('button.tgm-live');
  if (!button) {
    const key = liveKey(event, area, band);
    button = el('button', { type: 'button' });
    button.addEventListener('click', () => {
      const now = live.slots.get(key);
      if (now) tune(now);
    });
    td.replaceChildren(button);
  }
  button.className = `tgm-live ${c.worked ? 'worked' : 'needed'}`;
  button.textContent = slot.call;
  button.title = liveTooltip(slot, Date.now());
  return td;
}

function paintLive() {
  for (const slot of live.slots.values()) paintCell(slot.event, slot.area, slot.band);
}

function drawHint() {
  $('tgm-hint').textContent = hintText(live.info, live.connected === true);
}

// One fetch at a time for slots whose cell is not drawn yet.
async function refetch() {
  if (live.refetching) return;
  live.refetching = true;
  try { await load(); } finally { live.refetching = false; }
}

function onLive(data) {
  const slot = liveSlotOf(data, Date.now(), live.info?.ttlSec ?? LIVE_TTL_SEC);
  if (!slot.event || !slot.area || !slot.band || !slot.call) return;
  const key = liveKey(slot.event, slot.area, slot.band);
  live.slots.set(key, slot);
  const td = liveShown(slot.event) ? paintCell(slot.event, slot.area, slot.band) : null;
  if (td) {
    const worked = cellOf(slot.event, live.progress?.[slot.event], slot.area, slot.band).worked;
    const last = live.announced.get(key) ?? -Infinity;
    if (slot.event === state.tab && !worked && Date.now() - last >= LIVE_ANNOUNCE_MS) {
      live.announced.set(key, Date.now());
      announce(liveAnnouncement(slot));
    }
  } else if (liveYear(live.info, slot.event) > 0 && shownYear(slot.event) === liveYear(live.info, slot.event)) {
    refetch();
  }
}

function onRetired(data) {
  const key = liveKey(data?.event, data?.area, data?.band);
  const slot = live.slots.get(key);
  if (!slot) return;
  live.slots.delete(key);
  paintCell(slot.event, slot.area, slot.band);
}

function onCleared() {
  const old = [...live.slots.values()];
  live.slots.clear();
  for (const slot of old) paintCell(slot.event, slot.area, slot.band);
}

function sweep() {
  const now = Date.now();
  for (const [key, slot] of live.slots) {
    if (slot.expiresMs <= now) {
      live.slots.delete(key);
      paintCell(slot.event, slot.area, slot.band);
    }
  }
  // The ages in the tooltips move on; the buttons stay, and so does focus.
  for (const slot of live.slots.values()) {
    const button = liveShown(slot.event) ? cellTd(slot.event, slot.area, slot.band)?.querySelector('button.tgm-live') : null;
    if (button) button.title = liveTooltip(slot, now);
  }
}

function setConnected(connected, tell) {
  const was = live.connected;
  live.connected = connected;
  drawHint();
  const season = liveYear(live.info, 'qz5v') > 0 || liveYear(live.info, 'ctgm') > 0;
  if (tell && season && was !== null && was !== connected) announce(connected ? LIVE_ON_TEXT : LIVE_OFF_TEXT);
}

function takeLive(progress) {
  live.info = progress?.live ?? null;
  live.slots.clear();
  const now = Date.now();
  for (const data of Array.isArray(live.info?.slots) ? live.info.slots : []) {
    const slot = liveSlotOf(data, now, live.info.ttlSec);
    if (slot.event && slot.area && slot.band && slot.call) live.slots.set(liveKey(slot.event, slot.area, slot.band), slot);
  }
  setConnected(live.info ? live.info.connected === true : false, true);
}

function draw(progress) {
  live.progress = progress;
  takeLive(progress);
  for (const event of EVENTS) {
    const record = progress?.[event] ?? null;
    drawYears(event, record);
    drawGrid(event, record);
    $(`tgm-summary-${event}`).textContent = summaryText(event, record);
    $(`tgm-sweeps-${event}`).textContent = sweepText(record?.sweeps);
  }
  paintLive();
  $('tgm-status').textContent = '';
  document.body.dataset.loaded = String(Number(document.body.dataset.loaded || 0) + 1);
}

function selectTab(event, focus) {
  state.tab = event;
  state.chosen = true;
  for (const e of EVENTS) {
    const on = e === event;
    const tab = $(`tgm-tab-${e}`);
    tab.setAttribute('aria-selected', String(on));
    tab.tabIndex = on ? 0 : -1;
    $(`tgm-panel-${e}`).classList.toggle('hidden', !on);
  }
  if (focus) $(`tgm-tab-${event}`).focus();
}

// Only the newest request's answer is drawn. `told` names the tab whose
// summary is announced once the answer is drawn.
let asked = 0;

// The live events (spots, retirements, the feed's state) that come while a
// progress answer is on its way: the answer may have been made before them,
// so they are applied again over it once it is drawn. Kept only while an
// answer is awaited, and at most MAX_HELD_EVENTS: past that the drawn
// answer is asked for again.
const MAX_HELD_EVENTS = 2000;
const held = { awaited: 0, events: [], overflow: false };
const liveEvent = (apply) => (data) => {
  if (held.awaited > 0) {
    if (held.events.length < MAX_HELD_EVENTS) held.events.push([apply, data]);
    else held.overflow = true;
  }
  apply(data);
};

async function load(told = null) {
  const n = ++asked;
  const from = held.events.length;
  held.awaited++;
  let progress;
  let replay = [];
  let again = false;
  try {
    progress = await api.getTGMProgress(state.years.qz5v, state.years.ctgm);
  } catch (err) {
    console.error('Error loading Telegraph Month progress:', err);
    if (n !== asked) return;
    $('tgm-status').textContent = ERROR_TEXT;
    announce(ERROR_TEXT);
    return;
  } finally {
    replay = held.events.slice(from);
    again = held.overflow;
    if (--held.awaited === 0) {
      held.events = [];
      held.overflow = false;
    }
  }
  if (n !== asked) return;
  draw(progress);
  for (const [apply, data] of replay) apply(data);
  if (again) {
    load();
    return;
  }
  if (!state.chosen) selectTab(firstTab(progress), false);
  if (told) announce(`Telegraph Month refreshed. ${summaryText(told, progress?.[told])}`);
}

// Arrow keys, Home and End move between the two tabs (and show them).
function tabKeys(e) {
  const at = EVENTS.indexOf(state.tab);
  let next = null;
  if (e.key === 'ArrowRight' || e.key === 'ArrowDown') next = (at + 1) % EVENTS.length;
  else if (e.key === 'ArrowLeft' || e.key === 'ArrowUp') next = (at + EVENTS.length - 1) % EVENTS.length;
  else if (e.key === 'Home') next = 0;
  else if (e.key === 'End') next = EVENTS.length - 1;
  if (next === null) return;
  e.preventDefault();
  selectTab(EVENTS[next], true);
}

async function openOfficialResults() {
  let station = '';
  try {
    station = (await api.getLogStationIdentity())?.station ?? '';
  } catch (err) {
    console.error('Could not read the station call:', err);
  }
  await openPage(officialResultsURL(state.tab, station));
}

function start() {
  // On unload the feed is let go; the route keeps it while a skimmer window
  // still wants it.
  const frame = setupChildWindow('tgm', {
    onBeforeUnload: () => {
      try { navigator.sendBeacon(beaconURL('/rbn/disconnect?reason=tgm-window-close'), '{}'); } catch { /* fire and forget */ }
    },
  });
  for (const event of EVENTS) {
    const tab = $(`tgm-tab-${event}`);
    tab.textContent = TAB_LABELS[event];
    tab.addEventListener('click', () => selectTab(event, true));
    tab.addEventListener('keydown', tabKeys);
    $(`tgm-year-${event}`).addEventListener('change', (e) => {
      state.years[event] = Number(e.target.value) || 0;
      load(event);
    });
  }
  $('tgm-official').addEventListener('click', openOfficialResults);
  $('tgm-close').addEventListener('click', () => frame.close());
  wsOn('tgm-season-changed', () => load());
  wsOn('stats-changed', () => load());
  wsOn('tgm-live', liveEvent(onLive));
  wsOn('tgm-live-retired', liveEvent(onRetired));
  wsOn('tgm-live-cleared', liveEvent(onCleared));
  wsOn('rbn-status', liveEvent((d) => setConnected(d?.connected === true, true)));
  setInterval(sweep, LIVE_SWEEP_MS);
  wsOn('log-loaded', () => {
    state.years = { qz5v: 0, ctgm: 0 };
    load();
  });
  load();
}

start();
