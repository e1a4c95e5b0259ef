// Member lookup, a plug-in of the contact form: the call entered is looked
// up in the club's member list (with the questions for a past call, a
// silent key and fields the form already holds), "Check" looks up the call
// or the member number on demand, and several partial matches open the Call
// List. A station that is no member is logged with the number "NONE".
// The rules are pure and tested under Node; the plug-in wires them.
import { api } from './api.js';
import { announce, closeModal, el, openModal, showConfirm, showConfirm3 } from './dialogs.js';
import { errorText } from './format.js';
import { dateForServer } from './qso-form.js';
import { absent } from './qso-form-ui.js';
import { showToast } from './toast.js';

// ------------------------------------------------------------------ rules

const LEVEL_NAMES = { D: 'Dovrane', H: 'Halvert', J: 'Jorvath', HX8: 'Halvert x8' };

// The level held by a member number such as "1234Hx8" (HX8), "1234J" (J).
export function memberLevel(vorq) {
  const m = /^\s*\d+([DHJ])(?:x(\d+))?\s*$/i.exec(String(vorq ?? ''));
  if (!m) return '';
  return m[1].toUpperCase() + (m[2] ? `X${m[2]}` : '');
}

export function levelName(level) {
  return LEVEL_NAMES[String(level ?? '').toUpperCase()] ?? '';
}

// The typed member number without a trailing level letter D, H or J.
export function memberNumberForLookup(text) {
  return String(text ?? '').trim().replace(/[DHJ]$/i, '');
}

export function pastCallQuestion(call, memberCall) {
  return `${call} is a "Past" or "Alternate" callsign for ${memberCall}\nSelect Callsign to use.`;
}

// Status line after a member was found by the call.
export function memberFoundStatus(member) {
  const who = [member?.name, member?.call].map((s) => String(s ?? '').trim()).filter(Boolean).join(' ');
  return `${who} - VORQ #${member?.vorq ?? ''}${member?.isSK ? ' - SILENT KEY' : ''}`;
}

// The question asked for a call that a member who is now a silent key held.
export function silentKeyQuestion(call, member) {
  const name = String(member?.name ?? '').trim();
  const vorq = String(member?.vorq ?? '').trim();
  const parts = [];
  if (name) parts.push(name);
  if (vorq) {
    const level = levelName(memberLevel(vorq));
    parts.push(`VORQ #${vorq}${level ? ` (${level})` : ''}`);
  }
  const who = parts.length ? parts.join(' ') : 'a former member';
  return `${call} was ${who}, now a Silent Key.\nLog this contact as a non-member (VORQ NONE)?`;
}

export function silentKeyLoggedStatus(call, member) {
  const who = String(member?.name ?? '').trim() || String(member?.call ?? '').trim();
  return `${call} - former call of Silent Key ${who} - logging as non-member`;
}

const DEFAULT_COUNTRY = 'United States';

function memberValues(member) {
  return {
    call: String(member?.call ?? ''),
    name: String(member?.name ?? ''),
    vorq: String(member?.vorq ?? ''),
    qth: String(member?.qth ?? ''),
    spc: String(member?.spc ?? ''),
    dxcc: String(member?.dxCode ?? ''),
  };
}

// Whether filling from the member would change a field the form already
// holds, so the user is asked first. Found by call: name, number, QTH, SPC,
// DXCC and the country. Found by number (`byNumber`): call, name, QTH, SPC
// and DXCC; the typed number is what was looked up, so its missing level
// suffix is no conflict.
export function memberFillConflict(form, member, byNumber = false) {
  const want = memberValues(member);
  const keys = byNumber ? ['call', 'name', 'qth', 'spc', 'dxcc'] : ['name', 'vorq', 'qth', 'spc', 'dxcc'];
  for (const k of keys) {
    const have = String(form?.[k] ?? '').trim();
    if (have !== '' && have !== want[k].trim()) return true;
  }
  if (byNumber) return false;
  const country = String(form?.country ?? '').trim();
  return country !== '' && country !== String(member?.dxEntity ?? '').trim();
}

// The field values to write from a member: mode "overwrite" writes all,
// "blanks" only empty fields, "leave" nothing. A DXCC of "0" is never
// written. Found by number, the full number with its level suffix is
// always written and the call is filled like the other fields.
export function memberFillChanges(form, member, mode, byNumber = false) {
  const want = memberValues(member);
  const out = byNumber && want.vorq ? { vorq: want.vorq } : {};
  if (mode === 'leave') return out;
  const overwrite = mode === 'overwrite';
  const empty = (k) => String(form?.[k] ?? '').trim() === '';
  if (want.spc) out.state = want.spc;
  for (const k of ['name', 'vorq', 'qth', 'spc', 'dxcc', ...(byNumber ? ['call'] : [])]) {
    if (k === 'dxcc' && (want.dxcc === '0' || want.dxcc === '')) continue;
    if (overwrite || empty(k) || (byNumber && k === 'vorq')) out[k] = want[k];
  }
  const entity = String(member?.dxEntity ?? '');
  if (entity && (overwrite || empty('country') || String(form.country).trim() === DEFAULT_COUNTRY)) {
    out.country = entity;
  }
  return out;
}

// What a member lookup's answer brings to a contact taken from the form
// before the answer came: the fields a member fills (all but the call),
// or "NONE" for the number of a station that is no member. No question
// can be asked about a contact already taken, so a past call or the call
// of a silent key brings nothing (the contact stays as entered). Answers
// {changes, memberFound}; the caller writes only the fields still empty.
export function takenMemberChanges(answer, compact = false) {
  const member = answer?.member;
  if (member && (answer.isPastCall || answer.isSKReleased)) return { changes: {}, memberFound: false };
  if (member && answer.success !== false) {
    const changes = memberFillChanges({}, member, 'blanks');
    if (compact) delete changes.state;
    return { changes, memberFound: true };
  }
  return { changes: { vorq: 'NONE' }, memberFound: false };
}

export function callListAnnouncement(n) {
  return `${n} matching call${n === 1 ? '' : 's'} found. Use arrow keys to navigate, Enter to select.`;
}


// ----------------------------------------------------------------- plug-in

const MEMBER_KEYS = ['name', 'vorq', 'qth', 'state', 'spc', 'country', 'dxcc'];

// The plug-in; `checkCall` and `checkVORQ` are the window's commands.
export function memberLookup() {
  let form = null;
  const field = (key) => form.field(key);
  const val = (key) => form.value(key);
  const lookupDate = () => dateForServer(val('date'), form.dateFormat());

  // Clearing and filling go through the form's fill: what the typist wrote
  // since the call changed stays.
  function clearMemberFields() {
    for (const k of MEMBER_KEYS) form.fill(k, '');
  }

  function nonMemberValues() {
    clearMemberFields();
    form.fill('comment', '');
    form.fill('vorq', 'NONE');
    form.followState();
  }

  // The lookup that comes with entering a call asks nothing about the
  // fields the typist is writing in (they are theirs); a check the typist
  // asked for (`explicit`) asks about every field that differs, and their
  // "Overwrite All" writes over their own text too. The member number a
  // check by number looked up is written in full.
  async function fillFromMember(member, byNumber = false, explicit = false) {
    const have = () => (explicit ? form.values() : form.untypedValues());
    let mode = 'overwrite';
    let chosen = false;
    if (memberFillConflict(have(), member, byNumber)) {
      const choice = await showConfirm3(
        'Some fields already have values. You can Overwrite All fields, Fill-In only Blank fields, or Leave All As-Is.',
        'Auto-Fill Conflict', { cancel: 'Leave As-Is', alternate: 'Fill-In Blanks', action: 'Overwrite All' });
      mode = choice === 'action' ? 'overwrite' : choice === 'alternate' ? 'blanks' : 'leave';
      chosen = true;
    }
    const changes = memberFillChanges(have(), member, mode, byNumber);
    for (const [k, v] of Object.entries(changes)) {
      if (k === 'state' && form.compact) continue;
      if ((explicit && chosen && mode === 'overwrite') || (byNumber && k === 'vorq')) form.set(k, v);
      else form.fill(k, v);
    }
    if (changes.call && form.currentCall() === changes.call.trim().toUpperCase()) form.markLookedUp(changes.call);
    form.followState();
  }

  // Applies a call lookup answer: past calls, silent keys, members and
  // non-members. `explicit` is a check the user asked for. Answers whether
  // the station was filled in as a member.
  async function applyCallAnswer(call, res, explicit) {
    const stale = () => form.currentCall() !== call;
    const member = res?.member;
    if (member && res.isPastCall) {
      const choice = await showConfirm3(pastCallQuestion(call, member.call), 'Select Callsign',
        { cancel: 'Cancel', alternate: call, action: String(member.call ?? '') });
      if (stale()) return false;
      if (choice === 'alternate') {
        clearMemberFields();
        form.setStatus(`${call} not found in membership database`);
        return false;
      }
      if (choice !== 'action') return false;
      form.set('call', member.call);
      form.markLookedUp(member.call);
      await fillFromMember(member, false, explicit);
      form.setStatus(memberFoundStatus(member));
      return true;
    }
    if (member && res.isSKReleased) {
      const yes = await showConfirm(silentKeyQuestion(call, member), 'Silent Key Callsign',
        'Yes, Log as Non-Member', 'No, Cancel');
      if (stale()) return false;
      if (yes) {
        nonMemberValues();
        form.setStatus(silentKeyLoggedStatus(call, member));
      } else {
        form.setStatus(`${call} - Silent Key callsign (left as entered)`);
      }
      return false;
    }
    if (member && res.success !== false) {
      await fillFromMember(member, false, explicit);
      if (stale()) return false;
      form.setStatus(memberFoundStatus(member));
      return true;
    }
    if (explicit && (res?.matches ?? []).length > 1) {
      showCallList(call, res.matches);
      return false;
    }
    nonMemberValues();
    if (explicit) {
      showToast('Callsign not found in membership database', 'warning');
      form.setStatus(`${call} not found in membership database`);
    }
    return false;
  }

  // The member lookup of the call in the form, kept until its answer is in
  // the form: a contact taken before that is completed from it.
  let asked = null;

  function ask(call) {
    return api.lookupMemberByCall(call, lookupDate()).catch((err) => {
      if (!absent(err)) console.warn('member lookup failed:', errorText(err));
      return null;
    });
  }

  // The answer is in the form, for the call the form now holds (a past
  // call may have been replaced by the member's own).
  function inForm(mine, res) {
    mine.inForm = true;
    if (asked !== mine) return;
    const now = form.currentCall();
    if (now === mine.call || now === String(res?.member?.call ?? '').trim().toUpperCase()) asked = { call: now, inForm: true };
  }

  // The form's lookup of an entered call. Without an answer (the member
  // list cannot be asked) the station counts as not found.
  async function lookup(call) {
    const mine = { call, answer: ask(call), inForm: false };
    asked = mine;
    const res = await mine.answer;
    if (form.currentCall() !== call) return { stale: true };
    const found = res ? await applyCallAnswer(call, res, false) : false;
    inForm(mine, res);
    return { found };
  }

  // The contact leaves the form before the answer was in it: the answer
  // (asked now when the call was never looked up) completes the contact.
  function taken(call) {
    const mine = asked?.call === call ? asked : null;
    if (mine?.inForm) return null;
    const answer = mine ? mine.answer : ask(call);
    return async (contact) => {
      const res = await contact.within(answer);
      if (!res) return;
      const { changes, memberFound } = takenMemberChanges(res, contact.compact);
      contact.memberFound = memberFound;
      for (const [k, v] of Object.entries(changes)) contact.fill(k, v);
    };
  }

  async function checkCall() {
    const call = form.currentCall();
    if (!call) {
      showToast('Please enter a callsign', 'warning');
      field('call')?.focus();
      return;
    }
    form.set('call', call);
    form.markLookedUp(call);
    form.setStatus(`Checking call: ${call}...`);
    const request = api.lookupMemberByCall(call, lookupDate());
    // The check stands for the form's lookup: its answer, and what the
    // typist chose in its questions, is what the contact has.
    const mine = { call, answer: request.catch(() => null), inForm: false };
    asked = mine;
    let res;
    try {
      res = await request;
    } catch (err) {
      if (form.currentCall() === call) {
        form.setStatus(`Error checking call: ${absent(err) ? 'member lookups are not available' : errorText(err)}`, 'error');
      }
      return;
    }
    if (form.currentCall() !== call) return;
    const found = await applyCallAnswer(call, res, true);
    inForm(mine, res);
    form.lookupDone(form.currentCall(), { memberFound: found });
  }

  async function checkVORQ() {
    const typed = val('vorq').trim();
    if (!typed) {
      showToast('Please enter an VORQ number', 'warning');
      field('vorq')?.focus();
      return;
    }
    const number = memberNumberForLookup(typed);
    form.setStatus(`Checking VORQ#: ${number}...`);
    let res;
    try {
      res = await api.lookupMemberByVORQ(number, lookupDate());
    } catch (err) {
      form.setStatus(`Error checking VORQ: ${absent(err) ? 'member lookups are not available' : errorText(err)}`, 'error');
      return;
    }
    if (memberNumberForLookup(val('vorq')) !== number) return;
    const member = res?.member;
    const found = !!member && res.success !== false;
    if (found) {
      await fillFromMember(member, true, true);
      form.setStatus(memberFoundStatus(member));
    } else {
      clearMemberFields();
      showToast('VORQ number not found in membership database', 'warning');
      form.setStatus(`VORQ# ${number} not found in membership database`);
    }
    // The form holds what the check found for the call it now has.
    asked = { call: form.currentCall(), inForm: true };
    form.lookupDone(form.currentCall(), { memberFound: found, byNumber: true });
  }

  // --------------------------------------------------------- call list

  const dialogId = (part) => form.id(`partial-match-${part}`);

  function callListDialog() {
    let overlay = document.getElementById(dialogId('modal'));
    if (overlay) return overlay;
    overlay = el('div', { id: dialogId('modal'), className: 'modal-overlay' }, [
      el('div', { className: 'modal call-list', role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': dialogId('title') }, [
        el('div', { className: 'modal-header' }, [
          el('h2', { className: 'modal-title', id: dialogId('title'), text: 'Call List' }),
          el('button', { type: 'button', className: 'modal-close', 'aria-label': 'Close', text: '\u00d7', onclick: closeCallList }),
        ]),
        el('div', { className: 'modal-body' }, [
          el('div', { id: dialogId('label') }),
          el('ul', { id: dialogId('list'), role: 'listbox', 'aria-labelledby': dialogId('label') }),
        ]),
      ]),
    ]);
    document.body.appendChild(overlay);
    return overlay;
  }

  function closeCallList() {
    closeModal(dialogId('modal'));
  }

  function showCallList(typed, matches) {
    callListDialog();
    document.getElementById(dialogId('label')).textContent = `Matches for: '${typed}'`;
    const list = document.getElementById(dialogId('list'));
    const take = (call) => {
      closeCallList();
      form.set('call', call);
      form.markLookedUp('');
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
    openModal(dialogId('modal'), () => setTimeout(() => items[0]?.focus(), 100));
    announce(callListAnnouncement(matches.length));
  }

  return {
    name: 'member lookup',
    attach(f) {
      form = f;
      window.closePartialMatchModal = closeCallList;
    },
    lookup,
    taken,
    // A contact put in the form whole counts as looked up, as the form
    // counts it; an empty form has asked nothing.
    onContactLoaded(call) { asked = { call, inForm: true }; },
    onContactCleared() { asked = null; },
    checkCall,
    checkVORQ,
  };
}
