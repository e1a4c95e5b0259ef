// The log-edit window: edits one contact of the open log and saves it with
// PUT /api/qsos/{index}, naming the contact by its `uid`, so that the save
// lands on that contact however the log moved meanwhile. A window opened on a
// contact finds it in its address (`index`, `uid`, `deferSort`) and loads it
// itself; an open window is handed the next one with "logedit-load". Until a
// contact is in, the form takes no keys; one that cannot be loaded is said so
// in the window, with a button to try again.
import { api, canadianProvinces, loadConstants, usStates } from './shared/api.js';
import { announce, el, showAlert, showConfirm, showConfirm3 } from './shared/dialogs.js';
import { errorText } from './shared/format.js';
import { setupMenuBar } from './shared/menu.js';
import {
  KEY_CHOICES, editSnapshot, eventOptions, formValuesFromQSO, sameContact, shiftedIndex, snapshotsDiffer, updateBody,
} from './shared/qso-edit.js';
import { memberLookup } from './shared/qso-form-members.js';
import { previousContacts } from './shared/qso-form-previous.js';
import { qrzGridLookup } from './shared/qso-form-qrz.js';
import { createQSOForm, renderStatus } from './shared/qso-form-ui.js';
import { freqFormat, getSettingsCache, rewriteShortcutLabels, setSettingsCache, applyDisplaySettings } from './shared/theme.js';
import { showToast } from './shared/toast.js';
import { setupChildWindow } from './shared/window.js';
import { windowOf } from './shared/windows.js';
import { wsOn, wsSend } from './shared/ws.js';

const $ = (id) => document.getElementById(id);
const SETTINGS_WAIT_MS = 500;
const PREVIOUS_DELAY_MS = 100;
// A contact asked for and not answered by then counts as not loaded.
const LOAD_WAIT_MS = 10000;
// A window opened without a contact in its address waits this long for one.
const HANDOVER_WAIT_MS = 15000;
const TITLE = windowOf('logedit').pageTitle;

const page = {
  index: -1,
  uid: 0, // the contact's serial in the open log (0: not known)
  deferSort: false,
  loaded: null, // the contact as the main window handed it over
  base: null, // the comparison base: the form's values as loaded
  closing: false, // the frame closes the window, or it closes after its own answer
  doneSent: false,
  saving: false,
  settingsArrived: false,
  frame: null,
  loads: 0, // counts the loads begun: an answer of an earlier one is dropped
  changes: 0, // counts the changes to the log told to this window
};

const settings = () => getSettingsCache() || {};
const dateFormat = () => settings().dateFormat || 'mdy';

function setStatus(text) {
  renderStatus($('status-bar-text'), text);
}
const getStatus = () => $('status-bar-text').textContent;

// The form and its plug-ins; the window keeps each plug-in for its commands.
// The edit window has no automatic comment: it leaves the comment as the
// contact has it, where the log-entry window's would rewrite it as soon as
// the user tabbed through the name or number of an existing contact.
const members = memberLookup();
const qrz = qrzGridLookup();
const form = createQSOForm({
  submitButton: 'btn-save-changes',
  extraValid: () => differs(),
  setStatus,
  getStatus,
  notesButton: 'btn-notes',
  swapButton: 'btn-swap-rst',
  // The log-entry window's keyboard order: Tab from a filled call goes to
  // the received report.
  nextAfterCall: 'rst-rcvd',
  plugins: [members, qrz, previousContacts({ excludeIndex: () => page.index, loadDelayMs: PREVIOUS_DELAY_MS })],
});

// --- values ------------------------------------------------------------------------

function currentValues() {
  return {
    ...form.values(),
    mode: $('qso-mode').value,
    'qsl-sent': $('qso-qsl-sent').checked,
    'qsl-rcvd': $('qso-qsl-rcvd').checked,
  };
}

function differs() {
  return page.base !== null && snapshotsDiffer(page.base, editSnapshot(currentValues()));
}

function fillSelect(sel, options, selected) {
  sel.replaceChildren(...options.map((o) => el('option', { value: o.value, text: o.label })));
  sel.value = selected;
}

function fillKeyList(current) {
  const cur = String(current ?? '');
  const keys = KEY_CHOICES.includes(cur) ? KEY_CHOICES : [...KEY_CHOICES, cur];
  fillSelect($('qso-key'), keys.map((k) => ({ value: k, label: k })), cur);
}

function fillForm(values) {
  const { options, selected } = eventOptions(values['contest-id']);
  fillSelect($('qso-contest-id'), options, selected);
  fillKeyList(values.key);
  form.fillModeList(values.mode);
  for (const [k, v] of Object.entries(values)) {
    if (k === 'qsl-sent' || k === 'qsl-rcvd') $(`qso-${k}`).checked = !!v;
    else if (k !== 'mode' && k !== 'contest-id' && k !== 'key') form.set(k, v);
  }
}

function emptyValues() {
  return formValuesFromQSO({}, { dateFormat: dateFormat() });
}

// --- loading a contact ------------------------------------------------------------

// The form takes keys only while it holds a contact.
function formOpen(open) {
  $('qso-form').inert = !open;
}

// `text`: why no contact is shown (null: the notice goes); `retry`: whether
// trying again can help.
function showLoadProblem(text, retry = false) {
  $('load-problem').classList.toggle('hidden', !text);
  $('load-problem-text').textContent = text ?? '';
  $('btn-load-retry').classList.toggle('hidden', !retry);
  if (!text) return;
  setStatus(text);
  announce(text);
  if (retry) $('btn-load-retry').focus();
}

// The contact this window was opened on, from its address, or null.
function contactInAddress() {
  const p = new URLSearchParams(location.search);
  const index = Number(p.get('index'));
  if (!p.has('index') || !Number.isInteger(index) || index < 0) return null;
  return { index, uid: uidOf({ uid: p.get('uid') }), deferSort: p.get('deferSort') === '1' };
}

// Asks the process for the contact of the window's address, within
// LOAD_WAIT_MS.
async function loadFromAddress(at) {
  const load = ++page.loads;
  const changes = page.changes;
  showLoadProblem(null);
  setStatus('Loading the QSO...');
  let qso;
  try {
    qso = await api.getQSOByIndex(at.index, at.uid, { timeoutMs: LOAD_WAIT_MS });
  } catch (err) {
    if (load !== page.loads) return;
    if (err?.status === 404) {
      showLoadProblem('The QSO to edit is no longer in the log.');
    } else {
      const why = err?.name === 'AbortError' ? `no answer within ${LOAD_WAIT_MS / 1000} seconds` : errorText(err);
      showLoadProblem(`The QSO could not be loaded: ${why}.`, true);
    }
    return;
  }
  if (load !== page.loads) return;
  if (!qso || (at.uid && uidOf(qso) !== at.uid)) {
    showLoadProblem('The QSO could not be loaded: the answer named no QSO.', true);
    return;
  }
  await onLoad({ index: Number.isInteger(qso.masterIndex) ? qso.masterIndex : at.index, qso, deferSort: at.deferSort });
  // A change told while the contact was on its way may have moved or
  // deleted it after the answer was made: ask where it stands now.
  if (page.changes !== changes) relocate();
}

async function onLoad(data) {
  page.loads++;
  if (differs()) {
    const choice = await showConfirm3('You have unsaved changes.', 'Unsaved Changes', { action: 'Save', alternate: 'Discard', cancel: 'Cancel' });
    if (choice === 'cancel') return;
    if (choice === 'action' && !(await submitEditQSO({ closeAfter: false }))) return;
  }
  const index = Number(data?.index);
  if (!data?.qso) {
    await showAlert(`QSO data not received for index ${data?.index}`, 'Error');
    return;
  }
  page.index = Number.isInteger(index) ? index : -1;
  page.uid = uidOf(data.qso);
  page.deferSort = !!data.deferSort;
  page.doneSent = false;
  $('qso-index').value = String(page.index);
  showLoadProblem(null);
  formOpen(true);
  showValues(data.qso);
  // The loaded call is not looked up again; the previous contacts follow
  // PREVIOUS_DELAY_MS later.
  form.contactLoaded(data.qso.call);
  form.clearMarks();
  qrz.showBearing();
  setStatus('');
  form.validateNow();
  const call = String(data.qso.call ?? '').trim();
  document.title = `${TITLE} - ${call || 'QSO'}`;
  $('qso-call').focus();
}

const uidOf = (qso) => (Number.isSafeInteger(Number(qso?.uid)) && Number(qso.uid) > 0 ? Number(qso.uid) : 0);

function valuesOf(qso) {
  return formValuesFromQSO(qso, {
    dateFormat: dateFormat(), freq: freqFormat(settings()), usStates: usStates(), caProvinces: canadianProvinces(),
  });
}

// Puts a contact's values in the form as the comparison base.
function showValues(qso) {
  page.loaded = qso;
  fillForm(valuesOf(qso));
  page.base = editSnapshot(currentValues());
}

function forgetContact() {
  page.index = -1;
  page.uid = 0;
  page.loaded = null;
  page.base = null;
  $('qso-index').value = '-1';
  fillForm(emptyValues());
  form.contactCleared();
  form.clearMarks();
  $('btn-save-changes').disabled = true;
  formOpen(false);
  document.title = TITLE;
}

function contactGone() {
  forgetContact();
  const msg = 'The QSO being edited was deleted';
  setStatus(msg);
  announce(msg);
}

function moveTo(index) {
  page.index = index;
  $('qso-index').value = String(index);
}

// Other changes to the log move the edited contact; its position follows.
// A change names its contact by uid as well: that tells a deletion of the
// edited contact from one of another contact where the position was stale.
function follow(type, data) {
  page.changes++;
  if (page.index < 0) return;
  const changed = uidOf(data?.qso ?? data);
  const mine = page.uid > 0 && changed > 0 ? changed === page.uid : null;
  if (mine === true && type === 'qso-deleted') { contactGone(); return; }
  if (mine === true && type === 'qso-updated' && data?.qso) {
    page.loaded = data.qso;
    moveTo(Number(data.qso.masterIndex));
    return;
  }
  const next = shiftedIndex(page.index, { type, index: data?.index, to: data?.qso?.masterIndex });
  if (type === 'qso-updated' && mine === null && Number(data?.index) === page.index && data?.qso) page.loaded = data.qso;
  if (next === -1 && mine === null) { contactGone(); return; }
  // Another contact at the position this window thought its own: the
  // position was stale, the process knows the right one.
  if (next === -1 || (mine === false && type !== 'qso-added' && Number(data?.index) === page.index)) { relocate(); return; }
  moveTo(next);
}

// Asks the process where the edited contact stands now, by its uid: a
// merge of teammates' contacts or a revert moves it without saying where.
// A contact changed by the merge (a teammate's latest version) is shown
// afresh unless the form holds the user's own changes; a deleted one is
// gone from the form.
async function relocate() {
  const { uid } = page;
  if (page.index < 0 || !uid) return;
  let now;
  try {
    now = await api.getQSOByIndex(page.index, uid);
  } catch (err) {
    if (err?.status === 404 && page.uid === uid) contactGone();
    return;
  }
  if (page.uid !== uid || !now || uidOf(now) !== uid) return;
  moveTo(Number(now.masterIndex));
  if (!snapshotsDiffer(editSnapshot(valuesOf(page.loaded)), editSnapshot(valuesOf(now)))) return;
  if (differs()) { page.loaded = now; return; }
  showValues(now);
  form.contactLoaded(now.call);
  form.validateNow();
}

// --- saving -------------------------------------------------------------------------

// `closed`: the user closed the window without saving (Close, Escape, the
// window's own close button), which ends a batch edit of the main window;
// a save, even one that found nothing to save, lets the batch go on.
function sendDone(action, { closed = false } = {}) {
  if (page.doneSent || page.index < 0) return;
  page.doneSent = true;
  const data = { action, index: page.index };
  if (closed) data.closed = true;
  wsSend({ type: 'logedit-done', data });
}

function closeNow() {
  page.closing = true;
  page.frame.close();
}

// A contact handed over without a uid: the contact at the edited position
// must still be the one loaded, so that an edit never lands on another
// contact after the log was re-sorted. With a uid the process checks.
async function stillThere() {
  if (page.uid) return true;
  let now;
  try {
    now = await api.getQSOByIndex(page.index);
  } catch (err) {
    if (err?.status === 404) return false;
    throw err;
  }
  return sameContact(page.loaded, now);
}

// Saves the form. Answers whether the contact was saved (or nothing had to be).
async function submitEditQSO({ closeAfter = true } = {}) {
  if (page.saving || page.index < 0 || page.base === null) return false;
  page.saving = true;
  const button = $('btn-save-changes');
  try {
    const { answer } = await form.validateNow({ submitting: true });
    if (answer && answer.valid === false) return false;
    button.disabled = true;
    if (!differs()) {
      const msg = 'No changes were made';
      setStatus(msg);
      announce(msg);
      sendDone('cancelled');
      if (closeAfter) closeNow();
      return true;
    }
    let confirmSelfQSO = false;
    for (;;) {
      if (!(await stillThere())) {
        await showAlert('The QSO being edited has moved or changed in the log since it was opened. Close this window and open the QSO again.', 'Error');
        form.validateNow();
        return false;
      }
      const values = currentValues();
      const body = updateBody(values, {
        index: page.index, deferSort: page.deferSort, dateFormat: dateFormat(), confirmSelfQSO,
        loadedState: page.loaded?.state, shownState: page.base?.state,
      });
      const res = await api.updateQSO(page.index, body, page.uid);
      if (res?.success) {
        setStatus(`Updated QSO with ${body.call}`);
        sendDone('saved');
        if (closeAfter) closeNow();
        else {
          page.base = editSnapshot(values);
          if (res.qso) page.loaded = res.qso;
          if (Number.isInteger(res.index)) moveTo(res.index);
        }
        return true;
      }
      if (res?.warning && !confirmSelfQSO) {
        const yes = await showConfirm(res.warning, 'Self-QSO Warning', 'Yes, Save Anyway', 'No, Cancel');
        if (yes) { confirmSelfQSO = true; continue; }
        form.validateNow();
        return false;
      }
      await showAlert(`Error: ${res?.message ?? ''}`, 'Error');
      // A contact deleted meanwhile leaves the form; any other refusal keeps it.
      await relocate();
      if (page.index >= 0) form.validateNow();
      return false;
    }
  } catch (err) {
    await showAlert(`Error updating QSO: ${errorText(err)}`, 'Error');
    form.validateNow();
    return false;
  } finally {
    page.saving = false;
  }
}

// --- closing -----------------------------------------------------------------------

async function closeWindow() {
  if (differs()) {
    const choice = await showConfirm3('You have unsaved changes.', 'Unsaved Changes', { action: 'Save', alternate: 'Discard', cancel: 'Cancel' });
    if (choice === 'cancel') return;
    if (choice === 'action') { await submitEditQSO(); return; }
  }
  sendDone('cancelled', { closed: true });
  closeNow();
}

// --- commands and keys --------------------------------------------------------------

function setNowTime() {
  form.setBeginNow(true);
  form.scheduleValidate();
}

function setEndTimeNow() {
  form.setEndNow();
  form.scheduleValidate();
}

function openQSONotes() {
  const call = form.value('call').trim().toUpperCase();
  if (!call) { showToast('Enter a callsign first to open notes', 'warning'); return; }
  wsSend({ type: 'open-notes', data: { callsign: call, vorq: form.value('vorq').trim() } });
}

const focusField = (key) => () => { const f = $(`qso-${key}`); f?.focus(); f?.select?.(); };

// Without a contact the commands do nothing: the form stays as it is.
const withContact = (commands) => Object.fromEntries(Object.entries(commands).map(([k, fn]) => [k, () => { if (page.base !== null) fn(); }]));

const COMMANDS = withContact({
  'check-call': () => members.checkCall(),
  'check-vorq': () => members.checkVORQ(),
  save: () => submitEditQSO(),
  now: setNowTime,
  qrz: () => qrz.openQRZ(),
  'focus-call': focusField('call'),
  'focus-vorq': focusField('vorq'),
  'focus-state': focusField('state'),
  'focus-name': focusField('name'),
  'focus-comment': focusField('comment'),
});
const F_KEYS = { F1: 'focus-call', F2: 'focus-vorq', F3: 'focus-state', F4: 'focus-name', F5: 'focus-comment', F6: 'check-vorq' };
const ALT_KEYS = { KeyM: 'check-call', KeyN: 'check-vorq', KeyS: 'save', KeyT: 'now', KeyZ: 'qrz' };

function dialogOpen() {
  return !!document.querySelector('.modal-overlay.active');
}

function onKeyDown(e) {
  if (e.defaultPrevented || dialogOpen()) return;
  const plain = !e.altKey && !e.ctrlKey && !e.metaKey && !e.shiftKey;
  if (plain && F_KEYS[e.key]) { e.preventDefault(); COMMANDS[F_KEYS[e.key]](); return; }
  if (plain && e.key === 'Escape') { e.preventDefault(); closeWindow(); return; }
  if (e.altKey && !e.ctrlKey && !e.metaKey && ALT_KEYS[e.code]) { e.preventDefault(); COMMANDS[ALT_KEYS[e.code]](); return; }
  if (plain && e.key === 'Enter') {
    const t = e.target;
    if (!(t instanceof Element) || !t.closest('#qso-form') || t.tagName === 'BUTTON') return;
    // Enter in a changed call field asks for the lookup, not the save.
    if (t.id === 'qso-call' && page.base && form.value('call').trim().toUpperCase() !== page.base.call) return;
    // Like Alt+S, Enter takes the form as it stands: the save validates it
    // first (the button may still wait for the validation of the last
    // keys) and then saves, or says why it cannot.
    if (page.index < 0) return;
    e.preventDefault();
    submitEditQSO();
  }
}

function wire() {
  const click = (id, fn) => $(id).addEventListener('click', fn);
  click('btn-save-changes', () => submitEditQSO());
  click('btn-close', () => closeWindow());
  click('btn-date-now', setNowTime);
  click('btn-end-now', setEndTimeNow);
  click('btn-check-call', () => members.checkCall());
  click('btn-check-vorq', () => members.checkVORQ());
  click('qso-qrz-btn', () => qrz.openQRZ());
  click('btn-dxcc-list', () => form.openDXCCList());
  click('btn-swap-rst', () => { form.swapReports(); form.scheduleValidate(); });
  click('btn-notes', openQSONotes);
  click('btn-load-retry', () => { const at = contactInAddress(); if (at) loadFromAddress(at); });
  for (const id of ['qso-qsl-sent', 'qso-qsl-rcvd', 'qso-mode']) $(id).addEventListener('change', () => form.scheduleValidate());
  $('qso-form').addEventListener('submit', (e) => e.preventDefault());
  $('qso-call').addEventListener('input', () => form.updateNotesIndicator());
  document.addEventListener('keydown', onKeyDown);
  setupMenuBar($('menu-bar'), { commands: COMMANDS, allTabbable: true, accessKeys: false });
  rewriteShortcutLabels();
}

function takeSettings(s) {
  if (!s) return;
  page.settingsArrived = true;
  setSettingsCache(s);
  applyDisplaySettings(s);
  form.fillModeList($('qso-mode').value || 'CW');
}

async function start() {
  try { await loadConstants(); } catch (err) { console.error('Could not load constants:', err); }
  fillForm(emptyValues());
  page.frame = setupChildWindow('logedit', {
    closeOnLogLoad: true,
    onBeforeClose: () => { page.closing = true; page.doneSent = true; },
    preventUnloadIf: () => !page.closing && differs(),
    onBeforeUnload: () => sendDone('cancelled', { closed: true }),
  });
  wire();
  wsOn('data-response', (data) => { if (data?.type === 'init') takeSettings(data.settings); });
  wsOn('settings-changed', (data) => takeSettings(data?.settings));
  wsOn('logedit-load', onLoad);
  for (const type of ['qso-added', 'qso-deleted', 'qso-updated']) wsOn(type, (data) => follow(type, data));
  // Many contacts deleted at once: the contact is looked for where it now
  // stands (gone when it was one of them).
  for (const type of ['qso-reverted', 'qsos-deleted', 'team-log-updated']) wsOn(type, () => { page.changes++; relocate(); });
  // Changes made before this window was registered never reached it.
  wsOn('ws-registered', () => relocate());
  wsSend({ type: 'request-data', data: { requestType: 'init' } });
  setTimeout(async () => {
    if (!page.settingsArrived) takeSettings(await page.frame.settingsReady);
  }, SETTINGS_WAIT_MS);
  const at = contactInAddress();
  if (at) {
    loadFromAddress(at);
  } else {
    setTimeout(() => {
      if (page.loads === 0) showLoadProblem('No QSO was received to edit. Close this window and open the QSO again from the main window.');
    }, HANDOVER_WAIT_MS);
  }
  document.body.dataset.ready = '1';
}

// Functions the markup and other windows may call.
Object.assign(window, {
  submitEditQSO, closeWindow, setNowTime, setEndTimeNow,
  checkCall: () => members.checkCall(),
  checkVORQ: () => members.checkVORQ(),
  swapRST: () => form.swapReports(),
  lookupQRZ: () => qrz.openQRZ(),
  openDXCCList: () => form.openDXCCList(),
  openQSONotes,
});

start();
