// The journal's session table shared by the two recovery windows: one row
// per session, and the two deletion flows (ticked sessions, sessions older
// than a number of days). Folder and log names come from disk: text only.
import { api } from './api.js';
import { el, showAlert, showConfirm } from './dialogs.js';
import { formatNumber, plural } from './format.js';
import { showToast } from './toast.js';

// "2026-03-14T18:05:09" → date and time parts.
export const sessionDate = (ts) => String(ts ?? '').split('T')[0];
export function sessionTime(ts) {
  const s = String(ts ?? '');
  const at = s.indexOf('T');
  return at < 0 ? '' : s.slice(at + 1);
}

// A removal time as date and hours:minutes; empty when not removed.
export const removedText = (removed) => String(removed ?? '').replace('T', ' ').slice(0, 16);

// "1,234 QSOs", "1 session".
export const countOf = (n, word) => `${formatNumber(n)} ${plural(Number(n), word)}`;

// One row of a session table; the "Recover" button calls action(session).
export function sessionRow(session, action) {
  const logName = String(session?.logName ?? '');
  const ts = String(session?.timestamp ?? '');
  const box = el('input', {
    type: 'checkbox', className: 'session-check', 'aria-label': `Select session ${logName} from ${ts}`,
  });
  box.dataset.dirName = String(session?.dirName ?? '');
  const recover = el('button', {
    type: 'button', className: 'session-recover', text: 'Recover', 'aria-label': `Recover from session ${logName} on ${ts}`,
  });
  recover.addEventListener('click', () => action(session));
  return el('tr', {}, [
    el('td', {}, [box]),
    el('td', { text: sessionDate(ts) }),
    el('td', { text: sessionTime(ts) }),
    el('td', { text: logName }),
    el('td', { className: 'num', text: formatNumber(Number(session?.snapshotQSOs) || 0) }),
    el('td', {}, [recover]),
  ]);
}

// The session toolbar and table inside `container`, with ids made from
// `prefix` (prefix-sessions, prefix-sessions-all, prefix-older-days, ...).
// The delete buttons run the two flows and then `reload`; "Clear All" is
// added when `onClearAll` is given.
export function mountSessionPicker(container, prefix, { reload, onClearAll = null }) {
  const sep = () => el('span', { className: 'separator', 'aria-hidden': 'true' });
  const delSelected = el('button', { type: 'button', id: `${prefix}-delete-selected`, text: 'Delete Selected' });
  const delOlder = el('button', { type: 'button', id: `${prefix}-delete-older`, text: 'Delete Older Than' });
  const days = el('input', { type: 'number', id: `${prefix}-older-days`, min: '1', value: '30', 'aria-label': 'Days' });
  const tools = [delSelected, sep(), delOlder, days, el('span', { text: 'days' })];
  if (onClearAll) {
    const clear = el('button', { type: 'button', id: `${prefix}-clear-all`, text: 'Clear All' });
    clear.addEventListener('click', onClearAll);
    tools.push(sep(), clear);
  }
  const all = el('input', { type: 'checkbox', id: `${prefix}-sessions-all`, 'aria-label': 'Select all sessions' });
  const th = (text, className) => el('th', { scope: 'col', text, className });
  const table = el('table', { id: `${prefix}-sessions`, className: 'recover-table' }, [
    el('thead', {}, [el('tr', {}, [
      el('th', { scope: 'col' }, [all]), th('Date (Z)'), th('Time (Z)'), th('Log Name'), th('QSOs', 'num'), th('Action'),
    ])]),
    el('tbody'),
  ]);
  container.replaceChildren(
    el('div', { className: 'toolbar', role: 'toolbar', 'aria-label': 'Sessions' }, tools),
    el('div', { className: 'table-wrap' }, [table]),
  );
  wireSelectAll(all, table);
  delSelected.addEventListener('click', () => deleteSelectedSessions(`#${table.id}`, reload));
  delOlder.addEventListener('click', () => deleteOlderSessions(days.id, reload));
  return {
    // Empties the table; fills it with rows whose "Recover" calls action.
    fill(sessions = [], action = () => {}) {
      all.checked = false;
      table.tBodies[0].replaceChildren(...sessions.map((x) => sessionRow(x, action)));
    },
    count: () => table.tBodies[0].rows.length,
  };
}

// A header box sets every row box of its table to its own state.
export function wireSelectAll(headerBox, table) {
  headerBox.addEventListener('change', () => {
    for (const b of table.querySelectorAll('tbody input[type="checkbox"]')) b.checked = headerBox.checked;
  });
}

async function afterDelete(request, failText, reload) {
  try {
    const r = await request();
    if (r?.success) {
      const n = Number(r.deleted) || 0;
      showToast(`${formatNumber(n)} ${plural(n, 'session')} deleted`, 'success');
      await reload();
    } else {
      showToast(`Failed: ${r?.message ?? ''}`, 'error');
    }
  } catch (err) {
    console.error(failText, err);
    showToast(failText, 'error');
  }
}

export async function deleteSelectedSessions(tableSelector, reload) {
  const names = [...document.querySelectorAll(`${tableSelector} tbody input.session-check:checked`)].map((b) => b.dataset.dirName);
  if (!names.length) {
    showToast('No sessions selected', 'warning');
    return;
  }
  const n = names.length;
  const ok = await showConfirm(`Delete ${formatNumber(n)} selected ${plural(n, 'session')}?`, 'Delete Selected Sessions', 'Yes, Delete', 'No, Cancel');
  if (!ok) return;
  await afterDelete(() => api.deleteSessionsBatch(names), 'Failed to delete sessions', reload);
}

export async function deleteOlderSessions(fieldId, reload) {
  const field = document.getElementById(fieldId);
  const text = String(field?.value ?? '').trim();
  const days = /^[+-]?\d+$/.test(text) ? parseInt(text, 10) : NaN;
  if (!Number.isFinite(days) || days < 1) {
    showToast('Enter a valid number of days (1 or more)', 'warning');
    field?.focus();
    return;
  }
  let count = 0;
  try {
    count = Number((await api.countSessionsOlder(days))?.count) || 0;
  } catch (err) {
    console.error('Failed to count old sessions:', err);
  }
  const dayWord = plural(days, 'day');
  if (count === 0) {
    await showAlert(`No sessions are older than ${formatNumber(days)} ${dayWord}.`, 'No Matching Sessions');
    return;
  }
  const ok = await showConfirm(`Delete ${countOf(count, 'session')} older than ${formatNumber(days)} ${dayWord}?`, 'Delete Old Sessions',
    'Yes, Delete', 'No, Cancel');
  if (!ok) return;
  await afterDelete(() => api.deleteSessionsOlder(days), 'Failed to delete sessions', reload);
}

// The journal's sessions, or null once the status line says why there are none
// to show (an error answer or an unreachable process).
export async function fetchSessions(setStatus) {
  try {
    const r = await api.getJournalSessions();
    if (r?.success) return r.sessions ?? [];
    setStatus(`Error: ${r?.message ?? ''}`);
  } catch (err) {
    console.error('Failed to load sessions:', err);
    setStatus('Failed to load sessions.');
  }
  return null;
}
