// The contact form in the page: one controller per form (element ids are a
// prefix plus a field key) that rewrites typed values, validates through
// the server after a short pause, marks fields, enables the submit button,
// fills the form from member, QRZ and grid lookups, lists the previous
// contacts with the station and writes the automatic comment. The log-entry
// and log-edit windows share it; the pure rules live in qso-form.js.
//
// Lookups whose routes the process does not serve (404) count as absent:
// the form then neither fills nor claims anything from them.
import { api, bandFreqRanges, DXCC_LIST_URL, canadianProvinces, loadConstants, spcCountryMap, usStates } from './api.js';
import { announce, el, openModal, closeModal, showConfirm, showConfirm3 } from './dialogs.js';
import { errorText } from './format.js';
import { playAlert } from './sounds.js';
import { freqFormat, getSettingsCache } from './theme.js';
import { showToast } from './toast.js';
import { appNow, wsOn, wsSend } from './ws.js';
import * as q from './qso-form.js';

export const VALIDATE_DELAY_MS = 100;
const PREVIOUS_BLUR_DELAY_MS = 50;
const PREVIOUS_TYPING_DELAY_MS = 300;
export const QRZ_PAGE_BASE = 'https://www.qrz.com/db/';

// An answer of a route the process does not serve yet.
const absent = (err) => err && (err.status === 404 || err.status === 405);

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
    onDupe: null,
    onChecked: null,
    onEdit: null,
    excludeIndex: () => -1,
    reportsSwapped: () => false,
    notesButton: '',
    swapButton: '',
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
    autoComment: '',
    tgmMarker: '',
    autoGridCall: '',
    previousSeq: 0,
    previousTimer: null,
    sprintView: false,
    sprintActive: false,
    lastDupeCall: '',
    notesSeq: 0,
    membersAbsent: false,
  };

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

  function values() {
    const out = {};
    for (const k of q.EDIT_FIELD_KEYS) out[k] = val(k);
    return out;
  }

  // The values by meaning: with swapped reports the field named for the
  // received report holds the one sent.
  function valuesByMeaning() {
    const out = values();
    if (o.reportsSwapped()) [out['rst-sent'], out['rst-rcvd']] = [out['rst-rcvd'], out['rst-sent']];
    return out;
  }

  function setStatus(text, kind = '') {
    if (o.setStatus) o.setStatus(text, kind);
    else if (text) announce(text);
  }
  const getStatus = () => (o.getStatus ? o.getStatus() : '');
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

  // Validates the form now; answers {valid, answer, status}. Marks and the
  // button follow only the newest request.
  async function validateNow({ submitting = false } = {}) {
    if (st.validateTimer) { clearTimeout(st.validateTimer); st.validateTimer = null; }
    const seq = ++st.validateSeq;
    const v = valuesByMeaning();
    let answer = null;
    try {
      answer = await api.validateQSO(q.validationBody(v, dateFormat()));
    } catch (err) {
      answer = null;
      if (!absent(err)) console.warn('validation request failed:', errorText(err));
    }
    const valid = q.submitAllowed(answer, o.extraValid());
    const status = q.validationStatus(answer, v, st.left, submitting);
    if (seq === st.validateSeq) {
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
      if (status) setStatus(status, 'error');
      else if (valid && q.isValidationStatus(getStatus())) setStatus('');
    }
    return { valid, answer, status };
  }

  function scheduleValidate() {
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
    const grid = field('grid');
    if (grid) {
      grid.addEventListener('blur', () => { set('grid', q.normalizeGrid(val('grid'))); showBearing(); });
      grid.addEventListener('input', (e) => { if (e.isTrusted) st.autoGridCall = ''; });
      grid.addEventListener('change', showBearing);
    }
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

  // --------------------------------------------------- automatic comment

  // Leaving one of these fields rewrites the automatic comment.
  const COMMENT_KEYS = ['name', 'vorq', 'state', 'spc', 'country'];

  function writeAutoComment() {
    // Without a call there is no station to describe (a reset moves focus
    // out of these fields too).
    if (!settings().copyVORQToComment || !autoFill() || !field('comment') || currentCall() === '') return;
    const template = q.commentTemplate({ vorq: val('vorq'), name: val('name'), spc: val('spc'), country: val('country') });
    set('comment', q.applyAutoComment(val('comment'), template, st.autoComment, st.tgmMarker));
    st.autoComment = template;
  }

  // Enter logs without leaving the field the typist is in: what leaving it
  // does to the name and the automatic comment is done now, so that the
  // comment describes the contact as it is logged (a name typed last is not
  // logged beside "NoName").
  function settleForLogging() {
    const active = document.activeElement;
    if (active && active === field('name')) set('name', q.normalizeNameInput(val('name')));
    const inTrigger = COMMENT_KEYS.some((k) => active && active === field(k));
    if (inTrigger || (st.autoComment && val('comment').includes(st.autoComment))) writeAutoComment();
  }

  function appendMarker() {
    const m = st.tgmMarker.trim();
    if (!m || !field('comment')) return;
    const c = val('comment');
    if (!c.toLowerCase().includes(m.toLowerCase())) set('comment', c.trim() ? `${c.trim()} ${m}` : m);
  }

  // ----------------------------------------------------- member lookups

  const MEMBER_KEYS = ['name', 'vorq', 'qth', 'state', 'spc', 'country', 'dxcc'];

  function clearMemberFields() {
    for (const k of MEMBER_KEYS) set(k, '');
  }

  function nonMemberValues() {
    clearMemberFields();
    set('comment', '');
    st.autoComment = '';
    set('vorq', 'NONE');
    followState();
  }

  async function fillFromMember(member, byNumber = false) {
    const form = values();
    let mode = 'overwrite';
    if (q.memberFillConflict(form, member, byNumber)) {
      const choice = await showConfirm3(
        'Some fields already have values. You can Overwrite All fields, Fill-In only Blank fields, or Leave All As-Is.',
        'Auto-Fill Conflict', { cancel: 'Leave As-Is', alternate: 'Fill-In Blanks', action: 'Overwrite All' });
      mode = choice === 'action' ? 'overwrite' : choice === 'alternate' ? 'blanks' : 'leave';
    }
    const changes = q.memberFillChanges(values(), member, mode, byNumber);
    for (const [k, v] of Object.entries(changes)) {
      if (k === 'state' && o.compact) continue;
      set(k, v);
    }
    if (changes.call) st.lookedUpCall = changes.call.toUpperCase();
    followState();
  }

  // Answers the lookup result, or null when the member list cannot be
  // asked (route absent, request failed).
  async function memberByCall(call) {
    try {
      const res = await api.lookupMemberByCall(call, q.dateForServer(val('date'), dateFormat()));
      st.membersAbsent = false;
      return res;
    } catch (err) {
      if (absent(err)) st.membersAbsent = true;
      throw err;
    }
  }

  // Applies a call lookup answer: past calls, silent keys, members and
  // non-members. `explicit` is a check the user asked for.
  async function applyCallAnswer(call, res, explicit) {
    const stale = () => currentCall() !== call;
    const member = res?.member;
    if (member && res.isPastCall) {
      const choice = await showConfirm3(q.pastCallQuestion(call, member.call), 'Select Callsign',
        { cancel: 'Cancel', alternate: call, action: String(member.call ?? '') });
      if (stale()) return false;
      if (choice === 'alternate') {
        clearMemberFields();
        setStatus(`${call} not found in membership database`);
        return false;
      }
      if (choice !== 'action') return false;
      set('call', member.call);
      st.lookedUpCall = String(member.call).toUpperCase();
      await fillFromMember(member);
      setStatus(q.memberFoundStatus(member));
      return true;
    }
    if (member && res.isSKReleased) {
      const yes = await showConfirm(q.silentKeyQuestion(call, member), 'Silent Key Callsign',
        'Yes, Log as Non-Member', 'No, Cancel');
      if (stale()) return false;
      if (yes) {
        nonMemberValues();
        setStatus(q.silentKeyLoggedStatus(call, member));
      } else {
        setStatus(`${call} - Silent Key callsign (left as entered)`);
      }
      return false;
    }
    if (member && res.success !== false) {
      await fillFromMember(member);
      if (stale()) return false;
      setStatus(q.memberFoundStatus(member));
      return true;
    }
    if (explicit && (res?.matches ?? []).length > 1) {
      showCallList(call, res.matches);
      return false;
    }
    nonMemberValues();
    if (explicit) {
      showToast('Callsign not found in membership database', 'warning');
      setStatus(`${call} not found in membership database`);
    }
    return false;
  }

  function afterLookup(call, found) {
    updateQRZButton();
    qrzAndGrid(call, found);
    if (found) writeAutoComment();
    updateNotesIndicator();
    o.onChecked?.();
    scheduleValidate();
  }

  async function lookupCall(call) {
    st.lookedUpCall = call;
    let res = null;
    try {
      res = await memberByCall(call);
    } catch (err) {
      if (!absent(err)) console.warn('member lookup failed:', errorText(err));
    }
    if (currentCall() !== call) return;
    const found = res ? await applyCallAnswer(call, res, false) : false;
    if (currentCall() !== call && currentCall() !== st.lookedUpCall) return;
    afterLookup(currentCall(), found);
  }

  async function checkCall() {
    const call = currentCall();
    if (!call) {
      showToast('Please enter a callsign', 'warning');
      field('call')?.focus();
      return;
    }
    set('call', call);
    st.lookedUpCall = call;
    setStatus(`Checking call: ${call}...`);
    let res;
    try {
      res = await memberByCall(call);
    } catch (err) {
      if (currentCall() === call) setStatus(`Error checking call: ${absent(err) ? 'member lookups are not available' : errorText(err)}`, 'error');
      return;
    }
    if (currentCall() !== call) return;
    const found = await applyCallAnswer(call, res, true);
    afterLookup(currentCall(), found);
  }

  async function checkVORQ() {
    const typed = val('vorq').trim();
    if (!typed) {
      showToast('Please enter an VORQ number', 'warning');
      field('vorq')?.focus();
      return;
    }
    const number = q.memberNumberForLookup(typed);
    setStatus(`Checking VORQ#: ${number}...`);
    let res;
    try {
      res = await api.lookupMemberByVORQ(number, q.dateForServer(val('date'), dateFormat()));
    } catch (err) {
      setStatus(`Error checking VORQ: ${absent(err) ? 'member lookups are not available' : errorText(err)}`, 'error');
      return;
    }
    if (q.memberNumberForLookup(val('vorq')) !== number) return;
    const member = res?.member;
    if (member && res.success !== false) {
      await fillFromMember(member, true);
      setStatus(q.memberFoundStatus(member));
      writeAutoComment();
      updateQRZButton();
      const call = currentCall();
      if (call) qrzAndGrid(call, true);
    } else {
      clearMemberFields();
      showToast('VORQ number not found in membership database', 'warning');
      setStatus(`VORQ# ${number} not found in membership database`);
    }
    updateNotesIndicator();
    o.onChecked?.();
    scheduleValidate();
  }

  // ----------------------------------------------------------- call list

  function callListDialog() {
    let overlay = document.getElementById(id('partial-match-modal'));
    if (overlay) return overlay;
    overlay = el('div', { id: id('partial-match-modal'), className: 'modal-overlay' }, [
      el('div', { className: 'modal call-list', role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': id('partial-match-title') }, [
        el('div', { className: 'modal-header' }, [
          el('h2', { className: 'modal-title', id: id('partial-match-title'), text: 'Call List' }),
          el('button', { type: 'button', className: 'modal-close', 'aria-label': 'Close', text: '\u00d7', onclick: closeCallList }),
        ]),
        el('div', { className: 'modal-body' }, [
          el('div', { id: id('partial-match-label') }),
          el('ul', { id: id('partial-match-list'), role: 'listbox', 'aria-labelledby': id('partial-match-label') }),
        ]),
      ]),
    ]);
    document.body.appendChild(overlay);
    return overlay;
  }

  function closeCallList() {
    closeModal(id('partial-match-modal'));
  }

  function showCallList(typed, matches) {
    callListDialog();
    document.getElementById(id('partial-match-label')).textContent = `Matches for: '${typed}'`;
    const list = document.getElementById(id('partial-match-list'));
    const take = (call) => {
      closeCallList();
      set('call', call);
      st.lookedUpCall = '';
      checkCall();
    };
    const items = matches.map((call) => {
      const li = el('li', { role: 'option', tabindex: '-1', className: 'call-list-item', text: call });
      li.addEventListener('dblclick', () => take(call));
      li.addEventListener('keydown', (e) => {
        const all = [...list.children];
        const i = all.indexOf(li);
        if (e.key === 'Enter') { e.preventDefault(); take(call); }
        else if (e.key === 'ArrowDown') { e.preventDefault(); all[Math.min(i + 1, all.length - 1)].focus(); }
        else if (e.key === 'ArrowUp') { e.preventDefault(); all[Math.max(i - 1, 0)].focus(); }
      });
      return li;
    });
    list.replaceChildren(...items);
    openModal(id('partial-match-modal'), () => setTimeout(() => items[0]?.focus(), 100));
    announce(q.callListAnnouncement(matches.length));
  }

  // ------------------------------------------------ QRZ, grid, bearing

  function updateQRZButton() {
    const b = document.getElementById(id('qrz-btn'));
    if (b) b.disabled = currentCall() === '';
  }

  async function qrzAndGrid(call, memberFound) {
    if (!call || !autoFill()) return;
    const gridP = api.resolveGrid(call).catch(() => null);
    const qrzP = api.lookupQRZ(call).catch(() => null);
    const grid = await gridP;
    if (currentCall() !== call) return;
    const writeGrid = (g) => {
      if (!g || !q.mayWriteGrid(val('grid'), st.autoGridCall, call)) return;
      set('grid', q.normalizeGrid(g));
      st.autoGridCall = call;
      showBearing();
    };
    writeGrid(grid?.grid);
    const qrz = await qrzP;
    if (currentCall() !== call || !qrz || qrz.success === false) return;
    if (!memberFound) {
      for (const [k, v] of Object.entries(q.qrzFillChanges(values(), qrz, o.compact))) set(k, v);
    }
    writeGrid(qrz.grid);
  }

  async function updateQRZIndicator() {
    const host = document.getElementById(id('qrz-state-host'));
    if (!host) return;
    let status;
    try { status = await api.getQRZStatus(); } catch { host.textContent = ''; return; }
    if (status?.enabled && !status.hasSession) {
      host.textContent = q.qrzIndicatorText(status, true);
      try { status = await api.authenticateQRZ(); } catch { /* keep the last answer */ }
    }
    host.textContent = q.qrzIndicatorText(status);
  }

  let bearingSeq = 0;
  async function showBearing() {
    const target = document.getElementById(id('grid-bearing'));
    if (!target) return;
    const grid = val('grid').trim();
    const seq = ++bearingSeq;
    const hide = () => { target.textContent = ''; target.title = ''; target.classList.add('hidden'); };
    if (!grid) { hide(); return; }
    let answer = null;
    try { answer = await api.getGridBearing(grid); } catch { answer = null; }
    if (seq !== bearingSeq) return;
    const shown = q.bearingDisplay(answer, grid);
    if (!shown) { hide(); return; }
    target.textContent = shown.text;
    target.title = shown.title;
    target.classList.remove('hidden');
  }

  function openQRZ() {
    const call = currentCall();
    if (!call) return;
    api.openExternalURL(QRZ_PAGE_BASE + encodeURIComponent(call), true).catch(() => {});
  }

  function openDXCCList() {
    api.openExternalURL(DXCC_LIST_URL, true).catch(() => {});
  }

  // --------------------------------------------------- previous contacts

  function previousElements() {
    return {
      list: document.getElementById(id('previous-list')),
      count: document.getElementById(id('previous-count')),
      label: document.getElementById(id('previous-label-text')),
      partial: document.getElementById(id('show-partial')),
    };
  }

  function clearPrevious() {
    st.previousSeq++;
    const { list, count } = previousElements();
    list?.replaceChildren();
    if (count) count.textContent = q.previousCountText(0);
  }

  function setHeading() {
    const { label } = previousElements();
    if (label) label.textContent = q.previousHeading(st.sprintView, st.sprintActive);
  }

  function openEdit(index) {
    if (o.onEdit) o.onEdit(index);
    else wsSend({ type: 'open-edit-qso', data: { index } });
  }

  function previousRow(p) {
    const tr = el('tr', { tabindex: '-1', className: p.isDupe ? 'dupe' : '' }, [
      el('td', { className: 'dupe-cell', text: p.isDupe ? 'DUPE' : '' }),
      el('td', { text: q.dateForDisplay(p.date ?? '', dateFormat()) }),
      el('td', { text: p.time ?? '' }),
      el('td', { text: p.call ?? '' }),
      el('td', { text: p.vorq ?? '' }),
      el('td', { text: p.band ?? '' }),
      el('td', { text: p.keyType ?? '' }),
      el('td', { text: p.event ?? '' }),
    ]);
    tr.addEventListener('click', () => openEdit(p.index));
    tr.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); openEdit(p.index); return; }
      const rows = [...tr.parentElement.children];
      const i = rows.indexOf(tr);
      if (e.key === 'ArrowDown') { e.preventDefault(); rows[Math.min(i + 1, rows.length - 1)].focus(); }
      if (e.key === 'ArrowUp') { e.preventDefault(); rows[Math.max(i - 1, 0)].focus(); }
    });
    return tr;
  }

  function previousTable(rows) {
    const head = ['', 'Date (Z)', 'Time (Z)', 'Call', 'VORQ', 'Band', 'Key', 'Event'];
    head[0] = 'DUPE';
    return el('table', { className: 'previous-table' }, [
      el('thead', {}, [el('tr', {}, head.map((h, i) => el('th', { scope: 'col', text: h, className: i === 0 ? 'dupe-cell' : '' })))]),
      el('tbody', {}, rows),
    ]);
  }

  async function fetchPrevious() {
    const call = currentCall();
    const { list, count, partial } = previousElements();
    if (!list) return;
    if (!call) { clearPrevious(); return; }
    const seq = ++st.previousSeq;
    const band = val('band').trim().toUpperCase();
    const isPartial = !!partial?.checked;
    const exclude = Number.parseInt(String(o.excludeIndex() ?? -1), 10);
    let res;
    try {
      res = await api.getPreviousQSOs(call, band, isPartial, exclude, st.sprintView);
    } catch (err) {
      if (seq !== st.previousSeq) return;
      // Without the route there is no list at all, rather than an error
      // or an empty list for every call.
      list.replaceChildren(absent(err) ? '' : el('div', { className: 'previous-empty', text: 'Error loading previous QSOs' }));
      if (count) count.textContent = '';
      return;
    }
    if (seq !== st.previousSeq || currentCall() !== call) return;
    st.sprintActive = !!res?.sprintActive;
    setHeading();
    const qsos = res?.qsos ?? [];
    if (count) count.textContent = q.previousCountText(res?.count ?? qsos.length);
    list.replaceChildren(qsos.length
      ? previousTable(qsos.map(previousRow))
      : el('div', { className: 'previous-empty', text: q.previousEmptyText(st.sprintView && st.sprintActive) }));
    reportDupe(call, band, isPartial, res);
  }

  function reportDupe(call, band, isPartial, res) {
    const dupe = q.isPotentialDupe(res, band, isPartial);
    if (o.setStatus) {
      const endings = q.previousStatusEndings(res, band, isPartial);
      const now = getStatus();
      const next = q.statusWithEndings(now, endings);
      if (next !== now) o.setStatus(next, '');
    } else if (dupe) {
      announce(q.dupeAnnouncement(call, band, !!res.sprintActive));
    }
    if (dupe && st.lastDupeCall !== call) {
      st.lastDupeCall = call;
      o.onDupe?.({ call, band, sprintActive: !!res.sprintActive });
    }
  }

  function schedulePrevious(delay) {
    if (st.previousTimer) clearTimeout(st.previousTimer);
    st.previousTimer = setTimeout(() => { st.previousTimer = null; fetchPrevious(); }, delay);
  }

  function wirePrevious() {
    const call = field('call');
    call?.addEventListener('blur', () => schedulePrevious(PREVIOUS_BLUR_DELAY_MS));
    call?.addEventListener('input', () => {
      if (currentCall() === '') { clearPrevious(); return; }
      if (previousElements().partial?.checked) schedulePrevious(PREVIOUS_TYPING_DELAY_MS);
    });
    const band = field('band');
    band?.addEventListener('change', () => { if (currentCall()) fetchPrevious(); });
    band?.addEventListener('input', (e) => { if (e.isTrusted && currentCall()) schedulePrevious(PREVIOUS_TYPING_DELAY_MS); });
    previousElements().partial?.addEventListener('change', () => { if (currentCall()) fetchPrevious(); });
    wsOn('sprint-view-changed', (data) => {
      st.sprintView = !!data?.active;
      setHeading();
      if (currentCall()) fetchPrevious();
    });
    api.getSprintViewState().then((r) => { st.sprintView = !!r?.active; setHeading(); }).catch(() => {});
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
      const lookup = enter();
      if (e.key !== 'Tab' || !next) return;
      // Focus moves at once (typing never waits for the lookup); the text
      // the lookup writes there is selected when the typist is still there.
      next.focus();
      if (selectable) next.select?.();
      const before = next.value;
      lookup.then(() => {
        if (selectable && document.activeElement === next && next.value !== before) next.select?.();
      });
    });
    f.addEventListener('blur', () => {
      if (currentCall() === '') return;
      enter();
    });
    f.addEventListener('input', () => {
      if (currentCall() === '') { st.lookedUpCall = ''; st.lastDupeCall = ''; }
      updateQRZButton();
    });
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

  function setBeginNow() {
    const now = q.nowFields(new Date(appNow()), dateFormat());
    if (document.activeElement !== field('date')) set('date', now.date);
    if (document.activeElement !== field('time-on')) set('time-on', now.time);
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
    for (const k of COMMENT_KEYS) field(k)?.addEventListener('blur', writeAutoComment);
  }

  function setup() {
    loadConstants().catch(() => {});
    wireRewrites();
    wireFrequency();
    wireState();
    wireCall();
    wirePrevious();
    wireValidation();
    if (field('comment')) field('comment').maxLength = 200;
    updateQRZButton();
    updateQRZIndicator();
    window.closePartialMatchModal = closeCallList;
  }

  setup();

  return {
    field,
    value: val,
    set,
    values,
    valuesByMeaning,
    validateNow,
    scheduleValidate,
    clearMarks,
    checkCall,
    checkVORQ,
    lookupCall,
    // The call the form counts as looked up ("" forgets it).
    markLookedUp(call) { st.lookedUpCall = String(call ?? '').trim().toUpperCase(); },
    fetchPrevious,
    clearPrevious,
    forgetDupe() { st.lastDupeCall = ''; },
    writeAutoComment,
    settleForLogging,
    appendMarker,
    get autoComment() { return st.autoComment; },
    set autoComment(v) { st.autoComment = String(v ?? ''); },
    get tgmMarker() { return st.tgmMarker; },
    set tgmMarker(v) { st.tgmMarker = String(v ?? ''); },
    get lastValid() { return st.lastValid; },
    setBeginNow,
    setEndNow,
    swapReports,
    fillModeList,
    refreshPlaceholders,
    showFrequency,
    showBearing,
    hideBearing() {
      const t = document.getElementById(id('grid-bearing'));
      if (t) { t.textContent = ''; t.classList.add('hidden'); }
    },
    countryFrom,
    followState,
    openQRZ,
    openDXCCList,
    updateQRZButton,
    updateNotesIndicator,
    bandOf,
  };
}
