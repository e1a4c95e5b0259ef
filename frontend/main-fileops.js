// Operations of the main window on the log file as a whole: the unsaved-
// changes guard, new, open, recent, adopting a loaded log, the log's calls,
// save, save as, reload, outside changes, merge, export and close.
import { api } from './shared/api.js';
import { anyDialogOpen, announce, el, showAlert, showConfirm, showConfirm3, showStationIdentity } from './shared/dialogs.js';
import { errorText, fileName, formatNumber, plural, savedMessage } from './shared/format.js';
import { STATION_EXAMPLES, stationErrorText } from './shared/log-station.js';
import { getSettingsCache } from './shared/theme.js';
import { showToast } from './shared/toast.js';
import { requireCallbacks } from './shared/wiring.js';
import { wsSend } from './shared/ws.js';
import { PROGRAM_NAME, changeSummary, markSaved, refreshUnsavedCount, setStatus, state, updateButtons } from './main-state.js';
import { applySort, clearTable, prefetchView, reloadTable, resetSortIndicators, setTotal, sortState } from './main-table.js';

const ADIF_FILTER = '*.adi;*.adif';
const $ = (id) => document.getElementById(id);
const settingsCall = () => String(getSettingsCache()?.myCallsign || '').toUpperCase();

// What the file operations ask of the window, given by its entry module:
// `openTextSearchForCallsign` (the own-call warning's "Show QSOs").
let on = null;
export function setupFileOps(callbacks) {
  on = requireCallbacks('main window file operations', callbacks, ['openTextSearchForCallsign']);
}

// The native dialog, or the in-page picker where the system has none or
// cannot show it. Answers the chosen path, or '' for a cancel; throws when
// neither could ask.
async function chooseFile(mode, filter, title) {
  const r = await api.openFileDialog(mode, filter, title);
  if (r?.success && r.path) return r.path;
  if (r?.error && r.error !== 'cancelled') throw new Error(r.error);
  return '';
}

export const chooseFileForExport = (filter) => chooseFile('save', filter, 'Export');

const sendLogLoaded = () => wsSend({ type: 'log-loaded', data: {} });

// --- guard ------------------------------------------------------------------------

export async function guardUnsaved(word) {
  if (state.unloggedEntry) {
    const ok = await showConfirm('The Add Log Entry window has an unlogged QSO. If you continue, the entry will be lost.\n\nDiscard the entry?',
      'Unsaved Log Entry', 'Yes, Discard', 'No, Cancel');
    if (!ok) return false;
  }
  let summary = null;
  try {
    const c = await api.getChanges();
    if (!c?.hasChanges && !(Number(c?.total) > 0)) return true;
    summary = changeSummary(c);
  } catch {
    if (state.unsavedCount === 0) return true;
  }
  const msg = summary ? `The current log has unsaved changes.\n${summary}` : 'The current log has unsaved changes.';
  const choice = await showConfirm3(msg, 'Unsaved Changes', { action: `Save & ${word}`, alternate: `${word} Without Saving`, cancel: 'Cancel' });
  if (choice === 'action') {
    await saveFile();
    return state.unsavedCount === 0;
  }
  return choice === 'alternate';
}

// One file operation at a time. A second New or Open asked for while one
// runs (a double click) is dropped; one that `waits` runs once the running
// one is done.
let fileOp = null;
async function oneFileOp(body, waits = false) {
  while (fileOp) {
    if (!waits) return;
    await fileOp;
  }
  let done;
  fileOp = new Promise((resolve) => { done = resolve; });
  try { return await body(); } finally { fileOp = null; done(); }
}

// --- new ----------------------------------------------------------------------------

export function newLog() {
  return oneFileOp(async () => {
    try {
      if (!(await guardUnsaved('New'))) return;
      const ids = await showStationIdentity({
        title: 'Set Up Calls to Use for This Log', message: 'Enter the call sign to use for this logfile.',
        examples: STATION_EXAMPLES, settingsCall: settingsCall(), okLabel: 'Next: Choose File',
      });
      if (!ids) return;
      let path;
      try {
        path = await chooseFile('save', ADIF_FILTER, 'Choose where to save your new log');
      } catch (err) { showToast(`Error: ${errorText(err)}`, 'error'); return; }
      if (!path) return;
      const made = await api.newLog();
      state.logGen = Number(made?.logGen) || 0;
      try {
        const r = await api.setLogStationIdentity(ids.station || settingsCall(), ids.operator, state.logGen);
        if (r && r.success === false) { showToast(stationErrorText(r.message), 'error'); return; }
      } catch (err) { showToast(stationErrorText(errorText(err)), 'error'); return; }
      clearTable();
      state.logOpen = true;
      state.currentPath = '';
      state.teamLog = false;
      hideImportBadge();
      let saved;
      try { saved = await api.saveAs(path, false); } catch (err) { saved = { success: false, message: errorText(err) }; }
      if (!saved?.success) {
        state.unsavedCount = Math.max(1, state.unsavedCount);
        await refreshUnsavedCount();
        updateButtons();
        sendLogLoaded();
        showToast(`New log created but not saved: ${saved?.message || 'unknown error'}. Use Save As to save it.`, 'error');
        return;
      }
      state.currentPath = saved.filePath || path;
      markSaved();
      await reloadTable(false);
      announce(`New log created: ${fileName(state.currentPath)}`);
      updateButtons();
      buildRecentMenu();
      sendLogLoaded();
    } catch (err) {
      showToast(`Error: ${errorText(err)}`, 'error');
    }
  });
}

// --- open ---------------------------------------------------------------------------

export function openFile() {
  return oneFileOp(async () => {
    if (!(await guardUnsaved('Open'))) return;
    let path;
    try { path = await chooseFile('open', ADIF_FILTER, 'Open ADIF Log File'); } catch (err) { showToast(`Error: ${errorText(err)}`, 'error'); return; }
    if (!path) return;
    await loadPath(path);
  });
}

// Open from step "load": used by Open and the recent-logs menu.
async function loadPath(path) {
  $('qso-tbody')?.replaceChildren();
  setStatus('Loading Log File...');
  let r;
  try {
    r = await api.loadFile(path);
  } catch (err) {
    const text = `Error loading file: ${errorText(err)}`;
    setStatus(text);
    showToast(text, 'error');
    return;
  }
  if (!r?.success) { await loadFailed(r?.message || 'The log could not be opened.', 'Open Failed'); return; }
  await adoptLoadedLog(r, path);
  await stationCheck(r);
}

// A load that failed: the status says so (the "Loading" text it showed
// would stay otherwise), and the alert tells it.
export async function loadFailed(message, title) {
  setStatus(message);
  await showAlert(message, title);
}

export async function adoptLoadedLog(r, requestedPath = '') {
  state.logGen = Number(r.logGen) || 0;
  state.teamLog = !!r.logTeamLog;
  clearTable();
  setTotal(r.qsoCount);
  prefetchView(true);
  state.currentPath = r.filePath || requestedPath;
  state.logOpen = true;
  state.lastIgnoredModTime = null;
  state.unsavedCount = 0;
  resetSortIndicators();
  updateButtons();
  sendLogLoaded();
  buildRecentMenu();
  const self = Number(r.selfQSOCount) || 0;
  if (self > 0) {
    const who = r.selfQSOCallsign || 'your own callsign';
    const show = await showConfirm(`This log contains ${self} ${plural(self, 'QSO')} with your own callsign, ${who}.\n\nYou may be loading someone else's log by mistake.`,
      'Own Callsign Warning', 'Show QSOs', 'Dismiss');
    if (show) on.openTextSearchForCallsign(r.selfQSOCallsign || settingsCall());
  }
  hideImportBadge();
  await reloadTable(true);
  const call = String((r.logStationCall && !r.logStationCallDerived) ? r.logStationCall : settingsCall()).toUpperCase();
  const told = state.teamLog ? `Team Log: ${call}` : (call ? `Log loaded, logging as ${call}` : 'Log loaded');
  // The status ends the "Loading Log File..." it showed with what happened.
  setStatus(told);
  announce(told);
}

function joinCalls(calls) {
  if (calls.length <= 1) return calls.join('');
  return `${calls.slice(0, -1).join(', ')} and ${calls.at(-1)}`;
}

async function stationCheck(r) {
  if (r.logTeamLog) return;
  const derived = String(r.logStationCall || '').toUpperCase();
  const mine = settingsCall();
  if (!r.logStationCallDerived || !derived || !mine || derived === mine) return;
  const calls = Array.isArray(r.logStationCalls) && r.logStationCalls.length ? r.logStationCalls : [derived];
  const ids = await showStationIdentity({
    title: `Set Up Calls to Use for This Log (${fileName(state.currentPath)})`,
    message: `This log has QSOs for ${joinCalls(calls)}. Your Settings Station Call is ${mine}. Which call should this log use?`,
    examples: STATION_EXAMPLES, settingsCall: mine, operator: r.logOperatorCall || '', okLabel: 'Save',
  });
  if (!ids) return;
  await applyStation(ids.station || mine, ids.operator, state.logGen);
}

async function applyStation(station, operator, logGen) {
  let res;
  try { res = await api.setLogStationIdentity(station, operator, logGen); } catch (err) { res = { success: false, message: errorText(err) }; }
  if (res && res.success === false) { showToast(stationErrorText(res.message), 'error'); return; }
  await refreshUnsavedCount();
  wsSend({ type: 'log-station-changed', data: {} });
  showToast(`This log now logs as ${station}. Save the log to keep it.`, 'success');
}

// "Update Logs" > "Bonus/Special Event Station Logging..."
export async function editLogCalls() {
  if (!state.logOpen) { await showAlert('Open a log first, then set its station call here.', 'No Log Open'); return; }
  let id;
  try { id = await api.getLogStationIdentity(); } catch (err) { showToast(stationErrorText(errorText(err)), 'error'); return; }
  if (id?.teamLog) { await showAlert('Team logs use the team station call.', 'Team Log'); return; }
  const ids = await showStationIdentity({
    title: id?.logName ? `Set Up Calls to Use for This Log (${id.logName})` : 'Set Up Calls to Use for This Log',
    message: 'Enter the call sign to use for this logfile.', examples: STATION_EXAMPLES, settingsCall: settingsCall(),
    station: id?.headerStation || '', operator: id?.headerOperator || '', okLabel: 'Save',
  });
  if (!ids) return;
  await applyStation(ids.station || settingsCall(), ids.operator, id?.logGen ?? state.logGen);
}

// --- save -----------------------------------------------------------------------------

async function afterSaved(ans) {
  markSaved();
  showToast(savedMessage(Number(ans?.qsoCount) || 0), 'success');
  buildRecentMenu();
  $('qso-call')?.focus();
}

async function staleQuestion(retry) {
  announce(`File conflict detected. The file was modified outside ${PROGRAM_NAME}.`);
  const c = await showConfirm3(`The file has been modified outside ${PROGRAM_NAME} since it was last loaded or saved.`, 'File Conflict',
    { action: 'Overwrite', alternate: 'Reload from Disk', cancel: 'Cancel' });
  if (c === 'action') await retry();
  else if (c === 'alternate') await reloadFromDisk();
}

export async function saveFile(force = false) {
  if (!state.currentPath) { await saveFileAs(); return; }
  if (!force && state.unsavedCount === 0) { showToast('No changes to save', 'info'); return; }
  let ans;
  try { ans = await api.saveAs(state.currentPath, force); } catch (err) { showToast(`Error saving file: ${errorText(err)}`, 'error'); return; }
  if (ans?.staleFile) { await staleQuestion(() => saveFile(true)); return; }
  if (!ans?.success) { showToast(`Error saving file: ${ans?.message || 'unknown error'}`, 'error'); return; }
  await afterSaved(ans);
}

export async function saveFileAs() {
  let path;
  try { path = await chooseFile('save', ADIF_FILTER, 'Save Log As'); } catch (err) { showToast(`Error: ${errorText(err)}`, 'error'); return; }
  if (!path) return;
  const attempt = async (force) => {
    let ans;
    try { ans = await api.saveAs(path, force); } catch (err) { showToast(`Error saving file: ${errorText(err)}`, 'error'); return; }
    if (ans?.staleFile) { await staleQuestion(() => attempt(true)); return; }
    if (!ans?.success) { showToast(`Error saving file: ${ans?.message || 'unknown error'}`, 'error'); return; }
    state.currentPath = ans.filePath || path;
    await afterSaved(ans);
  };
  await attempt(false);
}

export async function reloadFromDisk() {
  if (!state.currentPath) return;
  const remembered = sortState.user ? { ...sortState } : null;
  $('qso-tbody')?.replaceChildren();
  setStatus('Reloading from disk...');
  let r;
  try { r = await api.loadFile(state.currentPath); } catch (err) { r = { success: false, message: errorText(err) }; }
  if (!r?.success) { await loadFailed(r?.message || 'The log could not be read.', 'Reload Failed'); return; }
  await adoptLoadedLog(r, state.currentPath);
  if (remembered) await applySort(remembered.key, remembered.asc);
}

// "file-changed-on-disk"
export async function onFileChangedOnDisk(data) {
  const mod = data?.modTime ?? null;
  if (mod !== null && mod === state.lastIgnoredModTime) return;
  announce(`The log file has been modified outside ${PROGRAM_NAME}.`);
  if (state.unsavedCount > 0) {
    const c = await showConfirm3(`The file has been modified outside ${PROGRAM_NAME}. You also have unsaved changes.`, 'File Changed on Disk',
      { action: 'Reload from Disk', alternate: 'Save My Version', cancel: 'Ignore' });
    if (c === 'action') await reloadFromDisk();
    else if (c === 'alternate') await saveFile(true);
    else state.lastIgnoredModTime = mod;
    return;
  }
  if (anyDialogOpen()) return;
  await reloadFromDisk();
}

// --- merge and import issues --------------------------------------------------------------

export async function mergeFile() {
  let path;
  try { path = await chooseFile('open', ADIF_FILTER, 'Merge ADIF File'); } catch (err) { showToast(`Error: ${errorText(err)}`, 'error'); return; }
  if (!path) return;
  if (state.logOpen && state.currentPath && fileName(path) === fileName(state.currentPath)) {
    const ok = await showConfirm('The selected file has the same name as the currently open log. Merging a log into itself will have no effect because all QSOs are duplicates.\n\nMerge anyway?',
      'Self-Merge Warning', 'Yes, Merge Anyway', 'No, Cancel');
    if (!ok) return;
  }
  setStatus('Merging ADIF file...');
  let r;
  try { r = await api.mergeFilePath(path); } catch (err) { r = { success: false, message: errorText(err) }; }
  if (!r?.success) { await loadFailed(r?.message || 'The file could not be merged.', 'Merge Failed'); return; }
  if (r.logGen !== undefined) state.logGen = Number(r.logGen) || 0;
  state.logOpen = true;
  clearTable();
  setTotal(r.qsoCount);
  if (Number(r.addedCount) > 0) await refreshUnsavedCount();
  announce(`Merged ${r.addedCount} new QSOs, skipped ${r.skippedCount} duplicates`);
  showImportBadge(r);
  await reloadTable(true);
  const text = `Merged: ${formatNumber(r.addedCount || 0)} QSOs added, ${formatNumber(r.skippedCount || 0)} duplicates skipped`;
  setStatus(text);
  showToast(text, 'success');
}

export function hideImportBadge() {
  state.importIssues = null;
  $('btn-import-issues')?.classList.add('hidden');
}

function showImportBadge(r) {
  const n = (Number(r.importNoteCount) || 0) + (Number(r.nonQualifyingCount) || 0);
  if (n <= 0) { hideImportBadge(); return; }
  state.importIssues = r;
  const b = $('btn-import-issues');
  b.textContent = `${n} import issues`;
  b.classList.remove('hidden');
}

export async function showImportIssues() {
  const r = state.importIssues;
  if (!r) return;
  const body = [el('p', { text: 'Issues found during ADIF import of:' }), el('p', { className: 'mono', text: state.currentPath || 'Unknown' })];
  const notes = Number(r.importNoteCount) || 0;
  if (notes > 0) {
    body.push(el('div', { className: 'issue-section' }, [
      el('p', { text: `${notes} ${plural(notes, 'formatting issue')} - ${r.importNotesFile ? fileName(r.importNotesFile) : 'ADIF_Import_Notes/'}` }),
      el('button', { type: 'button', text: 'View', onclick: () => api.openImportNotesFile().catch(() => showToast('Could not open file', 'error')) }),
    ]));
  }
  const nq = Number(r.nonQualifyingCount) || 0;
  if (nq > 0) {
    const list = el('div', { className: 'hidden' });
    let loaded = false;
    const view = el('button', { type: 'button', text: 'View List' });
    view.onclick = async () => {
      if (!loaded) {
        loaded = true;
        try {
          const ans = await api.getSkippedQSOs();
          const rows = (ans?.skippedQSOs || []).map((q) => el('tr', {}, ['date', 'time', 'call', 'band', 'mode', 'reason'].map((k) => el('td', { text: q[k] ?? '' }))));
          list.append(el('table', { className: 'issues-table' }, [
            el('thead', {}, [el('tr', {}, ['Date', 'Time', 'Call', 'Band', 'Mode', 'Reason'].map((h) => el('th', { text: h })))]),
            el('tbody', {}, rows)]));
        } catch { list.append(el('p', { text: 'Could not load the list.' })); }
      }
      const hidden = list.classList.toggle('hidden');
      view.textContent = hidden ? 'View List' : 'Hide List';
    };
    body.push(el('div', { className: 'issue-section' }, [
      el('p', { text: `${nq} ${plural(nq, 'QSO')} won't count for awards - ${r.skippedQSOsFile ? fileName(r.skippedQSOsFile) : 'ADIF_Skipped_Log_Entries/'}` }),
      view,
      el('button', { type: 'button', text: 'Open File', onclick: () => api.openSkippedQSOsFile().catch(() => showToast('Could not open file', 'error')) }),
      list,
    ]));
  }
  await withBody(showAlert('', 'Import Issues', false, 'Ignore & Continue'), el('div', {}, body));
}

// Puts built elements (text set as text) into the dialog just opened.
function withBody(promise, node) {
  const target = document.querySelector('.modal-overlay.active .modal-body .message');
  if (target) target.replaceChildren(node);
  return promise;
}

// --- delimited export -----------------------------------------------------------------

export async function exportDelimited() {
  const base = state.currentPath ? fileName(state.currentPath).replace(/\.[^.]*$/, '') : 'log';
  const choice = await askDelimiter(base);
  if (!choice) return;
  setStatus('Exporting to delimited text...');
  try {
    const ans = await api.exportLog('delimited', choice);
    if (ans && ans.success === false) throw new Error(ans.message || 'export refused');
    const ext = /\.[^.]+$/.exec(ans?.filename || '')?.[0];
    const path = await chooseFile('save', ext ? `*${ext}` : '*.*', 'Export');
    if (!path) { setStatus('Export cancelled'); return; }
    const w = await api.writeTextFile(path, ans.content ?? '');
    if (w && w.success === false) throw new Error(w.message || w.error || 'Failed to write file');
    showToast(`Exported log to ${fileName(path)}`, 'success');
  } catch (err) {
    showToast(`Error exporting to delimited text: ${errorText(err)}`, 'error');
  }
}

function askDelimiter(base) {
  const opts = [['comma', 'Comma', `${base}.csv`], ['semicolon', 'Semicolon', `${base}.txt`], ['pipe', 'Pipe', `${base}.txt`]];
  const form = el('div', { className: 'delimiter-choice' }, [el('p', { text: 'Choose field delimiter:' }),
    ...opts.map(([v, label, file], i) => el('label', { className: 'field-row' }, [
      el('input', { type: 'radio', name: 'export-delimiter', value: v, checked: i === 0 }),
      document.createTextNode(` ${label} `), el('span', { className: 'hint', text: file })]))]);
  return withBody(showConfirm('', 'Export Options', 'Export', 'Cancel', true), form).then((ok) => {
    if (!ok) return null;
    return form.querySelector('input[name="export-delimiter"]:checked')?.value || 'comma';
  });
}

// --- recent logs ---------------------------------------------------------------------------

// Answers the number of recent logs.
export async function buildRecentMenu() {
  const menu = $('menu-recent-list');
  if (!menu) return 0;
  let files = [];
  try { files = (await api.getRecentFiles())?.files || []; } catch { files = []; }
  const none = () => el('li', { role: 'none' }, [el('button', { type: 'button', role: 'menuitem', 'aria-disabled': 'true', tabIndex: -1, text: 'No recent logs' })]);
  // The list is asked for again after every load, save and settings change,
  // often while the operator walks the open menu with the keys: an
  // unchanged list is left as it is, and a changed one keeps the focus on
  // the log it was on, so Enter still opens what was chosen.
  const shown = [...menu.querySelectorAll('.recent-item')].map((b) => b.dataset.path);
  if (shown.length === files.length && shown.every((p, i) => p === files[i]) && (files.length > 0 || menu.children.length > 0)) return files.length;
  const focused = menu.contains(document.activeElement) ? document.activeElement?.dataset?.path : undefined;
  if (files.length === 0) { menu.replaceChildren(none()); return 0; }
  menu.replaceChildren(...files.map((p) => {
    const short = p.length > 60 ? `…${p.slice(-59)}` : p;
    const item = el('button', { type: 'button', role: 'menuitem', tabIndex: -1, className: 'recent-item', title: p, text: short, 'data-cmd': 'recent', 'data-path': p });
    const remove = el('button', { type: 'button', className: 'recent-remove', text: '×', 'aria-label': `Remove ${fileName(p)} from recent logs` });
    const li = el('li', { role: 'none', className: 'recent-row' }, [item, remove]);
    remove.addEventListener('click', async (e) => {
      e.stopPropagation();
      try { await api.removeRecentFile(p); } catch (err) { showToast(`Error: ${errorText(err)}`, 'error'); return; }
      li.remove();
      announce(`Removed ${fileName(p)}`);
      if (!menu.querySelector('.recent-row')) menu.replaceChildren(none());
    });
    return li;
  }));
  if (focused !== undefined) [...menu.querySelectorAll('.recent-item')].find((b) => b.dataset.path === focused)?.focus();
  return files.length;
}

// The "recent" command of a Recent Logs item; the item carries its path.
// A log chosen while another is still being opened (its table still
// filling, its questions still open) is the operator's choice all the same:
// it opens once that one is done, never dropped without a word.
export function openRecent(path) {
  return oneFileOp(async () => {
    if (!(await guardUnsaved('Open'))) return;
    await loadPath(path);
  }, true);
}

// --- close -----------------------------------------------------------------------------

export async function closeLog() {
  if (!(await guardUnsaved('Close'))) return;
  let ans;
  try { ans = await api.closeLog(); } catch (err) { showToast(`Error: ${errorText(err)}`, 'error'); return; }
  state.logGen = Number(ans?.logGen) || state.logGen;
  clearTable();
  state.unsavedCount = 0;
  state.currentPath = '';
  state.logOpen = false;
  state.teamLog = false;
  hideImportBadge();
  updateButtons();
  announce('Log closed');
  sendLogLoaded();
}

