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
import { openChildWindow, withParams } from './shared/window.js';
import { requireCallbacks } from './shared/wiring.js';
import { pageOf } from './shared/windows.js';
import { refreshUnsavedCount, setStatus, updateButtons } from './main-state.js';
import { chooseFileForExport } from './main-fileops.js';
import { agePages, ensureRows, hideContextMenu, reapplySort, redraw, rowAt, scrollRowIntoView, total } from './main-table.js';
import {
  clearSelection, getChosen, getSelectedRows, selectOnly, settleSelection,
} from './main-selection.js';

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
// `carried`: the page's address carries what the message says, so that a
// window it opens takes that from there; only a window already open is sent
// the message (answers then whether the new one came up).
export async function handOver(type, page, message, giveUpMs = 15000, { carried = false } = {}) {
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
  if (!ok || carried) return ok;
  await new Promise((r2) => setTimeout(r2, 100));
  wsSend(message);
  return true;
}

// --- edit -------------------------------------------------------------------------------

// The edit window on contact `q` at `index`. A window it opens finds the
// contact in its address (position, uid, deferred sort) and loads it
// itself, so that it never waits on a hand-over that may not come; one
// already open is handed the contact.
function editInWindow(q, index, deferSort = false) {
  const page = withParams(pageOf('logedit'), { index, uid: q.uid > 0 ? q.uid : undefined, deferSort: deferSort ? 1 : undefined });
  const message = { type: 'logedit-load', data: { index, qso: q, ...(deferSort ? { deferSort } : {}) } };
  return handOver('logedit', page, message, 15000, { carried: true });
}

// `chosen`: the contact the user chose at `pos` (the selection's, or the
// row a double click landed on), else the row the position shows.
export async function openEditQSOWindow(pos, chosen = null) {
  if (!chosen) await ensureRows(pos, pos + 1).catch(() => {});
  const q = chosen ?? rowAt(pos);
  if (!q) return false;
  return editInWindow(q, q.masterIndex ?? pos);
}

// `uid`: the contact meant at `index`, found wherever it now stands.
export async function openEditQSOWindowByMaster(index, deferSort = true, uid = 0) {
  let q;
  try { q = await api.getQSOByIndex(index, uid); } catch { return false; }
  if (!q || (typeof q === 'object' && Object.keys(q).length === 0)) return false;
  const at = Number.isInteger(q.masterIndex) ? q.masterIndex : index;
  return editInWindow(q, at, deferSort);
}

const batch = { rows: [], k: 0, next: null, flashing: 0 };
const batchLabel = (q) => `${q.call} on ${formatDate(q.date, getSettingsCache()?.dateFormat)} at ${q.timeOn}`;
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
  // A contact chosen before its row was loaded is read when its turn comes;
  // one deleted meanwhile is passed over.
  if (!row.label) {
    const q = await api.getQSOByIndex(row.index, row.uid).catch(() => null);
    if (q?.uid !== row.uid) { batch.k++; await batchStep(); return; }
    Object.assign(row, { index: q.masterIndex ?? row.index, rowNum: q.rowNum ?? row.rowNum, label: batchLabel(q) });
  }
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

// The chosen contacts, settled (those deleted meanwhile have left the
// selection), in table order: each { uid, q, pos, index }, `q` its row when
// loaded (null for a contact chosen before its row was), `index` its log
// index as last known (the process finds the contact by its uid wherever
// it now stands). Null, with the status saying so, when none is left.
async function chosenContacts(none) {
  await settleSelection();
  const chosen = getChosen().map((c) => ({ ...c, index: c.q?.masterIndex ?? c.pos }));
  if (chosen.length === 0) { setStatus(none); return null; }
  return chosen;
}

export async function editSelectedQSO() {
  hideContextMenu();
  if (!on.logTabCurrent()) return;
  const chosen = await chosenContacts('No QSO selected');
  if (!chosen) return;
  if (chosen.length === 1) {
    const [c] = chosen;
    if (c.q) await openEditQSOWindow(c.index, c.q);
    else await openEditQSOWindowByMaster(c.index, false, c.uid);
    return;
  }
  batch.rows = chosen.map((c) => ({
    index: c.index, uid: c.uid, rowNum: c.q?.rowNum ?? c.pos + 1, label: c.q ? batchLabel(c.q) : '',
  }));
  batch.k = 0;
  await batchStep();
}

// --- delete and undo ---------------------------------------------------------------------

async function afterRowChange() {
  agePages();
  clearSelection(false);
  redraw();
  updateButtons();
  await refreshUnsavedCount();
}

// The question names the chosen contacts, and the delete acts on those
// asked about: a chosen contact deleted meanwhile (by a teammate, say) is
// not asked about, and no other contact takes its place. One request for
// all of them, by serial; its answer names those deleted and those refused.
export async function deleteSelectedQSO() {
  hideContextMenu();
  if (!on.logTabCurrent()) return;
  try {
    const rows = await chosenContacts('No QSO selected');
    if (!rows) return;
    const one = rows[0].q ? `Delete QSO with ${rows[0].q.call}?` : 'Delete selected QSO?';
    const msg = rows.length === 1 ? one : `Delete ${rows.length} selected QSOs?`;
    if (!(await showConfirm(msg, 'Delete QSO', 'Yes, Delete', 'No, Cancel'))) return;
    // The selection lets go of them first: their deletes are this window's
    // own, not news of a contact gone.
    clearSelection(false);
    let r;
    try {
      r = await api.deleteSelectedQSOs(rows.map((c) => c.uid));
    } finally {
      await afterRowChange();
    }
    if (r?.success === false) throw new Error(r.message || 'delete refused');
    const deleted = r?.done?.length ?? 0;
    const refused = r?.refused ?? [];
    if (refused.length) console.error(`Delete of ${refused.length} QSOs refused, first:`, refused[0]);
    if (deleted === rows.length) showToast(`Deleted ${deleted} ${plural(deleted, 'QSO')}`, 'success');
    else showToast(`Deleted ${deleted} of ${rows.length} QSOs`, 'warning');
    if (refused.length) setStatus(refused[0].message);
  } catch (err) {
    await showAlert(`Error deleting QSOs: ${errorText(err)}`, 'Error');
  }
}

export async function revertSelectedQSOs() {
  hideContextMenu();
  const rows = await chosenContacts('No QSOs selected');
  if (!rows) return;
  const ok = await showConfirm(`Undo changes to ${rows.length} selected ${plural(rows.length, 'QSO')}? New QSOs will be removed and edited QSOs will be restored to their original values.`,
    'Undo Change(s)', 'Yes, Undo', 'No, Cancel');
  if (!ok) return;
  // (A new contact's undo deletes it: this window's own, as a delete.)
  clearSelection(false);
  let reverted = 0;
  let refusal = '';
  try {
    const r = await api.revertSelectedQSOs(rows.map((c) => c.uid));
    if (r?.success === false) refusal = r.message || '';
    reverted = r?.done?.length ?? 0;
    refusal ||= r?.refused?.[0]?.message ?? '';
  } catch (err) { refusal = errorText(err); }
  const failed = rows.length - reverted;
  await afterRowChange();
  const text = failed > 0 ? `Reverted ${reverted} of ${rows.length} QSOs (${failed} failed)` : `Reverted ${reverted} ${plural(reverted, 'QSO')}`;
  setStatus(text);
  announce(refusal ? `${text}. ${refusal}` : text);
}

// --- export of the selection ------------------------------------------------------------

export async function saveSelectedAs() {
  hideContextMenu();
  try {
    // The chosen contacts by their serials: the export holds them wherever
    // the log has moved them meanwhile, and loads no page for them.
    const rows = await chosenContacts('No QSOs selected');
    if (!rows) return;
    let ans;
    try {
      ans = await api.exportSelectedQSOs(rows.map((c) => c.uid), 'adif');
      if (ans && ans.success === false) throw new Error(ans.message || 'export refused');
    } catch (err) { showToast(`Error exporting selected QSOs: ${errorText(err)}`, 'error'); return; }
    const name = ans?.filename || 'selected_qsos.adi';
    const ext = /\.[^.]+$/.exec(name)?.[0];
    const path = await chooseFileForExport(ext ? `*${ext}` : '*.*');
    if (!path) { setStatus('Export cancelled'); return; }
    const w = await api.writeTextFile(path, ans.content ?? '');
    if (w && w.success === false) throw new Error(w.message || w.error || 'Failed to write file');
    const n = Number(ans.count) || rows.length;
    if (n < rows.length) showToast(`Exported ${n} of ${rows.length} selected QSOs to ${fileName(path)}; the others were deleted meanwhile`, 'warning');
    else showToast(`Exported ${n} QSOs to ${fileName(path)}`, 'success');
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
    selectOnly(idx, undefined, { fromLog: true });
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
    // The match found is the selection's contact, wherever the log moved it.
    const [match] = getSelectedRows();
    openEditQSOWindow(search.row, match ?? null);
  });
  $('ts-close').addEventListener('click', () => closeModal('text-search-modal'));
}

export function isSearchOpen() { return $('text-search-modal')?.classList.contains('active'); }
