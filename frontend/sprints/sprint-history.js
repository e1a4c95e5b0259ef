// VORQ Event History: every club event found among the log's tagged
// contacts, newest first, with its estimated score.
import { api } from '../shared/api.js';
import { el } from '../shared/dialogs.js';
import { setupChildWindow } from '../shared/window.js';
import { wsOn } from '../shared/ws.js';
import { historyCells } from './scoreboard-text.js';

const $ = (id) => document.getElementById(id);

const EMPTY = 'No sprint QSOs found in your log. Use Tools > Update Logs > Add VORQ Event Tags to Log to tag existing QSOs.';
const FAILED = 'Failed to load sprint history. Check the application log for details.';

function loaded() {
  document.body.dataset.loaded = String(Number(document.body.dataset.loaded || 0) + 1);
}

let asked = 0;
async function load() {
  const n = ++asked;
  let r;
  try {
    r = await api.getSprintHistory();
  } catch (err) {
    console.error('Error loading sprint history:', err);
    if (n !== asked) return;
    $('sh-tbody').replaceChildren();
    $('sh-status').textContent = FAILED;
    loaded();
    return;
  }
  if (n !== asked) return;
  const entries = Array.isArray(r?.entries) ? r.entries.filter(Boolean) : [];
  $('sh-tbody').replaceChildren(...entries.map((e) => el('tr', {}, historyCells(e).map((text, i) => (i === 0
    ? el('th', { scope: 'row', text }) : el('td', { text, className: i >= 2 ? 'num' : '' }))))));
  $('sh-status').textContent = entries.length ? '' : EMPTY;
  loaded();
}

function start() {
  const frame = setupChildWindow('sprint-history', { escapeCloses: true });
  $('sh-close').addEventListener('click', () => frame.close());
  for (const m of ['qso-added', 'qso-updated', 'qso-deleted', 'qsos-deleted', 'qso-reverted', 'sprint-tags-backfilled', 'log-loaded']) wsOn(m, load);
  load();
}

start();
