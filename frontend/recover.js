// "Recover Missing/Deleted QSOs": finds the contacts of the open log's
// journal sessions that the log lacks and restores the ticked ones. With no
// session of the open log it lists every session, to scan one or delete old ones.
import { api } from './shared/api.js';
import { el, showConfirm } from './shared/dialogs.js';
import { formatDate, formatNumber, plural } from './shared/format.js';
import { fetchSessions, mountSessionPicker, removedText, wireSelectAll } from './shared/session-management.js';
import { requestStartData } from './shared/start-data.js';
import { showToast } from './shared/toast.js';
import { setupChildWindow } from './shared/window.js';
import { wsSend } from './shared/ws.js';

const $ = (id) => document.getElementById(id);

const page = {
  settings: {},
  scannedSession: '',
  seq: 0,
};
let frame = null;
let picker = null;

const setStatus = (text) => { $('recover-status').textContent = text; };
const show = (id, on) => $(id).classList.toggle('hidden', !on);

function clearTable(tableId, allId) {
  $(tableId).querySelector('tbody').replaceChildren();
  $(allId).checked = false;
}

function missingRow(q) {
  const box = el('input', { type: 'checkbox', className: 'missing-check', 'aria-label': `Select QSO with ${q?.call ?? ''}` });
  box.dataset.key = String(q?.key ?? '');
  return el('tr', {}, [
    el('td', {}, [box]),
    el('td', { text: removedText(q?.removed) }),
    el('td', { text: formatDate(q?.date, page.settings?.dateFormat) }),
    el('td', { text: q?.timeOn ?? '' }),
    el('td', { text: q?.call ?? '' }),
    el('td', { text: q?.band ?? '' }),
    el('td', { text: q?.mode ?? '' }),
    el('td', { text: q?.vorq ?? '' }),
  ]);
}

function showMissing(r) {
  show('recover-picker', false);
  clearTable('recover-missing', 'recover-missing-all');
  if (!r?.success) {
    setStatus(`Error: ${r?.message ?? ''}`);
    return;
  }
  const list = r.missing ?? [];
  const count = Number(r.count) || list.length;
  if (count === 0) {
    setStatus('No QSOs found in that session.');
    return;
  }
  setStatus(`${formatNumber(count)} missing or deleted ${plural(count, 'QSO')} found in safety journal:`);
  $('recover-missing').querySelector('tbody').append(...list.map(missingRow));
  show('recover-missing-wrap', true);
  show('recover-restore', true);
}

async function scan() {
  page.seq++;
  page.scannedSession = '';
  setStatus('Scanning journal...');
  show('recover-picker', false);
  show('recover-missing-wrap', false);
  show('recover-restore', false);
  try {
    const r = await api.getMissingQSOs();
    if (!r?.success) setStatus(`Error: ${r?.message ?? ''}`);
    else if (!r.count && !r.matched) await showPicker();
    else if (!r.count) setStatus('No missing QSOs found across all sessions for this log.');
    else showMissing(r);
  } catch (err) {
    console.error('Failed to scan journal:', err);
    setStatus('Failed to scan journal.');
  }
}

async function showPicker() {
  page.seq++;
  setStatus('No sessions match your current log. Loading available sessions...');
  picker.fill();
  const sessions = await fetchSessions(setStatus);
  if (!sessions) return;
  if (!sessions.length) {
    setStatus('No sessions available. Sessions are created each time you open a log file.');
    show('recover-picker', false);
    return;
  }
  setStatus('No sessions match your current log. You can recover from a previous session:');
  picker.fill(sessions, scanSession);
  show('recover-picker', true);
}

async function scanSession(session) {
  setStatus('Loading session...');
  const seq = ++page.seq;
  const name = String(session?.dirName ?? '');
  try {
    const r = await api.getMissingQSOs(name);
    if (seq !== page.seq) return;
    page.scannedSession = name;
    showMissing(r);
  } catch (err) {
    if (seq !== page.seq) return;
    console.error('Failed to load session:', err);
    setStatus('Failed to load session.');
  }
}

async function restore() {
  const keys = [...document.querySelectorAll('#recover-missing tbody input.missing-check:checked')].map((b) => b.dataset.key);
  if (!keys.length) {
    showToast('No QSOs selected', 'warning');
    return;
  }
  const n = keys.length;
  const ok = await showConfirm(`Restore ${formatNumber(n)} ${plural(n, 'QSO')} to the current log?`, 'Confirm', 'Yes, Restore', 'No, Cancel');
  if (!ok) return;
  setStatus(`Restoring ${formatNumber(n)} ${plural(n, 'QSO')}...`);
  try {
    const r = await api.restoreMissingQSOs({ keys, session: page.scannedSession });
    if (!r?.success) {
      setStatus(`Error: ${r?.message ?? ''}`);
      return;
    }
    const restored = Number(r.restored) || 0;
    wsSend({ type: 'recover-done', data: { restored } });
    showToast(`Restored ${formatNumber(restored)} ${plural(restored, 'QSO')}`, 'success');
    setTimeout(() => frame.close(), 500);
  } catch (err) {
    console.error('Failed to restore QSOs:', err);
    setStatus('Failed to restore QSOs.');
  }
}

async function clearAll() {
  const n = picker.count();
  const ok = await showConfirm(`Delete all ${formatNumber(n)} ${plural(n, 'session')}? This cannot be undone.`, 'Clear All Sessions',
    'Yes, Delete All', 'No, Cancel');
  if (!ok) return;
  try {
    const r = await api.deleteAllSessions();
    if (r?.success) {
      showToast('All sessions deleted', 'success');
      await showPicker();
    } else {
      showToast(`Failed: ${r?.message ?? ''}`, 'error');
    }
  } catch (err) {
    console.error('Failed to clear sessions:', err);
    showToast('Failed to clear sessions', 'error');
  }
}

async function start() {
  frame = setupChildWindow('recover', { escapeCloses: true, closeOnLogLoad: true });
  page.settings = await requestStartData(frame);
  $('recover-close').addEventListener('click', () => frame.close());
  $('recover-restore').addEventListener('click', restore);
  picker = mountSessionPicker($('recover-picker'), 'recover', { reload: showPicker, onClearAll: clearAll });
  wireSelectAll($('recover-missing-all'), $('recover-missing'));
  await scan();
}

start();
