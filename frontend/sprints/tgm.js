// Telegraph Month: the operator's progress in the club's two month-long
// events, one tab each: QZ5V areas (January) and Canadian sections
// (September) against the ten event bands, for the year chosen in each
// tab. The grids come from the progress route; a season edge, a burst of
// log changes or a newly loaded log asks again.
import { api } from '../shared/api.js';
import { announce, el } from '../shared/dialogs.js';
import { openPage } from '../shared/open-page.js';
import { setupChildWindow } from '../shared/window.js';
import { wsOn } from '../shared/ws.js';
import {
  EVENTS, GROUPS, TAB_LABELS, cellOf, firstTab, officialResultsURL, rowLabel, summaryText, sweepText, yearOptions,
} from './tgm-text.js';

const $ = (id) => document.getElementById(id);
const ERROR_TEXT = 'Error loading Telegraph Month progress.';

// The years asked for (0: the default year), the tab shown, and whether it was
// chosen (by the operator or by the first answer).
const state = { years: { qz5v: 0, ctgm: 0 }, tab: 'qz5v', chosen: false };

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

function draw(progress) {
  for (const event of EVENTS) {
    const record = progress?.[event] ?? null;
    drawYears(event, record);
    drawGrid(event, record);
    $(`tgm-summary-${event}`).textContent = summaryText(event, record);
    $(`tgm-sweeps-${event}`).textContent = sweepText(record?.sweeps);
  }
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
async function load(told = null) {
  const n = ++asked;
  let progress;
  try {
    progress = await api.getTGMProgress(state.years.qz5v, state.years.ctgm);
  } catch (err) {
    console.error('Error loading Telegraph Month progress:', err);
    if (n !== asked) return;
    $('tgm-status').textContent = ERROR_TEXT;
    announce(ERROR_TEXT);
    return;
  }
  if (n !== asked) return;
  draw(progress);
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
  const frame = setupChildWindow('tgm');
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
  wsOn('log-loaded', () => {
    state.years = { qz5v: 0, ctgm: 0 };
    load();
  });
  load();
}

start();
