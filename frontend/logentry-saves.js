// The contacts taken from the log-entry form on their way into the log.
//
// Enter takes the contact as it stands and the form goes on to the next
// one at once. The contact is added at once, with what the form held, into
// the log it was typed for (the add names that log's generation, and the
// process refuses it once another log is open): the contacts taken are
// added one after the other, in the order taken, each in milliseconds, so
// a contact lives only in the page for the time of the adds before it, and
// the page counts it as unlogged until its add is answered.
//
// Its lookups that had not answered when it was taken complete it as each
// answer comes: before its add, in what is added; after it, in the stored
// contact, found by its serial, in the fields that still hold what the add
// stored (the process judges that under the log's lock, so an edit made
// meanwhile stays). When its log is closed first, or the member lookup
// never answers, the operator is told which contact stayed incomplete.
//
// A contact that cannot be added goes back into the form when the operator
// has not begun anything since; otherwise it waits on the status bar
// ("Not logged: ...") until the operator takes it back into an empty form,
// so that neither it nor what was typed since is lost.
import { api } from './shared/api.js';
import { anyDialogOpen, showAlert, showConfirm } from './shared/dialogs.js';
import { errorText } from './shared/format.js';
import { byOperator } from './shared/held-keys.js';
import { commentTemplate } from './shared/qso-form-comment.js';
import { showToast } from './shared/toast.js';
import { addQSOBody, noNumberLabel, snapshotOf, unloggedLabel } from './logentry-state.js';

const NO_NUMBER_WHY = 'the member lookup did not answer (a member\'s QSO without its number counts for no award)';
// The calls the list of contacts without their number keeps at most.
const NO_NUMBER_MAX = 1000;

const MODIFIER_KEYS = new Set(['Shift', 'Control', 'Alt', 'Meta', 'AltGraph', 'CapsLock']);

// The fields a lookup completes on a stored contact (the fill's keys are
// the add's JSON keys, the same words).
const FILL_KEYS = ['name', 'vorq', 'qth', 'state', 'spc', 'country', 'dxcc', 'grid', 'comment'];

// A stored contact's field as the form would hold it (no DXCC is "").
function storedText(qso, key) {
  const v = qso?.[key];
  if (key === 'dxcc' && Number(v) === 0) return '';
  return String(v ?? '');
}

// The save queue of one log-entry window. `ui` gives what the window
// keeps: `form` (the contact form), `setStatus(text, kind)`,
// `putBack(taken)` (a contact into the form, as taken), `changed()` (the
// unlogged state may have changed: tell the other windows) and
// `logMoved()` (the open log is not the one the window knew: ask again).
export function createSaves(ui) {
  const { form } = ui;
  const queue = [];
  const held = [];
  // Contacts logged whose lookups may still complete them.
  const completing = new Set();
  // Calls of the contacts logged without their member number, kept on the
  // status bar until the operator has looked at them: one after the other
  // on the status line, a burst would leave only the last one named.
  const noNumber = [];
  let running = null;
  // Keys pressed in the window: a taken contact goes back into the form
  // only when none was pressed since it was taken.
  let keysPressed = 0;

  const hasCall = () => form.currentCall() !== '';
  // Whether the form holds nothing the operator has begun.
  const formEmpty = () => !hasCall() && form.typedKeys().length === 0;
  // Nothing pressed and nothing begun since the contact was taken.
  const untouched = (taken) => keysPressed === taken.keys && formEmpty() && !anyDialogOpen();

  // A word for the operator about a contact no longer in the form: on the
  // status line while the form is free, else as a notice (the status line
  // is the next contact's).
  function tell(text) {
    if (hasCall()) showToast(text, 'error');
    else ui.setStatus(text, 'error');
  }

  // The contact's values as added and as put back into the form.
  function describe(taken, values, template) {
    taken.snapshot = snapshotOf(values, taken.marker, template);
    taken.byMeaning = { ...values };
    if (taken.runMode) [taken.byMeaning['rst-sent'], taken.byMeaning['rst-rcvd']] = [values['rst-rcvd'], values['rst-sent']];
    taken.body = addQSOBody(values, { dateFormat: taken.dateFormat, runMode: taken.runMode, endTimeNow: taken.endTimeNow });
  }

  // What the lookups brought so far, in the contact (before it is added,
  // or when it goes back to the operator).
  function current(taken) {
    const c = taken.completion;
    if (!c?.changed.size) return taken;
    const tpl = commentTemplate({ vorq: c.values.vorq, name: c.values.name, spc: c.values.spc, country: c.values.country });
    describe(taken, c.values, String(c.values.comment ?? '').includes(tpl) ? tpl : taken.snapshot.autoComment);
    return taken;
  }

  // `taken`: call, typed, runMode, dateFormat, endTimeNow, marker,
  // template, logGen and the form's `values`; `completion` the lookups
  // still to answer (the form's takeLookups). Queued before the form is
  // cleared, so that the window never says "nothing unlogged" meanwhile.
  function take(taken) {
    taken.keys = keysPressed;
    describe(taken, taken.values, taken.template);
    queue.push(taken);
    run();
  }

  // Adds the contacts taken, in order. A step that fails, however it
  // fails, holds its contact and the queue goes on with the next one.
  function run() {
    running ??= (async () => {
      try {
        while (queue.length) {
          const taken = queue[0];
          try {
            await save(taken);
          } catch (err) {
            console.error('log entry save:', err);
            failed(taken, err);
          } finally {
            queue.shift();
          }
        }
      } finally {
        running = null;
        try { ui.changed(); } catch (err) { console.error('log entry save:', err); }
      }
    })();
    return running;
  }

  // A save step threw: the contact goes back or waits as any contact not
  // logged; should even that fail, it still waits on the status bar.
  function failed(taken, err) {
    const message = `Error adding QSO: ${errorText(err)}`;
    try {
      notSaved(taken, message);
    } catch (again) {
      console.error('log entry save:', again);
      if (!held.some((h) => h.snapshot === taken.snapshot)) held.push(heldEntry(taken, message));
      try { showHeld(); } catch { /* the contact is held all the same */ }
    }
  }

  // The add, kept alive should the window close meanwhile; it names the
  // log the contact was typed for.
  const add = (taken, extra = {}) => api.addQSO(
    { ...taken.body, ...extra, ...(taken.logGen != null ? { logGen: taken.logGen } : {}) }, { keepalive: true });

  async function save(taken) {
    current(taken);
    const sent = { ...taken.completion?.values };
    const check = await form.check(taken.byMeaning, true);
    if (!check.valid) {
      notSaved(taken, check.status || 'Cannot log', true);
      return;
    }
    let res;
    try {
      res = await add(taken);
      // Only a question in words can be asked; any other answer refuses.
      if (res && !res.success && typeof res.warning === 'string' && res.warning) {
        // A question would take the keys of a contact being typed.
        if (!untouched(taken)) {
          notSaved(taken, res.warning);
          return;
        }
        const yes = await showConfirm(res.warning, 'Warning', 'Yes, Log Anyway', 'No, Cancel');
        if (!yes) {
          if (formEmpty()) ui.putBack(current(taken));
          else hold(taken, res.warning);
          return;
        }
        res = await add(taken, { confirmSelfQSO: true });
      }
    } catch (err) {
      // Another log was opened since the window last asked: it asks again,
      // so that a contact typed again goes into the log open now.
      if (err?.status === 409) ui.logMoved();
      notSaved(taken, `Error adding QSO: ${errorText(err)}`);
      return;
    }
    if (!res?.success) {
      notSaved(taken, `Error: ${res?.message ?? ''}`);
      return;
    }
    // Once the next contact is under way, the status line is its own.
    const quiet = hasCall();
    if (res.warning) {
      // Logged, but the server could not protect it against a crash.
      if (!quiet) ui.setStatus(`Added QSO with ${taken.call}, not yet protected: save the log`, 'error');
      showToast(res.warning, 'error');
    } else if (!quiet) {
      ui.setStatus(`Added QSO with ${taken.call}`);
    }
    if (taken.completion) completeStored(taken, res.qso, sent);
  }

  // The lookups' answers that come after the add complete the stored
  // contact, one fill at a time, each with the fields changed since the
  // last one; the stored values it answers are what the next one expects.
  function completeStored(taken, stored, sent) {
    const c = taken.completion;
    let sending = null;
    let gone = false;
    const fill = async () => {
      const keys = FILL_KEYS.filter((k) => String(c.values[k] ?? '') !== String(sent[k] ?? ''));
      if (!keys.length || gone) return;
      const body = { fields: {}, was: {} };
      for (const k of keys) {
        body.fields[k] = String(c.values[k] ?? '');
        body.was[k] = storedText(stored, k);
        sent[k] = c.values[k];
      }
      let refusal = '';
      try {
        const res = await api.fillQSO(stored.masterIndex, stored.uid, body);
        if (res?.success && res.qso) stored = res.qso;
        else refusal = String(res?.message ?? 'no answer');
      } catch (err) {
        refusal = errorText(err);
      }
      if (!refusal) return;
      gone = true;
      tell(`${taken.call} stayed incomplete, without what its lookups found after it was logged: ${refusal}`);
    };
    const next = () => {
      sending = (sending ?? Promise.resolve()).then(fill);
      return sending;
    };
    c.onChange = next;
    completing.add(taken);
    next();
    c.done.then(() => next()).finally(() => completing.delete(taken)).then(() => {
      // A member's QSO without its number counts for no award: the
      // operator is told when the member lookup gave no answer.
      if (c.memberFound !== null || String(c.values.vorq ?? '').trim() !== '' || gone) return;
      addNoNumber([taken.call]);
      tell(`${taken.call} logged without its VORQ number: ${NO_NUMBER_WHY}`);
    });
  }

  function notSaved(taken, message, invalid = false) {
    current(taken);
    if (!untouched(taken)) {
      hold(taken, message);
      return;
    }
    ui.putBack(taken);
    if (invalid) form.validateNow({ submitting: true });
    else showToast(message, 'error');
  }

  const heldEntry = (taken, message) => ({ call: taken.call, snapshot: taken.snapshot, typed: taken.typed, runMode: taken.runMode, message });

  function hold(taken, message) {
    const text = String(message ?? '');
    held.push(heldEntry(taken, text));
    showToast(`${taken.call} not logged: ${text.replace(/^Cannot log: /, '')}`, 'error');
    showHeld();
  }

  function showHeld() {
    const b = document.getElementById('le-unlogged');
    if (b) {
      b.textContent = unloggedLabel(held.map((h) => h.call));
      b.classList.toggle('hidden', held.length === 0);
    }
    ui.changed();
  }

  function showNoNumber() {
    const b = document.getElementById('le-no-number');
    if (!b) return;
    const text = noNumberLabel(noNumber);
    b.textContent = text;
    b.title = text ? `${text}. Click to read the list and clear it.` : '';
    b.classList.toggle('hidden', noNumber.length === 0);
  }

  function addNoNumber(calls) {
    for (const c of calls) if (typeof c === 'string' && c) noNumber.push(c);
    noNumber.splice(0, Math.max(0, noNumber.length - NO_NUMBER_MAX));
    showNoNumber();
  }

  // The operator reads the list of contacts without their number; read, it
  // is cleared (those that come meanwhile stay).
  async function readNoNumber() {
    const seen = noNumber.length;
    if (!seen) return;
    const calls = noNumber.slice(0, seen);
    const one = calls.length === 1;
    await showAlert(`${one ? 'This contact is' : `These ${calls.length} contacts are`} logged without ${one ? 'its' : 'their'} VORQ number: `
      + `${NO_NUMBER_WHY}.\n\n${calls.join(', ')}`, 'Missing VORQ Numbers');
    noNumber.splice(0, seen);
    showNoNumber();
  }

  // The oldest contact not logged back into the form, when the form is free.
  function takeBack() {
    const h = held[0];
    if (!h) return;
    if (!formEmpty()) {
      ui.setStatus('Log or clear the contact in the form first', 'error');
      return;
    }
    held.shift();
    showHeld();
    ui.putBack(h);
    ui.setStatus(h.message, 'error');
    form.validateNow({ submitting: true });
  }

  return {
    take,
    takeBack,
    tell,
    readNoNumber,
    // The calls logged without their member number not yet read, as a
    // layout switch carries them, and taken over from the old window.
    noNumber: () => [...noNumber],
    restoreNoNumber: (calls) => addNoNumber(Array.isArray(calls) ? calls.slice(0, NO_NUMBER_MAX) : []),
    // Counts the keys pressed in the window (a keydown listener).
    countKey(e) {
      if (byOperator(e) && !MODIFIER_KEYS.has(e.key)) keysPressed++;
    },
    // The contacts being added are settled (a close, a layout switch).
    settled: () => running,
    // A contact is being added or waits to be taken back.
    busy: () => queue.length > 0 || held.length > 0,
    saving: () => running !== null,
    // The calls of the contacts logged whose lookups have not all answered
    // (closing the window leaves them without what those find).
    lookingUp: () => [...completing].map((t) => t.call),
    // The contacts not logged, as a layout switch carries them.
    held: () => held,
    restoreHeld(list) {
      held.push(...list.filter((h) => h && typeof h === 'object' && h.snapshot));
      showHeld();
    },
  };
}
