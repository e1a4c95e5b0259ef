// The Radio Setup window: keeps the radio profiles, connects and
// disconnects the radio, tunes it and shows the CAT traffic pushed while it
// is open.
import { api } from '../shared/api.js';
import { announce, showConfirm, showConfirm3, showPrompt } from '../shared/dialogs.js';
import { errorText, formatFrequency, freqToHz, hzToMHz, FREQ_PLACEHOLDER } from '../shared/format.js';
import { setupChildWindow } from '../shared/window.js';
import { wsOn } from '../shared/ws.js';
import {
  CUSTOM_PORT, DEFAULTS, connectCheck, connectTimeoutText, formFromProfile, pollWarning, profileFromForm,
  statusView, summaryDetail, trafficText,
} from './radiosetup-form.js';

const $ = (id) => document.getElementById(id);
const ADVANCED_KEY = 'radiosetup-advanced-open';
// The unsaved form is kept by the program as it is typed, since the window
// may go without a word: its own close (title bar, the desktop's close key)
// can show only the browser's leave-page prompt, and the program's exit ends
// its browser. Radio Setup offers the kept edits when it opens next. Each
// opening names its writes, in order, so that the newest always wins.
const DRAFT_WINDOW = globalThis.crypto?.randomUUID?.() ?? `${Date.now()}-${Math.random()}`;
const CONNECT_GIVE_UP_MS = 8000;

const page = {
  models: [],
  ports: [],
  subnet: '',
  configs: [],
  activeId: '',
  shown: '',          // 'disconnected', 'connected' or 'noresponse'
  lastAnnounced: '',
  unsaved: false,
  connecting: null,   // { tick, giveUp, started }
  status: null,
  freqOpts: { freqLeadingPad: 'none', freqTrailingDigits: 0 },
  closing: false,
  draftSeq: 0,        // the writes of this opening
  draftTimer: null,   // a write waiting for the change's handlers to finish
  draftKept: false,   // what the program keeps may be this window's edits
};
let frame = null;
let errorTimer = null;

// ------------------------------------------------------------------ errors

function showError(text, sticky = false) {
  const box = $('rs-error');
  box.textContent = text;
  box.classList.remove('hidden');
  clearTimeout(errorTimer);
  if (!sticky) errorTimer = setTimeout(hideError, 5000);
}
function hideError() {
  clearTimeout(errorTimer);
  $('rs-error').classList.add('hidden');
}

// -------------------------------------------------------------------- form

const model = (name) => page.models.find((m) => m.Name.toLowerCase() === String(name).toLowerCase());
const hex2 = (n) => Number(n).toString(16).toUpperCase().padStart(2, '0');

function readForm() {
  return {
    transportType: $('rs-type').value,
    model: $('rs-model').value,
    port: $('rs-port').value,
    customPort: $('rs-custom-port').value,
    baud: $('rs-baud').value,
    parity: $('rs-parity').value,
    stopBits: $('rs-stop').value,
    civAddr: $('rs-civ').value,
    vfo: $('rs-vfo').value,
    dtr: $('rs-dtr').checked,
    rts: $('rs-rts').checked,
    tcpHost: $('rs-host').value,
    tcpPort: $('rs-tcp-port').value,
    icomLanUser: $('rs-lan-user').value,
    flexDiscover: $('rs-flex-discover').checked,
    flexSlice: $('rs-flex-slice').value,
    pollMs: $('rs-poll').value,
    autoConnect: $('rs-auto').checked,
  };
}

function fillModels() {
  const sel = $('rs-model');
  const t = $('rs-type').value;
  const rows = t === 'icomlan' ? page.models.filter((m) => m.NetworkCIV) : page.models;
  const groups = new Map();
  for (const m of rows) {
    if (!groups.has(m.Manufacturer)) groups.set(m.Manufacturer, []);
    groups.get(m.Manufacturer).push(m);
  }
  const keep = sel.value;
  sel.replaceChildren(new Option('(Select a radio)', ''));
  for (const name of [...groups.keys()].sort()) {
    const g = document.createElement('optgroup');
    g.label = name;
    for (const m of groups.get(name)) g.append(new Option(m.Name, m.Name));
    sel.append(g);
  }
  sel.value = keep;
  if (sel.value !== keep) sel.value = '';
}

function fillPorts(selected) {
  const sel = $('rs-port');
  sel.replaceChildren(...page.ports.map((p) => new Option(p, p)), new Option('Custom path...', CUSTOM_PORT));
  sel.value = selected ?? '';
  if (sel.selectedIndex < 0 && page.ports.length) sel.selectedIndex = 0;
}

// The model's own line settings and hints.
function applyModel(keepValues) {
  const m = model($('rs-model').value);
  const baud = $('rs-baud');
  const current = baud.value;
  const rates = m ? (m.BaudRates?.length ? m.BaudRates : [m.DefaultBaud]) : [4800, 9600, 19200, 38400, 57600, 115200];
  baud.replaceChildren(...rates.map((r) => new Option(String(r), String(r))));
  if (keepValues && current) baud.value = current;
  else if (m) baud.value = String(m.DefaultBaud);
  if (baud.selectedIndex < 0) baud.selectedIndex = 0;
  if (!keepValues && m) {
    $('rs-civ').value = m.Protocol === 'icom_civ' && m.CIVAddr ? hex2(m.CIVAddr) : '';
    $('rs-parity').value = m.Parity || 'none';
    $('rs-stop').value = m.StopBits || '1';
  }
  const hints = [];
  if (m) {
    hints.push(m.BaudNote || 'Match the rate set in your radio.');
    if (m.CIVNote) hints.push(m.CIVNote);
    hints.push(m.DTRRTSNote || 'Leave unchecked unless your interface requires it');
    if (m.Notes) hints.push(m.Notes);
  }
  $('rs-hints').textContent = hints.join(' ');
}

const NOTES = {
  serial: 'Connect the radio with its CAT cable and choose its model and port.',
  k4tcp: 'The K4 must be on the network with its CAT server enabled.',
  icomlan: 'Network Control must be ON in the radio, with the network user and password set there.',
  rigctld: 'rigctld must be running for the radio (for example: rigctld -m <model> -r <port>).',
  flrig: 'flrig must be running with its XML-RPC server enabled.',
  flex: 'SmartSDR or the radio must be reachable on the local network.',
  omnirig: 'Omni-Rig must be set up for the radio as Rig 1.',
};

// Shows the controls of the chosen connection type.
function showControls() {
  const f = readForm();
  const m = model(f.model);
  const on = new Set([f.transportType]);
  if (f.transportType === 'serial' && f.port === CUSTOM_PORT) on.add('serial-custom');
  if ((f.transportType === 'serial' || f.transportType === 'icomlan') && (m?.Protocol === 'icom_civ' || f.transportType === 'icomlan')) on.add('civ');
  if ((f.transportType === 'serial' && m?.Protocol === 'kenwood') || f.transportType === 'k4tcp') on.add('vfo');
  document.querySelectorAll('[data-for]').forEach((node) => {
    const show = node.dataset.for.split(' ').some((k) => on.has(k));
    node.classList.toggle('hidden', !show);
  });
  const host = $('rs-host');
  if (f.transportType === 'flex') {
    host.disabled = f.flexDiscover || page.shown === 'connected';
    if (f.flexDiscover) host.value = '';
  }
  host.placeholder = f.transportType === 'k4tcp' && page.subnet ? `${page.subnet}0` : '';
  $('rs-tcp-port').placeholder = f.transportType === 'icomlan' ? 'Radio default 50001' : '';
  $('rs-civ').placeholder = f.transportType === 'icomlan' ? 'Must match the radio' : '';
  $('rs-custom-port').classList.toggle('invalid', on.has('serial-custom') && !f.customPort.trim());
  $('rs-note').textContent = NOTES[f.transportType] ?? '';
  updatePollWarning();
}

function updatePollWarning() {
  const f = readForm();
  const text = f.transportType === 'serial' ? pollWarning(f) : '';
  $('rs-poll-warning').textContent = text;
  $('rs-poll-warning').classList.toggle('hidden', !text);
}

// The form values of a stored profile, or of a new one.
const formOf = (p) => (p ? formFromProfile(p, page.ports) : { ...DEFAULTS, tcpHost: '', tcpPort: '' });

function loadForm(p) {
  const v = formOf(p);
  fillForm(v, !!p);
  if (p) $('rs-advanced').open = true;
  if (v.transportType === 'icomlan') refreshPasswordState();
  setUnsaved(false);
}

// Sets every control from form values (the shape readForm gives); the CI-V
// address of the chosen model stays unless `withCIV`.
function fillForm(v, withCIV) {
  $('rs-type').value = v.transportType;
  fillModels();
  $('rs-model').value = v.model;
  if ($('rs-model').value !== v.model) $('rs-model').value = '';
  fillPorts(v.port);
  $('rs-custom-port').value = v.customPort;
  applyModel(false);
  if (v.baud !== '') $('rs-baud').value = String(v.baud);
  if ($('rs-baud').selectedIndex < 0) $('rs-baud').selectedIndex = 0;
  $('rs-parity').value = v.parity;
  $('rs-stop').value = v.stopBits;
  if (withCIV) $('rs-civ').value = v.civAddr;
  $('rs-vfo').value = v.vfo;
  $('rs-dtr').checked = v.dtr;
  $('rs-rts').checked = v.rts;
  $('rs-host').value = v.tcpHost;
  $('rs-tcp-port').value = String(v.tcpPort);
  $('rs-lan-user').value = v.icomLanUser;
  $('rs-lan-password').value = '';
  $('rs-flex-discover').checked = v.flexDiscover;
  $('rs-flex-slice').value = v.flexSlice;
  $('rs-poll').value = String(v.pollMs);
  $('rs-auto').checked = v.autoConnect;
  showControls();
}

function setUnsaved(on) {
  page.unsaved = on;
  document.title = `${on ? '*' : ''}Radio Setup`;
  if (on || page.draftKept) keepDraftSoon();
}

async function refreshPasswordState() {
  try {
    const r = await api.getIcomLANPassword();
    const saved = !!r?.saved;
    $('rs-password-state').textContent = saved ? 'Password saved.' : 'No password saved.';
    $('rs-remove-password').disabled = !saved;
  } catch {
    $('rs-password-state').textContent = 'No password saved.';
    $('rs-remove-password').disabled = true;
  }
}

// ---------------------------------------------------------------- profiles

const activeProfile = () => page.configs.find((c) => c.id === page.activeId) ?? null;
const profileLabel = (c) => c.name || (c.model ? `${c.model} on ${c.port}` : 'Unnamed');

function fillProfiles() {
  const sel = $('rs-profile');
  sel.replaceChildren(...page.configs.map((c) => new Option(profileLabel(c), c.id)), new Option('+ New Config...', '__new__'));
  sel.value = activeProfile() ? page.activeId : '';
  if (!activeProfile()) sel.selectedIndex = -1;
  updateProfileButtons();
}

function updateProfileButtons() {
  const locked = page.shown === 'connected';
  const i = page.configs.findIndex((c) => c.id === page.activeId);
  $('rs-profile').disabled = locked;
  $('rs-new').disabled = locked;
  $('rs-rename').disabled = locked || i < 0;
  $('rs-delete').disabled = locked || i < 0;
  $('rs-up').disabled = locked || i <= 0;
  $('rs-down').disabled = locked || i < 0 || i >= page.configs.length - 1;
}

async function loadProfiles() {
  const r = await api.getRadioConfigs();
  page.configs = Array.isArray(r?.configs) ? r.configs : [];
  page.activeId = String(r?.activeId ?? '');
  fillProfiles();
}

// Creates a profile by name and makes it active. The New button resets the
// form to the defaults; a save that needed a profile first keeps what the
// user entered.
async function newProfile({ resetForm = true } = {}) {
  const name = await showPrompt('Enter a name for the new radio configuration:', 'New Config', '');
  if (name === null || name === undefined || !String(name).trim()) return null;
  if (page.unsaved && activeProfile() && !(await save({ quiet: true }))) return null;
  try {
    const made = await api.createRadioConfig({ name: String(name).trim(), transportType: 'serial' });
    await api.setActiveRadioConfig({ id: made.id });
    await loadProfiles();
    if (resetForm) loadForm(null);
    return made;
  } catch (err) {
    showError(`Failed to create config: ${errorText(err)}`);
    return null;
  }
}

async function chooseProfile(id) {
  if (id === '__new__') {
    fillProfiles();
    await newProfile();
    return;
  }
  if (id === page.activeId) return;
  if (page.unsaved) {
    const choice = await showConfirm3('You have unsaved changes to the current config. What would you like to do?', 'Unsaved Changes',
      { action: 'Save & Switch', alternate: 'Discard', cancel: 'Cancel', actionDefault: true });
    if (choice === 'cancel' || (choice === 'action' && !(await save({ quiet: true })))) {
      fillProfiles();
      return;
    }
  }
  try {
    await api.setActiveRadioConfig({ id });
    page.activeId = id;
    fillProfiles();
    loadForm(activeProfile());
  } catch (err) {
    showError(errorText(err));
    fillProfiles();
  }
}

async function renameProfile() {
  const p = activeProfile();
  if (!p) return;
  const name = await showPrompt('Enter new name:', 'Rename Config', p.name);
  if (name === null || name === undefined || !String(name).trim()) return;
  try {
    await api.updateRadioConfig(p.id, { ...p, name: String(name).trim() });
    await loadProfiles();
  } catch (err) {
    showError(`Failed to rename config: ${errorText(err)}`);
  }
}

async function deleteProfile() {
  const p = activeProfile();
  if (!p) return;
  const ok = await showConfirm(`Delete the radio configuration "${profileLabel(p)}"?`, 'Delete Config', 'Yes, Delete', 'No, Cancel');
  if (!ok) return;
  try {
    await api.deleteRadioConfig(p.id);
    await loadProfiles();
    if (page.configs.length) {
      await api.setActiveRadioConfig({ id: page.configs[0].id });
      page.activeId = page.configs[0].id;
      fillProfiles();
      loadForm(activeProfile());
    } else {
      page.activeId = '';
      fillProfiles();
      loadForm(null);
    }
  } catch (err) {
    showError(`Failed to delete config: ${errorText(err)}`);
  }
}

async function moveProfile(step) {
  const i = page.configs.findIndex((c) => c.id === page.activeId);
  const j = i + step;
  if (i < 0 || j < 0 || j >= page.configs.length) return;
  const ids = page.configs.map((c) => c.id);
  [ids[i], ids[j]] = [ids[j], ids[i]];
  try {
    await api.reorderRadioConfigs({ ids });
    await loadProfiles();
  } catch (err) {
    showError(`Failed to reorder configs: ${errorText(err)}`);
  }
}

// Saves the form into the active profile (creating one first when none is
// active); answers whether it was saved.
async function save({ quiet = false } = {}) {
  if (!activeProfile() && !(await newProfile({ resetForm: false }))) return false;
  const stored = activeProfile();
  const f = readForm();
  const body = profileFromForm(stored, f);
  try {
    await api.updateRadioConfig(stored.id, body);
  } catch (err) {
    showError(errorText(err));
    return false;
  }
  const password = $('rs-lan-password').value;
  if (body.transportType === 'icomlan' && password) {
    try {
      await api.setIcomLANPassword({ password });
      $('rs-lan-password').value = '';
      await refreshPasswordState();
    } catch (err) {
      showError(errorText(err));
      return false;
    }
  }
  if (body.autoConnect) {
    await loadProfiles();
  } else {
    page.configs = page.configs.map((c) => (c.id === stored.id ? { ...c, ...body } : c));
    fillProfiles();
  }
  setUnsaved(false);
  if (!quiet) {
    const b = $('rs-save');
    b.textContent = 'Saved';
    setTimeout(() => { b.textContent = 'Save Settings'; }, 1500);
  }
  return true;
}

// ----------------------------------------------------------------- connect

function endConnecting() {
  if (!page.connecting) return;
  clearInterval(page.connecting.tick);
  clearTimeout(page.connecting.giveUp);
  page.connecting = null;
  $('rs-connect').textContent = statusView(page.status ?? {}, fmtMHz).connectLabel;
  showStatus(page.status ?? {});
}

async function connect() {
  if (page.connecting) {
    endConnecting();
    showError('Connection cancelled', true);
    api.radioDisconnect().catch(() => {});
    return;
  }
  const f = readForm();
  const problem = connectCheck(f);
  if (problem) {
    showError(problem, true);
    if (f.transportType === 'serial' && f.port === CUSTOM_PORT && f.model) $('rs-custom-port').focus();
    return;
  }
  if (!(await save({ quiet: true }))) return;
  hideError();
  const started = Date.now();
  const text = () => {
    const s = Math.floor((Date.now() - started) / 1000);
    $('rs-status-text').textContent = s > 0 ? `Connecting... (${s}s)` : 'Connecting...';
  };
  page.connecting = {
    started,
    tick: setInterval(text, 1000),
    giveUp: setTimeout(() => {
      endConnecting();
      showError(connectTimeoutText(f), true);
      api.radioDisconnect().catch(() => {});
    }, CONNECT_GIVE_UP_MS),
  };
  $('rs-connect').textContent = 'Cancel';
  $('rs-connect').disabled = false;
  $('rs-dot').className = 'rs-dot noresponse';
  text();
  try {
    await api.radioConnect({ configId: page.activeId });
    const s = await api.getRadioStatus();
    if (page.connecting) {
      endConnecting();
      showStatus(s);
    }
  } catch (err) {
    if (!page.connecting) return;
    endConnecting();
    showError(errorText(err), true);
  }
}

async function disconnect() {
  try {
    await api.radioDisconnect();
  } catch (err) {
    showError(errorText(err));
  }
}

async function send() {
  const hz = freqToHz($('rs-freq').value);
  if (!(hz > 0)) {
    showError('Invalid frequency');
    return;
  }
  try {
    await api.radioSetFrequency({ freqHz: hz });
  } catch (err) {
    showError(errorText(err));
  }
}

// ------------------------------------------------------------------ status

const fmtMHz = (hz) => `${formatFrequency(hzToMHz(hz), page.freqOpts)} MHz`;

function showStatus(s) {
  page.status = s;
  if (page.connecting) {
    if (!s?.connected) return;
    endConnecting();
  }
  const v = statusView(s, fmtMHz);
  $('rs-dot').className = `rs-dot ${v.state}`;
  $('rs-status-text').textContent = v.text;
  $('rs-connect').textContent = v.connectLabel;
  $('rs-connect').disabled = !v.connectEnabled;
  $('rs-disconnect').disabled = !v.disconnect;
  $('rs-send').disabled = !v.send;
  const freq = Number(s?.freqHz) || 0;
  if (v.state === 'connected' && freq > 0) {
    $('rs-display').textContent = fmtMHz(freq);
    if (document.activeElement !== $('rs-freq')) $('rs-freq').value = hzToMHz(freq);
  } else {
    $('rs-display').textContent = FREQ_PLACEHOLDER;
  }
  const before = page.shown;
  page.shown = v.state === 'noresponse' && !s?.connected ? 'waiting' : v.state;
  if (page.shown !== before) {
    if (v.announce) announce(v.announce);
    else if (v.state === 'connected' && (before === 'noresponse' || before === 'waiting')) announce('Radio connection restored');
  }
  lockSettings(v.locked);
}

function lockSettings(locked) {
  document.querySelectorAll('[data-setting]').forEach((c) => { c.disabled = locked; });
  $('rs-save').disabled = locked;
  $('rs-locked-hint').classList.toggle('hidden', !locked);
  if (!locked && $('rs-type').value === 'flex') $('rs-host').disabled = $('rs-flex-discover').checked;
  updateProfileButtons();
}

// ----------------------------------------------------------------- traffic

function addTraffic(e) {
  const view = $('rs-traffic');
  const atEnd = view.scrollHeight - view.scrollTop - view.clientHeight <= 20;
  const line = document.createElement('div');
  line.textContent = trafficText(e);
  if (Number(e?.suppressedCount) > 0) {
    line.className = 'summary';
    line.tabIndex = 0;
    line.setAttribute('role', 'button');
    line.setAttribute('aria-expanded', 'false');
    const expand = () => {
      line.textContent = summaryDetail(e);
      line.setAttribute('aria-expanded', 'true');
    };
    line.addEventListener('click', expand);
    line.addEventListener('keydown', (k) => {
      if (k.key === 'Enter' || k.key === ' ') { k.preventDefault(); expand(); }
    });
  } else {
    line.className = `${e?.direction === 'tx' ? 'tx' : 'rx'}${e?.error ? ' err' : ''}`;
  }
  view.append(line);
  if (atEnd) view.scrollTop = view.scrollHeight;
}

// ------------------------------------------------------------------- start

const askUnsaved = () => showConfirm3('You have unsaved radio settings. What would you like to do?', 'Unsaved Settings',
  { action: 'Save & Close', alternate: 'Discard', cancel: 'Cancel', actionDefault: true });

async function requestClose() {
  const choice = await askUnsaved();
  if (choice === 'cancel') return;
  if (choice === 'action' && !(await save({ quiet: true }))) return;
  page.closing = true;
  setUnsaved(false);
  frame.close();
}

// Sends what the program keeps once the change's handlers are done: the
// unsaved form, or nothing once it was saved or dropped. A tab asks through
// the main window before it closes and keeps nothing.
function keepDraftSoon() {
  if (frame?.inTab || page.draftTimer !== null) return;
  page.draftTimer = setTimeout(keepDraftNow, 0);
}

// The typed Icom password is never kept (the form read has no place for it).
function keepDraftNow() {
  clearTimeout(page.draftTimer);
  page.draftTimer = null;
  if (frame?.inTab) return;
  const form = page.unsaved ? readForm() : null;
  page.draftKept = !!form;
  api.keepRadioDraft({ window: DRAFT_WINDOW, seq: ++page.draftSeq, profileId: page.activeId, form })
    .catch((err) => console.error('Radio Setup: unsaved settings not kept:', err));
}

// The window goes: a write still waiting goes out now.
function flushDraft() {
  if (page.draftTimer !== null) keepDraftNow();
}

// The edits kept from an earlier opening, shown in the form and offered with
// the question that opening could not ask. They wait while the radio is
// connected (the form is locked) and are dropped when their profile was
// deleted.
async function offerDraft() {
  if (frame.inTab || $('rs-save').disabled) return;
  let draft;
  try {
    draft = await api.getRadioDraft();
  } catch {
    return;
  }
  // Edits typed meanwhile are newer than the kept ones.
  if (typeof draft?.form !== 'object' || draft.form === null || page.unsaved) return;
  const target = String(draft.profileId ?? '');
  if (target && !page.configs.some((c) => c.id === target)) {
    page.draftKept = true;
    keepDraftNow();
    return;
  }
  if (target !== page.activeId) {
    try {
      if (target) await api.setActiveRadioConfig({ id: target });
    } catch (err) {
      // Kept for the next opening.
      showError(errorText(err));
      return;
    }
    page.activeId = target;
    fillProfiles();
  }
  fillForm({ ...formOf(activeProfile()), ...draft.form }, true);
  setUnsaved(true);
  const choice = await askUnsaved();
  if (choice === 'alternate') {
    loadForm(activeProfile());
  } else if (choice === 'action' && (await save({ quiet: true }))) {
    page.closing = true;
    frame.close();
  }
}

function wire() {
  const on = (id, ev, fn) => $(id).addEventListener(ev, fn);
  on('rs-profile', 'change', (e) => chooseProfile(e.target.value));
  on('rs-new', 'click', () => newProfile());
  on('rs-rename', 'click', renameProfile);
  on('rs-delete', 'click', deleteProfile);
  on('rs-up', 'click', () => moveProfile(-1));
  on('rs-down', 'click', () => moveProfile(1));
  on('rs-save', 'click', () => save());
  on('rs-connect', 'click', connect);
  on('rs-disconnect', 'click', disconnect);
  on('rs-send', 'click', send);
  on('rs-freq', 'keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); send(); } });
  on('rs-clear', 'click', () => $('rs-traffic').replaceChildren());
  on('rs-type', 'change', () => {
    fillModels();
    const t = $('rs-type').value;
    const defaults = { k4tcp: 9200, icomlan: 50001, rigctld: 4532, flrig: 12345 };
    if (defaults[t]) $('rs-tcp-port').value = String(defaults[t]);
    if ((t === 'rigctld' || t === 'flrig') && !$('rs-host').value) $('rs-host').value = 'localhost';
    showControls();
    if (t === 'icomlan') refreshPasswordState();
  });
  on('rs-model', 'change', () => { applyModel(false); showControls(); });
  on('rs-port', 'change', showControls);
  on('rs-custom-port', 'input', showControls);
  on('rs-flex-discover', 'change', showControls);
  on('rs-refresh-ports', 'click', async () => {
    try { page.ports = await api.getRadioPorts(); } catch { page.ports = []; }
    fillPorts($('rs-port').value);
    showControls();
  });
  on('rs-show-password', 'change', (e) => { $('rs-lan-password').type = e.target.checked ? 'text' : 'password'; });
  on('rs-remove-password', 'click', async () => {
    try {
      await api.forgetIcomLANPassword();
    } catch (err) {
      showError(errorText(err));
    }
    refreshPasswordState();
  });
  const adv = $('rs-advanced');
  adv.open = localStorage.getItem(ADVANCED_KEY) === '1';
  adv.addEventListener('toggle', () => localStorage.setItem(ADVANCED_KEY, adv.open ? '1' : '0'));
  document.querySelectorAll('[data-setting]').forEach((c) => {
    c.addEventListener('input', () => { setUnsaved(true); updatePollWarning(); });
    c.addEventListener('change', () => { setUnsaved(true); updatePollWarning(); });
  });
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && !e.defaultPrevented && !document.querySelector('.modal-overlay.active') && page.unsaved) {
      e.preventDefault();
      requestClose();
    }
  });
}

async function start() {
  // A tab asks through the main window's own question; a window's edits are
  // kept for the next opening instead of the browser's leave-page prompt.
  frame = setupChildWindow('radiosetup', {
    onBeforeClose: () => { page.closing = true; },
    onBeforeUnload: flushDraft,
    preventUnloadIf: () => !!frame?.inTab && page.unsaved && !page.closing,
  });
  wire();
  try {
    const s = await frame.settingsReady;
    if (s) {
      page.freqOpts = { freqLeadingPad: s.freqLeadingPad || 'none', freqTrailingDigits: Number(s.freqTrailingDigits) || 0 };
    }
  } catch { /* the defaults stay */ }
  if (!/Win/i.test(navigator.platform || '')) $('rs-type').querySelector('option[value="omnirig"]')?.remove();
  wsOn('radio_status', showStatus);
  wsOn('radio_log', addTraffic);
  const [models, ports, subnet] = await Promise.all([
    api.getRadioModels().catch(() => []),
    api.getRadioPorts().catch(() => []),
    api.getLocalSubnet().catch(() => ({ subnet: '' })),
  ]);
  page.models = Array.isArray(models) ? models : [];
  page.ports = Array.isArray(ports) ? ports : [];
  page.subnet = String(subnet?.subnet ?? '');
  try {
    await loadProfiles();
  } catch (err) {
    showError(errorText(err));
  }
  loadForm(activeProfile());
  try {
    showStatus(await api.getRadioStatus());
  } catch {
    showStatus({});
  }
  document.body.dataset.ready = '1';
  await offerDraft();
}

start();
