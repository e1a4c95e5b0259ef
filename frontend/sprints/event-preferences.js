// Event Preferences: which club events are tracked, the start-up reminder
// switch, and the sprint reminders the operator declined, each of which can
// be brought back. Nothing of the tracked set is stored until Save.
import { api } from '../shared/api.js';
import { announce, el, showConfirm } from '../shared/dialogs.js';
import { setupChildWindow } from '../shared/window.js';

const $ = (id) => document.getElementById(id);

const LOAD_FAILED = 'Failed to load event preferences.';
const SAVED = 'Event preferences saved.';
const SAVE_FAILED = 'Failed to save preferences. Check the log for details.';
const RESTORED = 'Reminder restored. It will reappear at the next app launch if the sprint window is still open.';
const RESTORE_FAILED = 'Failed to restore reminder. Check the log for details.';
const NONE_DISMISSED = 'No restorable dismissed reminders.';
const DISMISSED_FAILED = 'Failed to load dismissed reminders.';

// Each finished load or change counts up, so that a test can wait for it.
function settled() {
  document.body.dataset.loaded = String(Number(document.body.dataset.loaded || 0) + 1);
}

function say(text, kind = '') {
  const m = $('ep-message');
  m.textContent = text;
  m.className = `ep-message ${kind}`.trim();
  announce(text);
}

// --- the catalog -----------------------------------------------------------------

const boxes = () => [...document.querySelectorAll('#ep-tbody input[type="checkbox"]')];

function showStatus(box) {
  const cell = box.closest('tr').querySelector('.ep-state');
  cell.textContent = box.checked ? 'Tracked' : 'Not Tracked';
  cell.classList.toggle('on', box.checked);
}

function catalogRow(ev, tracked) {
  const id = `ep-event-${String(ev.id).replace(/[^A-Za-z0-9_-]/g, '_')}`;
  const box = el('input', { type: 'checkbox', id, 'data-event': ev.id });
  box.checked = tracked;
  box.addEventListener('change', () => showStatus(box));
  const row = el('tr', {}, [
    el('td', { className: 'ep-box' }, [box]),
    el('th', { scope: 'row' }, [el('label', { for: id, text: ev.name })]),
    el('td', { className: 'ep-id', text: ev.id }),
    el('td', { className: 'ep-cadence', text: ev.cadence }),
    el('td', { className: 'ep-desc', text: ev.description }),
    el('td', { className: 'ep-state' }),
  ]);
  showStatus(box);
  return row;
}

async function loadPreferences() {
  let r;
  try {
    r = await api.getEventPreferences();
  } catch (err) {
    console.error('Error loading event preferences:', err);
    $('ep-tbody').replaceChildren();
    $('ep-events-status').textContent = LOAD_FAILED;
    $('ep-events-status').classList.add('error-text');
    for (const id of ['ep-select-all', 'ep-unselect-all', 'ep-save']) $(id).disabled = true;
    return;
  }
  const events = Array.isArray(r?.events) ? r.events.filter((e) => e && e.id) : [];
  // Ids the catalog does not hold have no box and so are left out.
  const tracked = new Set(Array.isArray(r?.preferences) ? r.preferences.map(String) : []);
  $('ep-tbody').replaceChildren(...events.map((ev) => catalogRow(ev, tracked.has(String(ev.id)))));
  $('ep-reminders').checked = r?.remindersEnabled !== false;
  $('ep-events-status').textContent = '';
  $('ep-events-status').classList.add('hidden');
}

function setAll(on) {
  for (const box of boxes()) {
    box.checked = on;
    showStatus(box);
  }
}

let saving = false;
async function save() {
  if (saving) return;
  const ids = boxes().filter((b) => b.checked).map((b) => b.dataset.event);
  const n = ids.length;
  const ok = await showConfirm(`Track ${n} event${n === 1 ? '' : 's'}. Save?`, 'Save Event Preferences?', 'Yes, Save', 'No, Cancel');
  if (!ok) return;
  saving = true;
  $('ep-save').disabled = true;
  try {
    await api.putEventPreferences({ preferences: ids, remindersEnabled: $('ep-reminders').checked });
    say(SAVED, 'ok');
  } catch (err) {
    console.error('Error saving event preferences:', err);
    say(SAVE_FAILED, 'error');
  } finally {
    saving = false;
    $('ep-save').disabled = false;
    settled();
  }
}

// --- the declined reminders ------------------------------------------------------------

const DATE_TIME = { weekday: 'short', year: 'numeric', month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' };
const TIME_ONLY = { hour: 'numeric', minute: '2-digit' };

// The window in local time; an end on the start's day shows its time only.
function windowText(startUtc, endUtc) {
  const start = new Date(startUtc);
  const end = new Date(endUtc);
  if (Number.isNaN(start.getTime())) return String(startUtc ?? '');
  const from = start.toLocaleString(undefined, DATE_TIME);
  if (Number.isNaN(end.getTime())) return from;
  const sameDay = start.toDateString() === end.toDateString();
  return `${from} to ${sameDay ? end.toLocaleTimeString(undefined, TIME_ONLY) : end.toLocaleString(undefined, DATE_TIME)}`;
}

function dismissedRow(v) {
  const name = v.contestId || v.sprintType || v.key;
  const when = windowText(v.startUtc, v.endUtc);
  const restore = el('button', { type: 'button', className: 'ep-restore', 'aria-label': `Restore ${name}, ${when}`, text: 'Restore' });
  restore.addEventListener('click', () => restoreKey(v.key, restore));
  return el('tr', {}, [
    el('th', { scope: 'row', text: name }),
    el('td', { className: 'ep-when', text: when }),
    el('td', { className: 'ep-action' }, [restore]),
  ]);
}

function drawDismissed(r) {
  const list = Array.isArray(r?.restorable) ? r.restorable.filter((v) => v && v.key) : [];
  $('ep-dismissed-tbody').replaceChildren(...list.map(dismissedRow));
  $('ep-dismissed-status').textContent = list.length ? '' : NONE_DISMISSED;
  $('ep-dismissed-status').classList.toggle('hidden', list.length > 0);
  $('ep-dismissed-status').classList.remove('error-text');
}

async function loadDismissed() {
  try {
    drawDismissed(await api.getDismissedSprintNotices());
  } catch (err) {
    console.error('Error loading dismissed reminders:', err);
    $('ep-dismissed-tbody').replaceChildren();
    $('ep-dismissed-status').textContent = DISMISSED_FAILED;
    $('ep-dismissed-status').classList.remove('hidden');
    $('ep-dismissed-status').classList.add('error-text');
  }
}

async function restoreKey(key, button) {
  button.disabled = true;
  try {
    const r = await api.restoreSprintNotice({ key });
    drawDismissed(r);
    say(RESTORED, 'ok');
    // The row is gone: keep the keyboard in the list.
    ($('ep-dismissed-tbody').querySelector('button') || $('ep-save')).focus();
  } catch (err) {
    console.error('Error restoring reminder:', err);
    button.disabled = false;
    say(RESTORE_FAILED, 'error');
  }
  settled();
}

async function start() {
  const frame = setupChildWindow('event-preferences');
  $('ep-close').addEventListener('click', () => frame.close());
  $('ep-select-all').addEventListener('click', () => setAll(true));
  $('ep-unselect-all').addEventListener('click', () => setAll(false));
  $('ep-save').addEventListener('click', save);
  await Promise.all([loadPreferences(), loadDismissed()]);
  settled();
}

start();
