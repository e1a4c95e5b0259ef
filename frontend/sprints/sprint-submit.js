// Sprint Results: for the latest occurrence of each club event, the values
// to copy into the club's submission page, the score breakdown, the
// multipliers, the birthday members and the theme, with the export of the
// occurrence's contacts, the sprint folder and the submission page.
import { api, loadConstants, usStates, canadianProvinces } from '../shared/api.js';
import { el } from '../shared/dialogs.js';
import { errorText } from '../shared/format.js';
import { openPage } from '../shared/open-page.js';
import { setupChildWindow } from '../shared/window.js';
import { wsOn } from '../shared/ws.js';
import { multiplierSections } from './sprint-scoreboard.js';
import {
  bonusReadout, breakdownRows, checklistSummary, checklistWorked, contribText, entryRows, namesOrNone, qsosPts,
  scoreStrip, selfScorePoints, themeApplies, untaggedHint,
} from './scoreboard-text.js';

const $ = (id) => document.getElementById(id);
const list = (v) => (Array.isArray(v) ? v : []);
const BONUS_DELAY_MS = 300;
const BONUS_HELP = "Type this month's bonus station call to score its bands.";
const LPW_TEXT = "LPW is not a contest. Your Report consists of just your Total Number of QSO's and gives us an insight to the level of participation in the Leisure Pace Wander.";

const state = {
  events: [],
  teamStation: '',
  selected: '',          // the selected event's key
  scores: new Map(),     // event key -> scoreboard answered for a typed bonus call
  bonusCalls: new Map(), // event key -> call typed
  selfScores: new Map(), // event key -> number (count) or boolean (flag)
  units: {},
  bonusTimer: 0,
  bonusAsked: 0,         // the number of the newest bonus request
};

const current = () => state.events.find((e) => e.sprintKey === state.selected) || null;
const scoreOf = (e) => state.scores.get(e.sprintKey) || e.scoreboard || {};
const selfOf = (e) => selfScorePoints(scoreOf(e), state.selfScores.get(e.sprintKey));

function status(text, kind = '') {
  $('ss-status').textContent = text;
  $('ss-status').className = `status-line ${kind}`;
}

const pairTable = (rows, label) => el('table', { className: 'ss-table', 'aria-label': label }, [
  el('tbody', {}, rows.map(([k, v]) => el('tr', {}, [el('th', { scope: 'row', text: k }), el('td', { text: v })]))),
]);

function drawList() {
  const sel = $('ss-event');
  sel.replaceChildren(...state.events.map((e) => el('option', { value: e.sprintKey, text: `${e.sprintLabel} — ${e.sprintMonth}` })));
  sel.value = state.selected;
}

function drawBonus(e, sb) {
  const qdr = e.sprintType === 'QDR';
  $('ss-bonus-row').classList.toggle('hidden', !qdr);
  if (!qdr) return;
  const input = $('ss-bonus');
  const typed = state.bonusCalls.get(e.sprintKey) ?? '';
  if (input.value !== typed) input.value = typed;
  $('ss-bonus-readout').textContent = bonusReadout(sb);
  $('ss-bonus-help').textContent = sb.themeHint || BONUS_HELP;
}

function drawTheme(e, sb) {
  const box = $('ss-theme');
  if (!themeApplies(sb)) {
    box.replaceChildren();
    box.classList.add('hidden');
    return;
  }
  box.classList.remove('hidden');
  const parts = [el('h2', { text: `Theme: ${sb.themeName}` })];
  if (sb.themeHint) parts.push(el('p', { className: 'ss-hint', text: sb.themeHint }));
  const s = sb.themeSelfScore;
  if (s) {
    const entry = state.selfScores.get(e.sprintKey);
    const input = s.mode === 'flag'
      ? el('input', { id: 'ss-self', type: 'checkbox', checked: entry === true })
      : el('input', { id: 'ss-self', type: 'number', min: '0', step: '1', inputmode: 'numeric', value: entry ?? '' });
    input.addEventListener(s.mode === 'flag' ? 'change' : 'input', () => {
      state.selfScores.set(e.sprintKey, s.mode === 'flag' ? input.checked : input.value);
      drawScores();
    });
    parts.push(el('div', { className: 'ss-self-row' }, s.mode === 'flag'
      ? [input, el('label', { for: 'ss-self', text: s.label ?? '' })]
      : [el('label', { for: 'ss-self', text: s.label ?? '' }), input]));
  }
  const summary = [];
  if (sb.themeManualOnly) {
    summary.push(el('p', { text: `${sb.themeName}: score manually` }),
      el('p', { text: `Theme "${sb.themeName}" is scored manually from the sprint rules; enter its points on VORQ's submission page.` }));
  } else {
    const untokened = list(sb.themeContribs).filter((c) => !c?.token);
    if (untokened.length) summary.push(el('p', { text: `${sb.themeName}: ${qsosPts(untokened.length, untokened.reduce((t, c) => t + (Number(c.value) || 0), 0))}` }));
    for (const m of list(sb.themeMetrics)) summary.push(el('p', { text: `${m?.label ?? ''}: ${qsosPts(m?.count, m?.points)}` }));
    for (const c of list(sb.themeChecklists)) {
      const w = checklistWorked(c);
      summary.push(el('p', { text: `${c?.label ?? ''}: ${checklistSummary(c)}` }),
        el('p', { className: 'ss-sub', text: `${c?.label ?? ''} worked: ${namesOrNone(w.worked)}. Needed: ${namesOrNone(w.needed)}.` }));
    }
  }
  parts.push(el('div', { id: 'ss-theme-summary' }, summary));
  const contribs = list(sb.themeContribs);
  if (contribs.length) {
    parts.push(el('h3', { text: `Per-QSO contributions (${contribs.length})` }),
      el('p', { className: 'ss-contribs', text: contribs.map(contribText).join(' · ') }));
  }
  box.replaceChildren(...parts);
}

// The figures that the self-score moves: redrawn without touching its input.
function drawScores() {
  const e = current();
  if (!e) return;
  const sb = scoreOf(e);
  const self = selfOf(e);
  const lpw = e.sprintType === 'LPW';
  $('ss-entries').replaceChildren(pairTable(entryRows({ ...e, scoreboard: sb }, state.teamStation, self), 'Entries'));
  $('ss-breakdown-box').classList.toggle('hidden', lpw);
  if (!lpw) $('ss-breakdown').replaceChildren(pairTable(breakdownRows({ ...e, scoreboard: sb }, state.units, self), 'Score breakdown'));
  $('ss-strip').textContent = lpw ? `${e.sprintLabel} ${e.sprintMonth}${state.teamStation ? ` as ${state.teamStation}` : ''} | ${sb.qsoCount ?? 0} QSOs`
    : scoreStrip({ ...e, scoreboard: sb }, state.teamStation);
}

function drawEvent() {
  const e = current();
  const has = Boolean(e);
  $('ss-detail').classList.toggle('hidden', !has);
  for (const b of ['ss-export', 'ss-submit']) $(b).disabled = !has;
  if (!has) return;
  const sb = scoreOf(e);
  const lpw = e.sprintType === 'LPW';
  $('ss-team-line').textContent = state.teamStation
    ? `Multi-Op team log for ${state.teamStation}: submit one entry for the whole team (any member may submit).` : '';
  $('ss-team-line').classList.toggle('hidden', !state.teamStation);
  $('ss-untagged').textContent = untaggedHint(e);
  $('ss-untagged').classList.toggle('hidden', !untaggedHint(e));
  $('ss-lpw').classList.toggle('hidden', !lpw);
  drawBonus(e, sb);
  $('ss-multipliers-box').classList.toggle('hidden', lpw);
  if (!lpw) $('ss-multipliers').replaceChildren(...multiplierSections(sb.multipliers, { usStates: usStates(), canadianProvinces: canadianProvinces() }));
  const bd = e.sprintType === 'QDR-A';
  $('ss-birthday').classList.toggle('hidden', !bd);
  if (bd) {
    const calls = list(sb.bdBonusCalls);
    $('ss-birthday').replaceChildren(el('h2', { text: `Birthday members worked (${calls.length})` }),
      el('ul', {}, calls.map((c) => el('li', { text: `${c} /BD` }))));
  }
  if (lpw) {
    $('ss-theme').classList.add('hidden');
  } else {
    drawTheme(e, sb);
  }
  drawScores();
}

function draw() {
  const empty = state.events.length === 0;
  $('ss-empty').classList.toggle('hidden', !empty);
  $('ss-main').classList.toggle('hidden', empty);
  drawList();
  drawEvent();
  document.body.dataset.loaded = String(Number(document.body.dataset.loaded || 0) + 1);
}

let loads = 0;
async function load() {
  const n = ++loads;
  let r;
  try {
    r = await api.getSprintSubmitList();
  } catch (err) {
    console.error('Error loading sprint results:', err);
    if (n !== loads) return;
    state.events = [];
    $('ss-main').classList.add('hidden');
    $('ss-empty').classList.remove('hidden');
    $('ss-empty').textContent = 'Failed to load sprint results.';
    document.body.dataset.loaded = String(Number(document.body.dataset.loaded || 0) + 1);
    return;
  }
  if (n !== loads) return;
  $('ss-empty').textContent = 'No sprint-tagged QSOs found in this log.';
  state.events = list(r?.events).filter((e) => e && typeof e.sprintKey === 'string');
  state.teamStation = r?.teamStation || '';
  if (!state.events.some((e) => e.sprintKey === state.selected)) state.selected = state.events[0]?.sprintKey ?? '';
  // A typed call is scored again against the reloaded log.
  state.scores.clear();
  const e = current();
  draw();
  if (e && state.bonusCalls.get(e.sprintKey)) askBonus(e.sprintKey, state.bonusCalls.get(e.sprintKey));
}

async function askBonus(key, call) {
  const n = ++state.bonusAsked;
  let sb;
  try {
    sb = await api.setSprintBonusStation({ sprintKey: key, call });
  } catch (err) {
    console.error('Bonus station scoring failed:', err);
    if (n === state.bonusAsked) status(`Could not score the bonus station: ${errorText(err)}`, 'error');
    return;
  }
  // A late answer for an earlier call or another event is dropped.
  if (n !== state.bonusAsked || state.selected !== key || (state.bonusCalls.get(key) ?? '') !== call) return;
  if (sb && typeof sb === 'object') state.scores.set(key, sb);
  drawEvent();
}

function onBonusInput() {
  const e = current();
  if (!e) return;
  const input = $('ss-bonus');
  const at = input.selectionStart;
  const upper = input.value.toUpperCase();
  if (upper !== input.value) {
    input.value = upper;
    input.setSelectionRange(at, at);
  }
  state.bonusCalls.set(e.sprintKey, upper);
  clearTimeout(state.bonusTimer);
  state.bonusAsked++; // an answer on its way is for an earlier call
  const key = e.sprintKey;
  state.bonusTimer = setTimeout(() => askBonus(key, upper), BONUS_DELAY_MS);
}

async function exportLog() {
  const e = current();
  if (!e) return;
  try {
    const r = await api.exportSprint({ sprintKey: e.sprintKey, path: e.suggestedExportFilename || '' });
    status(`Exported ${r.qsoCount} QSOs to ${r.path}`, 'ok');
  } catch (err) {
    console.error('Sprint export failed:', err);
    status('Export failed. Check the log for details.', 'error');
  }
}

async function openFolder() {
  try {
    const r = await api.openSprintFolder();
    if (r?.success === false) throw new Error(r.error || 'failed');
  } catch (err) {
    console.error('Could not open sprint log folder:', err);
    status('Could not open sprint log folder.', 'error');
  }
}

async function loadUnits() {
  try {
    const s = await api.getSprintSettings();
    state.units = { dovr: s.dovranePtsPerBand || 5, halv: s.halvertPtsPerBand || 10, jorv: s.jorvathPtsPerBand || 15, bonus: s.bonusStationPtsPerBand || 25 };
  } catch (err) {
    console.error('Sprint point settings not loaded:', err);
  }
}

function start() {
  const frame = setupChildWindow('sprint-submit', { escapeCloses: false });
  $('ss-event').addEventListener('change', () => {
    state.selected = $('ss-event').value;
    clearTimeout(state.bonusTimer);
    state.bonusAsked++;
    status('');
    drawEvent();
  });
  $('ss-bonus').addEventListener('input', onBonusInput);
  $('ss-export').addEventListener('click', exportLog);
  $('ss-folder').addEventListener('click', openFolder);
  $('ss-submit').addEventListener('click', () => { const e = current(); if (e?.submitUrl) openPage(e.submitUrl); });
  $('ss-close').addEventListener('click', () => frame.close());
  for (const m of ['qso-added', 'qso-updated', 'qso-deleted', 'qsos-deleted', 'qso-reverted', 'sprint-tags-backfilled', 'log-loaded', 'team-log-updated']) {
    wsOn(m, load);
  }
  wsOn('settings-changed', () => loadUnits().then(drawScores));
  Promise.allSettled([loadConstants(), loadUnits()]).then(load);
}

start();
