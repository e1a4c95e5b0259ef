// Config Details' window frame: Close, the copy buttons and Radio Setup,
// set up while config-details.js fills the rows; the page counts as loaded
// once both are done.
import { api } from '../shared/api.js';
import { announce } from '../shared/dialogs.js';
import { showToast } from '../shared/toast.js';
import { setupChildWindow } from '../shared/window.js';
import { COPY_LABELS, copyable } from './config-details-view.js';

const $ = (id) => document.getElementById(id);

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

async function show(filled, settingsRequest) {
  const frame = setupChildWindow('config-details', { settingsRequest });
  $('btn-close').addEventListener('click', () => frame.close());
  for (const id of Object.keys(COPY_LABELS)) $(`copy-${id}`).addEventListener('click', () => copyRow(id));
  $('btn-radio-setup').addEventListener('click', () => {
    api.openWindow('/radiosetup.html').catch((err) => console.error('Could not open Radio Setup:', err));
  });
  const { radioLoaded } = await filled;
  $('btn-radio-setup').hidden = !radioLoaded;
  document.body.dataset.loaded = 'true';
  // How long the page takes to settle, for whoever measures it.
  performance.mark('config-details-settled');
  announce('Config details loaded');
}

// `filled`: the rows being filled (answers whether the radio status loaded);
// `settingsRequest`: the settings request already sent, for the frame. The
// frame waits for the rows to have been read.
export function start(filled, settingsRequest) {
  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', () => show(filled, settingsRequest), { once: true });
  } else {
    show(filled, settingsRequest);
  }
}
