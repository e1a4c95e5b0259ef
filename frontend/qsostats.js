// QSO Stats: the composition of the open log (or of the running sprint's
// contacts while the main window shows only those), rebuilt on every change.
import { api } from './shared/api.js';
import { announce, el } from './shared/dialogs.js';
import { formatNumber } from './shared/format.js';
import { BAND_COLUMNS, scopeBanner } from './shared/stats-text.js';
import { setupChildWindow } from './shared/window.js';
import { wsOn } from './shared/ws.js';

const $ = (id) => document.getElementById(id);

const FIGURES = [
  ['stats-qso-count', 'qsoCount'], ['stats-unique-members', 'uniqueMembers'], ['stats-non-member', 'nonMemberQSOs'],
  ['stats-dxcc-count', 'dxccCount'], ['stats-ds-logged', 'dsLogged'], ['stats-hs-logged', 'hsLogged'],
  ['stats-js-logged', 'jsLogged'], ['stats-spc-count', 'spcCount'], ['stats-key-sk', 'keyTypeSK'],
  ['stats-key-bug', 'keyTypeBUG'], ['stats-key-ss', 'keyTypeSS'], ['stats-key-blank', 'keyTypeBlank'],
];

const num = (v) => formatNumber(Number(v) || 0);

function render(stats) {
  const banner = scopeBanner(stats.sprintScope);
  $('stats-scope').textContent = banner;
  $('stats-scope').classList.toggle('hidden', !banner);
  for (const [id, key] of FIGURES) $(id).textContent = num(stats[key]);
  const bands = Array.isArray(stats.perBand) ? stats.perBand : [];
  $('stats-band-body').replaceChildren(...bands.map((b) => el('tr', {}, [
    el('th', { scope: 'row', text: String(b.band ?? '') }),
    ...BAND_COLUMNS.map(([key]) => el('td', { className: Number(b[key]) ? '' : 'zero', text: num(b[key]) })),
  ])));
  $('stats-band-table').classList.toggle('hidden', bands.length === 0);
  $('stats-band-empty').classList.toggle('hidden', bands.length !== 0);
}

// Answers are applied in the order they were asked for: an older answer
// that arrives late never overwrites a newer one.
let asked = 0;
let shown = 0;
async function refresh() {
  const n = ++asked;
  try {
    const stats = await api.getQSOStats();
    if (n < shown) return;
    shown = n;
    render(stats || {});
    document.body.dataset.loaded = String(n);
  } catch (err) {
    console.error('Error loading QSO stats:', err);
    announce('Error loading QSO stats.');
  }
}

const frame = setupChildWindow('qsostats');
$('btn-close').addEventListener('click', () => frame.close());
for (const type of ['stats-changed', 'log-loaded', 'sprint-view-changed']) wsOn(type, refresh);
refresh();
