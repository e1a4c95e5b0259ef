// "Recover from Session": lists every journal session and replaces the open
// log by the one chosen.
import { api } from './shared/api.js';
import { showConfirm } from './shared/dialogs.js';
import { formatNumber } from './shared/format.js';
import { fetchSessions, mountSessionPicker } from './shared/session-management.js';
import { requestStartData } from './shared/start-data.js';
import { showToast } from './shared/toast.js';
import { setupChildWindow } from './shared/window.js';
import { wsSend } from './shared/ws.js';

const $ = (id) => document.getElementById(id);
let frame = null;
let picker = null;

const setStatus = (text) => { $('recoversession-status').textContent = text; };
const showList = (on) => $('recoversession-picker').classList.toggle('hidden', !on);

async function load() {
  setStatus('Loading sessions...');
  showList(false);
  picker.fill();
  const sessions = await fetchSessions(setStatus);
  if (!sessions) return;
  if (!sessions.length) {
    setStatus('No sessions available. Sessions are created each time you open or create a log file.');
    return;
  }
  setStatus('Select a session to recover:');
  picker.fill(sessions, recover);
  showList(true);
}

async function recover(session) {
  const logName = String(session?.logName ?? '');
  const ok = await showConfirm(
    `This will replace the current log with the session "${logName}". Any unsaved changes will be lost.\n\nRecover?`,
    'Recover from Session', 'Yes, Recover', 'No, Cancel');
  if (!ok) return;
  setStatus('Recovering...');
  try {
    const r = await api.recoverFromSession(String(session?.dirName ?? ''));
    if (!r?.success) {
      setStatus(`Error: ${r?.message ?? ''}`);
      return;
    }
    const qsoCount = Number(r.qsoCount) || 0;
    wsSend({
      type: 'session-recovered',
      data: { qsoCount, filePath: r.filePath ?? '', logName, logGen: Number(r.logGen) || 0 },
    });
    showToast(`Recovered ${formatNumber(qsoCount)} QSOs from session`, 'success');
    setTimeout(() => frame.close(), 500);
  } catch (err) {
    console.error('Failed to recover from session:', err);
    setStatus('Failed to recover from session.');
  }
}

async function start() {
  frame = setupChildWindow('recoversession', { escapeCloses: true, closeOnLogLoad: true });
  await requestStartData(frame);
  $('recoversession-close').addEventListener('click', () => frame.close());
  picker = mountSessionPicker($('recoversession-picker'), 'recoversession', { reload: load });
  await load();
}

start();
