// The main window's entry points into the member list, the tools dialogs,
// the release check and About, and the troubleshooting items. Each panel
// fails on its own: a failed request is logged and the panel keeps what it
// showed, apart from the alerts and toasts the operator is meant to see.
import { api } from './shared/api.js';
import { announce, closeModal, el, openModal, showAlert, showConfirm } from './shared/dialogs.js';
import { errorText, formatNumber, headed, plural } from './shared/format.js';
import { openPage } from './shared/open-page.js';
import { showToast } from './shared/toast.js';
import { wsOn } from './shared/ws.js';

const $ = (id) => document.getElementById(id);

const DOWNLOAD_TIMED_OUT = 'Download timed out. The VORQ server may be slow. Please try again.';
const NO_MEMBER_DATA = 'No membership data. Check internet connection or load manually from File menu';
const RELEASES_URL = 'https://www.vorq.example/vorqlogger/releases';

let hooks = {
  setStatus: () => {},
  reloadTable: async () => {},
  refreshUnsavedCount: async () => {},
  redraw: () => {},
};

// --- shared dialog frame -------------------------------------------------------------

// A dialog of this window, built once: a title, a body the caller fills, and
// footer buttons. Escape and "Close" close it.
function dialog(id, title, footer = []) {
  let overlay = $(id);
  if (overlay) return overlay;
  const close = el('button', { type: 'button', id: `${id}-close`, text: 'Close', onclick: () => closeModal(id) });
  overlay = el('div', { id, className: 'modal-overlay', role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': `${id}-title` }, [
    el('div', { className: 'modal panel-dialog' }, [
      el('div', { className: 'modal-header' }, [el('h2', { className: 'modal-title', id: `${id}-title`, text: title })]),
      el('div', { className: 'modal-body', id: `${id}-body` }),
      el('div', { className: 'modal-footer' }, [...footer, close]),
    ]),
  ]);
  document.body.append(overlay);
  return overlay;
}

// --- member list ------------------------------------------------------------------------

const member = { lastUpdate: null, downloading: false, fileStatus: null };

// The status of a member-list refresh that failed. The process's message
// already names the step that failed ("Update check failed: ...",
// "Download failed: ..."); put behind a failure of its own it read as two
// failures where one happened, so it is told once, as the member list's.
export function memberRefreshFailedText(message) {
  const text = String(message ?? '');
  if (/^[A-Z][A-Za-z ]* failed: /.test(text)) return `Membership ${text[0].toLowerCase()}${text.slice(1)}`;
  return `Membership download failed: ${text}`;
}

function warnNoMembers(message) {
  showToast(NO_MEMBER_DATA, 'warning');
  hooks.setStatus(memberRefreshFailedText(message));
}

async function readMemberStatus() {
  try { return await api.getMembershipStatus(); } catch (err) { console.error('Membership status failed:', err); return null; }
}

async function readFileStatus() {
  try {
    const s = await api.getMembershipFileStatus();
    member.fileStatus = s;
    member.lastUpdate = s?.lastDownloaded || s?.modTime || null;
    return s;
  } catch (err) {
    console.error('Membership file status failed:', err);
    return null;
  }
}

// Once the file status is known: load a stored list that is not in memory
// yet, and warn when none could be refreshed.
export async function checkMemberList() {
  const s = member.fileStatus ?? await readFileStatus();
  if (!s) return;
  if (!s.exists) {
    await readMemberStatus();
    if (s.refreshError) warnNoMembers(s.refreshError);
    return;
  }
  if (Number(s.memberCount) > 0) { await readMemberStatus(); return; }
  try {
    const r = await api.loadMembershipDB(s.filePath);
    if (r?.success !== false) hooks.setStatus(`Loaded ${formatNumber(Number(r?.memberCount ?? r?.count) || 0)} members`);
    else console.error('Membership load failed:', r?.message);
  } catch (err) {
    console.error('Membership load failed:', err);
  }
  if (s.refreshError) warnNoMembers(s.refreshError);
}

export function membershipUpdatedText(d) {
  let text = `Membership updated: ${formatNumber(Number(d?.memberCount) || 0)} members`;
  if (d?.hadPriorData) {
    const parts = [];
    if (Number(d.newMembers) > 0) parts.push(`${formatNumber(d.newMembers)} new`);
    if (Number(d.changedMembers) > 0) parts.push(`${formatNumber(d.changedMembers)} changed`);
    text += parts.length ? ` (${parts.join(', ')})` : ' (no changes)';
  }
  return text;
}

export async function updateMembershipData() {
  if (member.downloading) return;
  member.downloading = true;
  try {
    const r = await api.downloadMembershipDB();
    // Still under way when the program stopped waiting for it: not a
    // failure, and "membership-updated" tells when the list arrives.
    if (r?.pending === true) {
      showToast(r.message || '', 'warning');
      return;
    }
    if (r?.success === false) {
      showToast(headed('Download failed: ', r.message || r.error || ''), 'error');
      return;
    }
    await readFileStatus();
    await readMemberStatus();
  } catch (err) {
    const timedOut = err?.name === 'AbortError' || err?.name === 'TimeoutError';
    showToast(`Error: ${timedOut ? DOWNLOAD_TIMED_OUT : errorText(err)}`, 'error');
  } finally {
    member.downloading = false;
  }
}

// --- grid squares ---------------------------------------------------------------------

const GRID_COLUMNS = [['grid', 'Grid'], ['count', 'Count'], ['distance', 'Dist (km)'], ['bearing', 'Bearing']];
const grids = { rows: [], key: 'grid', asc: true };

const missing = (v) => v === undefined || v === null || v === '' || !Number.isFinite(Number(v));

// Sorts grid rows by a column; rows without a distance or bearing go last
// whichever way the column runs.
export function sortGrids(rows, key, asc) {
  const dir = asc ? 1 : -1;
  return [...rows].sort((a, b) => {
    if (key === 'grid') return dir * String(a.grid ?? '').localeCompare(String(b.grid ?? ''));
    const ma = missing(a[key]);
    const mb = missing(b[key]);
    if (ma || mb) return ma === mb ? 0 : (ma ? 1 : -1);
    return dir * (Number(a[key]) - Number(b[key]));
  });
}

export function gridCell(key, v) {
  if (key === 'distance') return missing(v) ? '--' : formatNumber(Math.round(Number(v)));
  if (key === 'bearing') return missing(v) ? '--' : `${Math.round(Number(v))}°`;
  return String(v ?? '');
}

function drawGridTable() {
  const head = el('tr', {}, GRID_COLUMNS.map(([key, label]) => {
    const sorted = grids.key === key;
    return el('th', {
      scope: 'col', tabindex: '0', className: 'sortable', 'data-key': key,
      'aria-sort': sorted ? (grids.asc ? 'ascending' : 'descending') : 'none',
      text: label + (sorted ? (grids.asc ? ' ▲' : ' ▼') : ''),
    });
  }));
  const body = sortGrids(grids.rows, grids.key, grids.asc).map((g) => el('tr', {}, GRID_COLUMNS.map(([key]) => el('td', {
    className: key === 'grid' ? '' : 'num', text: gridCell(key, g[key]),
  }))));
  $('grid-table').replaceChildren(el('thead', {}, [head]), el('tbody', {}, body));
}

function sortGridBy(key) {
  if (grids.key === key) grids.asc = !grids.asc;
  else { grids.key = key; grids.asc = true; }
  drawGridTable();
  $('grid-table').querySelector(`th[data-key="${key}"]`)?.focus();
  announce(`Sorted by ${key}, ${grids.asc ? 'ascending' : 'descending'}`);
}

export async function showGridSquares() {
  const id = 'grid-modal';
  if (!$(id)) {
    dialog(id, 'GridSquare Details');
    const table = el('table', { id: 'grid-table', className: 'panel-table', 'aria-label': 'Grid squares' });
    table.addEventListener('click', (e) => { const th = e.target.closest('th[data-key]'); if (th) sortGridBy(th.dataset.key); });
    table.addEventListener('keydown', (e) => {
      const th = e.target.closest('th[data-key]');
      if (th && e.key === 'Enter') { e.preventDefault(); sortGridBy(th.dataset.key); }
    });
    $(`${id}-body`).append(
      el('p', { id: 'grid-header', className: 'panel-heading', role: 'status' }),
      el('p', { id: 'grid-scope', className: 'hint hidden' }),
      el('div', { className: 'panel-table-wrap' }, [table]),
      el('p', { id: 'grid-home', className: 'hint' }),
    );
  }
  $('grid-header').textContent = 'Loading...';
  $('grid-scope').classList.add('hidden');
  $('grid-home').textContent = '';
  grids.rows = [];
  grids.key = 'grid';
  grids.asc = true;
  drawGridTable();
  openModal(id, $(`${id}-close`));
  try {
    const r = await api.getGridSquares();
    if (r?.success === false) throw new Error(r.message || r.error || 'request refused');
    grids.rows = Array.isArray(r?.grids) ? r.grids : [];
    const n = Number(r?.totalGrids ?? grids.rows.length) || 0;
    $('grid-header').textContent = `${formatNumber(n)} GridSquare${n === 1 ? '' : 's'} Logged`;
    if (r?.sprintScope) {
      $('grid-scope').textContent = `Showing Sprint QSOs only: ${r.sprintScope}`;
      $('grid-scope').classList.remove('hidden');
    }
    $('grid-home').textContent = r?.homeGrid ? `Home Grid: ${r.homeGrid}` : 'Home Grid: (not set - configure in Settings)';
    drawGridTable();
  } catch (err) {
    console.error('Grid squares failed:', err);
    $('grid-header').textContent = 'Error loading data';
    showToast(`Error fetching grid squares: ${errorText(err)}`, 'error');
  }
}

// --- member numbers -----------------------------------------------------------------------

// The lines of an add-numbers answer.
export function addNumbersLines(r) {
  const n = (k) => Number(r?.[k]) || 0;
  const lines = [
    `Updated ${formatNumber(n('updated'))} QSOs out of ${formatNumber(n('processed'))} processed.`,
    `Suffixes added/updated: ${formatNumber(n('suffixAdded'))}`,
  ];
  const skipped = [
    ['suffixUnchanged', 'already correct'], ['nonMemberNone', 'non-members set to NONE'],
    ['skippedNotFound', 'not found in the member list'], ['skippedNonCW', 'non-CW mode'],
    ['skippedNonVORQ', 'not club exchanges'], ['skippedNone', 'marked NONE'],
  ].filter(([k]) => n(k) > 0).map(([k, label]) => `${formatNumber(n(k))} ${label}`);
  if (skipped.length) lines.push(`Skipped: ${skipped.join(', ')}`);
  if (n('updated') > 0) {
    lines.push(`QSO Count: ${formatNumber(n('beforeQsoCount'))} → ${formatNumber(n('afterQsoCount'))}`);
    lines.push(`SPC Count: ${formatNumber(n('beforeSpcCount'))} → ${formatNumber(n('afterSpcCount'))}`);
  }
  return lines;
}

async function startAddNumbers() {
  const scope = document.querySelector('input[name="addnum-scope"]:checked')?.value || 'vorq-only';
  $('addnum-start').disabled = true;
  $('addnum-progress').classList.remove('hidden');
  $('addnum-result').replaceChildren();
  try {
    const r = await api.addVORQNumbers({ scope });
    if (r?.success === false) throw new Error(r.message || r.error || 'Unknown error');
    $('addnum-result').replaceChildren(...addNumbersLines(r).map((line) => el('div', { text: line })));
    announce(addNumbersLines(r)[0]);
    await hooks.refreshUnsavedCount();
    await hooks.reloadTable(true);
  } catch (err) {
    $('addnum-result').replaceChildren(el('div', { className: 'error-text', text: `Error: ${err?.message || 'Unknown error'}` }));
  } finally {
    $('addnum-progress').classList.add('hidden');
    $('addnum-start').disabled = false;
  }
}

export function showAddNumbers() {
  const id = 'addnum-modal';
  if (!$(id)) {
    dialog(id, 'Add VORQ Numbers to Log', [el('button', { type: 'button', id: 'addnum-start', className: 'le-btn-default', text: 'Start', onclick: startAddNumbers })]);
    const option = (value, label, checked) => el('label', { className: 'radio-row' }, [
      el('input', { type: 'radio', name: 'addnum-scope', value, checked }), ` ${label}`,
    ]);
    $(`${id}-body`).append(
      el('p', { text: 'CW contacts get member numbers and level suffixes (as held on the contact\'s date) from the member list. '
        + 'Contacts marked NONE are skipped, and blank names are filled from the member list.' }),
      el('fieldset', {}, [
        el('legend', { text: 'Scope' }),
        option('vorq-only', 'VORQ QSOs only (recommended for mixed logs)', true),
        option('all-cw', 'All CW QSOs (for dedicated VORQ logs)', false),
      ]),
      el('progress', { id: 'addnum-progress', className: 'hidden', 'aria-label': 'Adding member numbers' }),
      el('div', { id: 'addnum-result', role: 'status' }),
    );
  }
  $('addnum-result').replaceChildren();
  openModal(id, $('addnum-start'));
}

// --- reset windows -------------------------------------------------------------------------

export async function resetWindows() {
  const ok = await showConfirm('This resets every window to its best size for this screen and lets the system place it the next time it opens. '
    + 'Windows that are open right now are not affected: close any window you want reset (for example Log Entry) before continuing. Reset windows?',
  'Reset Windows', 'Yes, Reset', 'No, Cancel');
  if (!ok) return;
  for (const key of Object.keys(localStorage)) {
    if (/position|window|modal/i.test(key)) localStorage.removeItem(key);
  }
  try {
    await api.resetWindowGeometry({ availWidth: window.screen.availWidth, availHeight: window.screen.availHeight });
    showToast('Window sizes and positions reset for this screen; each closed window applies it the next time it opens', 'success');
  } catch (err) {
    console.error('Window reset failed:', err);
    showToast(`Error: ${errorText(err)}`, 'error');
  }
}

// --- release check and About ----------------------------------------------------------------

let toldAvailable = false;

function showUpdateAvailable(s) {
  if (!s?.available) return;
  const button = $('btn-update-available');
  button.classList.remove('hidden');
  button.textContent = 'Update Available';
  button.setAttribute('aria-label', `Update Available: VORQLogger ${s.latestVersion ?? ''}`);
  if (toldAvailable) return;
  toldAvailable = true;
  showToast(`VORQLogger ${s.latestVersion ?? ''} is available`, 'info', false);
  announce(`A new version of VORQLogger is available: ${s.latestVersion ?? ''}`);
}

export async function checkForUpdates() {
  announce('Checking for updates');
  try {
    const s = await api.checkForUpdate();
    // Still under way when the program stopped waiting for it (a silent
    // release site): its words, and "update-available" tells of a release
    // it finds later.
    if (s?.pending === true) {
      showToast(s.message || '', 'warning');
    } else if (s?.available) {
      showToast(`VORQLogger ${s.latestVersion ?? ''} is available`, 'info', false);
      announce(`Update available: VORQLogger ${s.latestVersion ?? ''}`);
      showUpdateAvailable(s);
      await showAbout();
    } else if (s?.error) {
      showToast('Could not check for updates', 'error');
    } else {
      showToast('VORQLogger is up to date', 'success');
    }
  } catch (err) {
    console.error('Update check failed:', err);
    showToast('Could not check for updates', 'error');
  }
}

// The download of an available release for this platform: the platform's
// own variant when there is one, else the platform's entry; the releases
// page for the user to choose from when neither is listed.
export function downloadChoice(v, s) {
  const downloads = s?.downloads && typeof s.downloads === 'object' ? s.downloads : {};
  const key = v?.platformVariant ? `${v.platform}-${v.platformVariant}` : v?.platform;
  if (key && downloads[key]) return { url: downloads[key], label: 'Download Update' };
  return { url: s?.downloadURL || RELEASES_URL, label: 'Choose Download' };
}

const openExternal = (url) => openPage(url);

export async function showAbout() {
  const id = 'about-modal';
  dialog(id, 'About VORQLogger v2');
  const body = $(`${id}-body`);
  body.replaceChildren(el('p', { text: 'Loading...' }));
  openModal(id, $(`${id}-close`));
  let v = {};
  let s = {};
  try { v = (await api.getVersion()) || {}; } catch (err) { console.error('Version failed:', err); }
  try { s = (await api.getUpdateStatus()) || {}; } catch (err) { console.error('Update status failed:', err); }
  const row = (label, value) => el('div', { className: 'about-row' }, [el('span', { className: 'about-label', text: label }), el('span', { text: value })]);
  const commit = [v.commitSHA, v.commitDate].filter(Boolean).join(' / ') || '--';
  const parts = [
    el('p', { className: 'about-description', text: v.description || 'Log Manager for VORQ' }),
    row('Version: ', String(v.version ?? '')),
    row('Commit: ', commit),
    row('Tree: ', String(v.treeSHA || '--')),
    row('Platform: ', [v.platform, v.platformVariant].filter(Boolean).join(' ')),
  ];
  if (s.available) {
    const d = downloadChoice(v, s);
    parts.push(row('Available:', ` ${s.latestVersion ?? ''}`));
    parts.push(el('button', { type: 'button', id: 'about-download', text: d.label, onclick: () => openExternal(d.url) }));
  } else if (!s.error) {
    parts.push(el('p', { text: 'up to date' }));
  }
  parts.push(el('button', { type: 'button', id: 'about-releases', text: 'View all releases', onclick: () => openExternal(RELEASES_URL) }));
  const notice = v.copyright ?? '';
  if (notice) parts.push(el('pre', { className: 'about-notice', text: String(notice) }));
  body.replaceChildren(...parts);
}

// --- troubleshooting ---------------------------------------------------------------------

let debugLogging = false;

function showDebugLogging(enabled) {
  debugLogging = !!enabled;
  const item = document.querySelector('[data-cmd="debug-logging"]');
  if (item) item.textContent = debugLogging ? 'Disable Debug Logging' : 'Enable Debug Logging';
}

export async function toggleDebugLogging() {
  try {
    const r = await api.setDiagnosticLogging(!debugLogging);
    if (r?.success === false) { await showAlert(r.message || r.error || 'Could not change diagnostic logging.', 'Logging'); return; }
    showDebugLogging(r?.enabled ?? !debugLogging);
  } catch (err) {
    await showAlert(err?.message || 'Could not change diagnostic logging.', 'Logging');
  }
}

export async function viewDebugLogs() {
  try {
    const r = await api.openDebugLogsFolder();
    if (r?.success === false) throw new Error(r.message || r.error || 'refused');
  } catch (err) {
    await showAlert(`Could not open the logs folder: ${errorText(err)}`, 'View Debug Logs');
  }
}

async function copyDiagnostics() {
  const text = $('diag-text').value;
  try {
    await navigator.clipboard.writeText(text);
    showToast('Copied to clipboard', 'success', false);
    announce('Diagnostic results copied to clipboard');
  } catch {
    $('diag-text').focus();
    $('diag-text').select();
    showToast('Press Ctrl+C (or Cmd+C) to copy', 'info');
  }
}

export async function runDiagnosticCheck() {
  let r;
  try {
    r = await api.runDiagnostics();
    if (r?.success === false) throw new Error(r.message || r.error || 'refused');
  } catch (err) {
    // A version without the check has no route for it: say so as for a
    // window whose page this version does not carry.
    await showAlert(err?.status === 404 ? 'Run Diagnostic Check is not available in this version of VORQLogger.'
      : `Could not run diagnostics: ${errorText(err)}`, 'Run Diagnostic Check');
    return;
  }
  const id = 'diag-modal';
  dialog(id, 'Diagnostics', [
    el('button', { type: 'button', id: 'diag-open-logs', text: 'Open Logs Folder', onclick: viewDebugLogs }),
    el('button', { type: 'button', id: 'diag-copy', text: 'Copy to Clipboard', onclick: copyDiagnostics }),
  ]);
  const body = $(`${id}-body`);
  body.replaceChildren(
    el('textarea', { id: 'diag-text', readonly: true, rows: '16', 'aria-label': 'Diagnostic results' }),
    el('p', { text: r?.logged ? 'These results were also saved to the diagnostic log. Use Open Logs Folder to attach the file to an email.'
      : 'The diagnostic log could not be written, so copy the text above into your email.' }),
  );
  $('diag-text').value = r?.text || '(no diagnostic output)';
  $('diag-open-logs').classList.toggle('hidden', !r?.logged);
  openModal(id, $('diag-copy'));
}

// --- start --------------------------------------------------------------------------------

// The handlers of the process's messages and the reads of start-up step 5;
// answers once the member-file status has answered (or failed).
export function setupPanels(h) {
  hooks = { ...hooks, ...h };
  $('btn-update-available')?.addEventListener('click', showAbout);
  wsOn('membership-updated', (d) => {
    member.lastUpdate = new Date().toISOString();
    hooks.redraw();
    announce(membershipUpdatedText(d));
  });
  wsOn('membership-download-failed', (d) => warnNoMembers(d?.message));
  wsOn('update-available', (d) => showUpdateAvailable({ available: true, ...d }));
  api.getUpdateStatus().then(showUpdateAvailable, (err) => console.error('Update status failed:', err));
  api.getDiagnosticLogging().then((r) => showDebugLogging(r?.enabled), (err) => console.error('Debug logging state failed:', err));
  return readFileStatus();
}

// --- Tri-Lever and rag-chew counts -----------------------------------------------------

export async function showTLVCounts() {
  const id = 'tlv-modal';
  if (!$(id)) {
    dialog(id, 'Tri-Lever Counts');
    $(`${id}-body`).append(
      el('p', { className: 'panel-heading', text: 'Unique members worked with each key type (since Nov 10, 2018):' }),
      el('dl', { id: 'tlv-counts', className: 'panel-pairs' }),
      el('p', { id: 'tlv-unique', className: 'hint', role: 'status' }),
    );
  }
  $('tlv-counts').replaceChildren();
  $('tlv-unique').textContent = 'Loading...';
  openModal(id, $(`${id}-close`));
  try {
    const r = await api.getTLVAwardStatus();
    if (r?.success === false) throw new Error(r.message || 'request refused');
    const rows = [['Straight Key (SK):', r?.tlvSKCount], ['Bug:', r?.tlvBugCount], ['Sideswiper (SS):', r?.tlvSSCount], ['TLV Total:', r?.tlvCount]];
    $('tlv-counts').replaceChildren(...rows.flatMap(([label, n]) => [el('dt', { text: label }), el('dd', { text: formatNumber(Number(n) || 0) })]));
    $('tlv-unique').textContent = `${formatNumber(Number(r?.uniqueMembersLogged) || 0)} unique members logged with key type info`;
  } catch (err) {
    $('tlv-unique').textContent = 'Error loading data';
    showToast(`Error: ${errorText(err)}`, 'error');
  }
}

const RAGCHEW_COLUMNS = [['Date', 'date'], ['Call', 'call'], ['Name', 'name'], ['Band', 'band'], ['On', 'timeOn'], ['Off', 'timeOff'],
  ['Min', 'minutes'], ['Total', 'totalMinutes']];

export async function showRagChewCounts() {
  const id = 'ragchew-modal';
  if (!$(id)) {
    dialog(id, 'Rag Chew Counts');
    $(`${id}-body`).append(
      el('p', { id: 'ragchew-summary', className: 'panel-heading', role: 'status' }),
      el('div', { className: 'panel-table-wrap' }, [el('table', { id: 'ragchew-table', className: 'panel-table', 'aria-label': 'Rag chew contacts' })]),
    );
  }
  $('ragchew-summary').textContent = 'Loading...';
  $('ragchew-table').replaceChildren();
  openModal(id, $(`${id}-close`));
  try {
    const r = await api.getRagChewAwardStatus();
    if (r?.success === false) throw new Error(r.message || 'request refused');
    const qsos = Array.isArray(r?.qsos) ? r.qsos : [];
    if (qsos.length === 0) {
      $('ragchew-summary').textContent = 'No qualifying Rag Chew QSOs (30+ minute member contacts with an end time).';
      return;
    }
    $('ragchew-summary').textContent = `${formatNumber(Number(r.totalMinutes) || 0)} total minutes (Level ${Number(r.level) || 0}) across `
      + `${formatNumber(qsos.length)} ${plural(qsos.length, 'QSO')}`;
    const num = (key) => key === 'minutes' || key === 'totalMinutes';
    $('ragchew-table').replaceChildren(
      el('thead', {}, [el('tr', {}, RAGCHEW_COLUMNS.map(([label]) => el('th', { scope: 'col', text: label })))]),
      el('tbody', {}, qsos.map((q) => el('tr', {}, RAGCHEW_COLUMNS.map(([, key]) => el('td', {
        className: num(key) ? 'num' : '', text: num(key) ? formatNumber(Number(q[key]) || 0) : String(q[key] ?? ''),
      }))))),
    );
  } catch (err) {
    $('ragchew-summary').textContent = 'Error loading data';
    showToast(`Error: ${errorText(err)}`, 'error');
  }
}

// The commands of the menu items, by their data-cmd names.
export const PANEL_COMMANDS = {
  gridsquares: showGridSquares,
  'tlv-counts': showTLVCounts,
  'ragchew-counts': showRagChewCounts,
  'reset-windows': resetWindows,
  'add-vorq-numbers': showAddNumbers,
  'update-membership': updateMembershipData,
  'run-diagnostics': runDiagnosticCheck,
  'debug-logging': toggleDebugLogging,
  'view-debug-logs': viewDebugLogs,
  'check-updates': checkForUpdates,
  about: showAbout,
};
