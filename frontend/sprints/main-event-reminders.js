// The upcoming-events dialog of the main window: at start the tracked
// occurrences of the coming days (each with a box to stop the reminder of
// that occurrence), and, from "View All Upcoming" or Sprint > View Upcoming
// Events, the next occurrence of each tracked event in the coming year.
//
// Loaded when first needed.
//
//   const reminders = createEventReminders({ now, announce, watchClock });
//   reminders.showStartup(list);   // the start-up occurrences (GET /events/upcoming)
//   reminders.showAll();           // "View All Upcoming" and the Sprint menu item
import { api } from '../shared/api.js';
import { closeModal, el, openModal } from '../shared/dialogs.js';
import { requireCallbacks } from '../shared/wiring.js';
import { plural } from '../shared/format.js';

const MONTHS = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September', 'October', 'November',
  'December'];

// How far off a start is: "(In progress)" while it runs, else "(in 5
// minutes)", hours below a day, days below a week, weeks beyond; at least a
// minute.
export function relativeStart(startMs, endMs, nowMs) {
  if (Number.isFinite(startMs) && startMs <= nowMs && (!Number.isFinite(endMs) || nowMs < endMs)) return '(In progress)';
  const mins = Math.max(1, Math.round((startMs - nowMs) / 60000) || 1);
  let n;
  let unit;
  if (mins < 60) [n, unit] = [mins, 'minute'];
  else if (mins < 60 * 24) [n, unit] = [Math.floor(mins / 60), 'hour'];
  else if (mins < 60 * 24 * 7) [n, unit] = [Math.floor(mins / 1440), 'day'];
  else [n, unit] = [Math.floor(mins / 10080), 'week'];
  return `(in ${n} ${plural(n, unit)})`;
}

const WEEKDAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
const SHORT_MONTHS = MONTHS.map((m) => m.slice(0, 3));
const two = (n) => String(n).padStart(2, '0');

// An instant in UTC: "Sat, Jan 10, 2026 12:00 UTC".
export function utcText(ms) {
  const d = new Date(ms);
  return `${WEEKDAYS[d.getUTCDay()]}, ${SHORT_MONTHS[d.getUTCMonth()]} ${d.getUTCDate()}, ${d.getUTCFullYear()} `
    + `${two(d.getUTCHours())}:${two(d.getUTCMinutes())} UTC`;
}

// The same in local time, 12-hour: "Sat, Jan 10, 2026 7:00 AM Local".
export function localText(ms) {
  const d = new Date(ms);
  const h = d.getHours();
  return `${WEEKDAYS[d.getDay()]}, ${SHORT_MONTHS[d.getMonth()]} ${d.getDate()}, ${d.getFullYear()} `
    + `${h % 12 === 0 ? 12 : h % 12}:${two(d.getMinutes())} ${h < 12 ? 'AM' : 'PM'} Local`;
}

// An event's heading: its name and its id without dashes.
export const eventHeading = (e) => `${String(e?.name ?? '')} (${String(e?.id ?? '').replace(/-/g, '')})`;

// The all-events list: each event once, by its id, first occurrence kept.
export function oncePerEvent(list) {
  const seen = new Set();
  return (Array.isArray(list) ? list : []).filter((e) => {
    const id = String(e?.id ?? '');
    if (seen.has(id)) return false;
    seen.add(id);
    return true;
  });
}

const ID = 'event-reminders-modal';
const TITLE_START = 'Upcoming VORQ Events';
const TITLE_ALL = 'Upcoming VORQ Events (Next 12 Months)';
export const LOAD_FAILED = 'Could not load upcoming events. Please try again.';
const REFRESH_MS = 60000;

export function createEventReminders(callbacks) {
  const on = requireCallbacks('event reminders', callbacks, ['now', 'announce', 'watchClock']);
  let overlay = null;
  let refresh = null;
  let nextRefresh = 0;
  let rows = [];

  function stopRefresh() {
    clearTimeout(refresh);
    refresh = null;
  }

  function close() {
    stopRefresh();
    closeModal(ID);
  }

  function build() {
    if (overlay) return overlay;
    overlay = el('div', { id: ID, className: 'modal-overlay', role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': `${ID}-title` }, [
      el('div', { className: 'modal panel-dialog event-reminders' }, [
        el('div', { className: 'modal-header' }, [el('h2', { className: 'modal-title', id: `${ID}-title` })]),
        el('div', { className: 'modal-body', id: `${ID}-body` }),
        el('div', { className: 'modal-footer' }, [
          el('button', { type: 'button', id: `${ID}-all`, text: 'View All Upcoming', onclick: () => showAll() }),
          el('button', { type: 'button', id: `${ID}-close`, className: 'modal-close le-btn-default', text: 'Close', onclick: close }),
        ]),
      ]),
    ]);
    document.body.append(overlay);
    return overlay;
  }

  // The relative starts, refreshed every minute of the program's clock
  // while the dialog is open.
  function showTimes() {
    for (const r of rows) r.rel.textContent = relativeStart(r.start, r.end, on.now());
    nextRefresh = on.now() + REFRESH_MS;
    refresh = setTimeout(refreshDue, REFRESH_MS);
  }

  function refreshDue() {
    clearTimeout(refresh);
    const left = nextRefresh - on.now();
    // Set back, the clock shows other times at once too.
    if (left <= 0 || left > REFRESH_MS) showTimes();
    else refresh = setTimeout(refreshDue, left);
  }
  on.watchClock(() => { if (refresh) refreshDue(); });

  function row(e, startup) {
    const start = Date.parse(String(e?.startUtc ?? ''));
    const end = Date.parse(String(e?.endUtc ?? ''));
    const rel = el('span', { className: 'event-rel' });
    const when = Number.isFinite(start)
      ? [el('div', { className: 'event-time', text: `${utcText(start)}${Number.isFinite(end) ? ` to ${utcText(end)}` : ''}` }),
        el('div', { className: 'event-time', text: `${localText(start)}${Number.isFinite(end) ? ` to ${localText(end)}` : ''}` })]
      : [];
    const li = el('li', { className: 'event-row' }, [
      el('div', { className: 'event-name' }, [el('strong', { text: eventHeading(e) }), ' ', rel]),
      ...when,
      e?.description ? el('p', { className: 'event-desc', text: String(e.description) }) : null,
    ]);
    if (startup && e?.occurrenceKey) {
      const box = el('input', { type: 'checkbox', className: 'event-dismiss' });
      box.addEventListener('change', async () => {
        if (!box.checked) return;
        box.disabled = true;
        try {
          await api.dismissEventReminder({ occurrenceKey: String(e.occurrenceKey) });
          li.classList.add('dismissed');
        } catch (err) {
          console.error('Dismissing the reminder failed:', err);
          box.checked = false;
          box.disabled = false;
        }
      });
      li.append(el('label', { className: 'event-dismiss-label' }, [box, " Don't remind me about this occurrence again"]));
    }
    rows.push({ rel, start, end });
    return li;
  }

  function fill(title, list, startup, emptyText = '') {
    build();
    stopRefresh();
    rows = [];
    overlay.querySelector(`#${ID}-title`).textContent = title;
    overlay.querySelector(`#${ID}-all`).classList.toggle('hidden', !startup);
    const body = overlay.querySelector(`#${ID}-body`);
    body.replaceChildren(list.length ? el('ul', { className: 'event-list' }, list.map((e) => row(e, startup)))
      : el('p', { text: emptyText }));
    showTimes();
    // Switched to the whole list, the button that did it is gone: the focus
    // goes to Close.
    if (!overlay.classList.contains('active')) openModal(ID, `${ID}-close`);
    else if (!overlay.contains(document.activeElement) || document.activeElement.classList.contains('hidden')) overlay.querySelector(`#${ID}-close`).focus();
  }

  function showStartup(list) {
    fill(TITLE_START, list, true);
  }

  async function showAll() {
    let list;
    try {
      list = oncePerEvent(await api.getAllUpcomingEvents());
    } catch (err) {
      console.error('Upcoming events failed:', err);
      on.announce(LOAD_FAILED);
      return;
    }
    const empty = 'No tracked monthly sprints are scheduled in the next 12 months.';
    fill(TITLE_ALL, list, false, empty);
    on.announce(list.length ? 'Showing the next upcoming occurrence of each event.' : empty);
  }

  return { showStartup, showAll };
}
