// The member search window: finds members while the operator types, shows
// one member's details and hands a member to the log-entry window or to the
// main window's log search. Member data always goes in as text; matches are
// marked with <mark> elements around text pieces.
import { api } from '../shared/api.js';
import { announce, el } from '../shared/dialogs.js';
import { formatDate } from '../shared/format.js';
import { openPage } from '../shared/open-page.js';
import { getSettingsCache } from '../shared/theme.js';
import { setupChildWindow } from '../shared/window.js';
import { wsOn, wsSend } from '../shared/ws.js';
import {
  READY_TEXT, immediateMode, markPieces, otherCallsPieces, qrzPageURL, resultStatus, searchWords,
} from './member-search-text.js';

const $ = (id) => document.getElementById(id);

const DEBOUNCE_MS = 300;
// A call sent by the main window's table does not replace what the user is
// typing.
const TYPING_GUARD_MS = 3000;

// An exact search may match half the list (a state); the table draws at
// most as many rows as an incremental answer carries, asks for no more,
// and the status says so, as it does for a capped answer.
const MAX_ROWS = 500;

const COLUMNS = ['vorq', 'call', 'name', 'lastName', 'qth', 'spc', 'level', 'joinDate', 'otherCalls'];
const DATES = [['joinDate', 'Joined'], ['dovrDate', 'Dovrane'], ['halvDate', 'Halvert'], ['hx8Date', 'Hx8'], ['jorvDate', 'Jorvath']];

const page = {
  members: [],
  selected: -1,
  words: [],
  mode: 'incremental',
  seq: 0,
  running: null,
  lastKey: 0,
  debounce: null,
  drawn: 0, // rows of `members` in the table, from the first
  filling: 0, // the slices that draw the other rows run while this stays
};

const showStatus = (text) => { $('ms-status').textContent = text; };

// A row of empty cells, cloned for every member: cheaper than building
// each element anew, and most cells then take their text in one go.
let rowTemplate = null;
function blankRow() {
  if (!rowTemplate) {
    rowTemplate = document.createElement('tr');
    rowTemplate.setAttribute('aria-selected', 'false');
    for (let i = 0; i < COLUMNS.length; i++) rowTemplate.append(document.createElement('td'));
  }
  return rowTemplate.cloneNode(true);
}

function fillCell(td, m, key) {
  const exact = page.mode === 'exact';
  const value = String(m[key] ?? '');
  const pieces = key === 'otherCalls' ? otherCallsPieces(value, page.words, exact) : markPieces(value, page.words, exact);
  if (pieces.length === 1 && !pieces[0].mark) td.textContent = pieces[0].text;
  else td.append(...pieces.map((p) => (p.mark ? el('mark', { text: p.text }) : p.text)));
  if (key === 'call' && m.isSK) td.append(el('span', { className: 'sk-mark', title: 'Silent Key', text: 'SK' }));
}

function memberRow(m, i) {
  const tr = blankRow();
  tr.dataset.index = String(i);
  tr.tabIndex = i === 0 ? 0 : -1;
  if (m.isSK) tr.className = 'sk';
  const cells = tr.cells;
  for (let c = 0; c < COLUMNS.length; c++) fillCell(cells[c], m, COLUMNS[c]);
  return tr;
}

// The rows that fill the window go in at once; the others follow in slices,
// each once the frame before it is painted (a task queued from the frame's
// own callback runs after its paint), so that the answer shows before
// hundreds of rows are laid out and keys pressed meanwhile are not held up
// by one long task. Each slice doubles the rows: every slice lays the whole
// table out again, so a few growing slices cost less than many small ones.
const FIRST_ROWS = 40;

function appendRows(upTo) {
  const members = page.members;
  const end = Math.min(upTo, members.length);
  if (page.drawn >= end) return;
  const rows = document.createDocumentFragment();
  for (let i = page.drawn; i < end; i++) rows.append(memberRow(members[i], i));
  $('ms-tbody').append(rows);
  page.drawn = end;
}

function stopFilling() {
  page.filling++;
}

function fillLater() {
  const token = ++page.filling;
  const step = () => {
    if (token !== page.filling || page.drawn >= page.members.length) return;
    appendRows(page.drawn * 2);
    requestAnimationFrame(() => setTimeout(step, 0));
  };
  requestAnimationFrame(() => setTimeout(step, 0));
}

function drawRows() {
  page.drawn = 0;
  $('ms-tbody').replaceChildren();
  appendRows(FIRST_ROWS);
  if (page.drawn < page.members.length) fillLater();
}

function emptyRow(text) {
  $('ms-tbody').replaceChildren(el('tr', { className: 'ms-empty' }, [el('td', { colspan: String(COLUMNS.length), text })]));
}

function detailField(label, value) {
  return [el('dt', { text: label }), el('dd', { text: value })];
}

function fillDetail(m) {
  const dateOrder = getSettingsCache()?.dateFormat;
  const fields = [
    ...detailField('VORQ #', m.vorq ?? ''),
    ...detailField('Call', m.call ?? ''),
    ...detailField('Name', [m.name, m.lastName].filter(Boolean).join(' ')),
    ...detailField('QTH', m.spc ? `${m.qth ?? ''}, ${m.spc}` : String(m.qth ?? '')),
  ];
  if (m.otherCalls) fields.push(...detailField('Other Calls', m.otherCalls));
  if (m.dxEntity) fields.push(...detailField('DX Entity', m.dxEntity));
  for (const [key, label] of DATES) if (m[key]) fields.push(...detailField(label, formatDate(m[key], dateOrder)));
  if (m.isSK) fields.push(...detailField('Status', 'Silent Key'));
  $('ms-detail-fields').replaceChildren(...fields);
  $('ms-detail').classList.remove('hidden');
}

function rowAt(i) {
  return i >= 0 && i < page.drawn ? $('ms-tbody').rows[i] : null;
}

function select(i, { focusRow = false } = {}) {
  if (i < 0 || i >= page.members.length) return;
  // A row the slices have yet to draw is drawn now, with those before it.
  appendRows(i + 1);
  // The selected row is the table's one stop in the Tab order.
  for (const r of $('ms-tbody').querySelectorAll('tr.selected, tr[tabindex="0"]')) {
    r.classList.remove('selected');
    r.setAttribute('aria-selected', 'false');
    r.tabIndex = -1;
  }
  page.selected = i;
  const row = rowAt(i);
  row.tabIndex = 0;
  row.classList.add('selected');
  row.setAttribute('aria-selected', 'true');
  row.scrollIntoView({ block: 'nearest' });
  if (focusRow) row.focus();
  const m = page.members[i];
  fillDetail(m);
  announce(`Selected ${m.call ?? ''}, ${[m.name, m.lastName].filter(Boolean).join(' ')}`);
}

const selectedMember = () => (page.selected >= 0 ? page.members[page.selected] : null);

function clearResults() {
  stopFilling();
  page.members = [];
  page.drawn = 0;
  page.selected = -1;
  $('ms-tbody').replaceChildren();
  $('ms-detail').classList.add('hidden');
  $('ms-detail-fields').replaceChildren();
}

function abortRunning() {
  stopFilling();
  page.running?.abort();
  page.running = null;
  page.seq++;
}

// Runs a search of the input; answers to an older search are dropped.
async function search(mode) {
  clearTimeout(page.debounce);
  const input = $('ms-input').value;
  abortRunning();
  if (!input.trim()) { clearWindow({ keepFocus: true }); return; }
  page.mode = mode;
  page.words = searchWords(input);
  const seq = page.seq;
  const ctrl = new AbortController();
  page.running = ctrl;
  let result;
  try {
    // An exact answer holds every match unless asked for fewer; no more
    // than the table draws are needed.
    const params = mode === 'exact' ? { q: input, exact: '1', limit: MAX_ROWS } : { q: input };
    result = await api.searchMembers(params, { signal: ctrl.signal });
  } catch (err) {
    if (seq !== page.seq) return;
    page.running = null;
    console.error('Member search failed:', err);
    clearResults();
    showStatus('Error searching members.');
    return;
  }
  if (seq !== page.seq) return;
  page.running = null;
  clearResults();
  if (!result?.success) {
    showStatus(result?.message || 'Search failed.');
    return;
  }
  const all = Array.isArray(result.members) ? result.members : [];
  page.members = all.slice(0, MAX_ROWS);
  const status = resultStatus({ ...result, members: page.members, total: result.total ?? all.length, capped: result.capped || all.length > MAX_ROWS },
    { exact: mode === 'exact', input });
  showStatus(status.text);
  if (status.emptyRow) emptyRow(status.text);
  else drawRows();
  if (page.members.length === 1) select(0);
  document.body.dataset.searched = String(seq);
}

function searchNow() {
  const input = $('ms-input').value;
  return search(immediateMode(input)).then(() => {
    if (selectedMember()) $('ms-log-qso').focus();
    else rowAt(0)?.focus();
  });
}

function clearWindow({ keepFocus = false } = {}) {
  clearTimeout(page.debounce);
  abortRunning();
  if (!keepFocus) $('ms-input').value = '';
  page.words = [];
  clearResults();
  showStatus(READY_TEXT);
  $('ms-input').focus();
}

function logQSO() {
  const m = selectedMember();
  if (!m) return;
  wsSend({ type: 'member-search-log-qso', data: { call: m.call ?? '', name: m.name ?? '', vorq: m.vorq ?? '', qth: m.qth ?? '', spc: m.spc ?? '' } });
}

function searchLog() {
  const m = selectedMember();
  if (m) wsSend({ type: 'member-search-search-log', data: { call: m.call ?? '' } });
}

function openQRZ() {
  const m = selectedMember();
  if (!m) return;
  openPage(qrzPageURL(m.call));
}

// The main window's table followed a single row.
function onUpdate(data) {
  const call = String(data?.call ?? '').trim();
  if (!call) return;
  if (Date.now() - page.lastKey < TYPING_GUARD_MS) return;
  if ($('ms-input').value.trim().toUpperCase() === call.toUpperCase()) return;
  $('ms-input').value = call;
  search('exact');
}

function moveSelection(step, focusRow) {
  if (!page.members.length) return false;
  const next = page.selected < 0 ? (step > 0 ? 0 : page.members.length - 1)
    : Math.min(page.members.length - 1, Math.max(0, page.selected + step));
  select(next, { focusRow });
  return true;
}

function setupKeys() {
  const input = $('ms-input');
  input.addEventListener('input', () => {
    page.lastKey = Date.now();
    clearTimeout(page.debounce);
    page.debounce = setTimeout(() => search('incremental'), DEBOUNCE_MS);
  });
  input.addEventListener('keydown', (e) => {
    if (e.key !== 'Tab' && e.key !== 'Enter') page.lastKey = Date.now();
    if (e.key === 'Enter' || (e.key === 'Tab' && !e.shiftKey && input.value.trim())) {
      e.preventDefault();
      searchNow();
    } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      if (moveSelection(e.key === 'ArrowDown' ? 1 : -1, false)) e.preventDefault();
    }
  });
  $('ms-tbody').addEventListener('click', (e) => {
    const row = e.target.closest('tr[data-index]');
    if (row) select(Number(row.dataset.index), { focusRow: true });
  });
  $('ms-tbody').addEventListener('dblclick', (e) => { if (e.target.closest('tr[data-index]')) logQSO(); });
  $('ms-tbody').addEventListener('keydown', (e) => {
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      moveSelection(e.key === 'ArrowDown' ? 1 : -1, true);
    } else if (e.key === 'Enter' && selectedMember()) {
      e.preventDefault();
      logQSO();
    }
  });
  const buttons = () => [...$('ms-detail-buttons').querySelectorAll('button')];
  $('ms-detail-buttons').addEventListener('keydown', (e) => {
    if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
    const list = buttons();
    const at = list.indexOf(document.activeElement);
    if (at < 0) return;
    e.preventDefault();
    list[(at + (e.key === 'ArrowRight' ? 1 : list.length - 1)) % list.length].focus();
  });
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && !e.defaultPrevented && !document.querySelector('.modal-overlay.active')) {
      e.preventDefault();
      clearWindow();
    }
  });
}

function start() {
  const frame = setupChildWindow('member-search');
  setupKeys();
  $('ms-qrz').addEventListener('click', openQRZ);
  $('ms-log-qso').addEventListener('click', logQSO);
  $('ms-search-log').addEventListener('click', searchLog);
  $('ms-clear').addEventListener('click', () => clearWindow());
  $('ms-close').addEventListener('click', () => frame.close());
  wsOn('member-search-update', onUpdate);
  $('ms-input').focus();
  document.body.dataset.ready = '1';
}

start();
