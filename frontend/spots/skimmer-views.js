// The skimmer window's three views of the live spots (table, classic lines,
// raw lines) and the sked pane's table. Rows are added and removed one by
// one: a burst of spots must not rebuild the table, and the age pass
// touches only the age cells. Every outside text goes in as text.
import { el } from '../shared/dialogs.js';
import {
  MAX_AGE_MS, MAX_CLASSIC, MAX_RAW, MAX_ROWS, ageClass, ageText, bearingText, classicLine, distanceText, spottersTooltip,
} from './skimmer-text.js';

// Keyboard and mouse of a list of activatable rows: a click or Enter or
// Space opens the log entry, a click on the frequency or Shift+Enter also
// tunes; arrow keys, Home and End move between rows. `rowOf(element)`
// answers the row record of an element, `items()` the focusable rows.
export function activatableRows(container, { rowOf, items, activate }) {
  const focusRow = (elmt) => {
    if (!elmt) return;
    for (const r of container.querySelectorAll('[tabindex="0"]')) if (r !== elmt) r.tabIndex = -1;
    elmt.tabIndex = 0;
    elmt.focus();
  };
  container.addEventListener('click', (e) => {
    const row = rowOf(e.target);
    if (!row) return;
    const onFreq = !!e.target.closest('.sk-freq');
    if (onFreq) e.preventDefault();
    focusRow(row.el);
    activate(row, onFreq);
  });
  container.addEventListener('keydown', (e) => {
    const row = rowOf(e.target);
    if (!row || e.target !== row.el) return;
    const list = items();
    const i = list.indexOf(row.el);
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      activate(row, e.key === 'Enter' && e.shiftKey);
    } else if (e.key === 'ArrowDown') {
      e.preventDefault(); focusRow(list[Math.min(list.length - 1, i + 1)]);
    } else if (e.key === 'ArrowUp') {
      e.preventDefault(); focusRow(list[Math.max(0, i - 1)]);
    } else if (e.key === 'Home') {
      e.preventDefault(); focusRow(list[0]);
    } else if (e.key === 'End') {
      e.preventDefault(); focusRow(list.at(-1));
    }
  });
}

// The one row of a list that takes Tab: the first, unless one already does.
function keepOneTabStop(container, selector) {
  const rows = container.querySelectorAll(selector);
  if (!rows.length) return;
  if (![...rows].some((r) => r.tabIndex === 0)) rows[0].tabIndex = 0;
}

const freqCell = (freq, col = 'freq') => el('td', { 'data-col': col }, freq
  ? [el('a', { href: '#', className: 'sk-freq', tabindex: '-1', text: freq, title: 'Click to tune the radio and log' })] : []);

// A table of row records kept beside their rows.
class RowTable {
  constructor(tbody, { units, friendOf }) {
    this.tbody = tbody;
    this.rows = [];
    this.byEl = new WeakMap();
    this.units = units;
    this.friendOf = friendOf;
  }
  rowOf(node) {
    const tr = node?.closest?.('tr');
    return tr ? this.byEl.get(tr) ?? null : null;
  }
}

// The live table: newest first, at most 500 rows.
export class LiveTable extends RowTable {

  add(spot, receivedAt) {
    const age = ageText(0);
    const ageCell = el('td', { 'data-col': 'age', className: 'sk-age' }, [
      el('span', { 'aria-hidden': 'true', text: age.text }), el('span', { className: 'sr-only', text: age.words })]);
    const spotter = el('td', { 'data-col': 'spotter', text: spot.spotter });
    if (spot.spotters.length > 1) {
      spotter.title = spottersTooltip(spot.spotters, this.units());
      spotter.textContent = `${spot.spotter} +${spot.spotters.length - 1}`;
    }
    const warns = [spot.offFrequencyWarn ? 'off freq' : '', spot.wpmWarn ? 'high WPM' : ''].filter(Boolean).join(', ');
    const tr = el('tr', { tabindex: '-1', className: 'sk-row fresh', 'data-call': spot.callsign }, [
      ageCell,
      el('td', { 'data-col': 'call', className: 'sk-call', text: `${spot.callsign}${this.friendOf(spot.callsign) ? ' ★' : ''}` }),
      freqCell(spot.freq),
      el('td', { 'data-col': 'vorq', text: spot.vorq }),
      el('td', { 'data-col': 'name', text: spot.name }),
      el('td', { 'data-col': 'spc', text: spot.spc }),
      spotter,
      el('td', { 'data-col': 'db', className: 'num', text: spot.db === null ? '' : String(spot.db) }),
      el('td', { 'data-col': 'bearing', className: 'num', text: spot.bearing === null ? '' : bearingText(spot.bearing) }),
      el('td', { 'data-col': 'dist', className: 'num', text: distanceText(spot.miles, this.units()) }),
      el('td', { 'data-col': 'wpm', className: 'num', text: spot.wpm === null ? '' : String(spot.wpm) }),
      el('td', { 'data-col': 'you-need', text: spot.goals }),
      el('td', { 'data-col': 'they-need', text: spot.targets }),
      el('td', { 'data-col': 'status', text: warns }),
    ]);
    const row = { spot, receivedAt, el: tr, ageCell, ageText: age.text, cls: 'fresh', flashTimer: null };
    this.byEl.set(tr, row);
    this.tbody.prepend(tr);
    this.rows.unshift(row);
    while (this.rows.length > MAX_ROWS) this.drop(this.rows.length - 1);
    keepOneTabStop(this.tbody, 'tr');
    return row;
  }

  drop(i) {
    const [row] = this.rows.splice(i, 1);
    if (row.flashTimer) clearTimeout(row.flashTimer);
    const wasStop = row.el.tabIndex === 0;
    row.el.remove();
    if (wasStop) keepOneTabStop(this.tbody, 'tr');
  }

  // Refreshes the ages; answers whether rows were removed.
  agePass(now) {
    let removed = false;
    for (let i = this.rows.length - 1; i >= 0; i--) {
      const row = this.rows[i];
      const ms = now - row.receivedAt;
      if (ms >= MAX_AGE_MS) { this.drop(i); removed = true; continue; }
      const a = ageText(ms);
      if (a.text !== row.ageText) {
        row.ageText = a.text;
        row.ageCell.firstChild.textContent = a.text;
        row.ageCell.lastChild.textContent = a.words;
      }
      const cls = ageClass(ms);
      if (cls !== row.cls) {
        row.el.classList.replace(row.cls, cls);
        row.cls = cls;
      }
    }
    return removed;
  }

  clear() {
    for (const r of this.rows) if (r.flashTimer) clearTimeout(r.flashTimer);
    this.rows = [];
    this.tbody.replaceChildren();
  }
}

// The classic lines: oldest at the top, at most 2,000.
export class ClassicLines {
  constructor(box) { this.box = box; this.byEl = new WeakMap(); }
  add(spot) {
    const { text, freqAt, freqLen } = classicLine(spot);
    const parts = freqAt >= 0
      ? [text.slice(0, freqAt), el('a', { href: '#', className: 'sk-freq', tabindex: '-1', text: text.slice(freqAt, freqAt + freqLen) }), text.slice(freqAt + freqLen)]
      : [text];
    const line = el('div', { role: 'listitem', tabindex: '-1', className: 'sk-line' }, parts.filter((p) => p !== ''));
    this.byEl.set(line, { spot, el: line });
    const atBottom = nearBottom(this.box);
    this.box.append(line);
    while (this.box.childElementCount > MAX_CLASSIC) this.box.firstElementChild.remove();
    keepOneTabStop(this.box, '.sk-line');
    if (atBottom) this.box.scrollTop = this.box.scrollHeight;
  }
  clear() { this.box.replaceChildren(); }
  rowOf(node) {
    const line = node?.closest?.('.sk-line');
    return line ? this.byEl.get(line) ?? null : null;
  }
}

// A box not shown follows nothing. Its scroll height is not asked for then:
// the question lays out the whole window, the live table included, and it
// came once per spot.
function nearBottom(box) {
  return !box.classList.contains('hidden') && box.scrollHeight - box.scrollTop - box.clientHeight < 4;
}

// The raw lines: at most 5,000; follows the bottom only while scrolled there.
export class RawLines {
  constructor(box) { this.box = box; }
  add(lines) {
    const atBottom = nearBottom(this.box);
    const frag = document.createDocumentFragment();
    for (const l of lines) frag.append(el('div', { className: 'sk-raw-line', text: typeof l === 'string' ? l : String(l ?? '') }));
    this.box.append(frag);
    let extra = this.box.childElementCount - MAX_RAW;
    while (extra-- > 0) this.box.firstElementChild.remove();
    if (atBottom) this.box.scrollTop = this.box.scrollHeight;
  }
  clear() { this.box.replaceChildren(); }
}

// The sked pane's rows, rebuilt whole from each list.
export class SkedTable extends RowTable {
  set(entries) {
    this.rows = [];
    const trs = [];
    for (const e of entries) {
      if (!e || typeof e !== 'object') continue;
      const call = String(e.callsign ?? '').toUpperCase();
      const miles = typeof e.miles === 'number' ? e.miles : null;
      const bearing = typeof e.bearing === 'number' ? e.bearing : null;
      const str = (v) => (typeof v === 'string' ? v : '');
      const bearingCell = el('td', { className: 'num', text: bearing === null ? '' : bearingText(bearing) });
      const distCell = el('td', { className: 'num', text: distanceText(miles, this.units()) });
      const tr = el('tr', { tabindex: '-1', className: 'sk-row', 'data-call': call }, [
        el('td', { className: 'sk-call', text: `${call}${this.friendOf(call) ? ' ★' : ''}` }),
        freqCell(str(e.freq)),
        el('td', { text: str(e.vorq) }), el('td', { text: str(e.name) }), el('td', { text: str(e.spc) }),
        el('td', { text: str(e.status) }), bearingCell, distCell,
        el('td', { text: str(e.goals) }), el('td', { text: str(e.targets) }),
      ]);
      const row = { entry: e, callsign: call, freq: str(e.freq), name: str(e.name), vorq: str(e.vorq), spc: str(e.spc), goals: str(e.goals),
        el: tr, bearingCell, distCell, miles };
      this.byEl.set(tr, row);
      this.rows.push(row);
      trs.push(tr);
    }
    this.tbody.replaceChildren(...trs);
    keepOneTabStop(this.tbody, 'tr');
  }
  gridResolved(call, miles, bearing) {
    const c = String(call ?? '').toUpperCase();
    for (const r of this.rows) {
      if (r.callsign !== c) continue;
      if (typeof miles === 'number') { r.miles = miles; r.distCell.textContent = distanceText(miles, this.units()); }
      if (typeof bearing === 'number') r.bearingCell.textContent = bearingText(bearing);
    }
  }
  clear() { this.rows = []; this.tbody.replaceChildren(); }
}
