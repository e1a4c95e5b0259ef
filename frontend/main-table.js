// The main window's contact table: pages of 200 rows from the process, a
// page cache, only the rows in view drawn between two spacer rows, sorting,
// the keys and clicks that choose rows and the row menu. The selection itself
// lives in main-selection.js, the row actions in main-rowactions.js.
import { api } from './shared/api.js';
import { QSO_COLUMNS, normalizeColumnOrder } from './shared/columns.js';
import { el } from './shared/dialogs.js';
import { formatDate, formatFrequency, formatLineNumber } from './shared/format.js';
import { currentZoom, freqFormat, getSettingsCache } from './shared/theme.js';
import { setStatus, showSelectionSummary } from './main-state.js';
import {
  checkChosenAgainst, clearSelection, followChosenOutOfView, followSelection, getSelectedPositions, getSelectedRows, isSelectedRow, keepChosenContacts,
  selectionAnchor, selectionCursor, selectionSize, selectOnly, selectRangeTo, setupSelection, toggleSelected,
} from './main-selection.js';
import { requireCallbacks } from './shared/wiring.js';

export const PAGE_SIZE = 200;
const HEADER_ALLOWANCE = 24;
const MIN_WIDTH = 30;
const COMMENT_MIN = 200;

// `pages`: the rows of the current generation. `shown`: the latest rows
// known of a page of an earlier generation of the same log and order (from
// `since` on), drawn until the page of the current generation comes, so that
// a change to the log (a teammate's contacts merged in, say) refreshes what
// the table shows rather than blanking it. A fetch in flight keeps going
// across such a change: its answer, too old for `pages`, goes to `shown`.
const cache = { pages: new Map(), shown: new Map(), since: 0, total: 0, gen: 0, inFlight: new Map() };
// `clean`: the drawn rows show the cache as it is; `hold`: a jump is
// waiting for its rows, so scroll events do not draw empty rows meanwhile;
// `refill`: the pages a drawing waits for, so that drawings in a row ask
// for each once.
// `drawn`: the row each drawn position shows (what a click there chooses).
const draw = {
  rowHeight: 0, cssHeight: 0, measured: false, first: 0, last: 0, frame: 0, clean: false, hold: 0, refill: new Set(), drawn: new Map(),
};
// The sort the process keeps; `user` while the user chose it.
export const sortState = { key: 'date', asc: true, user: false };

// What the table asks of the window, given to setupTable by the window's
// entry module.
const CALLBACKS = [
  'onQSOTotalChanged', // the number of contacts changed
  'onSelectionChanged', // the selection changed (buttons follow it)
  'openEditForRow', // a double click on a row (its position and the contact shown there)
  'editSelected', 'deleteSelected', 'revertSelected', 'saveSelectedAs', // row menu and keys
  'flashingContact', // the uid of the contact a batch edit shows, or 0
  'onSingleSelect', // one row chosen by a click (its contact)
];
let on = null;

const $ = (id) => document.getElementById(id);
const container = () => $('table-container');
const tbody = () => $('qso-tbody');

export const total = () => cache.total;

// The sprint view: the table shows the sprint's contacts (in team mode only
// the operator's own), fetched whole and cut into pages.
const view = { sprint: false, mine: false };
export const sprintViewOn = () => view.sprint;

// --- columns ---------------------------------------------------------------

function visibleColumns() {
  const s = getSettingsCache() || {};
  const vis = s.columnVisibility || {};
  return normalizeColumnOrder(s.columnOrder)
    .filter((id) => vis[id] !== false)
    .map((id) => QSO_COLUMNS.find((c) => c.id === id));
}

function storedWidth(id) {
  if (id === 'comment') return 0;
  const w = Number((getSettingsCache() || {}).columnWidths?.[id]);
  return Number.isFinite(w) && w >= MIN_WIDTH ? w : 0;
}

let columns = [];
let resizeEndedAt = 0;
let widthTimer = null;

export function rebuildTableHeader() {
  columns = visibleColumns();
  const table = $('qso-table');
  const fixed = columns.some((c) => c.id !== 'comment' && storedWidth(c.id));
  table.classList.toggle('fixed-layout', fixed);
  const row = el('tr');
  for (const c of columns) {
    const w = storedWidth(c.id);
    const th = el('th', { scope: 'col', title: c.tooltip, 'data-col': c.id });
    if (c.id !== 'comment') th.style.width = `${w || c.width}px`;
    th.append(el('span', { className: 'th-text', text: c.header }), el('span', { className: 'sort-indicator' }));
    if (c.sortKey) {
      th.classList.add('sortable');
      th.setAttribute('aria-sort', 'none');
      th.addEventListener('click', () => {
        if (Date.now() - resizeEndedAt < 300) return;
        sortQSOTable(c.sortKey);
      });
    }
    const handle = el('span', { className: 'resize-handle', title: w ? 'Double-click to reset width' : 'Drag to resize' });
    if (w) handle.classList.add('resized');
    if (c.id !== 'comment') bindResize(th, handle, c.id);
    th.append(handle);
    row.append(th);
  }
  $('qso-thead').replaceChildren(row);
  fitCommentColumn();
  showSortIndicators();
  redraw();
}

function fitCommentColumn() {
  const th = document.querySelector('#qso-thead th[data-col="comment"]');
  if (!th) return;
  const table = $('qso-table');
  let others = 0;
  document.querySelectorAll('#qso-thead th').forEach((x) => { if (x !== th) others += x.offsetWidth; });
  th.style.width = `${Math.max(COMMENT_MIN, container().clientWidth - others)}px`;
  table.style.minWidth = '';
}

function saveWidthsSoon() {
  if (widthTimer) clearTimeout(widthTimer);
  widthTimer = setTimeout(() => {
    widthTimer = null;
    const widths = { ...((getSettingsCache() || {}).columnWidths || {}) };
    api.patchSettings({ columnWidths: widths }).catch((err) => console.error('Saving column widths failed:', err));
  }, 500);
}

function bindResize(th, handle, id) {
  handle.addEventListener('mousedown', (e) => {
    e.preventDefault();
    e.stopPropagation();
    const table = $('qso-table');
    if (!table.classList.contains('fixed-layout')) {
      document.querySelectorAll('#qso-thead th').forEach((x) => {
        if (x.dataset.col !== 'comment') x.style.width = `${x.offsetWidth}px`;
      });
      table.classList.add('fixed-layout');
    }
    const startX = e.clientX;
    const startW = th.offsetWidth;
    const move = (ev) => { th.style.width = `${Math.max(MIN_WIDTH, startW + ev.clientX - startX)}px`; };
    const up = () => {
      document.removeEventListener('mousemove', move);
      document.removeEventListener('mouseup', up);
      resizeEndedAt = Date.now();
      handle.classList.add('resized');
      handle.title = 'Double-click to reset width';
      const s = getSettingsCache();
      if (s) s.columnWidths = { ...(s.columnWidths || {}), [id]: Math.max(MIN_WIDTH, parseInt(th.style.width, 10) || startW) };
      saveWidthsSoon();
      fitCommentColumn();
    };
    document.addEventListener('mousemove', move);
    document.addEventListener('mouseup', up);
  });
  handle.addEventListener('click', (e) => e.stopPropagation());
  handle.addEventListener('dblclick', (e) => {
    e.stopPropagation();
    const s = getSettingsCache();
    if (s?.columnWidths) delete s.columnWidths[id];
    saveWidthsSoon();
    handle.classList.remove('resized');
    handle.title = 'Drag to resize';
    const c = QSO_COLUMNS.find((x) => x.id === id);
    th.style.width = `${c.width}px`;
    const anyStored = columns.some((x) => x.id !== 'comment' && storedWidth(x.id));
    $('qso-table').classList.toggle('fixed-layout', anyStored);
    fitCommentColumn();
  });
}

// --- paging ------------------------------------------------------------------

// Another log, another order or another view: nothing of the rows known
// is shown again.
export function dropPageCache() {
  draw.clean = false;
  cache.gen++;
  cache.since = cache.gen;
  cache.pages.clear();
  cache.shown.clear();
  cache.inFlight.clear();
}

// The open log changed (same log, same order): the rows known stay shown
// until the pages of the new generation replace them.
export function agePages() {
  draw.clean = false;
  cache.gen++;
  for (const [page, rows] of cache.pages) cache.shown.set(page, rows);
  cache.pages.clear();
}

// An answer of an earlier generation of the same log: newer than what the
// table shows, so shown until the current one comes. (A stream of changes
// can outrun the table's pages for a while: the selection looks at it too.)
function showOlder(gen, page, rows) {
  if (gen < cache.since) return;
  cache.shown.set(page, rows);
  checkChosenAgainst(rows, page * PAGE_SIZE);
  if (page * PAGE_SIZE < draw.last && (page + 1) * PAGE_SIZE > draw.first) scheduleRedraw();
}

// Switches the page source; the caller reloads the table.
export function setSprintView(on, mine = false) {
  view.sprint = !!on;
  view.mine = !!on && !!mine;
  dropPageCache();
  setTotal(0);
}

// One fetch of all sprint rows at a time; its answer replaces the cache.
async function fetchSprintRows(page) {
  const pending = cache.inFlight.get('sprint');
  if (pending) { await pending.catch(() => {}); return; }
  const gen = cache.gen;
  const p = api.getSprintQSOs(view.mine ? { operator: 'me' } : {});
  cache.inFlight.set('sprint', p);
  let ans;
  try {
    ans = await p;
  } finally {
    if (cache.inFlight.get('sprint') === p) cache.inFlight.delete('sprint');
  }
  const rows = Array.isArray(ans?.qsos) ? ans.qsos : [];
  const cut = new Map();
  for (let at = 0; at < rows.length; at += PAGE_SIZE) cut.set(at / PAGE_SIZE, rows.slice(at, at + PAGE_SIZE));
  if (gen !== cache.gen) { // an older view, log or order; or an older state of this one
    if (gen >= cache.since) {
      cache.shown = cut;
      checkChosenAgainst(rows, 0);
      scheduleRedraw();
    }
    return;
  }
  cache.pages = cut;
  cache.shown.clear();
  if (!cache.pages.has(page)) cache.pages.set(page, []);
  followSelection();
  if (rows.length !== cache.total) {
    cache.total = rows.length;
    on.onQSOTotalChanged(rows.length);
  }
}

export async function fetchPage(page) {
  for (let rounds = 0; !cache.pages.has(page); rounds++) {
    if (rounds >= 3) console.warn(`fetchPage(${page}): still refetching after`, rounds);
    if (view.sprint) { await fetchSprintRows(page); continue; }
    const pending = cache.inFlight.get(page);
    if (pending) { await pending.catch(() => {}); continue; }
    const gen = cache.gen;
    const p = api.getQSOPage({ offset: page * PAGE_SIZE, limit: PAGE_SIZE });
    cache.inFlight.set(page, p);
    let ans;
    try {
      ans = await p;
    } finally {
      if (cache.inFlight.get(page) === p) cache.inFlight.delete(page);
    }
    const rows = Array.isArray(ans?.rows) ? ans.rows : [];
    if (gen !== cache.gen) { // an old log or an old order, or an older state of this log
      showOlder(gen, page, rows);
      continue;
    }
    cache.pages.set(page, rows);
    cache.shown.delete(page);
    followSelection();
    adoptServerSort(ans);
    takeTotal(Number(ans?.total) || 0);
  }
  return cache.pages.get(page);
}

// The table takes a changed total from a page once the rows of a view at
// its end are in (at once while it shows no rows): taken before, the newest
// rows would be drawn empty where the rows known of an older state end.
// The pages missing for it are asked for here.
function takeTotal(t) {
  if (t === cache.total) return;
  const showing = cache.total > 0;
  if (showing) {
    const first = Math.max(0, t - rowsPerView(container(), rowHeight()));
    const missing = [];
    for (let p = Math.floor(first / PAGE_SIZE); p <= Math.floor(Math.max(first, t - 1) / PAGE_SIZE); p++) {
      if (!cache.pages.has(p)) missing.push(p);
    }
    if (missing.length > 0) {
      for (const p of missing) fetchPage(p).catch(() => {});
      return;
    }
  }
  cache.total = t;
  on.onQSOTotalChanged(t);
  // The rows shown are drawn again for it (a first total is drawn by
  // whoever asked for the rows).
  if (!showing) return;
  draw.clean = false;
  scheduleRedraw();
}

export async function ensureRows(from, to) {
  const pages = [];
  for (let p = Math.floor(from / PAGE_SIZE); p <= Math.floor(Math.max(from, to - 1) / PAGE_SIZE); p++) {
    if (!cache.pages.has(p)) pages.push(p);
  }
  await Promise.all(pages.map((p) => fetchPage(p)));
}

// The row at a position as the log holds it now (actions use it).
export function rowAt(pos) {
  return cache.pages.get(Math.floor(pos / PAGE_SIZE))?.[pos % PAGE_SIZE] ?? null;
}

// The row the table shows at a position: the current one, else the latest
// known of the same log while the current one is on its way.
function shownRowAt(pos) {
  const page = Math.floor(pos / PAGE_SIZE);
  return (cache.pages.get(page) ?? cache.shown.get(page))?.[pos % PAGE_SIZE] ?? null;
}

// uid -> { q, pos } of the rows of the current pages.
function rowsInCache() {
  const where = new Map();
  for (const [page, rows] of cache.pages) {
    rows.forEach((q, i) => { if (q?.uid > 0) where.set(q.uid, { q, pos: page * PAGE_SIZE + i }); });
  }
  return where;
}

// Whether any row of first..last can be shown now.
function anyRowKnown(first, last) {
  for (let pos = first; pos < last; pos++) if (shownRowAt(pos)) return true;
  return false;
}

export function setTotal(n) {
  cache.total = Math.max(0, Number(n) || 0);
  on.onQSOTotalChanged(cache.total);
}

// --- drawing -----------------------------------------------------------------

function rowHeight() {
  if (draw.rowHeight > 0) return draw.rowHeight;
  if (!draw.cssHeight) {
    const css = parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--row-height'));
    draw.cssHeight = css > 0 ? css : 26;
  }
  return draw.cssHeight;
}

export function forgetRowHeight() { draw.measured = false; draw.rowHeight = 0; draw.cssHeight = 0; }

function measureRowHeight() {
  const rows = [...tbody().querySelectorAll('tr[data-pos]')];
  if (rows.length === 0) return;
  const h = rows.reduce((a, r) => a + r.offsetHeight, 0) / rows.length;
  if (h > 0) { draw.rowHeight = h; draw.measured = true; }
}

const rowsPerView = (c, h) => Math.ceil((c.clientHeight || innerHeight || 600) / h) + 20;

function visibleRange() {
  const c = container();
  const h = rowHeight();
  const per = rowsPerView(c, h);
  const first = Math.min(Math.max(0, Math.floor(c.scrollTop / h) - 10), Math.max(0, cache.total - per));
  return { first, last: Math.min(cache.total, first + per) };
}

// The rows a view at the end of the log shows.
function endRange() {
  const per = rowsPerView(container(), rowHeight());
  return { first: Math.max(0, cache.total - per), last: cache.total };
}

// Starts fetching the rows of the first view of a log just loaded, before
// the page has done anything else with the load answer.
export function prefetchView(toEnd) {
  if (cache.total <= 0) return;
  const { first, last } = toEnd ? endRange() : { first: 0, last: Math.min(cache.total, rowsPerView(container(), rowHeight())) };
  ensureRows(first, last).catch(() => {});
}

function cellFor(col, q, pos) {
  const td = document.createElement('td');
  td.dataset.col = col.id;
  const v = q ? q[col.field] : undefined;
  const s = getSettingsCache() || {};
  switch (col.kind) {
    case 'lineNum': td.textContent = formatLineNumber(q?.rowNum ?? pos + 1); break;
    case 'date': td.textContent = q ? formatDate(v, s.dateFormat) : ''; break;
    case 'freq': td.textContent = q ? formatFrequency(v, freqFormat()) : ''; break;
    case 'bold': td.append(el('b', { text: v ?? '' })); break;
    case 'member': {
      td.className = 'num member';
      const t = String(v ?? '');
      if (/[DHJ]$/i.test(t)) td.append(document.createTextNode(t.slice(0, -1)), el('b', { text: t.slice(-1) }));
      else td.textContent = t ? `${t}\u00a0` : '';
      break;
    }
    case 'number':
      td.className = col.id === 'dxcc' ? 'num' : '';
      td.textContent = v === undefined || v === null || v === '' ? '' : String(v);
      break;
    case 'modified': td.className = 'center'; td.textContent = q?.modified ? 'Yes' : ''; break;
    default: td.textContent = v === undefined || v === null ? '' : String(v);
  }
  if (q && ['name', 'city', 'state', 'spc', 'country', 'grid', 'comment', 'call', 'date', 'freq'].includes(col.id) && td.textContent) {
    td.title = td.textContent;
  }
  return td;
}

// `inViewOnly` draws only the rows on screen, without those drawn ahead
// around them: a first frame with half the cells to lay out.
export function redraw(inViewOnly = false) {
  if (!tbody() || !columns.length) return;
  let { first, last } = visibleRange();
  if (inViewOnly) {
    const c = container();
    const top = Math.floor(c.scrollTop / rowHeight()) - 1;
    const bottom = Math.ceil((c.scrollTop + c.clientHeight) / rowHeight()) + 1;
    first = Math.max(first, Math.min(top, last));
    last = Math.max(first, Math.min(last, bottom));
  }
  drawRows(first, last);
}

// Draws the rows first..last between their spacers; rows whose current page
// is not in are drawn as last known (empty when never known), and drawn again
// once it is.
function drawRows(first, last) {
  const body = tbody();
  draw.first = first;
  draw.last = last;
  const h = rowHeight();
  const frag = document.createDocumentFragment();
  const spacer = (height) => {
    const tr = el('tr', { className: 'spacer', 'aria-hidden': 'true' });
    const td = el('td', { colSpan: columns.length });
    tr.style.height = `${height}px`;
    tr.append(td);
    return tr;
  };
  if (first > 0) frag.append(spacer(first * h));
  const flashing = on.flashingContact();
  let missing = false;
  draw.drawn.clear();
  for (let pos = first; pos < last; pos++) {
    const q = shownRowAt(pos);
    if (!rowAt(pos)) missing = true;
    if (q) draw.drawn.set(pos, q);
    const tr = document.createElement('tr');
    tr.dataset.pos = String(pos);
    const selected = isSelectedRow(pos, q);
    tr.setAttribute('aria-selected', selected ? 'true' : 'false');
    if (selected) tr.classList.add('selected');
    if (q?.modified) tr.classList.add('unsaved-row');
    if (q && flashing > 0 && q.uid === flashing) tr.classList.add('row-flash');
    for (const col of columns) tr.append(cellFor(col, q, pos));
    frag.append(tr);
  }
  if (last < cache.total) frag.append(spacer((cache.total - last) * h));
  body.replaceChildren(frag);
  draw.clean = !missing;
  if (!draw.measured && last > first && !missing) measureRowHeight();
  if (missing) refill(first, last);
}

// Fetches the pages of a drawn range that are not in and draws again when
// they are; a page already awaited by an earlier drawing is not asked again.
// A failed request draws nothing more: the next scroll or drawing asks again.
function refill(first, last) {
  const want = [];
  for (let p = Math.floor(first / PAGE_SIZE); p <= Math.floor(Math.max(first, last - 1) / PAGE_SIZE); p++) {
    if (!cache.pages.has(p) && !draw.refill.has(p)) want.push(p);
  }
  if (want.length === 0) return;
  for (const p of want) draw.refill.add(p);
  const done = () => { for (const p of want) draw.refill.delete(p); };
  Promise.all(want.map((p) => fetchPage(p))).then(() => { done(); redraw(); }, done);
}

// A scroll draws at the next frame, once, and only when the rows in view
// changed: the scroll that a jump sets itself draws nothing more.
function scheduleRedraw() {
  if (draw.frame || draw.hold) return;
  draw.frame = requestAnimationFrame(() => {
    draw.frame = 0;
    if (draw.hold) return;
    const { first, last } = visibleRange();
    if (draw.clean && first === draw.first && last === draw.last) return;
    redraw();
  });
}

export function lastRowInView() {
  const c = container();
  const h = rowHeight();
  return c.scrollTop + c.clientHeight >= cache.total * h - 3 * h;
}

export async function scrollToEnd() {
  const c = container();
  const h = rowHeight();
  // The rows are asked for first; the body is drawn once they are in, never
  // empty before (each drawing of the table costs a layout of every cell).
  const { first, last } = endRange();
  const rows = ensureRows(first, last).catch(() => {});
  let target = 0;
  draw.hold++;
  try {
    // The body takes the log's full height first, so that the scroll
    // position is not clamped by rows not drawn yet: with the rows of the
    // end as far as they are known (a view that shows rows does not go
    // blank), else as one spacer.
    if (c.scrollHeight < cache.total * h) {
      if (anyRowKnown(first, last)) {
        drawRows(first, last);
      } else {
        const tr = el('tr', { className: 'spacer', 'aria-hidden': 'true' }, [el('td', { colSpan: Math.max(1, columns.length) })]);
        tr.style.height = `${cache.total * h}px`;
        tbody().replaceChildren(tr);
        draw.drawn.clear();
      }
    }
    c.scrollTop = Math.max(0, cache.total * h - c.clientHeight + h);
    // A slow answer does not hold the drawing for long: rows still missing
    // then are drawn empty and filled in when they come.
    await Promise.race([rows, new Promise((r) => setTimeout(r, 2000))]);
    // The rows on screen first; those drawn ahead above them follow once
    // that frame is painted.
    redraw(true);
    c.scrollTop = c.scrollHeight;
    target = c.scrollTop;
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  } finally {
    draw.hold--;
  }
  const stayed = c.scrollTop >= target - rowHeight();
  redraw();
  if (!stayed) return;
  c.scrollTop = c.scrollHeight;
  target = c.scrollTop;
  for (let i = 0; i < 2; i++) {
    await new Promise((r) => requestAnimationFrame(r));
    if (c.scrollTop < target - rowHeight()) return;
    if (c.scrollHeight - c.clientHeight - c.scrollTop <= 1) return;
    c.scrollTop = c.scrollHeight;
  }
}

// `keepSelection`: the same log in another view (the sprint view turned on
// or off), where the chosen contacts stay chosen and follow to where the new
// view shows them; one the view leaves out leaves the selection.
export async function reloadTable(toEnd, { keepSelection = false } = {}) {
  const hadSelection = selectionSize() > 0;
  if (keepSelection) keepChosenContacts();
  else clearSelection(false);
  // The total is known from the load answer: the first page is fetched only
  // when it is not, so that a jump to the end costs one request.
  if (cache.pages.size === 0 && cache.total === 0) await fetchPage(0).catch(() => {});
  if (toEnd && cache.total > 0) {
    await scrollToEnd();
  } else {
    container().scrollTop = 0;
    const { first, last } = visibleRange();
    await ensureRows(first, last).catch(() => {});
    redraw();
  }
  if (keepSelection) followChosenOutOfView();
  on.onSelectionChanged();
  // The status's "N selected" follows what is left of the selection.
  if (hadSelection) showSelectionSummary();
}

// The open log changed under the table (same log, same order), to `n`
// contacts when the message says. The count shows at once; the rows shown
// stay until their fresh pages replace them, and the table takes the new
// total with them, so that no row in view is drawn empty meanwhile. A view
// that showed the last row shows the new last row once its rows are in
// (unless the user scrolled away meanwhile).
export async function refreshRows(n) {
  const atEnd = lastRowInView();
  agePages();
  if (n !== undefined) on.onQSOTotalChanged(Math.max(0, Number(n) || 0));
  redraw();
  followChosenOutOfView();
  if (!atEnd) return;
  const c = container();
  const top = c.scrollTop;
  if (n === undefined) await fetchPage(0).catch(() => {});
  const t = n === undefined ? cache.total : Math.max(0, Number(n) || 0);
  await ensureRows(Math.max(0, t - rowsPerView(c, rowHeight())), t).catch(() => {});
  if (c.scrollTop >= top - rowHeight()) keepAtEnd();
}

// The view at the last row: the rows of the end are drawn as they are known
// now (the spacer above them gives the body the log's height), and again
// when their fresh pages come.
function keepAtEnd() {
  if (!tbody() || !columns.length) return;
  const { first, last } = endRange();
  drawRows(first, last);
  const c = container();
  c.scrollTop = c.scrollHeight;
}

// Empties the table (no log or a log being replaced).
export function clearTable() {
  dropPageCache();
  clearSelection(false);
  setTotal(0);
  tbody()?.replaceChildren();
  draw.drawn.clear();
}

// --- sorting -------------------------------------------------------------------

function showSortIndicators() {
  document.querySelectorAll('#qso-thead th').forEach((th) => {
    const col = QSO_COLUMNS.find((c) => c.id === th.dataset.col);
    const ind = th.querySelector('.sort-indicator');
    if (!col?.sortKey) return;
    const on = col.sortKey === sortState.key;
    ind.textContent = on ? (sortState.asc ? ' ▲' : ' ▼') : '';
    th.setAttribute('aria-sort', on ? (sortState.asc ? 'ascending' : 'descending') : 'none');
  });
  $('btn-reset-sort')?.classList.toggle('hidden', !sortState.user);
}

// The page answers name the order the process keeps; the table shows that
// one rather than guessing it (a new or closed log keeps the process's sort).
function adoptServerSort(ans) {
  if (!ans || typeof ans.sortField !== 'string' || !ans.sortField) return;
  const asc = Number(ans.sortOrder) !== -1;
  if (ans.sortField === sortState.key && asc === sortState.asc) return;
  sortState.key = ans.sortField;
  sortState.asc = asc;
  sortState.user = !(ans.sortField === 'date' && asc);
  showSortIndicators();
}

export async function applySort(key, asc) {
  try {
    await api.sortQSOs({ field: key, order: asc ? 'asc' : 'desc' });
  } catch (err) {
    console.error('Sort refused:', err);
    return false;
  }
  sortState.key = key;
  sortState.asc = asc;
  sortState.user = true;
  dropPageCache();
  showSortIndicators();
  redraw();
  return true;
}

export function sortQSOTable(key) {
  const asc = !(key === sortState.key && sortState.asc);
  return applySort(key, asc);
}

export async function resetSort() {
  try {
    await api.sortQSOs({ field: 'date', order: 'asc' });
  } catch (err) {
    console.error('Sort refused:', err);
    return;
  }
  resetSortIndicators();
  dropPageCache();
  redraw();
}

// A load answers the log in date order: the indicators follow.
export function resetSortIndicators() {
  sortState.key = 'date';
  sortState.asc = true;
  sortState.user = false;
  showSortIndicators();
}

// The user's sort sent again (after a batch edit or a reload).
export function reapplySort() {
  if (sortState.user) return applySort(sortState.key, sortState.asc);
  return Promise.resolve(true);
}

// --- choosing rows -----------------------------------------------------------------

export function scrollRowIntoView(pos, where = 'middle') {
  const c = container();
  const h = rowHeight();
  if (where === 'top') c.scrollTop = Math.max(0, pos * h - HEADER_ALLOWANCE - 2 * h);
  else c.scrollTop = pos * h - (c.clientHeight - HEADER_ALLOWANCE) / 2 + h / 2;
  redraw();
}

let lastClick = { pos: -1, at: 0 };

// The row a click chose is the one drawn where it landed, whatever the
// pages brought in since.
function onRowClick(e) {
  const tr = e.target.closest('tr[data-pos]');
  if (!tr) return;
  const pos = Number(tr.dataset.pos);
  const q = draw.drawn.get(pos) ?? null;
  // The time the click happened, not when a busy page got round to it, so
  // two clicks of a double click are told apart from two single ones; the
  // desktop's own count of the clicks (its double-click speed, which the
  // operator may have set slower) says so too.
  const now = e.timeStamp;
  if (lastClick.pos === pos && (now - lastClick.at < 300 || e.detail === 2)) {
    lastClick = { pos: -1, at: 0 };
    if (selectionSize() <= 1) on.openEditForRow(pos, q);
    else setStatus('Multiple rows selected - double-click single row to edit');
    return;
  }
  lastClick = { pos, at: now };
  if (e.ctrlKey || e.metaKey) {
    toggleSelected(pos, q);
  } else if (e.shiftKey && selectionAnchor() >= 0) {
    selectRangeTo(pos);
  } else {
    selectOnly(pos, q);
    if (q) on.onSingleSelect(q);
  }
}

// The row the operator sees at a position: drawn there, else as the current
// pages hold it (the selection takes it when a key or click chooses it).
function seenRowAt(pos) {
  return draw.drawn.get(pos) ?? rowAt(pos);
}

function moveBy(n, shift) {
  if (cache.total === 0) return;
  let from = selectionCursor();
  if (from < 0 && selectionSize() > 0) {
    const p = getSelectedPositions();
    from = n > 0 ? p.at(-1) : p[0];
  }
  let target;
  if (from < 0) target = n > 0 ? 0 : cache.total - 1;
  else target = Math.min(cache.total - 1, Math.max(0, from + n));
  // (Drawn by the scroll.)
  if (shift) {
    selectRangeTo(target, { draws: false });
  } else {
    if (selectionSize() === 1 && selectionCursor() === target && getSelectedPositions()[0] === target) return;
    selectOnly(target, undefined, { draws: false });
  }
  scrollRowIntoView(target, 'middle');
}

function jumpTo(target, shift, end) {
  if (cache.total === 0) return;
  // (Drawn by the scroll, once.)
  if (shift) selectRangeTo(target, { draws: false });
  else selectOnly(target, undefined, { draws: false });
  if (end) scrollToEnd();
  else { container().scrollTop = 0; redraw(); }
}

// Table keys, routed here by the window's keyboard handler. Answers whether
// the key was used.
export function handleTableKey(e) {
  const shift = e.shiftKey;
  switch (e.key) {
    case 'ArrowDown': moveBy(1, shift); return true;
    case 'ArrowUp': moveBy(-1, shift); return true;
    case 'PageDown': moveBy(10, shift); return true;
    case 'PageUp': moveBy(-10, shift); return true;
    case 'Home': jumpTo(0, shift, false); return true;
    case 'End': jumpTo(cache.total - 1, shift, true); return true;
    case 'Escape':
      if (!rowMenuHidden()) { hideContextMenu(); return true; }
      if (selectionSize()) { clearSelection(); return true; }
      return false;
    case 'Enter': on.editSelected(); return true;
    case 'Delete': on.deleteSelected(); return true;
    default: return false;
  }
}

// --- row menu ---------------------------------------------------------------------

const rowMenuHidden = () => $('row-context-menu')?.classList.contains('hidden') ?? true;

export function hideContextMenu() {
  $('row-context-menu')?.classList.add('hidden');
}

function menuItems() { return [...$('row-context-menu').querySelectorAll('[role="menuitem"]')]; }
const enabledItems = () => menuItems().filter((i) => i.getAttribute('aria-disabled') !== 'true');

function showRowMenu(x, y) {
  const menu = $('row-context-menu');
  const none = selectionSize() === 0;
  const rows = getSelectedRows();
  const allModified = rows.length === selectionSize() && rows.length > 0 && rows.every((r) => r.modified);
  for (const item of menuItems()) {
    const off = none || (item.dataset.action === 'revert' && !allModified);
    item.setAttribute('aria-disabled', off ? 'true' : 'false');
  }
  const zoom = currentZoom() || 1;
  let left = x / zoom;
  let top = y / zoom;
  left = Math.max(10, Math.min(left, innerWidth / zoom - 180 - 10));
  top = Math.max(10, Math.min(top, innerHeight / zoom - 150 - 10));
  menu.style.left = `${left}px`;
  menu.style.top = `${top}px`;
  menu.classList.remove('hidden');
  enabledItems()[0]?.focus();
}

export function showRowMenuAtSelection() {
  const first = getSelectedPositions()[0];
  if (first === undefined) return;
  const tr = tbody().querySelector(`tr[data-pos="${first}"]`);
  const r = tr ? tr.getBoundingClientRect() : container().getBoundingClientRect();
  const zoom = currentZoom() || 1;
  showRowMenu((r.left + 50) * zoom, r.bottom * zoom);
}

function setupRowMenu() {
  const menu = $('row-context-menu');
  const run = { edit: () => on.editSelected(), delete: () => on.deleteSelected(), revert: () => on.revertSelected(), export: () => on.saveSelectedAs() };
  menu.addEventListener('click', (e) => {
    const item = e.target.closest('[role="menuitem"]');
    if (!item || item.getAttribute('aria-disabled') === 'true') return;
    hideContextMenu();
    run[item.dataset.action]?.();
  });
  menu.addEventListener('keydown', (e) => {
    const items = enabledItems();
    const i = items.indexOf(document.activeElement);
    if (e.key === 'ArrowDown') { e.preventDefault(); items[(i + 1) % items.length]?.focus(); } else if (e.key === 'ArrowUp') { e.preventDefault(); items[(i - 1 + items.length) % items.length]?.focus(); } else if (e.key === 'Escape' || e.key === 'Tab') { e.preventDefault(); e.stopPropagation(); hideContextMenu(); container().focus(); } else if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); document.activeElement?.click(); }
  });
}

// --- start ---------------------------------------------------------------------

export function setupTable(callbacks) {
  on = requireCallbacks('main window table', callbacks, CALLBACKS);
  setupSelection({
    seenRowAt,
    rowAt,
    rowsInCache,
    pageIn: (pos) => cache.pages.has(Math.floor(pos / PAGE_SIZE)),
    fetchPageOf: (pos) => fetchPage(Math.floor(pos / PAGE_SIZE)),
    total: () => cache.total,
    viewKey: () => cache.since,
    sprintView: () => view.sprint,
    pagesHeld: () => cache.pages.size,
    redraw: () => redraw(),
    onSelectionChanged: () => on.onSelectionChanged(),
  });
  const c = container();
  c.addEventListener('scroll', scheduleRedraw, { passive: true });
  tbody().addEventListener('click', onRowClick);
  tbody().addEventListener('contextmenu', (e) => {
    const tr = e.target.closest('tr[data-pos]');
    if (!tr) return;
    e.preventDefault();
    e.stopPropagation();
    const pos = Number(tr.dataset.pos);
    const q = draw.drawn.get(pos) ?? null;
    if (!isSelectedRow(pos, q)) selectOnly(pos, q);
    showRowMenu(e.clientX, e.clientY);
  });
  setupRowMenu();
  let size = { w: c.clientWidth, h: c.clientHeight };
  new ResizeObserver(() => {
    if (c.clientWidth === size.w && c.clientHeight === size.h) return;
    size = { w: c.clientWidth, h: c.clientHeight };
    requestAnimationFrame(() => {
      forgetRowHeight();
      // A jump under way draws when its rows are in.
      if (draw.hold || ((getSettingsCache() || {}).scrollToLastOnResize && cache.total > 0)) {
        fitCommentColumn();
        if (!draw.hold) scrollToEnd();
        return;
      }
      redraw();
      fitCommentColumn();
    });
  }).observe(c);
}
