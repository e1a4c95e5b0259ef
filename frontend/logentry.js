// The log-entry window in both layouts (full and compact, one script): the
// begin clock, radio follow, run mode, shortcuts, logging, the layout switch
// with the half-typed contact carried across, and the hand-over of a station
// from other windows. The contact form itself is the shared controller.
import { api, canadianProvinces, loadConstants, usStates } from './shared/api.js';
import { announce, anyDialogOpen, el, showConfirm } from './shared/dialogs.js';
import { errorText, freqToHz, savedMessage } from './shared/format.js';
import { stateFromSPC } from './shared/qso-form.js';
import { autoComment } from './shared/qso-form-comment.js';
import { memberLookup } from './shared/qso-form-members.js';
import { previousContacts } from './shared/qso-form-previous.js';
import { qrzGridLookup } from './shared/qso-form-qrz.js';
import { createQSOForm, renderStatus } from './shared/qso-form-ui.js';
import { playAlert } from './shared/sounds.js';
import { applyDisplaySettings, getSettingsCache, setSettingsCache } from './shared/theme.js';
import { LOG_ENTRY_KEYS, matchKey } from './shared/shortcuts.js';
import { showToast } from './shared/toast.js';
import { byOperator, holdKeys, keyTypist } from './shared/held-keys.js';
import { openChildWindow, setupChildWindow, withParams } from './shared/window.js';
import { pageOf } from './shared/windows.js';
import { appNow, currentWindowType, wsOn, wsSend } from './shared/ws.js';
import { createSaves } from './logentry-saves.js';
import {
  LAYOUTS, beginMs, clockTime, initialRadio, legacyOptionPatch, LEGACY_OPTION_KEYS, qsyStep,
  radioLocked, radioStep, snapshotOf, windowTitle,
} from './logentry-state.js';

performance.mark('logentry-script');

const INIT_WAIT_MS = 500;
// How long a layout switch waits for the new window to be ready, holding
// the keys typed meanwhile (they go back into this form if it never is): a
// window the program has started does come, but a loaded machine can take
// tens of seconds to start a browser, and giving up early leaves the new
// window opening empty beside this one.
const READY_WAIT_MS = 60000;
const ACK_WAIT_MS = 2000;
// How long the old window of a layout switch waits for the new one to have
// the keyboard before it closes (closing earlier lets the desktop give the
// keys to the window focused before, the main window), asking for it again
// every second: a busy machine can take seconds to raise a window.
const FOCUS_WAIT_MS = 10000;
const FOCUS_ASK_MS = 1000;
// How long the new window of a layout switch waits for the old one's next
// word before it takes the keys typed into it: only an old window that
// died keeps it waiting that long.
const HANDOVER_QUIET_MS = 10000;
const QSY_WHEEL_MS = 50;
const FOCUS_CLICK_MS = 400;

const $ = (id) => document.getElementById(id);
const windowType = currentWindowType() === 'logentry-compact' ? 'logentry-compact' : 'logentry';
const layout = LAYOUTS[windowType];

const page = {
  settings: null,
  initialised: false,
  lastFreq: '',
  lastBand: '',
  myVORQ: '',
  frozen: false,
  clock: null,
  runMode: false,
  radio: initialRadio(),
  locked: false,
  lastCall: '',
  checking: false,
  closing: false,
  switching: false,
  // The program is exiting: its main window asked the operator already.
  exiting: false,
  contestId: '',
  titleSeq: 0,
  station: '',
  frame: null,
  // The generation of the open log as last asked (null until known).
  logGen: null,
  // The last word of a layout switch under way, sent as the window unloads.
  handoverDone: null,
};

const settings = () => page.settings || getSettingsCache() || {};
const dateFormat = () => settings().dateFormat || 'mdy';

// ------------------------------------------------------------- status line

function setStatus(text, kind = '') {
  const s = $('le-status');
  if (!s) return;
  renderStatus(s, text);
  s.dataset.kind = kind;
}
const getStatus = () => $('le-status')?.textContent ?? '';

// The form and its plug-ins; the window keeps each plug-in for its commands.
const members = memberLookup();
const qrz = qrzGridLookup();
const previous = previousContacts({ onDupe });
const comment = autoComment();
const form = createQSOForm({
  compact: layout.compact,
  settings,
  submitButton: 'btn-log-it',
  // The member number is filled by the lookup (or "NONE"); the typist goes
  // on with the reports.
  nextAfterCall: 'rst-rcvd',
  setStatus,
  getStatus,
  onCallEntered: freezeTime,
  reportsSwapped: () => page.runMode,
  notesButton: 'le-notes-btn',
  swapButton: 'le-run-btn',
  plugins: [members, qrz, previous, comment],
});
const field = form.field;
const val = form.value;
const currentCall = () => val('call').trim().toUpperCase();

// ------------------------------------------------------------------- title

async function updateTitle() {
  const seq = ++page.titleSeq;
  let station = '';
  let id = null;
  try {
    id = await api.getLogStationIdentity();
    station = String(id?.station ?? '').trim().toUpperCase();
  } catch { /* the settings call stands in */ }
  if (seq !== page.titleSeq) return;
  // The log a contact typed now belongs to.
  if (Number.isSafeInteger(id?.logGen)) page.logGen = id.logGen;
  const mine = String(settings().myCallsign ?? '').trim().toUpperCase();
  page.station = station || mine;
  renderTitle();
}

function renderTitle() {
  const mine = String(settings().myCallsign ?? '').trim().toUpperCase();
  const number = page.station && page.station === mine ? page.myVORQ : '';
  document.title = windowTitle(layout.title, page.station, number, currentCall() !== '');
}

// ------------------------------------------------------------------- clock

function usePcTime() { return !!field('use-pc-time')?.checked; }

function tick() {
  if (!usePcTime() || page.frozen) return;
  form.setBeginNow();
}

function startClock() {
  stopClock();
  if (!usePcTime()) return;
  tick();
  page.clock = setInterval(tick, 1000);
}

function stopClock() {
  if (page.clock) clearInterval(page.clock);
  page.clock = null;
}

function freezeTime() {
  if (page.frozen) return;
  if (usePcTime()) form.setBeginNow();
  page.frozen = true;
}

function unfreezeTime() {
  page.frozen = false;
  startClock();
}

// ------------------------------------------------------------------ radio

// Locks or unlocks frequency and band and says so when that changed.
function applyLock(say = announce) {
  const locked = radioLocked(page.radio, field('read-vfo')?.checked);
  const changed = locked !== page.locked;
  page.locked = locked;
  for (const k of ['freq', 'band']) {
    const f = field(k);
    if (f) f.readOnly = locked;
    f?.classList.toggle('le-locked', locked);
  }
  if (!changed) return;
  if (locked) {
    say('Frequency and band locked, reading from radio');
    if (document.activeElement === field('freq') || document.activeElement === field('band')) field('call')?.focus();
  } else {
    say('Frequency and band unlocked for manual entry');
  }
}

function onRadioStatus(status) {
  const step = radioStep(page.radio, status, !!field('read-vfo')?.checked);
  page.radio = step.next;
  $('le-no-response')?.classList.toggle('hidden', !step.noResponse);
  const news = [...step.announce];
  if (step.empty) {
    form.set('freq', '', true);
    form.set('band', '', true);
  }
  if (step.qsy !== null && !layout.compact && document.activeElement !== field('qsy')) form.set('qsy', step.qsy);
  if (step.freqHz !== null) {
    const shown = form.showFrequency((step.freqHz / 1e6).toFixed(6));
    if (val('freq') !== shown) form.set('freq', shown, true);
    if (step.band && val('band').toUpperCase() !== step.band) form.set('band', step.band, true);
  }
  applyLock((text) => news.push(text));
  // One live region: the radio news and the lock change go out together.
  if (news.length) announce(news.join('. '));
}

async function readRadio() {
  try {
    onRadioStatus(await api.getRadioStatus());
  } catch { /* no radio control: the form stays manual */ }
}

// -------------------------------------------------------------------- QSY

let qsyTimer = null;
let qsyPending = 0;

function sendQSY(hz) {
  if (!(hz > 0)) return;
  api.radioSetFrequency({ freqHz: hz }).catch(() => { /* the answer is not used */ });
}

function sendQSYFrequency() {
  sendQSY(freqToHz(val('qsy')));
}

function wireQSY() {
  const f = field('qsy');
  if (!f) return;
  f.addEventListener('focus', () => {
    if (field('qsy-auto-clear')?.checked) form.set('qsy', '');
    else f.select();
  });
  f.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      e.stopPropagation();
      sendQSYFrequency();
    } else if (e.key === 'Tab' && !e.shiftKey) {
      e.preventDefault();
      sendQSYFrequency();
      field('call')?.focus();
    }
  });
  f.addEventListener('wheel', (e) => {
    e.preventDefault();
    const base = freqToHz(val('qsy')) || freqToHz(val('freq'));
    const hz = qsyStep(base, e.deltaY < 0 ? 1 : -1);
    if (!hz) return;
    form.set('qsy', (hz / 1e6).toFixed(6));
    qsyPending = hz;
    if (!qsyTimer) {
      qsyTimer = setTimeout(() => { qsyTimer = null; sendQSY(qsyPending); }, QSY_WHEEL_MS);
    }
  }, { passive: false });
}

// ------------------------------------------------------------- run mode

function relabelReports() {
  const first = $('qso-rst-rcvd-label');
  const second = $('qso-rst-sent-label');
  if (first) first.textContent = page.runMode ? 'RST Tx:' : 'RST Rx:';
  if (second) second.textContent = page.runMode ? 'RST Rx:' : 'RST Tx:';
  const b = $('le-run-btn');
  if (b) b.textContent = page.runMode ? 'Run' : 'S&P';
}

function defaultReports() {
  const s = settings();
  const sent = String(s.defaultRSTSent || '599');
  const rcvd = String(s.defaultRSTRcvd || '599');
  // The first report field is the received one in S&P mode, the sent one in run mode.
  form.set('rst-rcvd', page.runMode ? sent : rcvd);
  form.set('rst-sent', page.runMode ? rcvd : sent);
}

function toggleRunMode() {
  page.runMode = !page.runMode;
  api.patchSettings({ leRunMode: page.runMode }).catch(() => {});
  form.swapReports();
  relabelReports();
  announce(page.runMode
    ? 'Switched to Run mode: RST Tx first, then RST Rx'
    : 'Switched to S&P mode: RST Rx first, then RST Tx');
  form.scheduleValidate();
}

// ---------------------------------------------------------- reset, clear

function announceCall() {
  const call = currentCall();
  wsSend({ type: 'ale-state-changed', data: { hasData: unlogged() } });
  if (call !== page.lastCall) {
    page.lastCall = call;
    wsSend({ type: 'logentry-call', data: { call } });
  }
  renderTitle();
}

function clearContact() {
  unfreezeTime();
  for (const k of ['call', 'name', 'vorq', 'qsy', 'spc', 'qth', 'country', 'dxcc', 'grid', 'time-off', 'comment', 'rx-pwr', 'state']) form.set(k, '');
  form.contactCleared();
  document.querySelectorAll('.notification.le-dupe').forEach((n) => n.remove());
  form.clearMarks();
  const btn = $('btn-log-it');
  if (btn) btn.disabled = true;
  announceCall();
}

function clearQSOFields() {
  clearContact();
  field('call')?.focus();
}

function clearAllFields() {
  clearContact();
  if (field('reset-all-on-log')?.checked) restoreDefaults();
  setStatus('');
  field('call')?.focus();
}

function restoreDefaults() {
  const s = settings();
  defaultReports();
  form.set('tx-pwr', s.defaultTXPwr ?? '');
  form.set('key', s.keyType ?? '');
}

function focusStart() {
  (page.locked ? field('call') : field('freq'))?.focus();
}

// The whole form back to a new contact (start, prefill).
function resetForm() {
  clearContact();
  if (usePcTime()) form.setBeginNow();
  form.set('freq', page.lastFreq ? form.showFrequency(page.lastFreq) : '');
  form.set('band', page.lastBand ? page.lastBand.toUpperCase() : '');
  restoreDefaults();
  relabelReports();
  applyLock();
  focusStart();
  form.validateNow();
  readRadio();
}

// ------------------------------------------------------------- logging
//
// Enter takes the contact as it stands and gives the form to the next one
// at once, the caret in the call: every key typed after Enter belongs to
// the next contact, whenever the add answers. The way of the contacts
// taken into the log is the save queue's (logentry-saves.js).

const saves = createSaves({
  form,
  setStatus,
  putBack,
  changed: () => announceCall(),
  logMoved: () => updateTitle(),
});

function hasCall() { return currentCall() !== ''; }

// A contact is typed, being added or waiting to be taken back.
const unlogged = () => hasCall() || saves.busy();

function formValues() {
  return { ...form.values(), mode: val('mode'), qsy: val('qsy') };
}

// The contact on screen, taken for adding; the form is ready for the next.
// The lookups of its call that have not answered yet complete it as they
// answer, without holding up the typing of the next contact.
function takeContact() {
  form.settleForLogging();
  const values = formValues();
  const s = settings();
  saves.take({
    call: currentCall(),
    typed: form.typedKeys(),
    runMode: page.runMode,
    dateFormat: dateFormat(),
    endTimeNow: s.leEndTimeWhenLogged ? clockTime(appNow()) : '',
    marker: comment.marker,
    template: comment.template,
    logGen: page.logGen,
    values,
    completion: form.takeLookups(values),
  });
  page.lastFreq = values.freq;
  page.lastBand = values.band;
  if (field('reset-all-on-log')?.checked) resetForm();
  else clearContact();
  setStatus('');
  field('call')?.focus();
}

function submitLogEntry() {
  if (!hasCall()) {
    // Nothing to take: the form says what is missing. An Enter pressed
    // again right after logging is no new contact.
    if (!saves.saving()) showMissing();
    return;
  }
  takeContact();
}

async function showMissing() {
  if (page.checking) return;
  page.checking = true;
  try {
    form.settleForLogging();
    const check = await form.validateNow({ submitting: true });
    if (!check.valid && check.status) setStatus(check.status, 'error');
  } finally {
    page.checking = false;
  }
}

// A contact taken earlier back into the form, as it was taken.
function putBack(taken) {
  const snap = structuredClone(taken.snapshot);
  if (taken.runMode !== page.runMode) {
    const f = snap.fields;
    [f['qso-rst-sent'], f['qso-rst-rcvd']] = [f['qso-rst-rcvd'], f['qso-rst-sent']];
  }
  loadSnapshot(snap);
  form.markTyped(taken.typed);
  const call = field('call');
  call?.focus();
  call?.setSelectionRange?.(call.value.length, call.value.length);
}

async function saveLog() {
  try {
    const res = await api.saveFile(false);
    if (res?.success) showToast(savedMessage(res.qsoCount), 'success');
    else showToast(`Error saving: ${res?.message ?? ''}`, 'error');
  } catch (err) {
    showToast(`Error saving: ${errorText(err)}`, 'error');
  }
}

// The lookups of contacts already logged answer into this window only:
// closing it drops them, which the operator agrees to first. (A layout
// switch does not ask: it is pressed mid-typing, and a question there
// would hold up the next contact.)
async function leaveLookups() {
  const waiting = saves.lookingUp();
  if (!waiting.length) return true;
  const one = waiting.length === 1;
  return showConfirm(
    `${waiting.join(', ')} ${one ? 'is' : 'are'} logged, but ${one ? 'its' : 'their'} lookups have not answered yet. `
    + `Closing this window now leaves ${one ? 'it' : 'them'} without what they find. Close anyway?`,
    'Lookups Pending', 'Yes, Close', 'No, Wait');
}

async function closeWindow() {
  await saves.settled();
  if (unlogged()) {
    const yes = await showConfirm('You have an unsaved log entry. Discard changes?', 'Unsaved Entry', 'Yes, Discard', 'No, Cancel');
    if (!yes) return;
  }
  if (!(await leaveLookups())) return;
  page.closing = true;
  page.frame?.close();
}

function openQSONotes() {
  const call = currentCall();
  if (!call) { showToast('Enter a callsign first to open notes', 'warning'); return; }
  wsSend({ type: 'open-notes', data: { callsign: call, vorq: val('vorq').trim() } });
}

function openQSOTimerWindow() {
  openChildWindow('qsotimer');
}

function setNowTime() {
  form.setBeginNow(true);
  form.scheduleValidate();
}

function setEndTimeNow() {
  if (!page.frozen) return;
  form.setEndNow();
  form.scheduleValidate();
}

function onDupe() {
  if (page.contestId) showToast('Potential Dupe', 'error', false)?.classList.add('le-dupe');
  if (settings().dupeAlertSound) playAlert();
}

// ---------------------------------------------------------- switch view
//
// The operator types on through a switch: every key from Alt+V on belongs
// to the form of the new window, in the order typed, wherever the desktop
// sends it meanwhile. This window holds the keys it gets from Alt+V on
// (its own form stays as it was at Alt+V), hands its contact and those
// keys to the new window, then sends each key it still gets at once, and
// says so when it unloads ("done"): no key can reach it after that. The
// new window, opened for this switch (its address names the switch), holds
// the keys typed into it until it has the contact and every key of the old
// window, and types them in after those. It asks for the keyboard once it
// has the contact, and this window closes once it has lost the keyboard,
// so that no key goes to another window of the program meanwhile.

const typist = keyTypist();
const switchId = () => `${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 10)}`;

function waitForMessage(type, test, ms) {
  return new Promise((resolve) => {
    let off = null;
    const timer = setTimeout(() => { off?.(); resolve(null); }, ms);
    off = wsOn(type, (data) => {
      if (!test(data)) return;
      clearTimeout(timer);
      off();
      resolve(data ?? {});
    });
  });
}

// Settles once this window no longer has the keyboard, or after `ms`.
function keyboardGone(ms) {
  if (!document.hasFocus()) return Promise.resolve();
  return new Promise((resolve) => {
    const done = () => { clearTimeout(timer); window.removeEventListener('blur', done); resolve(); };
    const timer = setTimeout(done, ms);
    window.addEventListener('blur', done);
  });
}

// The field with the focus and its caret, for the new window.
function focusOf() {
  const a = document.activeElement;
  const key = a?.id?.startsWith('qso-') ? a.id.slice(4) : '';
  if (!key || !field(key)) return null;
  let start = null;
  let end = null;
  try { start = a.selectionStart; end = a.selectionEnd; } catch { /* no caret in this field */ }
  return { key, start, end };
}

async function switchView() {
  if (page.switching) return;
  page.switching = true;
  const id = switchId();
  let seq = 0;
  let early = [];
  const hold = holdKeys((k, e) => { saves.countKey(e); early.push(k); });
  // The switch did not happen: the keys held are typed here, in order.
  const stay = () => {
    page.switching = false;
    hold.typeInto(typist, early);
    early = [];
  };
  try {
    // The contacts being saved are settled first; those not logged go along.
    await saves.settled();
    const other = layout.other;
    api.patchSettings({ leLoggingMode: LAYOUTS[other].mode }).catch(() => {});
    const ready = waitForMessage('window-ready', (d) => d?.windowId === other, READY_WAIT_MS);
    const opened = await openChildWindow(other, withParams(pageOf(other), { handover: id }), { switchLayout: true });
    if (opened.alreadyOpen) {
      // That window has its own contact: the ones not logged here stay here.
      stay();
      if (saves.held().length) return;
      page.switching = true;
      page.closing = true;
      page.frame?.close();
      return;
    }
    if (!(await ready)) {
      showToast('Failed to switch view. Please try again.', 'error');
      stay();
      return;
    }
    const send = (data) => wsSend({ type: 'logentry-switch-restore', data: { handover: id, seq: seq++, ...data } });
    const ack = waitForMessage('logentry-switch-restore-ack', () => true, ACK_WAIT_MS);
    // Lookups still out answer into this window only: the new one names the
    // contacts they leave without what they find.
    send({
      ...snapshotOf(formValues(), comment.marker, comment.template),
      typed: form.typedKeys(),
      focus: focusOf(),
      unlogged: saves.held(),
      incomplete: saves.lookingUp(),
      noNumber: saves.noNumber(),
      keys: early,
    });
    early = [];
    hold.to((k, e) => { saves.countKey(e); send({ keys: [k] }); });
    page.handoverDone = () => send({ keys: [], done: true });
    if (!(await ack)) console.warn('layout switch: no acknowledgement from the new window');
    const ask = setInterval(() => wsSend({ type: 'focus-window', data: { windowId: other } }), FOCUS_ASK_MS);
    await keyboardGone(FOCUS_WAIT_MS);
    clearInterval(ask);
    page.closing = true;
    page.frame?.close();
  } catch (err) {
    console.error('layout switch:', err);
    if (!page.handoverDone) stay();
  }
}

// A snapshot of the form's fields back into the form (a layout switch, a
// contact not logged).
function loadSnapshot(data) {
  const fields = data.fields ?? {};
  for (const [id, value] of Object.entries(fields)) {
    const key = id.replace(/^qso-/, '');
    if (key === 'rst-sent' || key === 'rst-rcvd') continue;
    if (field(key)) form.set(key, value);
  }
  // Both layouts read the same run-mode setting, so the report fields
  // carry over as they are.
  form.set('rst-sent', String(fields['qso-rst-sent'] ?? ''));
  form.set('rst-rcvd', String(fields['qso-rst-rcvd'] ?? ''));
  if (field('state') && !String(fields['qso-state'] ?? '').trim()) {
    form.set('state', stateFromSPC(fields['qso-spc'], usStates(), canadianProvinces()));
  }
  comment.marker = data.tgmMarker ?? '';
  comment.template = data.autoComment ?? '';
  const call = currentCall();
  if (call) {
    stopClock();
    page.frozen = true;
  }
  form.contactLoaded(call);
  announceCall();
  form.validateNow();
}

// The field the old window had the focus in (the call when this layout
// lacks it), with its caret.
function restoreFocus(at) {
  const key = typeof at?.key === 'string' && field(at.key) ? at.key : 'call';
  const f = field(key);
  f?.focus();
  const n = f?.value?.length ?? 0;
  const start = key === at?.key && Number.isInteger(at.start) ? Math.min(at.start, n) : n;
  const end = key === at?.key && Number.isInteger(at.end) ? Math.min(Math.max(at.end, start), n) : start;
  try { f?.setSelectionRange?.(start, end); } catch { /* no caret in this field */ }
}

function restoreSnapshot(data) {
  loadSnapshot(data);
  if (Array.isArray(data.typed)) form.markTyped(data.typed.filter((k) => typeof k === 'string'));
  if (Array.isArray(data.unlogged) && data.unlogged.length) saves.restoreHeld(data.unlogged);
  saves.restoreNoNumber(data.noNumber);
  const incomplete = Array.isArray(data.incomplete) ? data.incomplete.filter((c) => typeof c === 'string' && c).slice(0, 20) : [];
  if (incomplete.length) {
    const one = incomplete.length === 1;
    saves.tell(`${incomplete.join(', ')} ${one ? 'is' : 'are'} logged without what ${one ? 'its' : 'their'} lookups still out find: `
      + 'the layout was switched before they answered');
  }
  restoreFocus(data.focus);
  wsSend({ type: 'logentry-switch-restore-ack', data: {} });
  // The keyboard comes here now: the old window closes once it lost it.
  wsSend({ type: 'focus-window', data: { windowId: windowType } });
}

// The receiving side of a switch: the window opened for it holds the keys
// typed into it from its first moment, takes the old window's messages in
// the order sent (the contact first, then its keys), and types its own keys
// in after the old window's last ("done"), or once the old window has said
// nothing for so long that it must be gone.
function receiveSwitch(id) {
  const own = [];
  const hold = holdKeys((k, e) => { saves.countKey(e); own.push(k); });
  // The keys typed before this script ran come first.
  try { own.push(...(window.vorqEarlyKeys?.take() ?? [])); } catch { /* none held */ }
  const waiting = new Map();
  let next = 0;
  let timer = null;
  let over = false;
  const finish = () => {
    if (over) return;
    over = true;
    clearTimeout(timer);
    hold.typeInto(typist, own.splice(0));
  };
  const quiet = () => { clearTimeout(timer); timer = setTimeout(finish, HANDOVER_QUIET_MS); };
  quiet();
  return (data) => {
    if (over || data?.handover !== id || !Number.isSafeInteger(data.seq) || data.seq < next) return;
    quiet();
    waiting.set(data.seq, data);
    while (waiting.has(next)) {
      const d = waiting.get(next);
      waiting.delete(next);
      next++;
      if (d.seq === 0) {
        try { restoreSnapshot(d); } catch (err) { console.error('layout switch:', err); }
      }
      if (Array.isArray(d.keys)) typist.type(d.keys.slice(0, 1000));
      if (d.done) finish();
    }
  };
}

// The hand-over of a switch: the window opened for it takes it; a window
// opened otherwise (by hand, its address naming no switch) takes the first
// one that comes while it is not switching itself.
function wireSwitch(handover) {
  let take = handover ? receiveSwitch(handover) : null;
  wsOn('logentry-switch-restore', (data) => {
    if (!take && !page.switching && data?.seq === 0 && typeof data.handover === 'string' && data.handover) {
      take = receiveSwitch(data.handover);
    }
    take?.(data);
  });
}

// -------------------------------------------------------------- prefill

async function prefill(data) {
  if (!data || typeof data !== 'object') return;
  resetForm();
  comment.marker = String(data.tgmMarker ?? '');
  const call = String(data.call ?? '').trim().toUpperCase();
  form.set('call', call);
  announceCall();
  if (data.freq) form.set('freq', form.showFrequency(data.freq), true);
  for (const k of ['name', 'vorq', 'qth', 'spc']) if (data[k]) form.set(k, data[k]);
  window.focus();
  if (!call) return;
  freezeTime();
  qrz.updateButton();
  await form.lookupCall(call);
  if (currentCall() !== call) return;
  comment.appendMarker();
  form.updateNotesIndicator();
  previous.refresh();
  field(layout.compact ? 'rst-rcvd' : 'vorq')?.focus();
}

// --------------------------------------------------------- QSO timer

function answerTimer(data) {
  wsSend({
    type: 'qsotimer-begin',
    data: {
      id: data?.id ?? null,
      beginMs: beginMs(currentCall(), val('date'), val('time-on'), dateFormat()),
      call: currentCall(),
      begin: val('time-on'),
    },
  });
}

// ------------------------------------------------------------- keys

const COMMANDS = {
  clear: () => clearAllFields(),
  qsy: () => field('qsy')?.focus(),
  'check-call': () => members.checkCall(),
  'check-vorq': () => members.checkVORQ(),
  log: () => submitLogEntry(),
  now: () => setNowTime(),
  switch: () => switchView(),
  qrz: () => qrz.openQRZ(),
  'f-call': () => form.focusField('call'),
  'f-vorq': () => form.focusField('vorq'),
  'f-state': () => form.focusField(layout.compact ? 'spc' : 'state'),
  'f-name': () => form.focusField('name'),
  'f-comment': () => form.focusField('comment'),
};

function onKey(e) {
  if (e.defaultPrevented || anyDialogOpen() || document.querySelector('.modal-overlay.active')) return;
  const plain = !e.altKey && !e.ctrlKey && !e.metaKey && !e.shiftKey;
  const bound = matchKey(LOG_ENTRY_KEYS, e, false);
  if (bound) {
    if (e.key === 'Escape' && e.target.closest?.('.menu-bar')) return;
    e.preventDefault();
    COMMANDS[bound.cmd]();
    return;
  }
  if (e.key === 'Enter' && plain && e.target.closest?.('#le-form')) {
    const t = e.target;
    if (t === field('qsy') || t.tagName === 'BUTTON') return;
    if (settings().leAutoLog === false && !layout.compact) return;
    e.preventDefault();
    // The call field's own Enter (upper-case, freeze, lookup) has run first.
    submitLogEntry();
  }
}

// The two menus: label, key shown, command.
const MENUS = [
  ['Shortcuts', [
    ['Clear', 'Esc', 'clear'], ['Clear', 'Alt+C', 'clear'], ['Enter QSY Frequency', 'Alt+F', 'qsy'],
    ['Check Member Call', 'Alt+M', 'check-call'], ['Check Member Number', 'Alt+N', 'check-vorq'],
    ['Save Log Entry', 'Alt+S', 'log'], ['Set Time to Now', 'Alt+T', 'now'], ['Switch View', 'Alt+V', 'switch'],
    ['QRZ Lookup', 'Alt+Z', 'qrz'],
  ]],
  ['Function Keys', [
    ['Callsign', 'F1', 'f-call'], ['VORQ Nr', 'F2', 'f-vorq'], [layout.compact ? 'QTH' : 'State', 'F3', 'f-state'],
    ['Op Name', 'F4', 'f-name'], ['Comments', 'F5', 'f-comment'], ['Check VORQ', 'F6', 'check-vorq'],
    ['Enter QSY Frequency', 'F7', 'qsy'],
  ]],
];

function buildMenu(bar) {
  bar.replaceChildren(...MENUS.map(([title, items], i) => {
    const topId = `le-m-${i}`;
    return el('div', { role: 'none' }, [
      el('button', { type: 'button', role: 'menuitem', id: topId, 'aria-haspopup': 'true', 'aria-expanded': 'false', text: title }),
      el('ul', { role: 'menu', 'aria-labelledby': topId }, items.map(([label, key, cmd]) => el('li', { role: 'none' }, [
        el('button', { type: 'button', role: 'menuitem', 'data-cmd': cmd }, [label, el('span', { className: 'shortcut', text: key })]),
      ]))),
    ]);
  }));
}

// The menu bar's items are in place from the first frame (no jump of the
// form); the menu module, which opens the menus and runs their commands,
// loads once the form takes typing, so that it is not on the way to the
// first keystroke.
function bindMenu() {
  const bar = $('le-menu-bar');
  if (bar) buildMenu(bar);
}

function wireMenuKeys() {
  const bar = $('le-menu-bar');
  if (!bar) return;
  import('./shared/menu.js')
    .then(({ setupMenuBar }) => setupMenuBar(bar, { commands: COMMANDS, allTabbable: true, accessKeys: false }))
    .catch((err) => console.error('menu bar:', err));
}

function wireFocusReturn() {
  let focusedAt = 0;
  const toCall = () => {
    if (document.activeElement && document.activeElement !== document.body) return;
    if (currentCall() !== '' || anyDialogOpen()) return;
    field('call')?.focus();
  };
  window.addEventListener('focus', () => { focusedAt = Date.now(); toCall(); });
  document.addEventListener('mouseup', () => { if (Date.now() - focusedAt <= FOCUS_CLICK_MS) setTimeout(toCall, 0); });
}

// ------------------------------------------------------------ options

const OPTION_BOXES = [
  ['use-pc-time', 'leUsePcTime', true],
  ['read-vfo', 'leReadVfo', false],
  ['reset-all-on-log', 'leResetAllFieldsOnLog', false],
  ['show-partial', 'leShowPartialMatches', false],
  ['qsy-auto-clear', 'leQsyAutoClear', false],
];

function setOptionBoxes(s) {
  for (const [key, setting, def] of OPTION_BOXES) {
    const box = field(key);
    if (box) box.checked = s[setting] === undefined ? def : !!s[setting];
  }
}

function wireOptionBoxes() {
  for (const [key, setting] of OPTION_BOXES) {
    const box = field(key);
    box?.addEventListener('change', () => {
      api.patchSettings({ [setting]: box.checked }).catch(() => {});
      if (page.settings) page.settings[setting] = box.checked;
    });
  }
  field('use-pc-time')?.addEventListener('change', () => {
    if (usePcTime()) {
      page.frozen = false;
      startClock();
      form.setBeginNow();
    } else {
      stopClock();
      form.set('date', '');
      form.set('time-on', '');
      field('date')?.focus();
    }
    form.scheduleValidate();
  });
  field('read-vfo')?.addEventListener('change', () => {
    page.radio = { ...page.radio, fails: 0, fallback: false };
    applyLock();
    readRadio();
  });
}

// Option values older versions kept in the browser move into the settings once.
function moveLegacyOptions() {
  let patch = {};
  try {
    patch = legacyOptionPatch((k) => localStorage.getItem(k));
    for (const k of Object.keys(LEGACY_OPTION_KEYS)) localStorage.removeItem(k);
  } catch { return {}; }
  if (Object.keys(patch).length) api.patchSettings(patch).catch(() => {});
  return patch;
}

// ------------------------------------------------------------- start

// Fields typed into before the settings arrived keep what was typed.
const earlyTyped = new Set();

function initialise(s, lastFreq, lastBand, myVORQ) {
  if (page.initialised) return;
  page.initialised = true;
  // The window reports ready even when a step failed: the form works without it.
  try {
    const kept = Object.fromEntries([...earlyTyped].map((k) => [k, val(k)]));
    const focused = document.activeElement;
    const moved = moveLegacyOptions();
    page.settings = { ...(s || {}), ...moved };
    setSettingsCache(page.settings);
    try { applyDisplaySettings(page.settings); } catch { /* display only */ }
    page.lastFreq = String(lastFreq ?? '');
    page.lastBand = String(lastBand ?? '');
    page.myVORQ = String(myVORQ ?? '');
    page.runMode = !!page.settings.leRunMode;
    form.fillModeList('CW');
    form.refreshPlaceholders();
    setOptionBoxes(page.settings);
    startClock();
    resetForm();
    if (earlyTyped.size) {
      for (const [k, v] of Object.entries(kept)) form.set(k, v, true);
      form.markTyped(earlyTyped);
      if (currentCall()) freezeTime();
      announceCall();
      if (focused && focused !== document.body) focused.focus();
    }
    updateTitle();
  } catch (err) {
    console.error('log entry start:', err);
  } finally {
    document.body.dataset.ready = '1';
    performance.mark('logentry-ready');
    wsSend({ type: 'window-ready', data: { windowId: windowType } });
  }
}

function start() {
  // Opened by a layout switch: the keys typed here wait for the old window's.
  wireSwitch(new URLSearchParams(location.search).get('handover'));
  form.fillModeList('CW');
  page.frame = setupChildWindow(windowType, {
    sendReady: false,
    // The program's exit (asked about in the main window) drops the
    // lookups still out without a second question.
    preventUnloadIf: () => !page.closing && (unlogged() || (!page.exiting && saves.lookingUp().length > 0)),
    onBeforeClose: () => { page.exiting = true; },
    onBeforeUnload: () => {
      // No key can reach this window any more: the new one takes its own.
      page.handoverDone?.();
      if (!page.switching) wsSend({ type: 'logentry-call', data: { call: '' } });
      wsSend({ type: 'ale-state-changed', data: { hasData: false } });
    },
  });
  bindMenu();
  wireQSY();
  wireOptionBoxes();
  wireFocusReturn();
  document.addEventListener('keydown', saves.countKey, true);
  document.addEventListener('keydown', onKey);
  $('le-unlogged')?.addEventListener('click', saves.takeBack);
  $('le-no-number')?.addEventListener('click', async () => {
    await saves.readNoNumber();
    // The list read, its button hides: the keys typed next go to the call
    // of the next contact, not to a hidden button.
    const a = document.activeElement;
    if (!a || a === document.body || a.id === 'le-no-number') field('call')?.focus();
  });
  loadConstants().catch(() => {});
  const call = field('call');
  call?.addEventListener('input', () => { setStatus(''); document.querySelectorAll('.notification.le-dupe').forEach((n) => n.remove()); announceCall(); });

  $('le-form')?.addEventListener('input', (e) => {
    if (!page.initialised && byOperator(e) && e.target.id?.startsWith('qso-')) earlyTyped.add(e.target.id.slice(4));
  });
  // Typing can begin before the settings arrive: the clock runs and the
  // frequency field has focus from the first frame.
  if (field('use-pc-time')) field('use-pc-time').checked = true;
  startClock();
  relabelReports();
  focusStart();
  performance.mark('logentry-typing');
  wireMenuKeys();

  wsOn('data-response', (d) => {
    if (d?.type !== 'init') return;
    initialise(d.settings, d.lastUsedFreq, d.lastUsedBand, d.myVORQ);
  });
  wsOn('settings-changed', (d) => {
    if (!d?.settings) return;
    page.settings = d.settings;
    form.fillModeList(val('mode'));
    form.refreshPlaceholders();
    updateTitle();
  });
  wsOn('log-loaded', updateTitle);
  wsOn('log-station-changed', updateTitle);
  wsOn('sprint-state-changed', readSprintState);
  wsOn('radio_status', onRadioStatus);
  wsOn('logentry-prefill', prefill);
  wsOn('qsotimer-begin-request', answerTimer);
  readSprintState();
  wsSend({ type: 'request-data', data: { requestType: 'init' } });
  setTimeout(async () => {
    if (page.initialised) return;
    try {
      const s = await api.getSettings();
      initialise(s, '', '', '');
    } catch {
      initialise({}, '', '', '');
    }
  }, INIT_WAIT_MS);
}

async function readSprintState() {
  try {
    const s = await api.getSprintState();
    page.contestId = s?.active?.contestId || (s?.lpwActive ? 'VORQ-LPW' : '');
  } catch {
    page.contestId = '';
  }
}

Object.assign(window, {
  submitLogEntry,
  clearAllFields,
  clearQSOFields,
  checkCall: () => members.checkCall(),
  checkVORQ: () => members.checkVORQ(),
  lookupQRZ: () => qrz.openQRZ(),
  openDXCCList: () => form.openDXCCList(),
  setNowTime,
  setEndTimeNow,
  switchView,
  toggleRunMode,
  saveLog,
  closeWindow,
  openQSOTimerWindow,
  openQSONotes,
  sendQSYFrequency,
});

start();
