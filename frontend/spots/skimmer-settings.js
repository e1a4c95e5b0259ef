// The skimmer's settings dialog: six tabs over the skimmer keys of the
// settings, each control showing its default when the key is absent or
// unreadable, saved with one PATCH and applied in the window at once.
import { api } from '../shared/api.js';
import { announce, closeModal, el, openModal, showConfirm } from '../shared/dialogs.js';
import { errorText } from '../shared/format.js';
import { CHIMES, playChime } from '../shared/sounds.js';
import { showToast } from '../shared/toast.js';
import {
  BANDS, COLUMNS, GOAL_TOKENS, TARGET_TOKENS, callList, checkPollInterval, cleanCall, dialogValues, settingsBody,
} from './skimmer-text.js';

const $ = (id) => document.getElementById(id);
const TABS = ['goals', 'filters', 'people', 'behavior', 'columns', 'mode'];
const COLUMN_LABELS = {
  age: 'Age', vorq: 'VORQ', name: 'Name', spc: 'SPC', spotter: 'Spotter', db: 'dB', bearing: 'Bearing', dist: 'Dist',
  wpm: 'WPM', 'you-need': 'You Need', 'they-need': 'They Need You For', status: 'Status',
};
const CLEAR_QUESTION = 'Clear the current RBN spot history and reload the Sked pane? New spots matching the updated settings will continue to appear in both panes.';

function boxes(container, prefix, values, label = String) {
  container.replaceChildren(...values.map((v) => el('label', {}, [
    el('input', { type: 'checkbox', id: `${prefix}-${v}`, value: String(v) }), ` ${label(v)}`])));
}
const checked = (container) => [...container.querySelectorAll('input[type="checkbox"]:checked')].map((i) => i.value);
const setChecked = (container, values) => {
  const set = new Set(values.map(String));
  for (const i of container.querySelectorAll('input[type="checkbox"]')) i.checked = set.has(i.value);
};

// An editable list of calls, kept clean and sorted.
function callListEditor(input, addBtn, list, label) {
  let calls = [];
  const draw = () => {
    list.replaceChildren(...calls.map((c) => {
      const remove = el('button', { type: 'button', className: 'sk-remove', 'aria-label': `Remove ${c} from ${label}`, text: '×' });
      remove.addEventListener('click', () => { calls = calls.filter((x) => x !== c); draw(); input.focus(); });
      return el('li', {}, [el('span', { text: c }), remove]);
    }));
  };
  const add = () => {
    const c = cleanCall(input.value);
    if (c) calls = callList([...calls, c]);
    input.value = '';
    draw();
  };
  input.addEventListener('input', () => {
    const clean = cleanCall(input.value);
    if (clean !== input.value) input.value = clean;
  });
  input.addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); add(); } });
  addBtn.addEventListener('click', add);
  return {
    set(v) { calls = callList(v); draw(); },
    get() { if (cleanCall(input.value)) add(); return [...calls]; },
  };
}

// `getSettings()` answers the settings the window holds; `applied(settings,
// changes)` is told after a save; `clearViews()` empties the spots and
// reloads the sked pane.
export function setupSettingsDialog({ getSettings, applied, clearViews }) {
  boxes($('sk-goal-boxes'), 'sk-goal', GOAL_TOKENS);
  boxes($('sk-target-boxes'), 'sk-target', TARGET_TOKENS);
  boxes($('sk-band-boxes'), 'sk-band', BANDS, (b) => `${b}m`);
  boxes($('sk-column-boxes'), 'sk-col', COLUMNS, (c) => COLUMN_LABELS[c]);
  $('sk-b-sound').replaceChildren(...CHIMES.map((c) => el('option', { value: c.value, text: c.label })));
  const friends = callListEditor($('sk-friend-input'), $('sk-friend-add'), $('sk-friends'), 'friends');
  const exclusions = callListEditor($('sk-excl-input'), $('sk-excl-add'), $('sk-exclusions'), 'exclusions');
  let current = 'goals';
  let myCall = '';

  function selectTab(tab, focus = false) {
    current = tab;
    for (const t of TABS) {
      const on = t === tab;
      $(`sk-tab-${t}`).setAttribute('aria-selected', String(on));
      $(`sk-panel-${t}`).classList.toggle('hidden', !on);
    }
    if (focus) $(`sk-tab-${tab}`).focus();
  }
  // Every tab takes Tab as well as the arrow keys: the dialog is walked
  // through from the keyboard.
  for (const t of TABS) {
    $(`sk-tab-${t}`).addEventListener('click', () => selectTab(t));
    $(`sk-tab-${t}`).addEventListener('keydown', (e) => {
      const i = TABS.indexOf(current);
      let next = null;
      if (e.key === 'ArrowRight') next = TABS[(i + 1) % TABS.length];
      else if (e.key === 'ArrowLeft') next = TABS[(i + TABS.length - 1) % TABS.length];
      else if (e.key === 'Home') next = TABS[0];
      else if (e.key === 'End') next = TABS.at(-1);
      if (next) { e.preventDefault(); selectTab(next, true); }
    });
  }

  const bandsFollow = () => {
    const off = $('sk-f-current-band').checked;
    for (const i of $('sk-band-boxes').querySelectorAll('input')) i.disabled = off;
  };
  $('sk-f-current-band').addEventListener('change', bandsFollow);
  $('sk-b-sound').addEventListener('change', () => playChime($('sk-b-sound').value));
  $('sk-b-preview').addEventListener('click', () => playChime($('sk-b-sound').value));
  $('sk-b-poll').addEventListener('input', () => { $('sk-b-poll-error').textContent = ''; });

  // --- the log roles and the watched log's check ---
  async function showRoles() {
    const roles = [];
    try {
      const info = await api.getAwardLogInfo();
      if (info?.activeLogPath) roles.push(`${info.activeLogPath} — opened in logger · ${Number(info.activeLogQsoCount) || 0} QSOs`);
      if (info?.usingAlternate && info.filePath) roles.push(`${info.filePath} — watched by the skimmer · ${Number(info.qsoCount) || 0} QSOs`);
    } catch (err) { console.warn('log info:', err); }
    $('sk-m-roles').replaceChildren(...roles.map((r) => el('li', { text: r })));
  }
  let checkSeq = 0;
  async function checkPath() {
    const path = $('sk-m-path').value;
    const n = ++checkSeq;
    const out = $('sk-m-check');
    if (!path.trim()) { out.textContent = ''; return; }
    let r;
    try { r = await api.validateAwardLog(path); } catch (err) { r = { success: false, message: errorText(err) }; }
    if (n !== checkSeq) return;
    if (!r?.success) { out.textContent = `Could not read this file: ${r?.message || 'unknown error'}`; return; }
    const first = Array.isArray(r.operators) && r.operators[0] && typeof r.operators[0].call === 'string' ? r.operators[0].call.toUpperCase() : '';
    const mine = myCall.trim().toUpperCase();
    out.textContent = first && mine && first !== mine ? `Note: these QSOs were logged by ${first}, not your callsign ${mine}.` : `${Number(r.qsoCount) || 0} QSOs`;
  }
  const modeFollows = () => {
    const standalone = $('sk-m-standalone').checked;
    $('sk-m-path').disabled = !standalone;
    $('sk-m-browse').disabled = !standalone;
  };
  for (const id of ['sk-m-integrated', 'sk-m-standalone']) $(id).addEventListener('change', modeFollows);
  $('sk-m-path').addEventListener('change', checkPath);
  $('sk-m-browse').addEventListener('click', async () => {
    let r;
    try { r = await api.openFileDialog('open', '*.adi;*.adif', 'Select the log to watch'); } catch (err) { showToast(errorText(err), 'error'); return; }
    const p = r?.path || r?.filePath || '';
    if (r?.success !== false && p) { $('sk-m-path').value = p; checkPath(); }
  });

  function fill(s) {
    myCall = typeof s?.myCallsign === 'string' ? s.myCallsign : myCall;
    const v = dialogValues(s);
    setChecked($('sk-goal-boxes'), v.goals);
    setChecked($('sk-target-boxes'), v.targets);
    $('sk-f-current-band').checked = v.monitorCurrentBand;
    setChecked($('sk-band-boxes'), v.bands);
    bandsFollow();
    $('sk-f-wpm-action').value = v.highWPMAction;
    $('sk-f-wpm').value = String(v.highWPMThreshold);
    $('sk-f-off-action').value = v.offFrequencyAction;
    $('sk-f-off').value = String(v.offFrequencyTolerance);
    $('sk-f-radius').value = String(v.spotterRadius);
    $('sk-f-units').value = v.distanceUnits;
    friends.set(v.friends);
    exclusions.set(v.exclusions);
    $('sk-b-notify').checked = v.notifyEnabled;
    $('sk-b-cond-goals').checked = v.conditions.includes('goals');
    $('sk-b-cond-targets').checked = v.conditions.includes('targets');
    $('sk-b-cond-friends').checked = v.conditions.includes('friends');
    $('sk-b-sound').value = v.sound;
    $('sk-b-renotify').value = String(v.renotify);
    $('sk-b-agg').checked = v.spotWindowEnabled;
    $('sk-b-agg-seconds').value = String(v.spotWindowSeconds);
    $('sk-b-sked').checked = v.skedEnabled;
    $('sk-b-poll').value = v.pollText;
    $('sk-b-poll-error').textContent = '';
    setChecked($('sk-column-boxes'), COLUMNS.filter((c) => !v.hiddenColumns.includes(c)));
    $(v.mode === 'standalone' ? 'sk-m-standalone' : 'sk-m-integrated').checked = true;
    $('sk-m-path').value = v.watchLogPath;
    $('sk-m-check').textContent = '';
    modeFollows();
  }

  function read() {
    const conditions = ['goals', 'targets', 'friends'].filter((c) => $(`sk-b-cond-${c}`).checked);
    return {
      goals: checked($('sk-goal-boxes')),
      targets: checked($('sk-target-boxes')),
      monitorCurrentBand: $('sk-f-current-band').checked,
      bands: checked($('sk-band-boxes')).map(Number),
      highWPMAction: $('sk-f-wpm-action').value,
      highWPMThreshold: $('sk-f-wpm').value,
      offFrequencyAction: $('sk-f-off-action').value,
      offFrequencyTolerance: $('sk-f-off').value,
      spotterRadius: $('sk-f-radius').value,
      distanceUnits: $('sk-f-units').value,
      friends: friends.get(),
      exclusions: exclusions.get(),
      notifyEnabled: $('sk-b-notify').checked,
      conditions,
      sound: $('sk-b-sound').value,
      renotify: $('sk-b-renotify').value,
      spotWindowEnabled: $('sk-b-agg').checked,
      spotWindowSeconds: $('sk-b-agg-seconds').value,
      skedEnabled: $('sk-b-sked').checked,
      hiddenColumns: COLUMNS.filter((c) => !checked($('sk-column-boxes')).includes(c)),
      mode: $('sk-m-standalone').checked ? 'standalone' : 'integrated',
      watchLogPath: $('sk-m-path').value,
    };
  }

  let saving = false;
  async function save() {
    if (saving) return;
    const poll = checkPollInterval($('sk-b-poll').value);
    if (!poll.ok) {
      selectTab('behavior');
      $('sk-b-poll-error').textContent = poll.error;
      $('sk-b-poll').focus();
      return;
    }
    const before = getSettings() || {};
    const baseCfg = before.skimmerConfig && typeof before.skimmerConfig === 'object' ? before.skimmerConfig : {};
    const muted = baseCfg.notification?.muted === true;
    const body = settingsBody(read(), baseCfg, poll.value, muted);
    saving = true;
    try {
      await api.patchSettings(body);
    } catch (err) {
      showToast(`Failed to save settings: ${errorText(err)}`, 'error');
      return;
    } finally {
      saving = false;
    }
    const after = { ...before, skimmerGoals: body.skimmerGoals, skimmerTargets: body.skimmerTargets, skimmerConfig: body.skimmerConfig };
    const was = dialogValues(before);
    const now = body.skimmerConfig;
    applied(after, {
      radiusOrUnits: was.spotterRadius !== now.spotterRadius || was.distanceUnits !== now.distanceUnits,
      modeOrPath: was.mode !== now.mode || was.watchLogPath !== now.watchLogPath,
    });
    if (was.mode !== now.mode || was.watchLogPath !== now.watchLogPath) showRoles();
    announce('Skimmer settings saved and applied');
    closeModal('sk-settings-dialog');
    if (await showConfirm(CLEAR_QUESTION, 'Clear Spots?', 'Yes, Clear', 'No')) clearViews();
  }
  $('sk-settings-save').addEventListener('click', save);
  $('sk-settings-cancel').addEventListener('click', () => closeModal('sk-settings-dialog'));

  return {
    async open() {
      let s = getSettings();
      try { s = await api.getSettings(); } catch (err) { console.warn('settings:', err); }
      fill(s);
      selectTab('goals');
      showRoles();
      openModal('sk-settings-dialog', $('sk-tab-goals'));
    },
    // Fills the dialog's fields from an import's answer.
    fill(imported) {
      const s = { ...(getSettings() || {}) };
      if (imported?.skimmerConfig) s.skimmerConfig = imported.skimmerConfig;
      if (Array.isArray(imported?.skimmerGoals)) s.skimmerGoals = imported.skimmerGoals;
      if (Array.isArray(imported?.skimmerTargets)) s.skimmerTargets = imported.skimmerTargets;
      fill(s);
    },
  };
}
