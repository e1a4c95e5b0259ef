// The contact form in the page: one controller per form (element ids are a
// prefix plus a field key) that rewrites typed values, validates through
// the server after a short pause, marks fields, enables the submit button,
// lets the band follow the frequency and the country the state, and swaps
// the reports. The log-entry and log-edit windows share it; the pure rules
// live in qso-form.js.
//
// What the form does around a call (member lookup, QRZ and grid lookup,
// previous contacts, automatic comment) comes from plug-ins that the
// window's entry module builds and passes in. A plug-in is an object with a
// `name` and any of these, each called for every plug-in in the order given:
//
//   attach(form)            once, when the form is built: the plug-in keeps
//                           the form (the object createQSOForm answers) and
//                           wires its own elements
//   onCallChanged(call)     the typed call changed (trimmed, upper-cased)
//   lookup(call)            the call was entered and not looked up yet, with
//                           auto-fill on; may answer (or resolve to)
//                           {found: true} when it found the station a member,
//                           or {stale: true} when its answer came for a call
//                           no longer typed: the form then stops there
//   onLookedUp(call, info)  the lookups of the call are done; info:
//                           {memberFound, byNumber} (byNumber: the member
//                           number was checked rather than the call)
//   onContactCleared()      the form went back to an empty contact
//   onContactLoaded(call)   a stored or handed-over contact is in the form
//   beforeLogging()         the contact is about to be logged
//   taken(call)             the contact leaves the form to be logged (the
//                           form goes on to the next one at once) while
//                           this plug-in may still have answers about the
//                           call that the form will now drop; may answer a
//                           function complete(contact, earlier) that writes
//                           them into the contact taken instead (see
//                           takeLookups)
//
// A plug-in that throws, or whose promise fails, is logged and skipped for
// that moment; the form and the other plug-ins go on. One whose attach
// throws takes no further part.
//
// What the typist writes is theirs. An answer that comes on its own (the
// member, station and grid lookups) writes a field only through `fill`, which
// leaves alone every field typed in since the call last changed while it
// still holds text (so it never overwrites, cuts or clears typing), and
// which selects what it wrote into the field that has the focus, so that
// the next key replaces it rather than adding to it. Only a choice the
// typist makes in a question (overwrite all) writes over their text.
import { api, bandFreqRanges, canadianProvinces, DXCC_LIST_URL, loadConstants, spcCountryMap, usStates } from './api.js';
import { announce, el } from './dialogs.js';
import { errorText } from './format.js';
import { byOperator } from './held-keys.js';
import { openPage } from './open-page.js';
import { freqFormat, getSettingsCache } from './theme.js';
import { appNow } from './ws.js';
import * as q from './qso-form.js';
import { TAKEN_LOOKUP_WAIT_MS, takenContact } from './qso-form-taken.js';

export const VALIDATE_DELAY_MS = 100;


// An answer of a route the process does not serve yet.
export const absent = (err) => err && (err.status === 404 || err.status === 405);

// The status line text with "Potential Dupe" highlighted, built from text
// nodes only.
export function renderStatus(target, text) {
  if (!target) return;
  const s = String(text ?? '');
  const parts = s.split('Potential Dupe');
  const nodes = [];
  parts.forEach((p, i) => {
    if (i > 0) nodes.push(el('mark', { className: 'dupe-mark', text: 'Potential Dupe' }));
    if (p) nodes.push(document.createTextNode(p));
  });
  target.replaceChildren(...nodes);
}

// Calls one moment of the plug-ins, each contained: a throw or a failed
// promise is logged and the next plug-in is called all the same.
function pluginFailed(plugin, moment, err) {
  console.error(`contact form: plug-in ${plugin?.name || '(unnamed)'} failed in ${moment}:`, err);
}

export function createQSOForm(options = {}) {
  const o = {
    prefix: q.FORM_PREFIX,
    compact: false,
    submitButton: '',
    nextAfterCall: 'vorq',
    extraValid: () => true,
    setStatus: null,
    getStatus: null,
    onCallEntered: null,
    reportsSwapped: () => false,
    notesButton: '',
    swapButton: '',
    plugins: [],
    ...options,
  };
  const id = (key) => q.fieldId(o.prefix, key);
  const field = (key) => document.getElementById(id(key));
  const val = (key) => String(field(key)?.value ?? '');
  const settings = () => (typeof o.settings === 'function' ? o.settings() : getSettingsCache()) || {};
  const dateFormat = () => settings().dateFormat || 'mdy';
  const autoFill = () => settings().leAutoFill !== false;

  const st = {
    left: new Set(),
    validateTimer: null,
    validateSeq: 0,
    lastValid: true,
    lookedUpCall: '',
    // Counts the lookups started and the contacts that replaced the form:
    // a lookup that is no longer the latest says nothing more.
    lookupSeq: 0,
    notesSeq: 0,
    // The fields typed in since the call last changed, and that call.
    typed: new Set(),
    typedCall: '',
    // The call whose lookups are done, and whether it was a member's.
    done: { call: '', memberFound: false },
    // The validation's complaint on the status line and the line it
    // covered ({text, under}), or null.
    complaint: null,
  };

  // ----------------------------------------------------------- plug-ins

  let plugins = [...(o.plugins || [])];

  function tell(moment, ...args) {
    for (const p of plugins) {
      if (typeof p[moment] !== 'function') continue;
      try {
        const r = p[moment](...args);
        if (r && typeof r.then === 'function') r.then(null, (err) => pluginFailed(p, moment, err));
      } catch (err) {
        pluginFailed(p, moment, err);
      }
    }
  }

  // ------------------------------------------------------------ values

  function set(key, value, fire = false) {
    const f = field(key);
    if (!f) return;
    f.value = String(value ?? '');
    if (fire) {
      f.dispatchEvent(new Event('change', { bubbles: true }));
      f.dispatchEvent(new Event('input', { bubbles: true }));
    }
  }

  // Whether the field holds text the typist wrote since the call changed.
  const typedIn = (key) => st.typed.has(key) && val(key) !== '';

  function forgetTyped(call = '') {
    st.typed.clear();
    st.typedCall = call;
  }

  // Writes what an answer found into a field the typist has not made
  // theirs; answers whether the field now holds it. Writing into the field
  // with the focus selects the text, so that typing replaces it.
  function fill(key, value) {
    const f = field(key);
    if (!f || typedIn(key)) return false;
    const v = String(value ?? '');
    if (f.value === v) return true;
    f.value = v;
    if (document.activeElement === f) f.select?.();
    return true;
  }

  // Counts typing into every field of the contact; typing a different call
  // starts a new station, whose answers may fill the other fields again.
  function wireTyped() {
    for (const k of q.EDIT_FIELD_KEYS) {
      field(k)?.addEventListener('input', (e) => {
        if (!byOperator(e)) return;
        if (k === 'call' && currentCall() !== st.typedCall) forgetTyped(currentCall());
        st.typed.add(k);
      });
    }
  }

  function values() {
    const out = {};
    for (const k of q.EDIT_FIELD_KEYS) out[k] = val(k);
    return out;
  }

  // The values an answer may still write: the fields the typist has made
  // theirs are left out.
  function untypedValues() {
    const out = values();
    for (const k of Object.keys(out)) if (typedIn(k)) delete out[k];
    return out;
  }

  // The values by meaning: with swapped reports the field named for the
  // received report holds the one sent.
  function valuesByMeaning() {
    const out = values();
    if (o.reportsSwapped()) [out['rst-sent'], out['rst-rcvd']] = [out['rst-rcvd'], out['rst-sent']];
    return out;
  }

  // The status line: what the lookups and the window say, and the
  // validation's complaint while the contact is invalid (a frequency typed
  // before the band followed it, say). A complaint covers the line without
  // taking it away: once the contact is valid again the line it covered
  // comes back, and the lookups go on from that line meanwhile; what they
  // write replaces the complaint, as any newer message does.
  function showStatus(text, kind = '') {
    if (o.setStatus) o.setStatus(text, kind);
    else if (text) announce(text);
  }
  const shownStatus = () => (o.getStatus ? o.getStatus() : '');
  // The window may have written over the complaint itself.
  const complaintShown = () => st.complaint !== null && shownStatus() === st.complaint.text;
  function setStatus(text, kind = '') {
    st.complaint = null;
    showStatus(text, kind);
  }
  const getStatus = () => (complaintShown() ? st.complaint.under : shownStatus());

  function complain(text) {
    if (complaintShown()) {
      st.complaint.text = text;
    } else {
      const shown = shownStatus();
      st.complaint = { text, under: q.isValidationStatus(shown) ? '' : shown };
    }
    showStatus(text, 'error');
  }

  function complaintAnswered() {
    if (complaintShown()) {
      const { under } = st.complaint;
      st.complaint = null;
      showStatus(under);
    } else if (q.isValidationStatus(shownStatus())) {
      // One the window put up (a contact it refused to log).
      showStatus('');
    }
  }
  const currentCall = () => val('call').trim().toUpperCase();

  // --------------------------------------------------------- validation

  function markField(f, mark) {
    if (!f) return;
    f.classList.toggle('field-valid', mark === 'valid');
    f.classList.toggle('field-invalid', mark === 'invalid' || mark === 'quiet');
    if (mark === 'invalid') f.setAttribute('aria-invalid', 'true');
    else if (mark === 'valid') f.setAttribute('aria-invalid', 'false');
    else f.removeAttribute('aria-invalid');
  }

  function clearMarks() {
    for (const f of q.VALIDATED_FIELDS) markField(field(f.key), 'none');
    st.left.clear();
  }

  function submitButton() {
    return o.submitButton ? document.getElementById(o.submitButton) : null;
  }

  // Asks the server about a contact's values (by meaning); answers
  // {valid, answer, status}.
  async function check(v, submitting = false) {
    let answer = null;
    try {
      answer = await api.validateQSO(q.validationBody(v, dateFormat()));
    } catch (err) {
      answer = null;
      if (!absent(err)) console.warn('validation request failed:', errorText(err));
    }
    return {
      valid: q.submitAllowed(answer, o.extraValid()),
      answer,
      status: q.validationStatus(answer, v, st.left, submitting),
    };
  }

  // Validates the form now; answers {valid, answer, status}. Marks and the
  // button follow only the newest request.
  async function validateNow({ submitting = false } = {}) {
    if (st.validateTimer) { clearTimeout(st.validateTimer); st.validateTimer = null; }
    const seq = ++st.validateSeq;
    const v = valuesByMeaning();
    const { valid, answer, status } = await check(v, submitting);
    if (seq === st.validateSeq && !formClosed()) {
      const fields = answer?.fields ?? {};
      const swapped = o.reportsSwapped();
      for (const f of q.VALIDATED_FIELDS) {
        let key = f.key;
        if (swapped && key === 'rst-sent') key = 'rst-rcvd';
        else if (swapped && key === 'rst-rcvd') key = 'rst-sent';
        markField(field(key), answer ? q.fieldMark(f.key, fields[f.json], v[f.key], st.left.has(key)) : 'none');
      }
      const btn = submitButton();
      if (btn) btn.disabled = !valid;
      st.lastValid = valid;
      if (status) complain(status);
      else if (valid) complaintAnswered();
    }
    return { valid, answer, status };
  }

  // A form the window has closed (the edit window without a contact) holds
  // nothing to check: the focus leaving it as it closes, or an answer
  // about the contact it held, must not cover what the window said with a
  // complaint ("Call Sign is required" over "The QSO being edited was
  // deleted").
  const formClosed = () => {
    const call = field('call');
    return typeof call?.closest === 'function' && call.closest('[inert]') !== null;
  };

  function scheduleValidate() {
    if (formClosed()) return;
    if (st.validateTimer) clearTimeout(st.validateTimer);
    st.validateTimer = setTimeout(() => { st.validateTimer = null; validateNow(); }, VALIDATE_DELAY_MS);
  }

  // ----------------------------------------------------- typed rewrites

  function onEnterOrBlur(key, fn) {
    const f = field(key);
    if (!f) return;
    f.addEventListener('blur', fn);
    f.addEventListener('keydown', (e) => { if (e.key === 'Enter') fn(); });
  }

  // The date placeholder follows the date format of the settings.
  function refreshPlaceholders() {
    if (field('date')) field('date').placeholder = q.datePlaceholder(dateFormat());
  }

  function wireRewrites() {
    onEnterOrBlur('date', () => set('date', q.normalizeTypedDate(val('date'), dateFormat())));
    for (const k of ['time-on', 'time-off']) {
      onEnterOrBlur(k, () => { if (field(k)) set(k, q.normalizeTypedTime(val(k))); });
      if (field(k)) field(k).placeholder = q.TIME_PLACEHOLDER;
    }
    refreshPlaceholders();
    field('band')?.addEventListener('blur', () => set('band', q.normalizeBandInput(val('band'))));
    field('name')?.addEventListener('blur', () => set('name', q.normalizeNameInput(val('name'))));
    field('grid')?.addEventListener('blur', () => set('grid', q.normalizeGrid(val('grid'))));
  }

  // ------------------------------------------------ frequency and band

  function bandOf(text) {
    const b = q.bandForFreq(text, bandFreqRanges());
    return b ? b.toUpperCase() : '';
  }

  function wireFrequency() {
    const f = field('freq');
    if (!f) return;
    const follow = () => {
      if (!autoFill()) return;
      const band = bandOf(val('freq'));
      if (band && band !== val('band').toUpperCase()) set('band', band, true);
    };
    // Not on every keystroke: "2" on the way to 21.0 would be 160 m for a
    // moment and list (and alert) that band's previous contacts.
    f.addEventListener('change', follow);
    f.addEventListener('blur', follow);
    f.addEventListener('keydown', (e) => {
      if (e.key !== 'Tab' || e.shiftKey || !autoFill() || val('freq').trim() === '') return;
      e.preventDefault();
      const band = bandOf(val('freq'));
      if (band) {
        set('band', band, true);
        announce(`Band set to ${band}`);
        field('call')?.focus();
      } else {
        set('freq', '');
        field('band')?.focus();
      }
    });
  }

  // The frequency as the form shows it; a stored value above 1300 is kHz.
  function showFrequency(value) {
    const mhz = q.freqMHzForBand(value);
    if (!Number.isFinite(mhz)) return String(value ?? '');
    return q.formatFrequency(mhz.toFixed(6), freqFormat(settings()));
  }

  // --------------------------------------------------- state and country

  const codes = () => [usStates(), canadianProvinces()];

  function countryFrom(code) {
    const hit = q.countryForCode(code, spcCountryMap(), ...codes());
    if (!hit) return;
    set('country', hit.country ?? '');
    set('dxcc', hit.dxcc ?? '');
  }

  function followState() {
    if (o.compact || !field('spc') || !field('state')) return;
    const spc = q.spcFollowingState({ state: val('state'), country: val('country'), vorq: val('vorq') }, ...codes());
    if (spc !== null) set('spc', spc);
  }

  function wireState() {
    const key = o.compact ? 'spc' : 'state';
    const f = field(key);
    if (f) {
      let before = f.value;
      f.addEventListener('focus', () => { before = f.value; });
      f.addEventListener('blur', () => {
        if (f.value.trim() !== before.trim() && f.value.trim() !== '') countryFrom(f.value);
        followState();
      });
    }
    for (const k of ['state', 'vorq', 'country']) field(k)?.addEventListener('input', followState);
  }

  // ----------------------------------------------------------- lookups

  // The lookups of a call are done (or a member check): the plug-ins follow
  // up, the notes indicator and the validation follow the filled form.
  function lookupDone(call, { memberFound = false, byNumber = false } = {}) {
    st.done = { call, memberFound: !!memberFound };
    tell('onLookedUp', call, { memberFound: !!memberFound, byNumber: !!byNumber });
    updateNotesIndicator();
    scheduleValidate();
  }

  // Asks the plug-ins to look the call up, one after the other.
  async function lookupCall(call) {
    st.lookedUpCall = call;
    const seq = ++st.lookupSeq;
    let memberFound = false;
    for (const p of plugins) {
      if (typeof p.lookup !== 'function') continue;
      let r;
      try {
        r = await p.lookup(call);
      } catch (err) {
        pluginFailed(p, 'lookup', err);
        continue;
      }
      if (r?.stale || seq !== st.lookupSeq) return;
      if (r?.found) memberFound = true;
    }
    // A lookup may have put another call in (a member's current call).
    if (currentCall() !== call && currentCall() !== st.lookedUpCall) return;
    lookupDone(currentCall(), { memberFound });
  }

  // --------------------------------------------------------- call field

  function wireCall() {
    const f = field('call');
    if (!f) return;
    const enter = async () => {
      const call = currentCall();
      set('call', call);
      o.onCallEntered?.();
      if (!autoFill() || call === st.lookedUpCall) return;
      await lookupCall(call);
    };
    f.addEventListener('keydown', (e) => {
      if ((e.key !== 'Tab' || e.shiftKey) && e.key !== 'Enter') return;
      if (currentCall() === '') return;
      if (e.key === 'Tab') e.preventDefault();
      const next = field(o.nextAfterCall);
      const selectable = next && [id('vorq'), id('rst-rcvd'), id('rst-sent')].includes(next.id);
      enter();
      if (e.key !== 'Tab' || !next) return;
      // Focus moves at once (typing never waits for the lookup); what the
      // lookup writes there later is selected by `fill` while the typist
      // has not typed there.
      next.focus();
      if (selectable) next.select?.();
    });
    f.addEventListener('blur', () => {
      if (currentCall() === '') return;
      enter();
    });
    f.addEventListener('input', () => {
      if (currentCall() === '') st.lookedUpCall = '';
      tell('onCallChanged', currentCall());
    });
  }

  // A key that jumps to a field: what an answer wrote there is selected, so
  // that the typing replaces it (as after Tab); a field the typist has
  // written in keeps its caret.
  function focusField(key) {
    const f = field(key);
    if (!f) return;
    f.focus();
    if (!typedIn(key)) f.select?.();
  }

  // ------------------------------------------- a contact taken early

  // The contact in the form is taken to be logged and the form goes on to
  // the next one at once, so the lookups still running for its call will
  // no longer write into the form. Their answers complete the contact
  // taken instead (qso-form-taken.js): each plug-in still waiting on an
  // answer gives its completion. Answers the taken contact, or null when
  // no plug-in waits on anything.
  function takeLookups(values, waitMs = TAKEN_LOOKUP_WAIT_MS) {
    const call = currentCall();
    if (!call || !autoFill()) return null;
    const pending = [];
    for (const p of plugins) {
      if (typeof p.taken !== 'function') continue;
      try {
        const complete = p.taken(call);
        if (typeof complete === 'function') pending.push([p, complete]);
      } catch (err) {
        pluginFailed(p, 'taken', err);
      }
    }
    if (!pending.length) return null;
    return takenContact({
      call,
      values,
      typed: form.typedKeys(),
      compact: !!o.compact,
      memberFound: st.done.call === call ? st.done.memberFound : null,
    }, pending, waitMs, (p, err) => pluginFailed(p, 'taken', err));
  }

  // ------------------------------------------------------ notes button

  async function updateNotesIndicator() {
    const b = o.notesButton ? document.getElementById(o.notesButton) : null;
    if (!b) return;
    const call = currentCall();
    const vorq = val('vorq').trim();
    const seq = ++st.notesSeq;
    if (!call && !vorq) { b.classList.remove('notes-exist'); return; }
    let exists = false;
    try { exists = !!(await api.notesExist(call, vorq))?.exists; } catch { exists = false; }
    if (seq === st.notesSeq) b.classList.toggle('notes-exist', exists);
  }

  // ------------------------------------------------ reports and times

  // The clock's tick leaves the field being typed in alone; the user's own
  // "now" (`always`) sets both, wherever the focus is.
  function setBeginNow(always = false) {
    const now = q.nowFields(new Date(appNow()), dateFormat());
    if (always || document.activeElement !== field('date')) set('date', now.date);
    if (always || document.activeElement !== field('time-on')) set('time-on', now.time);
  }

  function setEndNow() {
    set('time-off', q.nowFields(new Date(appNow()), dateFormat()).time);
  }

  function swapReports() {
    const sentLabel = document.getElementById(id('rst-sent-label'));
    const rcvdLabel = document.getElementById(id('rst-rcvd-label'));
    const button = o.swapButton ? document.getElementById(o.swapButton) : null;
    const r = q.swapReports({
      sent: val('rst-sent'), rcvd: val('rst-rcvd'),
      sentLabel: sentLabel?.textContent ?? '', rcvdLabel: rcvdLabel?.textContent ?? '',
      button: button?.textContent ?? 'S&P',
    });
    set('rst-sent', r.sent);
    set('rst-rcvd', r.rcvd);
    if (sentLabel) sentLabel.textContent = r.sentLabel;
    if (rcvdLabel) rcvdLabel.textContent = r.rcvdLabel;
    if (button) button.textContent = r.button;
  }

  // The mode list: every mode offered, shown only with non-CW modes on; a
  // value that is not listed is added.
  function fillModeList(current = '') {
    const sel = field('mode');
    if (!sel) return;
    const want = String(current || sel.value || 'CW').toUpperCase();
    const modes = q.MODES.includes(want) ? q.MODES : [...q.MODES, want];
    sel.replaceChildren(...modes.map((m) => el('option', { value: m, text: m })));
    sel.value = want;
    const row = sel.closest('[data-mode-row]') || sel;
    row.classList.toggle('hidden', !settings().leEnableNonCwModes);
  }

  // --------------------------------------------------------- wiring

  function wireValidation() {
    for (const k of q.EDIT_FIELD_KEYS) {
      const f = field(k);
      if (!f) continue;
      f.addEventListener('input', scheduleValidate);
      f.addEventListener('change', scheduleValidate);
      f.addEventListener('blur', () => { st.left.add(k); scheduleValidate(); });
    }
  }

  function openDXCCList() {
    openPage(DXCC_LIST_URL);
  }

  const form = {
    id,
    field,
    value: val,
    set,
    fill,
    // Fields the typist wrote before the form could watch them count as typed.
    markTyped(keys) { for (const k of keys) st.typed.add(k); },
    // The fields that hold what the typist wrote since the call changed.
    typedKeys: () => [...st.typed].filter(typedIn),
    focusField,
    values,
    untypedValues,
    valuesByMeaning,
    currentCall,
    settings,
    dateFormat,
    autoFill,
    compact: !!o.compact,
    // Whether the window shows a status line (else texts are announced).
    hasStatusLine: !!o.setStatus,
    setStatus,
    getStatus,
    validateNow,
    check,
    scheduleValidate,
    clearMarks,
    lookupCall,
    lookupDone,
    takeLookups,
    // The call the form counts as looked up ("" forgets it).
    markLookedUp(call) { st.lookedUpCall = String(call ?? '').trim().toUpperCase(); },
    // The form holds an empty contact again.
    contactCleared() {
      st.lookedUpCall = '';
      st.lookupSeq++;
      forgetTyped();
      tell('onContactCleared');
      updateNotesIndicator();
    },
    // A stored or handed-over contact is in the form: its call counts as
    // looked up.
    contactLoaded(call) {
      st.lookupSeq++;
      form.markLookedUp(call);
      forgetTyped(st.lookedUpCall);
      tell('onContactLoaded', st.lookedUpCall);
      updateNotesIndicator();
    },
    // Enter logs without leaving the field the typist is in: what leaving
    // it does is done now, so that the contact is logged as the typist
    // would see it after leaving the field (a name typed last is
    // capitalised; the plug-ins settle too).
    settleForLogging() {
      const active = document.activeElement;
      if (active && active === field('name')) set('name', q.normalizeNameInput(val('name')));
      tell('beforeLogging');
    },
    get lastValid() { return st.lastValid; },
    setBeginNow,
    setEndNow,
    swapReports,
    fillModeList,
    refreshPlaceholders,
    showFrequency,
    countryFrom,
    followState,
    openDXCCList,
    updateNotesIndicator,
    bandOf,
  };

  loadConstants().catch(() => {});
  wireRewrites();
  wireFrequency();
  wireState();
  wireTyped();
  wireCall();
  wireValidation();
  if (field('comment')) field('comment').maxLength = 200;

  const attached = [];
  for (const p of plugins) {
    try {
      p.attach?.(form);
      attached.push(p);
    } catch (err) {
      pluginFailed(p, 'attach', err);
    }
  }
  plugins = attached;
  return form;
}
