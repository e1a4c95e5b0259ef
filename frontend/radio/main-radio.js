// The main window's radio part: the status bar's Radio button (a dot and a
// short state) and the Radio menu (Setup, Connect or Disconnect, and one
// item per stored profile).
import { api } from '../shared/api.js';
import { announce, el, showAlert } from '../shared/dialogs.js';
import { errorText, formatFrequency, hzToMHz } from '../shared/format.js';
import { freqFormat } from '../shared/theme.js';
import { wsOn } from '../shared/ws.js';

const $ = (id) => document.getElementById(id);

const radio = {
  status: { connected: false },
  configs: [],
  activeId: '',
  shown: '',  // 'connected', 'waiting', 'disconnected' or 'none'
};

// What the Radio button shows for a status: the dot's state and the text.
export function radioButtonView(status, hasActive, formatFreq) {
  const freq = Number(status?.freqHz) || 0;
  if (status?.connected && freq > 0 && !status.lastError) {
    const band = status.band ? ` (${status.band})` : '';
    return { state: 'connected', text: `Connected  ${formatFreq(freq)}${band}` };
  }
  if (status?.connected || status?.retrying) return { state: 'waiting', text: 'Waiting' };
  if (hasActive) return { state: 'disconnected', text: 'Disconnected' };
  return { state: 'none', text: '' };
}

// The announcement of a change of the shown state, or ''.
export function radioTransition(before, after) {
  if (after === 'waiting' && before !== 'waiting') return 'Waiting for radio';
  if (after === 'connected' && before === 'waiting') return 'Radio connection restored';
  if (after === 'disconnected' && (before === 'connected' || before === 'waiting')) return 'Radio disconnected';
  return '';
}

const hasActive = () => radio.configs.some((c) => c.id === radio.activeId);
const fmt = (hz) => formatFrequency(hzToMHz(hz), freqFormat());

function showButton() {
  const v = radioButtonView(radio.status, hasActive(), fmt);
  $('radio-dot').className = `radio-dot ${v.state}`;
  $('radio-state').textContent = v.text;
  $('btn-radio').setAttribute('aria-label', v.state === 'none' ? 'Radio: not configured' : `Radio: ${v.text || v.state}`);
  const say = radioTransition(radio.shown, v.state);
  radio.shown = v.state;
  if (say) announce(say);
}

function buildMenu() {
  const list = $('menu-radio-list');
  const connected = !!radio.status?.connected;
  const connectItem = $('menu-radio-connect');
  connectItem.textContent = connected ? 'Disconnect' : 'Connect';
  connectItem.setAttribute('aria-disabled', connected || hasActive() ? 'false' : 'true');
  list.querySelectorAll('li.radio-item').forEach((li) => li.remove());
  list.append(...radio.configs.map((c) => {
    const name = c.name || `${c.model} on ${c.port}`;
    const active = c.id === radio.activeId;
    const blocked = connected && !active;
    const item = el('button', {
      type: 'button', role: 'menuitem', tabIndex: -1, 'data-cmd': 'radio-profile', 'data-id': c.id,
      className: `radio-profile${blocked ? ' blocked' : ''}`,
      'aria-label': active ? `${name}, active` : name,
    }, [el('span', { className: 'check', 'aria-hidden': 'true', text: active ? '✓' : '' }), name]);
    if (blocked) {
      item.setAttribute('aria-disabled', 'true');
      item.title = 'Must disconnect first';
    }
    return el('li', { role: 'none', className: 'radio-item' }, [item]);
  }));
}

async function loadConfigs() {
  try {
    const r = await api.getRadioConfigs();
    radio.configs = Array.isArray(r?.configs) ? r.configs : [];
    radio.activeId = String(r?.activeId ?? '');
  } catch { /* keeps the last list */ }
  buildMenu();
  showButton();
}

async function readStatus() {
  try { onStatus(await api.getRadioStatus()); } catch { /* no radio control */ }
}

function onStatus(s) {
  const was = !!radio.status?.connected;
  radio.status = s ?? { connected: false };
  showButton();
  if (was !== !!radio.status.connected) buildMenu();
}

const failureText = (err) => (err instanceof TypeError ? 'Server not responding. Try restarting the application.' : errorText(err));

async function connectOrDisconnect() {
  try {
    if (radio.status?.connected) await api.radioDisconnect();
    else if (hasActive()) await api.radioConnect({ configId: radio.activeId });
    else return;
  } catch (err) {
    await showAlert(`Radio error: ${failureText(err)}`, 'Radio');
  }
  await readStatus();
}

async function chooseProfile(item) {
  const id = item.dataset.id;
  if (radio.status?.connected) return;
  try {
    await api.setActiveRadioConfig({ id });
  } catch (err) {
    await showAlert(`Failed to set active config: ${errorText(err)}`, 'Radio');
    return;
  }
  await loadConfigs();
  await readStatus();
}

// The menu commands of this part, for the main window's command table.
export const RADIO_COMMANDS = {
  'radio-connect': connectOrDisconnect,
  'radio-profile': chooseProfile,
};

export function setupRadioPart({ openSetup }) {
  $('btn-radio').addEventListener('click', openSetup);
  const top = $('m-radio');
  // The list is read again whenever the menu opens.
  top.addEventListener('click', () => { loadConfigs(); });
  top.addEventListener('keydown', (e) => { if (e.key === 'Enter' || e.key === ' ' || e.key === 'ArrowDown') loadConfigs(); });
  top.parentElement.addEventListener('mouseenter', () => { loadConfigs(); });
  wsOn('radio_status', onStatus);
  loadConfigs().then(readStatus);
}
