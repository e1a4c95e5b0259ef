// The skimmer window's three views of the live spots (table, classic lines,
// raw lines) and the sked pane's table. A spot goes into the records at
// once; the page is brought in line at most once a frame (`draw`, see
// `frameBatch`), adding and removing only the rows that changed, so that a
// burst of spots never rebuilds the table nor lays it out once a spot. The
// age pass touches only the age cells. Every outside text goes in as text.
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

// Runs `draw` once for everything asked since the last run, at the next
// frame, but at most once per `gapMs` and never so often that drawing (the
// callback and the style, layout and paint of its frame, timed last time)
// takes more than `share` of the time. A draw brings new rows in on top,
// where the view is, so each one lays out and paints a screenful of rows
// anew; a burst of spots is therefore drawn four times a second, as fast as
// anyone reads, instead of on every frame; a lone spot still shows at the
// next frame. A page that draws no frames (a window in the background) is
// drawn by a timer within a second instead. `now` draws what waits at once.
export function frameBatch(draw, { gapMs = 250, share = 0.2 } = {}) {
  let frame = 0;
  let timer = 0;
  let last = -Infinity;
  let cost = 0;
  const after = new MessageChannel();
  let drawnAt = 0;
  // A message posted in a frame's callback comes after that frame's
  // rendering.
  after.port1.onmessage = () => { cost = performance.now() - drawnAt; };
  const run = () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
    frame = 0;
    timer = 0;
    last = performance.now();
    drawnAt = last;
    draw();
    after.port2.postMessage(0);
  };
  // The timer is for a page without frames; one that draws frames slowly
  // (a busy machine) still waits for its frame, so that the cost is timed
  // with the rendering.
  const request = () => {
    frame = requestAnimationFrame(run);
    timer = setTimeout(run, 1000);
  };
  return {
    schedule() {
      if (frame || timer) return;
      const wait = last + Math.max(gapMs, cost / share) - performance.now();
      if (wait > 0) timer = setTimeout(() => { timer = 0; request(); }, wait);
      else request();
    },
    now: run,
  };
}

// The one row of a list that takes Tab: the first, unless one already does.
// The search stops at the first such row; once a frame, not once a spot.
function keepOneTabStop(container) {
  const first = container.firstElementChild;
  if (first && !container.querySelector(':scope > [tabindex="0"]')) first.tabIndex = 0;
}

let freqLinkTemplate = null;
function freqLink(freq) {
  freqLinkTemplate ??= el('a', { href: '#', className: 'sk-freq', tabindex: '-1', title: 'Click to tune the radio and log' });
  const a = freqLinkTemplate.cloneNode(false);
  a.textContent = freq;
  return a;
}
const freqCell = (freq, col = 'freq') => el('td', { 'data-col': col }, freq ? [freqLink(freq)] : []);

// The live table's columns. A spot's row comes in bare (the `tr` alone, a
// copy of one built once, of a fixed height) and has its cells, copies of
// one set built once and filled in by position, only while it is near the
// view: drawn near the top of the table, scrolled near, or focused. Most
// rows of a burst scroll away or leave before anyone sees them, and cells
// for every row (their building, style, layout and paint at every draw)
// cost the page more than all the rest of a burst.
const LIVE_COLUMNS = [
  ['age', 'sk-age'], ['call', 'sk-call'], ['freq'], ['vorq'], ['name'], ['spc'], ['spotter'], ['db', 'num'], ['bearing', 'num'],
  ['dist', 'num'], ['wpm', 'num'], ['you-need'], ['they-need'], ['status'],
];
let liveRow = null;
let liveCells = null;
const bareLiveRow = () => (liveRow ??= el('tr', { tabindex: '-1', className: 'sk-row fresh' })).cloneNode(false);
function liveRowCells() {
  liveCells ??= (() => {
    const frag = document.createDocumentFragment();
    frag.append(...LIVE_COLUMNS.map(([col, className]) => el('td', { 'data-col': col, className },
      col === 'age' ? [el('span', { 'aria-hidden': 'true' }), el('span', { className: 'sr-only' })] : [])));
    return frag;
  })();
  return liveCells.cloneNode(true);
}

// How many rows from the top a draw fills at once: a window's height of
// rows, at the smallest text the window offers.
const eagerRows = () => Math.ceil(window.innerHeight / 16) + 2;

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

// The live table: newest first, at most 500 rows. `rows` is the truth at
// once; `draw` puts the rows added since (`fresh`) on the page.
export class LiveTable extends RowTable {
  constructor(tbody, opts) {
    super(tbody, opts);
    this.fresh = [];
    this.filled = new Set();
    // Rows scrolled near get their cells at once, before the frame's paint;
    // so do rows shown by a change of the view's size (a taller window,
    // the sked pane's divider, the pane shown again).
    const scroller = tbody.closest('.sk-scroll');
    this.scroller = scroller;
    if (scroller) {
      scroller.addEventListener('scroll', () => this.fillNearView(), { passive: true });
      new ResizeObserver(() => this.fillNearView()).observe(scroller);
    }
    tbody.addEventListener('focusin', (e) => {
      const row = this.rowOf(e.target);
      if (row) this.fill(row);
    });
  }

  // The row's texts are those of its arrival (the friend mark and the
  // units then in force), whenever its cells are made.
  add(spot, receivedAt) {
    const tr = bareLiveRow();
    tr.setAttribute('data-call', spot.callsign);
    const row = { spot, receivedAt, el: tr, ageCell: null, ageText: '', cls: 'fresh', flashTimer: null, gone: false,
      friend: this.friendOf(spot.callsign), units: this.units() };
    this.byEl.set(tr, row);
    this.rows.unshift(row);
    this.fresh.push(row);
    // The oldest rows beyond the limit leave the records now and the page
    // at the next draw; a burst drops most of its own rows before then.
    while (this.rows.length > MAX_ROWS) this.drop(this.rows.pop());
    return row;
  }

  // Gives a row its cells, once.
  fill(row) {
    if (row.ageCell) return;
    const { spot, units } = row;
    const cells = liveRowCells();
    const [ageCell, call, freq, vorq, name, spc, spotter, db, bearing, dist, wpm, youNeed, theyNeed, status] = cells.children;
    const put = (cell, text) => { if (text) cell.textContent = text; };
    put(call, `${spot.callsign}${row.friend ? ' ★' : ''}`);
    if (spot.freq) freq.append(freqLink(spot.freq));
    put(vorq, spot.vorq);
    put(name, spot.name);
    put(spc, spot.spc);
    put(spotter, spot.spotter);
    if (spot.spotters.length > 1) {
      spotter.title = spottersTooltip(spot.spotters, units);
      spotter.textContent = `${spot.spotter} +${spot.spotters.length - 1}`;
    }
    put(db, spot.db === null ? '' : String(spot.db));
    put(bearing, spot.bearing === null ? '' : bearingText(spot.bearing));
    put(dist, distanceText(spot.miles, units));
    put(wpm, spot.wpm === null ? '' : String(spot.wpm));
    put(youNeed, spot.goals);
    put(theyNeed, spot.targets);
    put(status, [spot.offFrequencyWarn ? 'off freq' : '', spot.wpmWarn ? 'high WPM' : ''].filter(Boolean).join(', '));
    row.ageCell = ageCell;
    this.showAge(row, ageText(Math.max(0, Date.now() - row.receivedAt)));
    row.el.append(cells);
    this.filled.add(row);
  }

  unfill(row) {
    if (!row.ageCell || row.el.contains(document.activeElement)) return;
    row.ageCell = null;
    row.el.replaceChildren();
    this.filled.delete(row);
  }

  // Rows with cells are kept only from `lo` to `hi` (positions in the
  // table); those from `from` to `to` get theirs.
  keepCells(rowAt, from, to, lo, hi) {
    const keep = new Set();
    for (let i = Math.max(0, lo); i < hi; i++) {
      const row = rowAt(i);
      if (!row) break;
      keep.add(row);
    }
    for (const row of this.filled) if (!keep.has(row)) this.unfill(row);
    for (let i = Math.max(0, from); i < to; i++) {
      const row = rowAt(i);
      if (!row) break;
      this.fill(row);
    }
  }

  // The rows in and near the view (a view's height above and below) by
  // their place on the page: every row is of the same height.
  fillNearView() {
    const body = this.tbody;
    const box = this.scroller;
    const first = body.firstElementChild;
    if (!first || !box || box.clientHeight === 0) return;
    const h = first.getBoundingClientRect().height || 1;
    const top = Math.floor((box.getBoundingClientRect().top - body.getBoundingClientRect().top) / h);
    const n = Math.ceil(box.clientHeight / h) + 1;
    const children = body.children;
    this.keepCells((i) => this.byEl.get(children[i]), top - n, top + 2 * n, top - 2 * n, top + 3 * n);
  }

  drop(row) {
    row.gone = true;
    if (row.flashTimer) clearTimeout(row.flashTimer);
    this.filled.delete(row);
  }

  showAge(row, a) {
    row.ageText = a.text;
    row.ageCell.firstChild.textContent = a.text;
    row.ageCell.lastChild.textContent = a.words;
  }

  // Brings the page in line with the records: the rows gone leave, the
  // fresh ones come in on top in one piece, the rows near the top with
  // their cells. A focused row that leaves hands the focus to the row now
  // last, where it was.
  draw() {
    const body = this.tbody;
    const focused = body.contains(document.activeElement) ? document.activeElement : null;
    const kept = this.rows.length;
    const fresh = this.fresh.filter((r) => !r.gone);
    this.fresh = [];
    // The view at the top shows the newest rows: theirs are the cells kept.
    // Scrolled down, it keeps showing the rows it showed.
    if (!this.scroller || this.scroller.scrollTop < 1) {
      const k = eagerRows();
      this.keepCells((i) => this.rows[i], 0, k, 0, 2 * k);
    }
    let stale = body.childElementCount + fresh.length - kept;
    while (stale-- > 0) body.lastElementChild.remove();
    if (fresh.length) {
      const frag = document.createDocumentFragment();
      for (let i = fresh.length - 1; i >= 0; i--) frag.append(fresh[i].el);
      body.prepend(frag);
    }
    this.refocus(focused);
  }

  refocus(focused) {
    const body = this.tbody;
    keepOneTabStop(body);
    if (!focused || focused.isConnected || !body.lastElementChild) return;
    for (const r of body.querySelectorAll(':scope > [tabindex="0"]')) r.tabIndex = -1;
    body.lastElementChild.tabIndex = 0;
    body.lastElementChild.focus({ preventScroll: true });
  }

  // Refreshes the ages of the rows with cells, and every row's age class;
  // answers whether rows were removed. Rows of 60 minutes leave the records
  // and the page at once.
  agePass(now) {
    let removed = false;
    const focused = this.tbody.contains(document.activeElement) ? document.activeElement : null;
    for (let i = this.rows.length - 1; i >= 0; i--) {
      const row = this.rows[i];
      const ms = now - row.receivedAt;
      if (ms >= MAX_AGE_MS) {
        this.rows.splice(i, 1);
        this.drop(row);
        row.el.remove();
        removed = true;
        continue;
      }
      if (row.ageCell) {
        const a = ageText(ms);
        if (a.text !== row.ageText) this.showAge(row, a);
      }
      const cls = ageClass(ms);
      if (cls !== row.cls) {
        row.el.classList.replace(row.cls, cls);
        row.cls = cls;
      }
    }
    if (removed) this.refocus(focused);
    return removed;
  }

  clear() {
    for (const r of this.rows) if (r.flashTimer) clearTimeout(r.flashTimer);
    this.filled.clear();
    this.rows = [];
    this.fresh = [];
    this.tbody.replaceChildren();
  }
}

// The classic lines: oldest at the top, at most 2,000. Spots wait in
// `fresh` for the next draw that finds the view shown; a hidden view costs
// nothing per spot.
export class ClassicLines {
  constructor(box) { this.box = box; this.byEl = new WeakMap(); this.fresh = []; }
  add(spot) {
    this.fresh.push(spot);
    if (this.fresh.length > MAX_CLASSIC) this.fresh.shift();
  }
  line(spot) {
    const { text, freqAt, freqLen } = classicLine(spot);
    const parts = freqAt >= 0
      ? [text.slice(0, freqAt), el('a', { href: '#', className: 'sk-freq', tabindex: '-1', text: text.slice(freqAt, freqAt + freqLen) }), text.slice(freqAt + freqLen)]
      : [text];
    const line = el('div', { role: 'listitem', tabindex: '-1', className: 'sk-line' }, parts.filter((p) => p !== ''));
    this.byEl.set(line, { spot, el: line });
    return line;
  }
  // Whether the view follows the bottom: asked before the frame's writes.
  atBottom() { return this.fresh.length > 0 && nearBottom(this.box); }
  draw(atBottom) {
    if (!this.fresh.length || this.box.classList.contains('hidden')) return;
    appendTrimmed(this.box, this.fresh.map((spot) => this.line(spot)), MAX_CLASSIC);
    this.fresh = [];
    keepOneTabStop(this.box);
    if (atBottom) this.box.scrollTop = this.box.scrollHeight;
  }
  clear() { this.fresh = []; this.box.replaceChildren(); }
  rowOf(node) {
    const line = node?.closest?.('.sk-line');
    return line ? this.byEl.get(line) ?? null : null;
  }
}

// Appends `nodes` to `box` in one piece and drops its first children
// beyond `max`.
function appendTrimmed(box, nodes, max) {
  const frag = document.createDocumentFragment();
  frag.append(...nodes);
  box.append(frag);
  let extra = box.childElementCount - max;
  while (extra-- > 0) box.firstElementChild.remove();
}

// A box not shown follows nothing. Its scroll height is not asked for then:
// the question lays out the whole window, the live table included, and it
// came once per spot.
function nearBottom(box) {
  return !box.classList.contains('hidden') && box.scrollHeight - box.scrollTop - box.clientHeight < 4;
}

// The raw lines: at most 5,000; follows the bottom only while scrolled
// there. Lines wait in `fresh` for the next draw that finds the view shown.
export class RawLines {
  constructor(box) { this.box = box; this.fresh = []; }
  add(lines) {
    for (const l of lines) this.fresh.push(typeof l === 'string' ? l : String(l ?? ''));
    if (this.fresh.length > MAX_RAW) this.fresh.splice(0, this.fresh.length - MAX_RAW);
  }
  atBottom() { return this.fresh.length > 0 && nearBottom(this.box); }
  draw(atBottom) {
    if (!this.fresh.length || this.box.classList.contains('hidden')) return;
    appendTrimmed(this.box, this.fresh.map((text) => el('div', { className: 'sk-raw-line', text })), MAX_RAW);
    this.fresh = [];
    if (atBottom) this.box.scrollTop = this.box.scrollHeight;
  }
  clear() { this.fresh = []; this.box.replaceChildren(); }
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
    keepOneTabStop(this.tbody);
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
