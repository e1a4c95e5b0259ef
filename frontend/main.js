// The main window: start-up, menus and shortcuts, the clock, the messages of
// the process and the exit flow. The table, the file operations and the row
// actions are their own modules.
import { api, beaconURL, canadianProvinces, DXCC_LIST_URL, loadConstants, usStates, withPageKey } from './shared/api.js';
import { setupWindowContextMenu } from './shared/context-menu.js';
import { anyDialogOpen, announce, closeModal, openModal, showAlert, whenDialogShows } from './shared/dialogs.js';
import { formatNumber, plural } from './shared/format.js';
import { setupMenuBar } from './shared/menu.js';
import { openPage } from './shared/open-page.js';
import { RADIO_COMMANDS, setupRadioPart } from './radio/main-radio.js';
import {
  applyDark, applyDisplaySettings, getSettingsCache, isMac, loadSettingsAtStart, rewriteShortcutLabels, setSettingsCache, startZoom, zoomStep,
} from './shared/theme.js';
import { MAIN_KEYS, matchKey } from './shared/shortcuts.js';
import { showToast } from './shared/toast.js';
import {
  announceMainClosing, followGeometry, installTabHost, openChildWindow, sendGeometryBeacon, setupWindowManager, showConnectionBanner,
  storeGeometryNow,
} from './shared/window.js';
import { WINDOWS, logEntryType, pageOf, windowOf } from './shared/windows.js';
import { appNow, clockSkewed, startClientLog, wsClose, wsConnect, wsEmit, wsOn, wsSend } from './shared/ws.js';
import {
  changeSummary, clearUnprotected, markSaved, refreshUnsavedCount, setStatus, setupMainState, showSelectionSummary, showUnprotected, state,
  updateButtons,
} from './main-state.js';
import {
  agePages, dropPageCache, forgetRowHeight, handleTableKey, hideContextMenu, lastRowInView, rebuildTableHeader, redraw, refreshRows,
  reloadTable, resetSort, resetSortIndicators, scrollToEnd, setSprintView, setTotal, setupTable, showRowMenuAtSelection, sprintViewOn, total,
} from './main-table.js';
import { leaveSelection, selectAll, selectionSize, selectionSummary } from './main-selection.js';
import {
  adoptLoadedLog, buildRecentMenu, closeLog, editLogCalls, exportDelimited, loadFailed, mergeFile, newLog, onFileChangedOnDisk,
  hideImportBadge, openFile, openRecent, saveFile, saveFileAs, setupFileOps, showImportIssues,
} from './main-fileops.js';
import {
  deleteSelectedQSO, editSelectedQSO, flashingContact, handOver, isSearchOpen, onLogEditClosed, onLogEditDone, openEditQSOWindow,
  openEditQSOWindowByMaster, openTextSearchForCallsign, openTextSearchModal, revertSelectedQSOs, saveSelectedAs, setupRowActions,
  setupTextSearch,
} from './main-rowactions.js';
import { PANEL_COMMANDS, checkMemberList, setupPanels } from './main-panels.js';
import { createSprintMenu } from './sprints/main-sprint-menu.js';
import { bannerSuffix, createMainTeam } from './teams/main-teams.js';

const $ = (id) => document.getElementById(id);
const READY = 'Ready - File > Open to load an ADIF file';

// Addresses of the Resources pages; settings of the build.
const RESOURCE_URLS = {
  sked: 'https://sked.vorq.example/',
  home: 'https://www.vorq.example/',
  group: 'https://groups.vorq.example/g/main/topics',
  dxcc: DXCC_LIST_URL,
  appgroup: 'https://groups.vorq.example/g/vorqlogger/topics',
  videos: 'https://wiki.vorq.example/vorqlogger',
};

let tabHost = null;

// --- windows --------------------------------------------------------------------

async function openWindow(type, page = pageOf(type), opts = {}) {
  const r = await openChildWindow(type, page, opts);
  const notice = windowOf(type)?.alreadyOpen;
  if (r.alreadyOpen && !r.raised && notice) await showAlert(notice, 'Notice');
  return r;
}

// The log-entry layout the settings choose.
const logEntryWindow = () => logEntryType(getSettingsCache()?.leLoggingMode);

function startLogging() {
  return openWindow(logEntryWindow());
}

// --- clock ------------------------------------------------------------------------

const DAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
const two = (n) => String(n).padStart(2, '0');

export function clockLines(now, { dmy = false, seconds = false } = {}) {
  const md = (m, d) => (dmy ? `${two(d)}-${two(m)}` : `${two(m)}-${two(d)}`);
  const utcSec = seconds ? `:${two(now.getUTCSeconds())}` : '';
  const utc = `${DAYS[now.getUTCDay()]} ${md(now.getUTCMonth() + 1, now.getUTCDate())} ${two(now.getUTCHours())}:${two(now.getUTCMinutes())}${utcSec} UTC`;
  const h = now.getHours();
  const h12 = h % 12 === 0 ? 12 : h % 12;
  const locSec = seconds ? `:${two(now.getSeconds())}` : '';
  const local = `${DAYS[now.getDay()]} ${md(now.getMonth() + 1, now.getDate())} ${two(h12)}:${two(now.getMinutes())}${locSec} ${h < 12 ? 'AM' : 'PM'}`;
  return { utc, local };
}

function tickClock() {
  const s = getSettingsCache() || {};
  const { utc, local } = clockLines(new Date(appNow()), { dmy: s.dateFormat === 'dmy', seconds: !!s.showClockSeconds || clockSkewed() });
  $('clock-utc').textContent = utc;
  $('clock-local').textContent = local;
  $('menu-bar-clock').setAttribute('aria-label', `UTC: ${utc}. Local: ${local}`);
}

// --- dark mode -----------------------------------------------------------------------

async function toggleDark() {
  const s = getSettingsCache() || {};
  const before = !!s.darkMode;
  s.darkMode = !before;
  applyDark(s.darkMode);
  try {
    await api.patchSettings({ darkMode: s.darkMode });
  } catch {
    s.darkMode = before;
    applyDark(before);
  }
}

// --- exit ----------------------------------------------------------------------------

// POST /api/exit in a way that survives the page going away.
function exitBeacon() {
  return fetch('/api/exit', { method: 'POST', headers: withPageKey(), keepalive: true }).catch(() => {
    navigator.sendBeacon(beaconURL('/exit'), new Blob([], { type: 'text/plain' }));
  });
}

// The window closes once the exit request went out.
let storedAtExit = null;
function exitNow() {
  state.exitConfirmed = true;
  storeGeometryNow('main').then((body) => { storedAtExit = body; })
    .then(exitBeacon).finally(() => window.close());
}

export async function exitApp() {
  let summary = null;
  try {
    const c = await api.getChanges();
    if (!(Number(c?.total) > 0) && !c?.hasChanges) { exitNow(); return; }
    summary = changeSummary(c);
  } catch {
    if (state.unsavedCount === 0) { exitNow(); return; }
  }
  $('exit-message').textContent = summary || 'The current log has unsaved changes.';
  openModal('exit-modal', $('exit-cancel'));
}

function setupExitDialog() {
  $('exit-save').addEventListener('click', () => closeModal('exit-modal', async () => {
    await saveFile();
    if (state.unsavedCount === 0) exitNow();
  }));
  $('exit-nosave').addEventListener('click', () => closeModal('exit-modal', exitNow));
  const cancel = () => closeModal('exit-modal', () => { state.exitConfirmed = false; });
  $('exit-cancel').addEventListener('click', cancel);
  $('exit-modal').addEventListener('keydown', (e) => {
    if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); cancel(); }
  });
  window.addEventListener('beforeunload', (e) => {
    sendGeometryBeacon('main', { unless: storedAtExit });
    if (state.exitConfirmed || state.unsavedCount === 0) {
      announceMainClosing();
      wsClose();
      if (!state.exitConfirmed) exitBeacon();
      return;
    }
    e.preventDefault();
    e.returnValue = '';
  });
}

// --- menus and buttons ----------------------------------------------------------------

const openResource = (key) => openPage(RESOURCE_URLS[key]);

// Every command of the menu bar, by the name its item carries in data-cmd.
const COMMANDS = {
  new: newLog,
  open: openFile,
  close: closeLog,
  save: () => saveFile(),
  'save-as': saveFileAs,
  'save-selected': saveSelectedAs,
  'export-delimited': exportDelimited,
  merge: mergeFile,
  recent: (item) => openRecent(item.dataset.path),
  exit: exitApp,
  'show-all': () => wsSend({ type: 'focus-all-windows' }),
  'log-calls': editLogCalls,
  'fill-grids': async () => (await gridFill()).fillGridsFromQRZ(),
  ...RADIO_COMMANDS,
  ...PANEL_COMMANDS,
  ...Object.fromEntries(Object.keys(RESOURCE_URLS).map((k) => [`url-${k}`, () => openResource(k)])),
  ...Object.fromEntries(WINDOWS.filter((w) => w.command).map((w) => [w.command, () => openWindow(w.type)])),
};

function setupMenus() {
  const bar = $('menu-bar');
  setupMenuBar(bar, { commands: COMMANDS });
  // Submenus open on hover too.
  bar.querySelectorAll('[role="menu"] [aria-haspopup="true"]').forEach((item) => {
    const w = item.parentElement;
    w.addEventListener('mouseenter', () => { w.classList.add('open'); item.setAttribute('aria-expanded', 'true'); });
    w.addEventListener('mouseleave', () => { w.classList.remove('open'); item.setAttribute('aria-expanded', 'false'); });
  });
  const click = (id, fn) => $(id).addEventListener('click', fn);
  click('btn-start-logging', startLogging);
  click('btn-save', () => saveFile());
  click('btn-edit', editSelectedQSO);
  click('btn-delete', deleteSelectedQSO);
  click('btn-search', openTextSearchModal);
  click('btn-skimmer', () => openWindow('skimmer'));
  click('btn-progress', () => openWindow('progress'));
  click('btn-awards', () => openWindow('awards'));
  click('btn-member-search', () => openWindow('member-search'));
  click('btn-dark-toggle', toggleDark);
  click('btn-settings', () => openWindow('settings'));
  click('btn-stats', () => openWindow('qsostats'));
  click('btn-config-details', () => openWindow('config-details'));
  click('btn-reset-sort', resetSort);
  click('btn-exit', exitApp);
  click('btn-import-issues', showImportIssues);
  click('empty-new', newLog);
  click('empty-open', openFile);
  click('empty-recover', () => openWindow('recoversession'));
}

function updateSelectionButtons() {
  const none = selectionSize() === 0;
  $('btn-edit').disabled = none;
  $('btn-delete').disabled = none;
  $('menu-save-selected').setAttribute('aria-disabled', none ? 'true' : 'false');
}

// The window's parts, each given what it asks of the others.
function wireParts() {
  setupMainState({
    hasRows: () => total() > 0,
    selectionSummary,
    updateSelectionButtons,
    dropCacheAndRedraw: () => { agePages(); redraw(); },
  });
  setupTable({
    onQSOTotalChanged: (n) => { $('qso-count').textContent = formatNumber(n); },
    onSelectionChanged: updateSelectionButtons,
    openEditForRow: openEditQSOWindow,
    editSelected: editSelectedQSO,
    deleteSelected: deleteSelectedQSO,
    revertSelected: revertSelectedQSOs,
    saveSelectedAs,
    flashingContact,
    onSingleSelect: (q) => wsSend({ type: 'member-search-update', data: { call: q.call } }),
  });
  setupFileOps({ openTextSearchForCallsign });
  wsOn('qrz-fill-progress', (s) => { if (s) gridFill().then((m) => m.onProgress(s), logFailure('Grid fill')); });
  setupRadioPart({ openSetup: () => openWindow('radiosetup') });
  setupRowActions({
    logTabCurrent: () => !tabHost || tabHost.current() === 'log',
    activateLogTab: () => tabHost?.activate('log'),
    sprintViewOn,
  });
  wireSprintPanels();
}

// --- sprints and events -------------------------------------------------------------

// The sprint and event panels, each failing on its own. The banner, the
// notices, the reminders and the pane and view of a joined sprint are
// loaded when first needed (most days show none of them).
const sprint = {};
const now = () => appNow();
// The program's clock set (a test's anchor): what waits on it looks again.
const watchClock = (fn) => wsOn('time-anchor', () => fn());
const lazy = (load) => {
  let p = null;
  return () => (p ??= load().catch((err) => { p = null; throw err; }));
};
// The team part: what the panels show of the team follows its state.
const team = createMainTeam({ announce, toast: showToast, openWindow: (type) => openWindow(type) });
const watchTeam = (fn) => { team.watch(() => fn()); };
const openTeam = () => team.openTeamWindow().catch(logFailure('Team window'));
const sprintBanner = lazy(() => import('./sprints/main-sprint-banner.js').then((m) => m.createSprintBanner($('sprint-banner'), {
  now,
  announce,
  openResults: () => openWindow('sprint-submit'),
  deliverEnded: () => wsEmit('sprint-active-changed', { active: false }),
  watchClock,
  teamSuffix: () => bannerSuffix(team.snapshot()),
  watchTeam,
})));
const sprintNotices = lazy(() => import('./sprints/main-sprint-notices.js').then((m) => m.createSprintNotices({
  announce,
  toast: showToast,
  teamPath: (type) => team.noticeTeamPath(type),
})));
const eventReminders = lazy(() => import('./sprints/main-event-reminders.js').then((m) => m.createEventReminders({ now, announce, watchClock })));
const logFailure = (what) => (err) => console.error(`${what} failed:`, err);
// Tools → Fill Grid Squares from QRZ is loaded when first wanted: by the
// command, or by the progress of a run.
const gridFill = lazy(() => import('./main-gridfill.js').then((m) => {
  m.setupGridFill({ onCompleted: async () => { markSaved(); await reloadTable(true); } });
  return m;
}));

// The start-up reminder: only when reminders are on and an occurrence comes.
async function startEventReminders() {
  try {
    if (!(await api.getEventPreferences())?.remindersEnabled) return;
    const list = await api.getUpcomingEvents();
    if (Array.isArray(list) && list.length > 0) (await eventReminders()).showStartup(list);
  } catch (err) {
    console.error('Event reminders failed:', err);
  }
}

function wireSprintPanels() {
  sprint.menu = createSprintMenu({
    now,
    openWindow: (type) => openWindow(type),
    askNotice: (n) => sprintNotices().then((s) => s.ask(n)).catch(logFailure('Sprint notice')),
    showUpcoming: () => eventReminders().then((r) => r.showAll()).catch(logFailure('Upcoming events')),
    openTeam,
    operatingWithTeam: () => team.snapshot().participating,
  });
  Object.assign(COMMANDS, sprint.menu.commands);
}

const sprintPaneAndView = lazy(() => Promise.all([import('./sprints/main-sprint-pane.js'), import('./sprints/main-sprint-view.js')])
  .then(([p, v]) => ({
    pane: p.createSprintPane({
      constants: () => ({ usStates: usStates(), canadianProvinces: canadianProvinces() }),
      announce,
      team: () => team.snapshot(),
      watchTeam,
      openTeam,
    }),
    view: v.createSprintView({
      announce,
      setTableView: async (on, mine) => {
        setSprintView(on, mine);
        $('qso-count-label').textContent = !on ? 'All QSOs:' : mine ? 'My QSOs:' : 'Sprint QSOs:';
        if (state.logOpen) await reloadTable(false, { keepSelection: true });
      },
      teamMode: () => team.snapshot().teamMode,
      watchTeam,
    }),
  })));

// Pane and view follow the state once a sprint was joined, or the team came
// into it, in this page's life; before that, no view is on and the process
// is told so once.
let viewOffSent = false;
const teamNeedsPanels = (t) => t.connected || t.teamMode;
async function showSprintState(st) {
  if (!sprint.paneAndView && !(st?.active && typeof st.active === 'object') && !teamNeedsPanels(team.snapshot())) {
    localStorage.removeItem('main-sprint-view-active');
    if (!viewOffSent) {
      viewOffSent = true;
      api.setSprintViewState({ active: false }).catch(logFailure('Sprint view state'));
    }
    return;
  }
  sprint.paneAndView = true;
  const { pane, view } = await sprintPaneAndView();
  pane.update(st);
  await view.update(st);
}

// GET /sprint/state for the menu, the pane and the view; an answer older
// than a newer request is dropped.
let sprintStateSeq = 0;
async function refreshSprintState() {
  const seq = ++sprintStateSeq;
  let st;
  try {
    st = await api.getSprintState();
  } catch (err) {
    console.error('Sprint state failed:', err);
    return;
  }
  if (seq !== sprintStateSeq) return;
  sprint.menu.update(st);
  await showSprintState(st).catch(logFailure('Sprint pane'));
}

async function refreshSubmitList() {
  try {
    const r = await api.getSprintSubmitList();
    sprint.menu.update(undefined, Array.isArray(r?.events) ? r.events : []);
  } catch (err) {
    console.error('Sprint results list failed:', err);
  }
}

function refreshSprintMenu() {
  refreshSprintState();
  refreshSubmitList();
}

function onSprintMessages() {
  let bannerLoaded = false;
  wsOn('sprint-active-changed', (d) => {
    // Until something was shown, a record that shows nothing needs no banner.
    if (bannerLoaded || d?.active === true || d?.preWindow === true) {
      bannerLoaded = true;
      sprintBanner().then((b) => b.update(d)).catch(logFailure('Sprint banner'));
    }
    refreshSprintMenu();
  });
  wsOn('sprint-state-changed', refreshSprintMenu);
  // The first team state that concerns the panels brings them in.
  const off = team.watch((t) => {
    if (!teamNeedsPanels(t) || sprint.paneAndView) return;
    off();
    refreshSprintState();
  });
  wsOn('sprint-notice', (d) => {
    sprintNotices().then((s) => s.onNotice(d)).catch(logFailure('Sprint notice'));
    refreshSprintMenu();
  });
}

// --- keyboard -------------------------------------------------------------------------

const inField = (t) => t && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.tagName === 'SELECT' || t.isContentEditable);

// What the keys of the main window's key table run.
const KEY_COMMANDS = {
  new: newLog, open: openFile, save: () => saveFile(), 'save-as': () => saveFileAs(), search: openTextSearchModal,
  'select-all': selectAll, 'member-search': () => openWindow('member-search'), awards: () => openWindow('awards'),
  dark: toggleDark, settings: () => openWindow('settings'), exit: exitApp, 'start-logging': startLogging,
};

// Answers whether the key was used; the tab host routes keys here too.
function onKey(e) {
  const mod = isMac() ? e.metaKey : e.ctrlKey;
  const bound = matchKey(MAIN_KEYS, e, mod);
  if (bound) {
    // Ctrl+A in a field selects the field's text.
    if (bound.cmd === 'select-all' && inField(e.target)) return false;
    e.preventDefault();
    KEY_COMMANDS[bound.cmd]();
    return true;
  }
  if (mod && !e.altKey) return false;
  if ((e.shiftKey && e.key === 'F10') || e.key === 'ContextMenu') { e.preventDefault(); showRowMenuAtSelection(); return true; }
  if (e.ctrlKey || e.metaKey || e.altKey) return false;
  if (anyDialogOpen() || isSearchOpen() || inField(e.target)) return false;
  if (e.target.closest?.('#menu-bar, #row-context-menu')) return false;
  if (['Escape', 'Delete', 'Enter', 'ArrowUp', 'ArrowDown', 'PageUp', 'PageDown', 'Home', 'End'].includes(e.key)) {
    if (e.key === 'Enter' && e.target.tagName === 'BUTTON') return false;
    if (handleTableKey(e)) { e.preventDefault(); return true; }
  }
  return false;
}

// --- messages of the process --------------------------------------------------------

const sameGen = (d) => (Number(d?.logGen) || 0) === state.logGen;

function onLogMessages() {
  // A change of the open log refreshes the rows shown: they stay until the
  // fresh ones come (a stream of teammates' contacts never blanks the
  // table). The sprint view's total comes with its rows.
  const logTotal = (d) => (sprintViewOn() ? undefined : d.qsoCount);
  wsOn('qso-added', async (d) => {
    if (!sameGen(d)) return;
    refreshSprintState();
    refreshUnsavedCount();
    await refreshRows(logTotal(d));
  });
  wsOn('team-log-updated', async (d) => {
    if (!sameGen(d)) return;
    await refreshRows(logTotal(d));
  });
  wsOn('qso-updated', (d) => {
    if (!sameGen(d)) return;
    refreshSprintState();
    if (sprintViewOn()) { refreshUnsavedCount(); refreshRows(); return; }
    if (Number(d.index) >= 0 && Number(d.index) < total()) { refreshUnsavedCount(); refreshRows(total()); }
  });
  wsOn('qso-deleted', (d) => {
    if (!sameGen(d)) return;
    refreshSprintState();
    // A chosen contact deleted elsewhere (the edit window, say) leaves the
    // selection at once; a teammate's deletes come with the merge, which the
    // selection notices in the fresh pages.
    if (Number(d?.uid) > 0) leaveSelection([Number(d.uid)], true);
    refreshRows(logTotal(d));
    announce('QSO deleted');
  });
  // Many contacts deleted at once (Delete Row(s), Undo Change(s)), named by
  // their serials.
  wsOn('qsos-deleted', (d) => {
    if (!sameGen(d)) return;
    refreshSprintState();
    const uids = (Array.isArray(d?.uids) ? d.uids : []).map(Number).filter((u) => u > 0);
    if (uids.length) leaveSelection(uids, true);
    refreshRows(logTotal(d));
    announce(uids.length === 1 ? 'QSO deleted' : `${uids.length} QSOs deleted`);
  });
  for (const t of ['qso-reverted', 'sprint-tags-backfilled']) {
    wsOn(t, (d) => { if (sameGen(d)) refreshRows(); });
  }
  wsOn('log-saved', (d) => {
    markSaved();
    if (!d?.silent) showToast(`Log file saved (${formatNumber(Number(d?.qsoCount) || 0)} ${plural(Number(d?.qsoCount) || 0, 'QSO')})`, 'success');
  });
  wsOn('journal-write-failed', (d) => showUnprotected(d?.error));
  wsOn('journal-write-recovered', () => clearUnprotected());
  wsOn('log-station-changed', () => refreshUnsavedCount());
  wsOn('log-switched', (d) => adoptLoadedLog(d || {}, d?.filePath || ''));
  wsOn('session-recovered', async (d) => {
    state.logGen = Number(d?.logGen) || 0;
    setTotal(d?.qsoCount);
    state.currentPath = d?.filePath || '';
    state.logOpen = true;
    await refreshUnsavedCount();
    hideImportBadge();
    resetSortIndicators();
    wsSend({ type: 'log-loaded', data: {} });
    dropPageCache();
    await reloadTable(true);
    const n = Number(d?.qsoCount) || 0;
    const noPath = !d?.filePath;
    setStatus(`Recovered ${n} QSOs from session "${d?.logName ?? ''}"${noPath ? '. Use Save As to save.' : ''}`);
    showToast(`Recovered ${n} QSOs from session${noPath ? '. Use File > Save As to save.' : ''}`, 'success');
    updateButtons();
  });
  wsOn('recover-done', async (d) => {
    dropPageCache();
    await reloadTable(true);
    await refreshUnsavedCount();
    const n = Number(d?.restored) || 0;
    showToast(`Restored ${n} ${plural(n, 'QSO')}`, 'success');
  });
  wsOn('settings-changed', async (d) => {
    if (d?.settings) setSettingsCache(d.settings);
    const atEnd = lastRowInView() && total() > 0;
    rebuildTableHeader();
    applyDisplaySettings(getSettingsCache() || {});
    forgetRowHeight();
    dropPageCache();
    if (atEnd) await scrollToEnd(); else redraw();
    document.fonts?.ready.then(() => { forgetRowHeight(); redraw(); });
    buildRecentMenu();
  });
  wsOn('le-logging-mode-changed', (d) => { const s = getSettingsCache(); if (s) s.leLoggingMode = d?.mode; });
  wsOn('ale-state-changed', (d) => { state.unloggedEntry = !!d?.hasData; });
  wsOn('window-closing', (d) => {
    const id = d?.windowId;
    if (windowOf(id)?.loggingMode) state.unloggedEntry = false;
    if (id === 'logedit') onLogEditClosed();
  });
  wsOn('logedit-done', (d) => onLogEditDone(d));
  wsOn('open-tab-request', (d) => openChildWindow(d?.windowId, d?.url, { switchLayout: !!d?.switchLayout }));
  wsOn('open-edit-qso', (d) => openEditQSOWindowByMaster(Number(d?.index), false, Number(d?.uid) || 0));
  wsOn('open-notes', (d) => handOver('notes', pageOf('notes'), { type: 'notes-load', data: { callsign: d?.callsign, vorq: d?.vorq } }, 60000));
  wsOn('member-search-log-qso', (d) => {
    const type = logEntryWindow();
    handOver(type, pageOf(type), { type: 'logentry-prefill', data: { call: d?.call, name: d?.name, vorq: d?.vorq, qth: d?.qth, spc: d?.spc } });
  });
  wsOn('member-search-search-log', (d) => openTextSearchForCallsign(d?.call));
  wsOn('file-changed-on-disk', (d) => onFileChangedOnDisk(d));
  wsOn('paths-changed', showVersion);
}

async function showVersion() {
  try { $('app-version').textContent = String((await api.getVersion())?.version ?? ''); } catch { /* stays */ }
}

// --- start ----------------------------------------------------------------------------

async function settingsStatusWithRetry() {
  for (;;) {
    try {
      return await api.getSettingsStatus();
    } catch (err) {
      setStatus(`Cannot reach VORQLogger (${err.message}). Retrying...`);
      await new Promise((r) => setTimeout(r, 2000));
    }
  }
}

async function start() {
  // 1
  startClientLog();
  wireParts();
  document.addEventListener('keydown', (e) => { onKey(e); });
  document.addEventListener('click', (e) => { if (!e.target.closest?.('#row-context-menu')) hideContextMenu(); });
  startZoom();
  window.vorqZoomStep = zoomStep;
  setupWindowContextMenu({ onColumnWidthsReset: () => { const s = getSettingsCache(); if (s) s.columnWidths = {}; rebuildTableHeader(); } });
  rewriteShortcutLabels();
  setupMenus();
  followGeometry('main', { watchPosition: true });
  // 2
  showConnectionBanner();
  wsConnect('main');
  // A dialog of this window shown while another window is in front (the
  // Team window, say): the process raises this window, so the dialog, which
  // holds the menus until it is answered, never waits unseen behind it.
  whenDialogShows(() => { if (!document.hasFocus()) wsSend({ type: 'focus-window', data: { windowId: 'main' } }); });
  setupWindowManager();
  tabHost = installTabHost({ mainShortcut: onKey });
  onLogMessages();
  onSprintMessages();
  team.start();
  const memberFileStatus = setupPanels({
    setStatus,
    redraw: () => { agePages(); redraw(); },
    refreshUnsavedCount,
    reloadTable: async (toEnd) => { dropPageCache(); await reloadTable(toEnd); },
  });
  setupTextSearch();
  // 3
  setupExitDialog();
  updateButtons();
  // 4
  showVersion();
  setStatus(READY);
  setInterval(tickClock, 1000);
  tickClock();
  // 5
  const startup = api.resolveStartupLog().then(async (s) => {
    if (!s?.path) return { s, r: null };
    $('empty-title').textContent = 'Loading...';
    $('empty-hint').textContent = s.path;
    setStatus('Loading Log File...');
    try { return { s, r: await api.loadFile(s.path, { warmSkedIfAutoLaunch: true }) }; } catch (err) { return { s, r: { success: false, message: err.message } }; }
  }, () => ({ s: null, r: null }));
  const recent = buildRecentMenu();
  const st = await settingsStatusWithRetry();
  let settings = await loadSettingsAtStart();
  if (settings) { setSettingsCache(settings); applyDisplaySettings(settings); }
  rebuildTableHeader();
  tickClock();
  const { s: su, r } = await startup;
  await recent;
  // 6
  // The setup dialog's module is fetched only on the run that needs it.
  if (st && (st.isFirstRun || st.forceInit)) {
    const { runFirstRunSetup } = await import('./shared/first-run.js');
    await runFirstRunSetup(st);
    settings = await loadSettingsAtStart();
    if (settings) { setSettingsCache(settings); applyDisplaySettings(settings); }
    rebuildTableHeader();
  }
  $('empty-title').textContent = 'No log file open';
  $('empty-hint').textContent = 'Use File > Open Log or Ctrl+O to load an ADIF file';
  // 7: the reminders do not hold up the rest.
  startEventReminders();
  // 8: with no log to load (whose load warms it), the sked list is warmed
  // for the skimmer that opens below.
  const autoSkimmer = getSettingsCache()?.autoLaunchSkimmer === true;
  if (autoSkimmer && !(await recent)) api.skedWarm().catch((err) => console.warn('sked warm-up failed:', err));
  // 9: a load that was begun ends the "Loading Log File..." status with
  // what happened.
  if (getSettingsCache()?.openLastLogOnStartup !== false) {
    if (r?.success) {
      await adoptLoadedLog(r, su.path);
    } else if (r) {
      await loadFailed(r.message || 'The log could not be opened.', 'Open Failed');
    } else if (su?.missingName) {
      await showAlert(`Your last log "${su.missingName}" could not be found. It may have been moved or deleted. Starting with no log open.`, 'Log Not Found');
    }
  } else if (r) {
    setStatus(READY);
  }
  showSelectionSummary();
  // 10: the skimmer, in the background, when it starts with the program;
  // the sprint view follows the sprint state, known once the constants
  // the pane's scoreboard needs are in; last, once the member-file status
  // has answered, the member list.
  if (autoSkimmer) openWindow('skimmer', pageOf('skimmer'), { background: true });
  loadConstants().catch((err) => console.error('Constants failed:', err)).then(refreshSprintMenu);
  await memberFileStatus;
  await checkMemberList();
  document.body.dataset.ready = '1';
}

start();
