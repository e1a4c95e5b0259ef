// State of the main window shared by its modules: the open log as the window
// knows it, the status text, the title, the unsaved count and the buttons.
import { api } from './shared/api.js';
import { announce } from './shared/dialogs.js';
import { fileName, formatNumber, plural } from './shared/format.js';
import { requireCallbacks } from './shared/wiring.js';

export const PROGRAM_NAME = 'VORQLogger v2';

export const state = {
  currentPath: '',
  logOpen: false,
  logGen: 0,
  unsavedCount: 0,
  lastIgnoredModTime: null,
  exitConfirmed: false,
  unloggedEntry: false,
  teamLog: false,
  importIssues: null, // last merge answer with issues, or null
  unprotected: false, // the session journal failed: new contacts are lost in a crash until a save
};

// What the state asks of the table, given by the window's entry module:
// `hasRows`, `selectionSummary`, `updateSelectionButtons` and
// `dropCacheAndRedraw`.
let table = null;
export function setupMainState(callbacks) {
  table = requireCallbacks('main window state', callbacks,
    ['hasRows', 'selectionSummary', 'updateSelectionButtons', 'dropCacheAndRedraw']);
}

const $ = (id) => document.getElementById(id);

// --- status text ------------------------------------------------------------

let statusTimer = null;
// Whether the status text holds a message rather than the selection summary.
let showsMessage = false;

export function setStatus(text) {
  const s = $('status-text');
  if (s) s.textContent = String(text ?? '');
  showsMessage = true;
  if (statusTimer) clearTimeout(statusTimer);
  statusTimer = setTimeout(() => {
    statusTimer = null;
    if (table.hasRows()) showSelectionSummary();
  }, 5000);
}

// The selection summary, written only when it changed. Without rows there is
// nothing to summarise: a message (the start-up hint, say) stays.
export function showSelectionSummary() {
  const s = $('status-text');
  if (!s) return;
  if (showsMessage && !table.hasRows()) return;
  showsMessage = false;
  const text = table.selectionSummary();
  if (s.textContent !== text) s.textContent = text;
}

// --- title and buttons ----------------------------------------------------------

export function updateTitle() {
  const star = state.unsavedCount > 0 ? '*' : '';
  const name = state.currentPath ? fileName(state.currentPath) : 'Untitled';
  document.title = `${PROGRAM_NAME} - ${star}${name}`;
}

const setDisabled = (node, off) => {
  if (!node) return;
  if (node.getAttribute('role') === 'menuitem') node.setAttribute('aria-disabled', off ? 'true' : 'false');
  else node.disabled = off;
};

export function updateButtons() {
  const n = state.unsavedCount;
  const save = $('btn-save');
  if (save) {
    save.textContent = n > 0 ? `Save Log (${n})` : 'Save Log';
    save.classList.toggle('save-modified', n > 0);
    save.setAttribute('aria-label', n > 0 ? `Save Log - ${n} ${plural(n, 'unsaved change')}` : 'Save Log');
  }
  const saveMenu = $('menu-save');
  if (saveMenu) saveMenu.textContent = n > 0 ? `Save Log (${n})` : 'Save Log';
  setDisabled(save, !(state.logOpen && n > 0));
  setDisabled(saveMenu, !(state.logOpen && n > 0));
  setDisabled($('btn-start-logging'), !state.logOpen);
  setDisabled($('menu-close'), !state.logOpen);
  $('empty-state')?.classList.toggle('hidden', state.logOpen);
  $('table-container')?.classList.toggle('hidden', !state.logOpen);
  updateTitle();
  table.updateSelectionButtons();
}

// --- unsaved count ----------------------------------------------------------------

let countSeq = 0;

export async function refreshUnsavedCount() {
  const seq = ++countSeq;
  let total = null;
  try {
    const c = await api.getChanges();
    total = Number(c?.total) || 0;
  } catch {
    total = null;
  }
  if (seq !== countSeq) return; // a newer request answers
  if (total === null) {
    if (state.unsavedCount === 0) state.unsavedCount = 1;
  } else {
    state.unsavedCount = total;
  }
  updateButtons();
  showSelectionSummary();
}

// --- protection of new contacts ----------------------------------------------------
// While the session journal cannot be written, contacts added since are lost
// in a crash until the log is saved. The status bar says so, without
// fading, until a save or a journal write succeeds again.

export function showUnprotected(error) {
  const el = $('journal-warning');
  const detail = error ? ` (${error})` : '';
  const text = `New QSOs are not protected against a crash until the log is saved: the session journal cannot be written${detail}.`;
  if (el) {
    el.textContent = text;
    el.title = text;
    el.classList.remove('hidden');
  }
  if (!state.unprotected) announce(text);
  state.unprotected = true;
}

export function clearUnprotected() {
  const el = $('journal-warning');
  if (el) {
    el.textContent = '';
    el.title = '';
    el.classList.add('hidden');
  }
  if (state.unprotected) announce('New QSOs are protected against a crash again.');
  state.unprotected = false;
}

export function markSaved() {
  clearUnprotected(); // the file holds every contact now
  countSeq++; // cancels a pending count
  state.unsavedCount = 0;
  updateButtons();
  table.dropCacheAndRedraw();
  showSelectionSummary();
}

// "2 added records and 1 deleted record will not be saved."
export function changeSummary(c) {
  const parts = [];
  for (const [key, word] of [['added', 'added'], ['edited', 'edited'], ['deleted', 'deleted']]) {
    const n = Number(c?.[key]) || 0;
    if (n > 0) parts.push(`${formatNumber(n)} ${word} ${plural(n, 'record')}`);
  }
  if (parts.length === 0) return '';
  let text;
  if (parts.length === 1) text = parts[0];
  else if (parts.length === 2) text = `${parts[0]} and ${parts[1]}`;
  else text = `${parts[0]}, ${parts[1]}, and ${parts[2]}`;
  return `${text} will not be saved.`;
}
