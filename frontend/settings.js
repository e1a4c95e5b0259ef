// The settings window: edits the settings, collects changes in the form and
// writes them only on Apply.
import { api } from './shared/api.js';
import { DEFAULT_COLUMN_ORDER, columnLabel, normalizeColumnOrder } from './shared/columns.js';
import { announce, showConfirm, showConfirm3, el } from './shared/dialogs.js';
import { CALLSIGN_EXAMPLE_MESSAGE, formatFrequency, isValidCallsign, normalizeGrid, todayText, errorText } from './shared/format.js';
import { editLogStationCalls } from './shared/log-station.js';
import { FONT_FAMILIES, applyBold, applyDark, applyFontFamily, applyFontSize } from './shared/theme.js';
import { showToast } from './shared/toast.js';
import { setupChildWindow } from './shared/window.js';
import { wsOn, wsSend } from './shared/ws.js';

const SNAPSHOT_DEFAULT_TEXT = 'Default (~/.vorqlogger)';
const $ = (id) => document.getElementById(id);

const page = {
  saved: null,
  status: null,
  stem: 'log',
  dirty: false,
  closing: false,
  arrived: false,
};

// Text fields, selects and check boxes with the setting each edits and the
// value shown when the setting is absent.
const TEXTS = [
  ['settings-station-call', 'myCallsign', ''],
  ['settings-operator-call', 'operatorCall', ''],
  ['settings-rst-rcvd', 'defaultRSTRcvd', '599'],
  ['settings-rst-sent', 'defaultRSTSent', '599'],
  ['settings-qrz-username', 'qrzUsername', ''],
];
const SELECTS = [
  ['settings-key-type', 'keyType', 'SK'],
  ['settings-logging-mode', 'leLoggingMode', 'normal'],
  ['settings-csv-delimiter', 'csvDelimiter', 'comma'],
  ['settings-font-family', 'fontFamily', 'IBM Plex Mono'],
  ['settings-freq-leading-pad', 'freqLeadingPad', 'none'],
  ['settings-date-format', 'dateFormat', 'mdy'],
];
const CHECKS = [
  ['settings-copy-vorq-to-comment', 'copyVORQToComment', false],
  ['settings-enable-non-cw-modes', 'leEnableNonCwModes', false],
  ['settings-le-auto-fill', 'leAutoFill', true],
  ['settings-le-auto-log', 'leAutoLog', true],
  ['settings-le-end-time-when-logged', 'leEndTimeWhenLogged', false],
  ['settings-immediate-save-qso', 'immediateSaveQso', false],
  ['settings-dupe-alert-sound', 'dupeAlertSound', false],
  ['settings-check-for-updates', 'checkForUpdates', true],
  ['settings-open-last-log', 'openLastLogOnStartup', true],
  ['settings-auto-launch-skimmer', 'autoLaunchSkimmer', false],
  ['settings-scroll-to-last-on-resize', 'scrollToLastOnResize', true],
  ['settings-font-bold', 'fontBold', false],
  ['settings-show-clock-seconds', 'showClockSeconds', false],
  ['settings-screens-as-tabs', 'screensAsTabs', false],
  ['settings-qrz-enabled', 'qrzEnabled', false],
];
// Whole numbers: id, setting, shown when absent, sent when not a number.
const NUMBERS = [
  ['settings-max-recent', 'maxRecentLogs', 10, 10],
  ['settings-max-upload-mb', 'maxUploadMb', 50, 50],
  ['settings-font-size', 'fontSize', 14, 14],
  ['settings-freq-trailing', 'freqTrailingDigits', 0, 0],
  ['settings-session-expiration', 'sessionExpirationDays', 90, 0],
];

const present = (v) => v !== undefined && v !== null;

// --- dirty state --------------------------------------------------------------

function setDirty(on) {
  page.dirty = on;
  document.title = on ? '*Settings' : 'Settings';
  $('settings-apply').classList.toggle('save-modified', on);
}

// --- filling the form ---------------------------------------------------------------

function fillColumns(order, visibility) {
  const list = $('settings-column-list');
  list.replaceChildren(...normalizeColumnOrder(order).map((id) => {
    const box = el('input', { type: 'checkbox', 'aria-label': `Show ${columnLabel(id)}` });
    box.checked = !(visibility && visibility[id] === false);
    const up = el('button', { type: 'button', className: 'move-up', 'aria-label': `Move ${columnLabel(id)} up`, text: '\u25b2' });
    const down = el('button', { type: 'button', className: 'move-down', 'aria-label': `Move ${columnLabel(id)} down`, text: '\u25bc' });
    const li = el('li', { 'data-col': id, draggable: 'true' }, [
      el('span', { className: 'drag', 'aria-hidden': 'true', text: '\u2630' }), box, el('span', { className: 'label', text: columnLabel(id) }), up, down,
    ]);
    up.addEventListener('click', () => moveRow(li, -1, up));
    down.addEventListener('click', () => moveRow(li, 1, down));
    return li;
  }));
  updateMoveButtons();
}

function updateMoveButtons() {
  const rows = [...$('settings-column-list').children];
  rows.forEach((li, i) => {
    li.querySelector('.move-up').disabled = i === 0;
    li.querySelector('.move-down').disabled = i === rows.length - 1;
  });
}

function moveRow(li, delta, keepFocusOn) {
  const list = $('settings-column-list');
  const rows = [...list.children];
  const i = rows.indexOf(li);
  const j = i + delta;
  if (j < 0 || j >= rows.length) return;
  if (delta < 0) list.insertBefore(li, rows[j]);
  else list.insertBefore(li, rows[j].nextSibling);
  afterMove(li, keepFocusOn);
}

function afterMove(li, keepFocusOn) {
  const rows = [...$('settings-column-list').children];
  updateMoveButtons();
  announce(`${columnLabel(li.dataset.col)} moved to position ${rows.indexOf(li) + 1} of ${rows.length}`);
  if (keepFocusOn) {
    const target = keepFocusOn.disabled ? li.querySelector(keepFocusOn.classList.contains('move-up') ? '.move-down' : '.move-up') : keepFocusOn;
    target?.focus();
  }
  setDirty(true);
}

function readColumns() {
  const rows = [...$('settings-column-list').children];
  const columnOrder = rows.map((li) => li.dataset.col);
  const columnVisibility = {};
  for (const li of rows) columnVisibility[li.dataset.col] = li.querySelector('input[type="checkbox"]').checked;
  return { columnOrder, columnVisibility };
}

function updateSeparatorLabels() {
  for (const opt of $('settings-csv-delimiter').options) {
    opt.textContent = `${opt.dataset.label} (${page.stem}${opt.dataset.ext})`;
  }
}

function updatePreviews() {
  const fmt = { freqLeadingPad: $('settings-freq-leading-pad').value, freqTrailingDigits: Number($('settings-freq-trailing').value) || 0 };
  $('settings-freq-preview').textContent = [['40m', '7.0555'], ['20m', '14.06'], ['15m', '21.0635']]
    .map(([band, f]) => `${band}: ${formatFrequency(f, fmt)}`).join('\n');
  $('settings-date-preview').textContent = `Today: ${todayText($('settings-date-format').value)}`;
}

function updateGridButton() {
  const call = $('settings-station-call').value.trim().toUpperCase();
  const btn = $('settings-grid-lookup-btn');
  btn.disabled = !call;
  btn.textContent = call ? `Lookup ${call}` : 'Lookup';
}

function fillForm(s, withNotices) {
  for (const [id, key, def] of TEXTS) $(id).value = present(s[key]) ? String(s[key]) : def;
  for (const [id, key, def] of SELECTS) $(id).value = present(s[key]) && s[key] !== '' ? String(s[key]) : def;
  if (!present(s.keyType)) $('settings-key-type').value = 'SK';
  else $('settings-key-type').value = s.keyType;
  for (const [id, key, def] of CHECKS) $(id).checked = present(s[key]) ? !!s[key] : def;
  for (const [id, key, def] of NUMBERS) {
    const v = Number(s[key]);
    $(id).value = String(present(s[key]) && Number.isFinite(v) && !(key === 'sessionExpirationDays' && v === 0) ? v : def);
  }
  $('settings-station-call').value = $('settings-station-call').value.toUpperCase();
  $('settings-operator-call').value = $('settings-operator-call').value.toUpperCase();
  $('settings-tx-pwr').value = present(s.defaultTXPwr) ? String(s.defaultTXPwr) : '';
  $('settings-my-gridsquare').value = normalizeGrid(s.myGridsquare || '');
  $('settings-distance-units').value = s.skimmerConfig?.distanceUnits === 'km' ? 'km' : 'mi';
  $('settings-snapshot-dir').value = s.snapshotDir ? s.snapshotDir : SNAPSHOT_DEFAULT_TEXT;
  fillColumns(s.columnOrder, s.columnVisibility);
  updateSeparatorLabels();
  $('settings-qrz-password').value = '';
  $('settings-qrz-password-status').textContent = s.qrzPasswordSet ? 'Password saved.' : 'No password saved.';
  applyFontFamily($('settings-font-family').value);
  applyFontSize(Number($('settings-font-size').value));
  applyBold($('settings-font-bold').checked);
  applyDark(!!s.darkMode);
  updatePreviews();
  updateGridButton();
  if (withNotices && Array.isArray(s.startupNotices)) {
    for (const n of s.startupNotices) {
      showToast(String(n), 'info');
      announce(String(n));
    }
  }
}

function receiveSettings(s, stem) {
  if (!s || typeof s !== 'object') return;
  page.arrived = true;
  page.saved = s;
  if (stem !== undefined) page.stem = stem || 'log';
  fillForm(s, true);
  setDirty(false);
}

// --- location panel ---------------------------------------------------------------

function fillLocation(st) {
  page.status = st;
  const chooser = $('settings-location-chooser');
  const display = $('settings-location-display');
  if (st.isFirstRun) {
    chooser.classList.remove('hidden');
    display.classList.add('hidden');
    $('settings-location-home-path').textContent = st.homeDirPath || '';
    $('settings-location-home').checked = true;
    const execRow = $('settings-location-exec-row');
    if (!st.execDirPath) {
      execRow.classList.add('hidden');
    } else {
      execRow.classList.remove('hidden');
      $('settings-location-exec-path').textContent = st.execDirWritable ? st.execDirPath : `${st.execDirPath} (read-only)`;
      $('settings-location-exec').disabled = !st.execDirWritable;
    }
  } else {
    chooser.classList.add('hidden');
    display.classList.remove('hidden');
    let kind = 'Custom: ';
    if (st.currentPath === st.execDirPath) kind = 'Installation directory: ';
    else if (st.currentPath === st.homeDirPath) kind = 'Home directory: ';
    display.textContent = `${kind}${st.dataDir || st.currentPath || ''}`;
  }
}

// --- log calls button ---------------------------------------------------------------

async function refreshLogCallsButton() {
  let show = false;
  try {
    const id = await api.getLogStationIdentity();
    show = !!(id && id.logPath && !id.teamLog);
  } catch { show = false; }
  $('settings-log-calls').classList.toggle('hidden', !show);
}

// --- grid lookup --------------------------------------------------------------------

async function gridLookup() {
  const call = $('settings-station-call').value.trim().toUpperCase();
  if (!call) return;
  const gridBefore = $('settings-my-gridsquare').value;
  const status = $('settings-grid-lookup-status');
  let res;
  try {
    res = await api.resolveGrid(call, true);
  } catch (err) {
    if ($('settings-station-call').value.trim().toUpperCase() !== call || $('settings-my-gridsquare').value !== gridBefore) return;
    status.textContent = `Lookup failed: ${err.message || 'unknown error'}`;
    return;
  }
  if ($('settings-station-call').value.trim().toUpperCase() !== call || $('settings-my-gridsquare').value !== gridBefore) return;
  if (res && res.grid) {
    const grid = normalizeGrid(res.grid);
    $('settings-my-gridsquare').value = grid;
    status.textContent = `${grid} from ${res.sourceLabel || res.source || ''}`;
    setDirty(true);
  } else if (res && res.error) {
    status.textContent = `Lookup failed: ${res.error}`;
  } else {
    status.textContent = `No grid found for ${call}`;
  }
}

// --- QRZ ------------------------------------------------------------------------------

async function testQRZ() {
  const status = $('qrz-status');
  if (!$('settings-qrz-enabled').checked) { status.textContent = 'Enable QRZ lookups first.'; return; }
  const username = $('settings-qrz-username').value.trim();
  if (!username) { status.textContent = 'Enter a QRZ username first.'; return; }
  status.textContent = 'Testing...';
  const password = $('settings-qrz-password').value;
  try {
    const res = await api.testQRZCredentials(password ? { qrzUsername: username, qrzPassword: password } : undefined);
    if (res && res.success) {
      status.textContent = res.subExp ? `Authenticated (subscription expires ${res.subExp})` : 'Authenticated';
    } else {
      status.textContent = `Failed: ${res?.message || 'unknown error'}`;
    }
  } catch (err) {
    status.textContent = `Failed: ${err.message}`;
  }
}

async function forgetQRZ() {
  const ok = await showConfirm('Forget the saved QRZ password? You will need to re-enter it to use QRZ lookups again.',
    'Forget QRZ Password', 'Yes, Forget', 'No, Keep');
  if (!ok) return;
  try {
    await api.saveSettings({ qrzCredentialAction: 'forget' });
    $('settings-qrz-password').value = '';
    $('settings-qrz-password-status').textContent = 'No password saved.';
    if (page.saved) page.saved.qrzPasswordSet = false;
    announce('QRZ credentials removed.');
  } catch (err) {
    showToast(`Failed to forget QRZ credentials: ${err.message}`, 'error');
  }
}

// --- snapshot folder ----------------------------------------------------------------

async function browseSnapshot() {
  const btn = $('snapshot-dir-browse');
  btn.textContent = 'Opening...';
  btn.disabled = true;
  try {
    const res = await api.openDirectoryDialog('Choose snapshot directory');
    if (res && res.success && res.path) {
      $('settings-snapshot-dir').value = res.path;
      setDirty(true);
    } else if (res && !res.success && res.error && res.error !== 'cancelled') {
      showToast(`Failed to open directory dialog: ${res.error}`, 'error');
    }
  } catch (err) {
    showToast(`Failed to open directory dialog: ${err.message}`, 'error');
  } finally {
    btn.textContent = 'Browse...';
    btn.disabled = false;
  }
}

// --- apply / cancel / close --------------------------------------------------------

function clearCallErrors() {
  const err = $('settings-call-error');
  err.textContent = '';
  err.classList.add('hidden');
  $('settings-station-call').removeAttribute('aria-invalid');
  $('settings-operator-call').removeAttribute('aria-invalid');
}

function checkCalls() {
  clearCallErrors();
  const saved = page.saved || {};
  for (const [id, key] of [['settings-station-call', 'myCallsign'], ['settings-operator-call', 'operatorCall']]) {
    const f = $(id);
    const v = f.value.trim();
    const prev = String(saved[key] ?? '').trim();
    if (v && v.toUpperCase() !== prev.toUpperCase() && !isValidCallsign(v)) {
      const err = $('settings-call-error');
      err.textContent = CALLSIGN_EXAMPLE_MESSAGE;
      err.classList.remove('hidden');
      f.setAttribute('aria-invalid', 'true');
      f.focus();
      f.select();
      return false;
    }
  }
  return true;
}

function readInt(id, fallback) {
  const v = parseInt($(id).value, 10);
  return Number.isFinite(v) ? v : fallback;
}

function buildBody(base) {
  const body = { ...base };
  delete body.qrzPasswordSet;
  delete body.startupNotices;
  for (const [id, key] of TEXTS) body[key] = $(id).value.trim();
  body.myCallsign = body.myCallsign.toUpperCase();
  body.operatorCall = body.operatorCall.toUpperCase();
  const defaults = { leLoggingMode: 'normal', csvDelimiter: 'comma', fontFamily: 'IBM Plex Mono', freqLeadingPad: 'none', dateFormat: 'mdy' };
  for (const [id, key] of SELECTS) body[key] = $(id).value || defaults[key] || '';
  for (const [id, key] of CHECKS) body[key] = $(id).checked;
  for (const [id, key, , fallback] of NUMBERS) body[key] = readInt(id, fallback);
  const pwr = $('settings-tx-pwr').value.trim();
  body.defaultTXPwr = pwr === '' || !Number.isFinite(Number(pwr)) ? null : Number(pwr);
  body.myGridsquare = normalizeGrid($('settings-my-gridsquare').value);
  body.skimmerConfig = { ...(base.skimmerConfig || {}), distanceUnits: $('settings-distance-units').value };
  const snap = $('settings-snapshot-dir').value;
  body.snapshotDir = snap === SNAPSHOT_DEFAULT_TEXT ? '' : snap;
  Object.assign(body, readColumns());
  const pw = $('settings-qrz-password').value;
  if (pw) body.qrzPassword = pw;
  return body;
}

async function saveSettings() {
  if (!checkCalls()) return false;
  try {
    const base = (await api.getSettings()) || {};
    const body = buildBody(base);
    const res = await api.saveSettings(body);
    if (!res || !res.success) {
      showToast(`Failed to save settings: ${res?.message || 'unknown error'}`, 'error');
      return false;
    }
    const sentPassword = !!body.qrzPassword;
    delete body.qrzPassword;
    page.saved = { ...body, qrzPasswordSet: sentPassword || !!page.saved?.qrzPasswordSet };
    if (page.status?.isFirstRun && $('settings-location-exec').checked) {
      try {
        const moved = await api.relocateSettings('executable');
        if (moved && moved.success === false) throw new Error(moved.message || moved.error || 'request refused');
      } catch (err) {
        showToast(`Settings saved but failed to relocate file: ${err.message}`, 'warning');
        page.closing = true;
        setTimeout(() => frame.close(), 1500);
        return true;
      }
    }
    setDirty(false);
    if (sentPassword) {
      $('settings-qrz-password').value = '';
      $('settings-qrz-password-status').textContent = 'Password saved.';
      announce('QRZ password updated.');
    }
    showToast('Settings applied successfully.', 'success');
    return true;
  } catch (err) {
    showToast(`Failed to save settings: ${errorText(err)}`, 'error');
    return false;
  }
}

function cancelSettings() {
  if (!page.dirty) return;
  if (page.saved) fillForm(page.saved, false);
  clearCallErrors();
  setDirty(false);
  announce('Changes canceled.');
}

let frame = null;
async function closeWindow() {
  if (page.dirty) {
    const choice = await showConfirm3('You have unapplied settings. What would you like to do?', 'Unapplied Settings',
      { action: 'Apply & Close', alternate: 'Discard', cancel: 'Cancel' });
    if (choice === 'cancel') return;
    if (choice === 'action') {
      await saveSettings();
      if (page.dirty) return;
    }
  }
  page.closing = true;
  frame.close();
}

function resetColumnOrder() {
  fillColumns(DEFAULT_COLUMN_ORDER, {});
  setDirty(true);
}

Object.assign(window, { saveSettings, cancelSettings, closeWindow, resetColumnOrder });

// --- start ---------------------------------------------------------------------------

function wireColumnList() {
  const list = $('settings-column-list');
  let dragged = null;
  list.addEventListener('dragstart', (e) => {
    dragged = e.target.closest('li');
    e.dataTransfer.effectAllowed = 'move';
    e.dataTransfer.setData('text/plain', dragged?.dataset.col || '');
  });
  const clearMarks = () => list.querySelectorAll('.drop-above, .drop-below').forEach((x) => x.classList.remove('drop-above', 'drop-below'));
  list.addEventListener('dragover', (e) => {
    const li = e.target.closest('li');
    if (!dragged || !li) return;
    e.preventDefault();
    clearMarks();
    const r = li.getBoundingClientRect();
    li.classList.add(e.clientY < r.top + r.height / 2 ? 'drop-above' : 'drop-below');
  });
  list.addEventListener('dragleave', clearMarks);
  list.addEventListener('drop', (e) => {
    const li = e.target.closest('li');
    e.preventDefault();
    clearMarks();
    if (!dragged || !li || li === dragged) { dragged = null; return; }
    const r = li.getBoundingClientRect();
    if (e.clientY < r.top + r.height / 2) list.insertBefore(dragged, li);
    else list.insertBefore(dragged, li.nextSibling);
    afterMove(dragged, null);
    dragged = null;
  });
  list.addEventListener('keydown', (e) => {
    const li = e.target.closest('li');
    if (!li || (e.key !== 'ArrowUp' && e.key !== 'ArrowDown')) return;
    const delta = e.key === 'ArrowUp' ? -1 : 1;
    e.preventDefault();
    if (e.altKey) {
      moveRow(li, delta, li.querySelector(delta < 0 ? '.move-up' : '.move-down'));
      return;
    }
    const sib = delta < 0 ? li.previousElementSibling : li.nextElementSibling;
    if (!sib) return;
    const cls = e.target.className;
    const same = (cls && sib.querySelector(`.${cls.split(' ')[0]}`)) || sib.querySelector('input');
    (same && !same.disabled ? same : sib.querySelector('input'))?.focus();
  });
}

function start() {
  const fam = $('settings-font-family');
  FONT_FAMILIES.forEach((f, i) => fam.append(el('option', { value: f, text: i === 0 ? `${f} (default)` : f })));
  frame = setupChildWindow('settings', { preventUnloadIf: () => page.dirty && !page.closing });
  // Escape closes the window as the other windows close, through the
  // unapplied-changes question; a dialog of its own takes Escape first.
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || e.defaultPrevented || document.querySelector('.modal-overlay.active')) return;
    e.preventDefault();
    closeWindow();
  });

  const main = document.body;
  const onEdit = (e) => {
    if (e.target.id === 'settings-qrz-show-password') return;
    setDirty(true);
  };
  main.addEventListener('input', onEdit);
  main.addEventListener('change', onEdit);

  $('settings-station-call').addEventListener('input', updateGridButton);
  $('settings-grid-lookup-btn').addEventListener('click', gridLookup);
  for (const id of ['settings-freq-leading-pad', 'settings-freq-trailing', 'settings-date-format']) $(id).addEventListener('change', updatePreviews);
  $('settings-font-family').addEventListener('change', () => applyFontFamily($('settings-font-family').value));
  $('settings-font-size').addEventListener('change', () => applyFontSize(Number($('settings-font-size').value)));
  $('settings-font-bold').addEventListener('change', () => applyBold($('settings-font-bold').checked));
  $('qrz-test-btn').addEventListener('click', testQRZ);
  $('settings-qrz-forget-btn').addEventListener('click', forgetQRZ);
  $('settings-qrz-show-password').addEventListener('change', (e) => { $('settings-qrz-password').type = e.target.checked ? 'text' : 'password'; });
  $('snapshot-dir-browse').addEventListener('click', browseSnapshot);
  $('snapshot-dir-reset').addEventListener('click', () => { $('settings-snapshot-dir').value = SNAPSHOT_DEFAULT_TEXT; setDirty(true); });
  $('settings-log-calls-btn').addEventListener('click', () => editLogStationCalls(page.saved?.myCallsign || ''));
  wireColumnList();

  refreshLogCallsButton();
  for (const t of ['log-loaded', 'log-saved', 'log-station-changed']) wsOn(t, refreshLogCallsButton);
  wsOn('data-response', (data) => {
    if (data?.type !== 'settings-init') return;
    // An answer later than the fallback's read brings only the log's name:
    // the form it would fill again may be in the operator's hands by now.
    if (page.arrived) {
      if (data.logFilenameStem !== undefined) page.stem = data.logFilenameStem || 'log';
      return;
    }
    receiveSettings(data.settings, data.logFilenameStem);
  });
  const requestSettings = () => wsSend({ type: 'request-data', data: { requestType: 'settings-init' } });
  requestSettings();
  wsOn('ws-reconnected', () => { if (!page.arrived) requestSettings(); });
  api.getSettingsStatus().then(fillLocation).catch((err) => console.error('Settings status failed:', err));
  setTimeout(() => {
    if (page.arrived) return;
    api.getSettings().then((s) => { if (!page.arrived) receiveSettings(s); })
      .catch((err) => showToast(`Could not load settings: ${err.message}`, 'error'));
  }, 500);
  fillColumns(undefined, undefined);
  updatePreviews();
  setDirty(false);
}

start();
