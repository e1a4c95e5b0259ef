// Monthly Vaunt: the operator's members worked outside the sprints, month by
// month, from the counts route; a pushed record replaces the table without
// a request and a newly loaded log asks again.
import { api } from '../shared/api.js';
import { el } from '../shared/dialogs.js';
import { openPage } from '../shared/open-page.js';
import { setupChildWindow } from '../shared/window.js';
import { wsOn } from '../shared/ws.js';
import { VAUNT_SUBMIT_URL, usable, vauntRows } from './vaunt-text.js';

const $ = (id) => document.getElementById(id);

function render(record) {
  const rows = vauntRows(record.counts);
  $('vaunt-tbody').replaceChildren(...rows.map((r) => el('tr', { className: r.current ? 'current' : '' },
    r.cells.map((text, i) => (i === 0 ? el('th', { scope: 'row', text }) : el('td', { text }))))));
  $('vaunt-status').textContent = '';
  document.body.dataset.loaded = String(Number(document.body.dataset.loaded || 0) + 1);
}

function failed() {
  $('vaunt-tbody').replaceChildren();
  $('vaunt-status').textContent = 'Error loading data';
}

// Only the newest request's answer is shown.
let asked = 0;
async function load() {
  const n = ++asked;
  $('vaunt-status').textContent = 'Loading...';
  let r;
  try {
    r = await api.getVauntCounts();
  } catch (err) {
    console.error('Error loading Vaunt counts:', err);
    if (n === asked) failed();
    return;
  }
  if (n !== asked) return;
  if (usable(r)) render(r);
  else failed();
}

function start() {
  const frame = setupChildWindow('vaunt', { escapeCloses: true });
  $('vaunt-close').addEventListener('click', () => frame.close());
  $('vaunt-submit').addEventListener('click', () => {
    openPage(VAUNT_SUBMIT_URL);
  });
  wsOn('vaunt-counts-changed', (data) => {
    if (!usable(data)) return;
    asked++; // an answer still on its way is older than this record
    render(data);
  });
  wsOn('log-loaded', load);
  load();
}

start();
