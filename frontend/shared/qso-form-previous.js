// Previous contacts, a plug-in of the contact form: the contacts of the log
// with the call typed (or, with "Show Partial Matches", calls holding it),
// in this sprint only while the sprint view is on; a dupe is marked on the
// status line and reported once per call; a row opens the contact in the
// log-edit window. The rules are pure and tested under Node; the plug-in
// wires them.
import { api } from './api.js';
import { announce, el } from './dialogs.js';
import { formatNumber } from './format.js';
import { byOperator } from './held-keys.js';
import { dateForDisplay } from './qso-form.js';
import { absent } from './qso-form-ui.js';
import { wsOn, wsSend } from './ws.js';

const BLUR_DELAY_MS = 50;
const TYPING_DELAY_MS = 300;

// ------------------------------------------------------------------ rules

export function ordinal(n) {
  const v = Math.trunc(Number(n));
  const mod100 = v % 100;
  if (mod100 >= 11 && mod100 <= 13) return `${v}th`;
  return `${v}${{ 1: 'st', 2: 'nd', 3: 'rd' }[v % 10] ?? 'th'}`;
}

export function previousHeading(sprintView, sprintActive) {
  return sprintView && sprintActive ? 'Current Sprint QSOs:' : 'All Previous QSOs:';
}

export function previousCountText(n) {
  return `(${formatNumber(Number(n) || 0)})`;
}

export function previousEmptyText(sprintOnly) {
  return sprintOnly ? 'No previous QSOs in this sprint' : 'No previous QSOs found';
}

const sameBand = (a, b) => String(a).trim().toLowerCase() === String(b).trim().toLowerCase();

// Whether the answer of GET /qsos/previous makes the contact a dupe.
export function isPotentialDupe(result, band, partial) {
  if (partial || !String(band ?? '').trim() || !result) return false;
  if (result.sprintActive) return (result.sprintWorkedBands ?? []).some((b) => sameBand(b, band));
  return (result.qsos ?? []).some((q) => q?.isDupe);
}

export function dupeAnnouncement(call, band, sprintActive) {
  return `Potential Dupe: ${call} already worked on ${String(band).toLowerCase()}${sprintActive ? ' this event' : ''}`;
}

// The level credit the contact would bring; a Halvert multiple counts as Halvert.
const NEW_LEVEL = { J: ' - New Jorvath', H: ' - New Halvert', HX8: ' - New Halvert', D: ' - New Dovrane' };

// The endings the previous-contacts answer adds to the status line.
export function previousStatusEndings(result, band, partial) {
  if (!result || partial || !String(band ?? '').trim()) return [];
  const dupe = isPotentialDupe(result, band, partial);
  const worked = result.sprintWorkedBands ?? [];
  const out = [];
  if (result.sprintActive && worked.length > 0) {
    out.push(dupe ? ' - Potential Dupe' : ` - ${ordinal(worked.length + 1)} Band`);
  } else {
    if (dupe) out.push(' - Potential Dupe');
    const level = NEW_LEVEL[String(result.newLevelCredit ?? '').toUpperCase()];
    if (level) out.push(level);
    const lifetime = result.lifetimeBands ?? [];
    if ((result.qsos ?? []).length > 0 && !lifetime.some((b) => sameBand(b?.band ?? '', band))) {
      out.push(` - New Band (${String(band).toLowerCase()})`);
    }
  }
  if (result.sprintNewMultiplier) out.push(' - New Mult');
  return out;
}

const ENDING = String.raw`(Potential Dupe|\d+(st|nd|rd|th) Band|New (Jorvath|Halvert|Dovrane)|New Band \([^)]*\)|New Mult)`;
const ENDING_RE = new RegExp(` - ${ENDING}$`);
const BARE_ENDING_RE = new RegExp(`^${ENDING}$`);

// The status line with the endings of an earlier lookup replaced.
export function statusWithEndings(status, endings) {
  let s = String(status ?? '');
  for (;;) {
    const next = s.replace(ENDING_RE, '');
    if (next === s) break;
    s = next;
  }
  if (BARE_ENDING_RE.test(s)) s = '';
  const tail = endings.join('');
  if (s === '') return tail.replace(/^ - /, '');
  return s + tail;
}

// ----------------------------------------------------------------- plug-in

// The plug-in. Options: `excludeIndex`() (the log index of the contact being
// edited, left out of the list, or -1), `onDupe`({call, band, sprintActive})
// (a call first found a dupe), `loadDelayMs` (the list of a loaded contact
// comes that much later). `refresh` lists the contacts of the call typed.
export function previousContacts({ excludeIndex = () => -1, onDupe = null, loadDelayMs = 0 } = {}) {
  let form = null;
  // `shown`: the call, band and answer whose endings the status line carries.
  const st = { seq: 0, timer: null, sprintView: false, sprintActive: false, lastDupeCall: '', shown: null };

  function elements() {
    const byId = (part) => document.getElementById(form.id(part));
    return { list: byId('previous-list'), count: byId('previous-count'), label: byId('previous-label-text'), partial: byId('show-partial') };
  }

  function clear() {
    st.seq++;
    st.shown = null;
    const { list, count } = elements();
    list?.replaceChildren();
    if (count) count.textContent = previousCountText(0);
  }

  function setHeading() {
    const { label } = elements();
    if (label) label.textContent = previousHeading(st.sprintView, st.sprintActive);
  }

  const openEdit = (index) => wsSend({ type: 'open-edit-qso', data: { index } });

  function row(p) {
    const tr = el('tr', { tabindex: '-1', className: p.isDupe ? 'dupe' : '' }, [
      el('td', { className: 'dupe-cell', text: p.isDupe ? 'DUPE' : '' }),
      el('td', { text: dateForDisplay(p.date ?? '', form.dateFormat()) }),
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

  function table(rows) {
    const head = ['DUPE', 'Date (Z)', 'Time (Z)', 'Call', 'VORQ', 'Band', 'Key', 'Event'];
    return el('table', { className: 'previous-table' }, [
      el('thead', {}, [el('tr', {}, head.map((h, i) => el('th', { scope: 'col', text: h, className: i === 0 ? 'dupe-cell' : '' })))]),
      el('tbody', {}, rows),
    ]);
  }

  function showEndings() {
    const { band, isPartial, res } = st.shown;
    const now = form.getStatus();
    const next = statusWithEndings(now, previousStatusEndings(res, band, isPartial));
    if (next !== now) form.setStatus(next, '');
  }

  function reportDupe(call, band, isPartial, res) {
    const dupe = isPotentialDupe(res, band, isPartial);
    st.shown = { call, band, isPartial, res };
    if (form.hasStatusLine) {
      showEndings();
    } else if (dupe) {
      announce(dupeAnnouncement(call, band, !!res.sprintActive));
    }
    if (dupe && st.lastDupeCall !== call) {
      st.lastDupeCall = call;
      onDupe?.({ call, band, sprintActive: !!res.sprintActive });
    }
  }

  async function refresh() {
    const call = form.currentCall();
    const { list, count, partial } = elements();
    if (!list) return;
    if (!call) { clear(); return; }
    const seq = ++st.seq;
    const band = form.value('band').trim().toUpperCase();
    const isPartial = !!partial?.checked;
    const exclude = Number.parseInt(String(excludeIndex() ?? -1), 10);
    let res;
    try {
      res = await api.getPreviousQSOs(call, band, isPartial, exclude, st.sprintView);
    } catch (err) {
      if (seq !== st.seq) return;
      // Without the route there is no list at all, rather than an error
      // or an empty list for every call.
      list.replaceChildren(absent(err) ? '' : el('div', { className: 'previous-empty', text: 'Error loading previous QSOs' }));
      if (count) count.textContent = '';
      return;
    }
    if (seq !== st.seq || form.currentCall() !== call) return;
    st.sprintActive = !!res?.sprintActive;
    setHeading();
    const qsos = res?.qsos ?? [];
    if (count) count.textContent = previousCountText(res?.count ?? qsos.length);
    list.replaceChildren(qsos.length
      ? table(qsos.map(row))
      : el('div', { className: 'previous-empty', text: previousEmptyText(st.sprintView && st.sprintActive) }));
    reportDupe(call, band, isPartial, res);
  }

  function schedule(delay) {
    if (st.timer) clearTimeout(st.timer);
    st.timer = setTimeout(() => { st.timer = null; refresh(); }, delay);
  }

  return {
    name: 'previous contacts',
    attach(f) {
      form = f;
      form.field('call')?.addEventListener('blur', () => schedule(BLUR_DELAY_MS));
      const band = form.field('band');
      band?.addEventListener('change', () => { if (form.currentCall()) refresh(); });
      band?.addEventListener('input', (e) => { if (byOperator(e) && form.currentCall()) schedule(TYPING_DELAY_MS); });
      elements().partial?.addEventListener('change', () => { if (form.currentCall()) refresh(); });
      wsOn('sprint-view-changed', (data) => {
        st.sprintView = !!data?.active;
        setHeading();
        if (form.currentCall()) refresh();
      });
      api.getSprintViewState().then((r) => { st.sprintView = !!r?.active; setHeading(); }).catch(() => {});
    },
    onCallChanged(call) {
      if (call === '') {
        st.lastDupeCall = '';
        clear();
        return;
      }
      if (elements().partial?.checked) schedule(TYPING_DELAY_MS);
    },
    // A member lookup that answered after this list put its own status:
    // the endings of the list go back on.
    onLookedUp(call) {
      if (form.hasStatusLine && st.shown?.call === call) showEndings();
    },
    onContactCleared() {
      clear();
      st.lastDupeCall = '';
      st.shown = null;
    },
    onContactLoaded() {
      if (loadDelayMs > 0) setTimeout(refresh, loadDelayMs);
      else refresh();
    },
    refresh,
  };
}
