// SPC Details: the worked US states, Canadian provinces and other SPCs of
// the open log (or of the running sprint in the main window's sprint view).
import { api, canadianProvinces, loadConstants, usStates } from './shared/api.js';
import { announce, el } from './shared/dialogs.js';
import { clampColumns, columnsFromSettings, scopeBanner, spcAnnouncement, spcFigures } from './shared/stats-text.js';
import { setupChildWindow } from './shared/window.js';
import { wsOn } from './shared/ws.js';

const $ = (id) => document.getElementById(id);

function checkGrid(codes, worked) {
  return codes.map((code) => {
    const box = el('input', {
      type: 'checkbox', disabled: '', tabindex: '-1',
      'aria-label': `${code} ${worked.has(code) ? 'worked' : 'not worked'}`,
    });
    box.checked = worked.has(code);
    return el('label', {}, [box, el('span', { 'aria-hidden': 'true', text: code })]);
  });
}

function applyColumns(n) {
  $('spc-dx-list').style.gridTemplateColumns = `repeat(${n}, max-content)`;
}

function render(result) {
  const r = result || {};
  const scope = r.sprintScope || '';
  const banner = scopeBanner(scope);
  $('spc-scope').textContent = banner;
  $('spc-scope').classList.toggle('hidden', !banner);
  const f = spcFigures(r);
  $('spc-summary').textContent = f.summary;
  $('spc-us-title').textContent = f.usTitle;
  $('spc-ca-title').textContent = f.caTitle;
  $('spc-dx-title').textContent = f.dxTitle;
  $('spc-us-grid').replaceChildren(...checkGrid(usStates(), new Set(f.us)));
  $('spc-ca-grid').replaceChildren(...checkGrid(canadianProvinces(), new Set(f.ca)));
  $('spc-dx-list').replaceChildren(...f.dx.map((code) => el('div', { className: 'cell', text: code })));
  announce(spcAnnouncement(f, scope));
}

let asked = 0;
let shown = 0;
function show(n, result) {
  if (n < shown) return;
  shown = n;
  render(result);
  document.body.dataset.loaded = String(n);
}
async function refresh() {
  const n = ++asked;
  try {
    show(n, await api.getSPCList());
  } catch (err) {
    console.error('Error loading SPC details:', err);
    $('spc-summary').textContent = 'Error loading data';
  }
}

async function start() {
  try { await loadConstants(); } catch (err) { console.error('Could not load constants:', err); }
  const frame = setupChildWindow('spcdetails');
  $('btn-close').addEventListener('click', () => frame.close());
  const input = $('spc-dx-columns');
  frame.settingsReady.then((s) => {
    const n = columnsFromSettings(s);
    input.value = String(n);
    applyColumns(n);
  });
  input.addEventListener('change', () => {
    const n = clampColumns(input.value);
    input.value = String(n);
    applyColumns(n);
    api.patchSettings({ spcDetailsColumns: n }).catch((err) => console.error('Could not store the column count:', err));
  });
  wsOn('spcs-changed', (data) => show(++asked, data));
  for (const type of ['log-loaded', 'sprint-view-changed']) wsOn(type, refresh);
  applyColumns(clampColumns(input.value));
  await refresh();
}

start();
