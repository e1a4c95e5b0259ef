// Row actions of the main window (edit, batch edit, delete, undo, export of
// the selection) and the Text Search dialog. They work with a row's log index
// `masterIndex`, never its position: the process re-sorts after every change.
// A change names its contact by the row's `uid` as well, so that it acts on
// the contact the user chose even when other changes (a teammate's merged
// contacts, another window's) moved it since the row was shown.
import { api } from './shared/api.js';
import { announce, closeModal, openModal, showAlert, showConfirm, showConfirm3 } from './shared/dialogs.js';
import { errorText, fileName, formatDate, plural } from './shared/format.js';
import { getSettingsCache } from './shared/theme.js';
import { showToast } from './shared/toast.js';
import { wsOn, wsSend } from './shared/ws.js';
import { openChildWindow } from './shared/window.js';
import { requireCallbacks } from './shared/wiring.js';
import { pageOf } from './shared/windows.js';
import { refreshUnsavedCount, setStatus, updateButtons } from './main-state.js';
import { chooseFileForExport } from './main-fileops.js';
import {
  agePages, clearSelection, ensureRows, getSelectedPositions, getSelectedRows, hideContextMenu, reapplySort, redraw,
  rowAt, scrollRowIntoView, selectOnly, selectedRowAt, settleSelection, total,
} from './main-table.js';

const $ = (id) => document.getElementById(id);

// What the row actions ask of the window, given by its entry module:
// `logTabCurrent` (edit and delete act only while the log shows) and
// `activateLogTab` (Text Search brings the log forward) and `sprintViewOn`
// (a search in sprint view looks at the sprint's contacts only).
let on = null;
export function setupRowActions(callbacks) {
  on = requireCallbacks('main window row actions', callbacks, ['logTabCurrent', 'activateLogTab', 'sprintViewOn']);
}

// --- handing data to a window ---------------------------------------------------------

// Opens a window and gives it a message: at once when it was open, else 100 ms
// after its "window-ready" (given up after `giveUpMs`). Answers whether sent.
export async function handOver(type, page, message, giveUpMs = 15000) {
  let waiter = null;
  const ready = new Promise((resolve) => {
    const off = wsOn('window-ready', (d) => {
      if ((d?.windowType || d?.windowId) === type) { off(); resolve(true); }
    });
    waiter = setTimeout(() => { off(); resolve(false); }, giveUpMs);
  });
  const r = await openChildWindow(type, page);
  if (r.alreadyOpen) { clearTimeout(waiter); wsSend(message); return true; }
  const ok = await ready;
  clearTimeout(waiter);
  if (!ok) return false;
  await new Promise((r2) => setTimeout(r2, 100));
  wsSend(message);
  return true;
}

// --- edit -------------------------------------------------------------------------------

// `chosen`: the contact the user chose at `pos` (the selection's), else the
// row the position shows.
export async function openEditQSOWindow(pos, chosen = null) {
  if (!chosen) await ensureRows(pos, pos + 1).catch(() => {});
  const q = chosen ?? rowAt(pos);
  if (!q) return false;
  return handOver('logedit', pageOf('logedit'), { type: 'logedit-load', data: { index: q.masterIndex ?? pos, qso: q } });
}

// `uid`: the contact meant at `index`, found wherever it now stands.
export async function openEditQSOWindowByMaster(index, deferSort = true, uid = 0) {
  let q;
  try { q = await api.getQSOByIndex(index, uid); } catch { return false; }
  if (!q || (typeof q === 'object' && Object.keys(q).length === 0)) return false;
  const at = Number.isInteger(q.masterIndex) ? q.masterIndex : index;
  return handOver('logedit', pageOf('logedit'), { type: 'logedit-load', data: { index: at, qso: q, deferSort } });
}

const batch = { rows: [], k: 0, next: null, flashing: 0 };
// The uid of the contact a batch edit is at, or 0.
export const flashingContact = () => batch.flashing;
const stopFlash = () => { batch.flashing = 0; redraw(); };

async function batchStep() {
  if (batch.k >= batch.rows.length) {
    stopFlash();
    batch.next = null;
    await reapplySort();
    setStatus('Batch edit complete');
    return;
  }
  const row = batch.rows[batch.k];
  batch.flashing = row.uid;
  redraw();
  const c = await showConfirm3(`Row ${row.rowNum}: QSO with ${row.label}\n(${batch.k + 1} of ${batch.rows.length})`, 'Multiple Record Edit',
    { action: 'Edit', alternate: 'Skip', cancel: 'Quit Editing' });
  if (c === 'cancel') {
    stopFlash();
    batch.next = null;
    await reapplySort();
    setStatus('Batch edit cancelled');
    return;
  }
  batch.k++;
  if (c === 'alternate') { stopFlash(); await batchStep(); return; }
  batch.next = () => { stopFlash(); batchStep(); };
  if (!(await openEditQSOWindowByMaster(row.index, true, row.uid))) {
    batch.next = null;
    stopFlash();
    await reapplySort();
    setStatus('Batch edit stopped: could not open the next QSO');
  }
}

// The edit window reports each contact it is done with. One the user closed
// without saving ends the batch, as the window's closing would: its
// "window-closing" comes after this report, when the next row already runs.
export function onLogEditDone(data) {
  if (data?.closed) { onLogEditClosed(); return; }
  const next = batch.next;
  if (!next) return;
  batch.next = null;
  setTimeout(next, 100);
}

export async function onLogEditClosed() {
  if (!batch.next) return;
  batch.next = null;
  stopFlash();
  setStatus('Batch edit cancelled; edit window closed');
  await reapplySort();
}

export async function editSelectedQSO() {
  hideContextMenu();
  if (!on.logTabCurrent()) return;
  await settleSelection();
  const pos = getSelectedPositions();
  if (pos.length === 0) { setStatus('No QSO selected'); return; }
  await ensureRows(pos[0], pos.at(-1) + 1).catch(() => {});
  // The selection as it stands after the rows came in (it follows its
  // contacts when the log moved meanwhile).
  const rows = getSelectedRows();
  if (pos.length === 1) {
    const at = getSelectedPositions()[0];
    await openEditQSOWindow(at, selectedRowAt(at));
    return;
  }
  const df = getSettingsCache()?.dateFormat;
  batch.rows = rows.map((q) => ({
    index: q.masterIndex, uid: q.uid, rowNum: q.rowNum, label: `${q.call} on ${formatDate(q.date, df)} at ${q.timeOn}`,
  }));
  batch.k = 0;
  await batchStep();
}

// --- delete and undo ---------------------------------------------------------------------

// Highest log index first, so that the earlier ones stay where they were.
const byIndexDescending = (rows) => rows.filter((q) => Number.isInteger(q?.masterIndex)).sort((a, b) => b.masterIndex - a.masterIndex);

async function afterRowChange() {
  agePages();
  clearSelection(false);
  redraw();
  updateButtons();
  await refreshUnsavedCount();
}

export async function deleteSelectedQSO() {
  hideContextMenu();
  if (!on.logTabCurrent()) return;
  // A chosen contact deleted meanwhile (by a teammate, say) is not asked about.
  await settleSelection();
  const pos = getSelectedPositions();
  if (pos.length === 0) { setStatus('No QSO selected'); return; }
  try {
    let msg;
    if (pos.length === 1) {
      const q = selectedRowAt(pos[0]);
      msg = q ? `Delete QSO with ${q.call}?` : 'Delete selected QSO?';
    } else {
      msg = `Delete ${pos.length} selected QSOs?`;
    }
    if (!(await showConfirm(msg, 'Delete QSO', 'Yes, Delete', 'No, Cancel'))) return;
    await ensureRows(pos[0], pos.at(-1) + 1);
    const chosen = byIndexDescending(getSelectedRows());
    let deleted = 0;
    let refusal = '';
    for (const q of chosen) {
      const i = q.masterIndex;
      try {
        const r = await api.deleteQSO(i, q.uid);
        if (r && r.success === false) {
          console.error(`Delete of QSO ${i} refused:`, r.message);
          refusal ||= r.message;
        } else deleted++;
      } catch (err) { console.error(`Delete of QSO ${i} failed:`, err); }
    }
    await afterRowChange();
    if (deleted === pos.length) showToast(`Deleted ${deleted} ${plural(deleted, 'QSO')}`, 'success');
    else showToast(`Deleted ${deleted} of ${pos.length} QSOs`, 'warning');
    if (refusal) setStatus(refusal);
  } catch (err) {
    await showAlert(`Error deleting QSOs: ${errorText(err)}`, 'Error');
  }
}

export async function revertSelectedQSOs() {
  hideContextMenu();
  const pos = getSelectedPositions();
  if (pos.length === 0) { setStatus('No QSOs selected'); return; }
  const ok = await showConfirm(`Undo changes to ${pos.length} selected ${plural(pos.length, 'QSO')}? New QSOs will be removed and edited QSOs will be restored to their original values.`,
    'Undo Change(s)', 'Yes, Undo', 'No, Cancel');
  if (!ok) return;
  await ensureRows(pos[0], pos.at(-1) + 1).catch(() => {});
  const rows = getSelectedPositions().map(selectedRowAt);
  let failed = rows.filter((q) => !q).length;
  let reverted = 0;
  let refusal = '';
  for (const q of byIndexDescending(rows.filter(Boolean))) {
    try {
      const r = await api.revertQSO(q.masterIndex, q.uid);
      if (r && r.success === false) { failed++; refusal ||= r.message; } else reverted++;
    } catch { failed++; }
  }
  await afterRowChange();
  const text = failed > 0 ? `Reverted ${reverted} of ${pos.length} QSOs (${failed} failed)` : `Reverted ${reverted} ${plural(reverted, 'QSO')}`;
  setStatus(text);
  announce(refusal ? `${text}. ${refusal}` : text);
}

// --- export of the selection ------------------------------------------------------------

export async function saveSelectedAs() {
  hideContextMenu();
  const pos = getSelectedPositions();
  if (pos.length === 0) { setStatus('No QSOs selected'); return; }
  try {
    await ensureRows(pos[0], pos.at(-1) + 1);
    const rows = pos.map(rowAt);
    if (rows.some((q) => !q)) throw new Error('selected QSOs could not be loaded');
    let ans;
    try {
      ans = await api.exportSelectedQSOs(rows.map((q) => q.masterIndex), 'adif');
      if (ans && ans.success === false) throw new Error(ans.message || 'export refused');
    } catch (err) { showToast(`Error exporting selected QSOs: ${errorText(err)}`, 'error'); return; }
    const name = ans?.filename || 'selected_qsos.adi';
    const ext = /\.[^.]+$/.exec(name)?.[0];
    const path = await chooseFileForExport(ext ? `*${ext}` : '*.*');
    if (!path) { setStatus('Export cancelled'); return; }
    const w = await api.writeTextFile(path, ans.content ?? '');
    if (w && w.success === false) throw new Error(w.message || w.error || 'Failed to write file');
    showToast(`Exported ${rows.length} QSOs to ${fileName(path)}`, 'success');
    clearSelection();
  } catch (err) {
    showToast(`Error exporting selected QSOs: ${errorText(err)}`, 'error');
  }
}

// --- Text Search ------------------------------------------------------------------------

const FIELDS = ['call', 'name', 'mode', 'vorq', 'qth', 'state', 'spc', 'country', 'dxcc', 'comment'];
const search = { row: -1, dir: 'next', fwdWrap: false, backWrap: true };

const boxes = () => FIELDS.map((f) => $(`ts-field-${f}`));
const tsStatus = (t) => { $('ts-status').textContent = t; };

function resetSearchState() {
  search.row = -1;
  search.dir = 'next';
  search.fwdWrap = false;
  search.backWrap = true;
}

function syncAnyField() {
  const any = $('ts-any').checked;
  boxes().forEach((b) => { b.disabled = any; });
}

export function openTextSearchModal() {
  on.activateLogTab();
  clearSelection();
  resetSearchState();
  boxes().forEach((b, i) => { b.checked = FIELDS[i] === 'call' || FIELDS[i] === 'vorq'; });
  $('ts-case').checked = false;
  $('ts-text').value = '';
  tsStatus('');
  syncAnyField();
  openModal('text-search-modal', $('ts-text'));
}

export function openTextSearchForCallsign(call) {
  openTextSearchModal();
  boxes().forEach((b, i) => { b.checked = FIELDS[i] === 'call'; });
  $('ts-any').checked = false;
  syncAnyField();
  $('ts-whole').checked = true;
  $('ts-text').value = String(call ?? '');
  findNext();
}

function checks() {
  const text = $('ts-text').value.trim();
  if (!text) { tsStatus('No search text entered'); return null; }
  const fields = $('ts-any').checked ? [...FIELDS] : FIELDS.filter((f, i) => boxes()[i].checked);
  if (fields.length === 0) { tsStatus('No search fields selected'); return null; }
  if (total() === 0) { tsStatus('No QSOs to search'); return null; }
  return { text, fields };
}

async function runSearch(direction, startRow, c) {
  let ans;
  try {
    ans = await api.searchQSOs({
      text: c.text, fields: c.fields, direction, startRow, matchWhole: $('ts-whole').checked,
      caseSensitive: $('ts-case').checked, sprintOnly: on.sprintViewOn(),
    });
  } catch { tsStatus('Search failed'); return; }
  const last = total() - 1;
  if (ans?.found) {
    const idx = Number(ans.index);
    selectOnly(idx);
    scrollRowIntoView(idx, 'top');
    search.row = idx;
    if (ans.matchIndex && ans.totalMatches) tsStatus(`Match ${ans.matchIndex} of ${ans.totalMatches}, row ${idx + 1}`);
    else tsStatus(`Found match at row ${idx + 1}`);
    return;
  }
  const more = Number(ans?.totalMatches) > 0 ? ` (${ans.totalMatches} total)` : '';
  if (direction === 'next' && startRow > 0) {
    tsStatus(`At end of log${more}; click again to wrap`);
    search.row = last;
    search.fwdWrap = true;
  } else if (direction === 'previous' && startRow < last) {
    tsStatus(`At beginning of log${more}; click again to wrap`);
    search.row = 0;
    search.backWrap = true;
  } else {
    tsStatus('Text not found');
  }
}

export async function findNext() {
  const c = checks();
  if (!c) return;
  const last = total() - 1;
  let start;
  if (search.dir === 'next') {
    if (search.fwdWrap) { search.fwdWrap = false; start = 0; } else if (search.row >= last) {
      tsStatus('At end of log (click again to wrap)');
      search.fwdWrap = true;
      return;
    } else start = search.row + 1;
  } else {
    start = Math.min(last, search.row + 1);
  }
  search.dir = 'next';
  search.row = start;
  await runSearch('next', start, c);
}

export async function findPrevious() {
  const c = checks();
  if (!c) return;
  const last = total() - 1;
  let start;
  if (search.dir === 'previous') {
    if (search.backWrap) { search.backWrap = false; start = last; } else if (search.row <= 0) {
      tsStatus('At beginning of log (click again to wrap)');
      search.backWrap = true;
      return;
    } else start = search.row - 1;
  } else {
    start = search.row > 0 ? search.row - 1 : search.row;
    if (search.row < 0) {
      // First search of the dialog going back: from row 0, offering to wrap.
      start = 0;
    }
  }
  search.dir = 'previous';
  search.row = start;
  await runSearch('previous', start, c);
}

export function setupTextSearch() {
  $('ts-text').addEventListener('input', () => { resetSearchState(); clearSelection(); tsStatus(''); });
  $('ts-text').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') { e.preventDefault(); findNext(); $('ts-next').focus(); }
  });
  $('ts-any').addEventListener('change', syncAnyField);
  $('ts-select-all').addEventListener('click', () => { $('ts-any').checked = false; syncAnyField(); boxes().forEach((b) => { b.checked = true; }); });
  $('ts-clear-all').addEventListener('click', () => { $('ts-any').checked = false; syncAnyField(); boxes().forEach((b) => { b.checked = false; }); });
  $('ts-next').addEventListener('click', findNext);
  $('ts-prev').addEventListener('click', findPrevious);
  $('ts-edit').addEventListener('click', () => {
    if (search.row < 0 || !rowAt(search.row)) { tsStatus('Find a match first, then click Edit Selected QSO'); return; }
    openEditQSOWindow(search.row);
  });
  $('ts-close').addEventListener('click', () => closeModal('text-search-modal'));
}

export function isSearchOpen() { return $('text-search-modal')?.classList.contains('active'); }
