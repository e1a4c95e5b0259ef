// Config Details' page: its frame, copy buttons and rows, filled from the
// answers config-details.js asked for before this module was loaded.
import { api } from '../shared/api.js';
import { announce } from '../shared/dialogs.js';
import { formatFrequency, hzToMHz } from '../shared/format.js';
import { freqFormat } from '../shared/theme.js';
import { showToast } from '../shared/toast.js';
import { setupChildWindow } from '../shared/window.js';
import {
  COPY_LABELS, copyable, membersText, radioView, sessionsView, versionRows,
} from './config-details-view.js';

const $ = (id) => document.getElementById(id);
const setText = (id, value) => { $(id).textContent = String(value ?? ''); };

function showVersion(r) {
  const rows = versionRows(r);
  for (const id of Object.keys(COPY_LABELS)) {
    if (id !== 'cd-sessions' && rows[id] !== undefined) setText(id, rows[id]);
  }
  $('copy-cd-watch').hidden = !rows.watchCopyable;
}

function showRadio(r) {
  const v = radioView(r, (hz) => formatFrequency(hzToMHz(hz), freqFormat()));
  $('cd-radio-dot').className = `status-dot ${v.dot}`;
  setText('cd-radio', v.text);
  $('btn-radio-setup').hidden = !r.ok;
}

async function copyRow(id) {
  const value = $(id).textContent;
  if (!copyable(value)) return;
  const label = COPY_LABELS[id];
  try {
    await navigator.clipboard.writeText(value);
    showToast(`${label} copied to clipboard`, 'success', false);
    announce(`${label} copied to clipboard`);
  } catch (err) {
    console.error(`Could not copy ${label}:`, err);
    showToast(`Failed to copy ${label.toLowerCase()}`, 'error');
  }
}

// The radio line's frequency follows the display settings, so the rows are
// filled once those are in too.
async function load(answers, settingsReady) {
  const [[version, members, sessions, radio]] = await Promise.all([answers, settingsReady.catch(() => {})]);
  for (const [what, r] of [['version', version], ['membership status', members], ['session statistics', sessions], ['radio status', radio]]) {
    if (!r.ok) console.error(`Could not load the ${what}:`, r.error);
  }
  showVersion(version);
  setText('cd-members', membersText(members));
  const s = sessionsView(sessions);
  setText('cd-sessions', s.path);
  setText('cd-sessions-stats', s.stats);
  showRadio(radio);
  document.body.dataset.loaded = 'true';
  // How long the page takes to settle, for whoever measures it.
  performance.mark('config-details-settled');
  announce('Config details loaded');
}

function show(answers) {
  const frame = setupChildWindow('config-details');
  $('btn-close').addEventListener('click', () => frame.close());
  for (const id of Object.keys(COPY_LABELS)) $(`copy-${id}`).addEventListener('click', () => copyRow(id));
  $('btn-radio-setup').addEventListener('click', () => {
    api.openWindow('/radiosetup.html').catch((err) => console.error('Could not open Radio Setup:', err));
  });
  load(answers, frame.settingsReady);
}

// The rows are there once the page has been read.
export function start(answers) {
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', () => show(answers), { once: true });
  else show(answers);
}
