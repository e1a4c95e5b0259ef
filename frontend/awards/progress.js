// Award progress: how far the award log goes toward each award the operator
// pursues, overall and per band, with the levels the rosters say are held.
// Drawn from the full progress record at start and from every successful
// record pushed after a change of the log.
import { api } from '../shared/api.js';
import { el, showAlert } from '../shared/dialogs.js';
import { setupChildWindow } from '../shared/window.js';
import { wsOn } from '../shared/ws.js';
import {
  BANDS_HINT, GOALS_HINT, NO_LOG_TEXT, NO_MATCH_TEXT, UNCLAIMED_LEGEND, VAUNT_HINT, WATCH_LOG_EMPTY_TEXT,
  aspenEntityText, aspenLines, bandLines, logLine, missingStatesText, overallLine, rosterFooter, selectAwards, tlvLine,
  vauntLines,
} from './progress-text.js';

const $ = (id) => document.getElementById(id);
const LEVEL_COLUMNS = ['Award', 'Have', 'Current', 'Qualifies', 'Next', 'Need', 'To Go', 'Progress'];

const para = (text, className = 'status-line') => el('p', { className, text });

function bar(percent) {
  const cell = el('td', { className: 'bar-cell' });
  if (percent !== null) {
    const fill = el('div', { className: 'progress-fill' });
    fill.style.width = `${percent}%`;
    cell.append(el('div', { className: 'progress-bar', role: 'img', 'aria-label': `${percent}%` }, [fill]));
  }
  return cell;
}

function table(title, columns, rows) {
  return el('section', { className: 'progress-section' }, [
    el('h2', { text: title }),
    el('table', { className: 'award-table', 'aria-label': title }, [
      el('thead', {}, [el('tr', {}, columns.map((c) => el('th', { scope: 'col', text: c })))]),
      el('tbody', {}, rows),
    ]),
  ]);
}

function levelRow(line, extra = null) {
  const rows = [el('tr', {}, [
    el('th', { scope: 'row', text: line.label }),
    el('td', { text: line.have }),
    el('td', { text: line.current }),
    el('td', { className: line.highlight ? 'unclaimed' : '', text: line.qualifies }),
    el('td', { text: line.next }),
    el('td', { text: line.need }),
    el('td', { text: line.toGo }),
    bar(line.bar),
  ])];
  if (extra) rows.push(el('tr', { className: 'sub-row' }, [el('td', { colspan: String(LEVEL_COLUMNS.length), text: extra })]));
  return rows;
}

function draw(record) {
  const parts = [];
  const log = logLine(record);
  const sel = selectAwards(record);
  const loaded = Boolean(record.rosterLoaded);
  let unclaimed = false;
  if (!sel.anyAwards) {
    if (log) parts.push(para(log, 'progress-log'));
    parts.push(para(record.awardLogIsWatchLog ? WATCH_LOG_EMPTY_TEXT : NO_LOG_TEXT));
  } else if (sel.rows.length === 0 && !sel.tlv && !sel.vaunt && !sel.aspen) {
    parts.push(para(NO_MATCH_TEXT));
    if (log) parts.push(para(log, 'progress-log'));
  } else {
    if (log) parts.push(para(log, 'progress-log'));
    parts.push(para(GOALS_HINT, 'hint'));
    if (sel.vaunt) {
      const section = table('Monthly VAUNT', ['Month', 'Vaunt Count'],
        vauntLines(record.vaunt).map((m) => el('tr', {}, [el('th', { scope: 'row', text: m.label }), el('td', { text: m.count })])));
      section.append(para(VAUNT_HINT, 'hint'));
      parts.push(section);
    }
    if (sel.rows.length > 0) {
      const rows = sel.rows.flatMap((a) => {
        const line = overallLine(a, loaded);
        unclaimed ||= line.highlight;
        return levelRow(line, a.key.startsWith('WAS') ? missingStatesText(a.missingStates) : null);
      });
      parts.push(table('Overall Awards', LEVEL_COLUMNS, rows));
    }
    const bandRows = sel.rows.flatMap((a) => bandLines(a, loaded));
    if (bandRows.length > 0) {
      unclaimed ||= bandRows.some((l) => l.highlight);
      const section = table('Individual Band Endorsements', LEVEL_COLUMNS, bandRows.flatMap((l) => levelRow(l)));
      section.insertBefore(para(BANDS_HINT, 'hint'), section.querySelector('table'));
      parts.push(section);
    }
    if (sel.tlv) {
      const t = tlvLine(record.tlv);
      unclaimed ||= t.highlight;
      parts.push(table('Tri-Lever Award', ['Award', 'SK', 'BUG', 'SS', 'Unique'], [el('tr', {}, [
        el('th', { scope: 'row', className: t.highlight ? 'unclaimed' : '', text: t.label }),
        el('td', { text: t.sk }), el('td', { text: t.bug }), el('td', { text: t.ss }), el('td', { text: t.unique }),
      ])]));
    }
    if (sel.aspen) {
      const lines = aspenLines(record.aspen, loaded);
      unclaimed ||= lines.some((l) => l.highlight);
      const section = table('Canadian Aspen', ['Tier', 'Have', 'Current', 'Qualifies', 'Need', 'To Go', 'Progress'],
        lines.map((l) => el('tr', {}, [
          el('th', { scope: 'row', text: l.label }), el('td', { text: l.have }), el('td', { text: l.current }),
          el('td', { className: l.highlight ? 'unclaimed' : '', text: l.qualifies }),
          el('td', { text: l.need }), el('td', { text: l.toGo }), bar(l.bar),
        ])));
      for (const text of aspenEntityText(record.aspen)) section.append(para(text, 'hint'));
      parts.push(section);
    }
    if (unclaimed) parts.push(para(UNCLAIMED_LEGEND, 'legend unclaimed'));
  }
  $('progress-content').replaceChildren(...parts);
  const footer = rosterFooter(record);
  $('progress-roster').textContent = footer.text;
  $('progress-roster').classList.toggle('warn', footer.warn);
  shown();
}

function drawFailure(record) {
  $('progress-content').replaceChildren(para(record?.message || 'No data available'));
  shown();
}

// How many records or answers the window has shown, for those who wait on it.
function shown() {
  document.body.dataset.loaded = String(Number(document.body.dataset.loaded || 0) + 1);
}

let drawnPush = false;
async function load() {
  let record;
  try {
    record = await api.getFullAwardProgress();
  } catch (err) {
    $('progress-content').replaceChildren();
    await showAlert(`Error: ${err.message}`, 'Award Progress');
    return;
  }
  if (drawnPush) return; // a pushed record is newer than this answer
  if (record?.success) draw(record);
  else drawFailure(record);
}

function start() {
  const frame = setupChildWindow('progress', { escapeCloses: true });
  $('progress-close').addEventListener('click', () => frame.close());
  // The record is read, not edited: its scroller takes the keys (PageDown,
  // arrows) from the start.
  $('progress').focus({ preventScroll: true });
  wsOn('award-progress-changed', (record) => {
    if (!record?.success) return; // the last drawing stays
    drawnPush = true;
    draw(record);
  });
  load();
}

start();
