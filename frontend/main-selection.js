// The main table's selection: the contacts the operator chose, held by their
// serial (`uid`), never by the row a position shows. A change to the log (a
// teammate's contacts merged in, a delete) moves contacts under the rows;
// the selection follows each chosen contact to where the table's fresh pages
// show it, lets go of one that is gone (and says so), and the row actions act
// on the chosen contacts only, named by their serials, whatever their number.
//
// Rows not loaded (a range or Select All over rows never shown) are chosen
// by the serials the process answers for their positions, in one request:
// their contacts are chosen before their rows are known, and their pages are
// never fetched for it.
import { api } from './shared/api.js';
import { formatNumber, plural } from './shared/format.js';
import { setStatus, showSelectionSummary, state } from './main-state.js';
import { requireCallbacks } from './shared/wiring.js';

// `chosen`: uid -> { uid, q, pos }: each chosen contact with its latest
// values (null while its row was never loaded) and the position it was last
// seen at. `anchor` and `cursor` are positions (the start of a Shift range;
// the row the arrow keys move from). `filling`: the request for the serials
// of rows chosen before they were loaded, while it runs; `round` counts the
// selection's changes, so that its answer joins only the selection it was
// asked for.
const sel = { chosen: new Map(), anchor: -1, cursor: -1, filling: null, round: 0 };

// What the selection asks of the table: `seenRowAt(pos)` the row the
// operator sees at a position (drawn there, else as the current pages hold
// it), `rowAt(pos)` the row of the current pages, `rowsInCache()` uid ->
// { q, pos } of the current pages, `pageIn(pos)` whether the current page of
// a position is in, `fetchPageOf(pos)`, `total()`, `viewKey()` (changes with
// another log, order or view), `sprintView()`, `pagesHeld()` (how many pages
// are in), `redraw()` and `onSelectionChanged()`.
let table = null;
export function setupSelection(callbacks) {
  table = requireCallbacks('main table selection', callbacks, [
    'seenRowAt', 'rowAt', 'rowsInCache', 'pageIn', 'fetchPageOf', 'total', 'viewKey', 'sprintView', 'pagesHeld', 'redraw',
    'onSelectionChanged',
  ]);
}

// Chosen contacts looked up by uid at once, at the most; a larger selection,
// which no one chooses contact by contact, is followed through the pages only.
const LOOKUPS_AT_ONCE = 50;

// --- reading -------------------------------------------------------------------------

export const selectionSize = () => sel.chosen.size;
export const selectionCursor = () => sel.cursor;
export const selectionAnchor = () => sel.anchor;

export function getSelectedPositions() {
  return [...sel.chosen.values()].map((c) => c.pos).sort((a, b) => a - b);
}

// The chosen contacts whose rows are known, in the order the table shows
// them.
export function getSelectedRows() {
  return getChosen().filter((c) => c.q).map((c) => c.q);
}

// Every chosen contact as { uid, q, pos } (`q` null when its row was never
// loaded), in the order the table last showed them.
export function getChosen() {
  return [...sel.chosen.values()].sort((a, b) => a.pos - b.pos);
}

// Whether a drawn row is selected: its contact is chosen.
export function isSelectedRow(pos, q) {
  return q?.uid > 0 && sel.chosen.has(q.uid);
}

export function selectionSummary() {
  const parts = [];
  const n = selectionSize();
  if (n > 0) parts.push(`${formatNumber(n)} selected`);
  if (state.unsavedCount > 0) parts.push('Modified');
  return parts.join(' | ');
}

// --- choosing --------------------------------------------------------------------------

// Chooses the contact at a position: the one `q` given (the row the operator
// pointed at), else the one the operator sees there. Answers false when the
// row there is not known.
function choose(pos, q = table.seenRowAt(pos)) {
  if (!(q?.uid > 0)) return false;
  sel.chosen.set(q.uid, { uid: q.uid, q, pos });
  return true;
}

function empty() {
  sel.chosen.clear();
  sel.round++;
  sel.filling = null;
}

// Chooses the rows from..to as the operator sees them; those not known are
// chosen by the serials the process answers for their positions, in one
// request (in the sprint view, whose pages hold every row it shows, by its
// rows once in). `whole`: every contact of the log (Select All), as the
// process answers them. `after` runs when they are in.
function chooseRange(from, to, after = () => {}, { whole = false } = {}) {
  const unknown = [];
  for (let i = from; i <= to; i++) if (!choose(i)) unknown.push(i);
  if (unknown.length === 0) { after(); return; }
  const round = sel.round;
  const key = table.viewKey();
  const lo = whole ? 0 : unknown[0];
  const hi = unknown.at(-1);
  let fill;
  if (table.sprintView()) {
    fill = table.fetchPageOf(lo).then(() => unknown.map((i) => [i, table.rowAt(i)?.uid ?? 0]));
  } else if (whole) {
    fill = api.getLogUids().then((ans) => (ans?.uids ?? []).map((uid, i) => [i, uid]));
  } else {
    fill = api.getLogUids({ offset: lo, limit: hi - lo + 1 }).then((ans) => unknown.map((i) => [i, ans?.uids?.[i - lo] ?? 0]));
  }
  const done = fill.then((found) => {
    if (round !== sel.round || key !== table.viewKey()) return;
    const seen = table.rowsInCache();
    for (const [pos, uid] of found) {
      if (uid > 0 && !sel.chosen.has(uid)) sel.chosen.set(uid, { uid, q: seen.get(uid)?.q ?? null, pos });
    }
    after();
  }, (err) => {
    if (round !== sel.round) return;
    console.error('Choosing rows not loaded failed:', err);
    setStatus('Some rows could not be selected; select them again');
    changed();
  }).finally(() => { if (sel.filling === done) sel.filling = null; });
  sel.filling = done;
}

// `draws`: false when the caller draws the table itself (a scroll).
function changed(draws = true) {
  if (draws) table.redraw();
  table.onSelectionChanged();
  showSelectionSummary();
}

export function clearSelection(update = true) {
  empty();
  sel.anchor = -1;
  sel.cursor = -1;
  if (update) changed();
}

// `q`: the row the operator pointed at there, when known. `fromLog`: the
// position is the process's own (a search's match), so the row there is
// taken as the current pages hold it rather than as drawn.
export function selectOnly(pos, q = undefined, { fromLog = false, draws = true } = {}) {
  empty();
  sel.anchor = pos;
  sel.cursor = pos;
  if (!choose(pos, q ?? (fromLog ? table.rowAt(pos) : table.seenRowAt(pos)))) {
    let now = true;
    chooseRange(pos, pos, () => { if (!now) changed(); });
    now = false;
  }
  changed(draws);
}

// Ctrl+click: the contact pointed at joins the selection, or leaves it.
export function toggleSelected(pos, q) {
  const row = q ?? table.seenRowAt(pos);
  if (row?.uid > 0 && sel.chosen.has(row.uid)) sel.chosen.delete(row.uid);
  else choose(pos, row);
  sel.anchor = pos;
  sel.cursor = pos;
  changed();
}

// Shift: the rows from the anchor to `pos`, as the operator sees them.
export function selectRangeTo(pos, { draws = true } = {}) {
  if (sel.anchor < 0) sel.anchor = sel.cursor >= 0 ? sel.cursor : 0;
  empty();
  sel.cursor = pos;
  let now = true;
  chooseRange(Math.min(sel.anchor, pos), Math.max(sel.anchor, pos), () => { if (!now) changed(); });
  now = false;
  changed(draws);
}

export function selectAll() {
  empty();
  const n = table.total();
  let now = true;
  const said = () => setStatus(`Selected ${formatNumber(selectionSize())} QSOs`);
  if (n > 0) chooseRange(0, n - 1, () => { if (!now) { changed(); said(); } }, { whole: true });
  now = false;
  changed();
  if (!sel.filling) said();
}

// --- following the chosen contacts -------------------------------------------------

// Moves anchor and cursor along with the contacts that stood at them.
function moveMarks(moves) {
  const { anchor, cursor } = sel;
  for (const [from, to] of moves) {
    if (anchor === from) sel.anchor = to;
    if (cursor === from) sel.cursor = to;
  }
}

// The table shows another view of the same log: the chosen contacts stay
// chosen; rows of the old view still being chosen are not.
export function keepChosenContacts() {
  sel.round++;
  sel.filling = null;
}

// Called for each current page that comes in: a chosen contact the pages
// show takes its position there and its fresh values; one that the page of
// its position no longer holds has moved beyond the pages in or is gone, and
// the process is asked which.
export function followSelection() {
  if (selectionSize() === 0) return;
  const where = table.rowsInCache();
  const moves = [];
  const lost = [];
  for (const [uid, c] of sel.chosen) {
    const now = where.get(uid);
    if (now) {
      if (now.pos !== c.pos) moves.push([c.pos, now.pos]);
      c.q = now.q;
      c.pos = now.pos;
    } else if (table.pageIn(c.pos)) {
      lost.push(c);
    }
  }
  moveMarks(moves);
  if (lost.length) lookUpChosen(lost);
}

// Rows of a state of the log newer than the one the selection last followed,
// though not the latest (a stream of changes outran the table's pages),
// standing from position `first` on: a chosen contact whose position they
// cover and that they do not hold is looked up, so that one deleted is let go
// of while the stream goes on.
export function checkChosenAgainst(rows, first) {
  if (sel.chosen.size === 0 || sel.chosen.size > LOOKUPS_AT_ONCE) return;
  const uids = new Set(rows.map((q) => q?.uid));
  const missing = [...sel.chosen.values()].filter((c) => c.pos >= first && c.pos < first + rows.length && !uids.has(c.uid));
  if (missing.length) lookUpChosen(missing);
}

// Chosen contacts being looked up by uid, each once at a time.
const lookingUp = new Map();

// Asks the process where chosen contacts stand now. A contact that is gone
// (a teammate deleted it, say) leaves the selection and the status says so;
// one that stands where no page in the cache shows it takes its position
// there (in the sprint view, whose pages hold every row it shows, it has left
// the view and leaves the selection). `contacts`: entries of the selection.
function lookUpChosen(contacts) {
  for (const { uid, q, pos } of contacts) {
    if (lookingUp.has(uid) || lookingUp.size >= LOOKUPS_AT_ONCE) continue;
    const key = table.viewKey();
    const ask = api.getQSOByIndex(q?.masterIndex ?? pos, uid).then((now) => {
      // Another log, order or view; or not the contact asked for.
      if (key !== table.viewKey() || now?.uid !== uid || !Number.isInteger(now.masterIndex)) return;
      const c = sel.chosen.get(uid);
      // Out of the selection by now, or followed to where the pages in by
      // now show it.
      if (!c || table.rowsInCache().has(uid)) return;
      if (!table.sprintView()) {
        moveMarks([[c.pos, now.masterIndex]]);
        c.pos = now.masterIndex;
        c.q = now;
        changed();
      } else if (table.pagesHeld() > 0) {
        leaveSelection([uid], false);
      }
    }, (err) => {
      if (err?.status === 404 && key === table.viewKey()) leaveSelection([uid], true);
    }).finally(() => lookingUp.delete(uid));
    lookingUp.set(uid, ask);
  }
}

// Takes chosen contacts out of the selection; `gone` when they were
// deleted, which the status then says.
export function leaveSelection(uids, gone) {
  let n = 0;
  for (const uid of uids) {
    const c = sel.chosen.get(uid);
    if (!c) continue;
    sel.chosen.delete(uid);
    if (sel.anchor === c.pos) sel.anchor = -1;
    if (sel.cursor === c.pos) sel.cursor = -1;
    n++;
  }
  if (n === 0) return;
  changed();
  if (!gone) return;
  if (selectionSize() === 0) setStatus(n === 1 ? 'The selected QSO was deleted' : `The ${n} selected QSOs were deleted`);
  else setStatus(`${n} selected ${plural(n, 'QSO')} ${n === 1 ? 'was' : 'were'} deleted`);
}

// The pages of a small selection are asked for again after a change of the
// log, in view or not, so that a chosen contact deleted or moved meanwhile is
// noticed (followSelection looks at each page that comes in).
export function followChosenOutOfView() {
  if (sel.chosen.size === 0 || sel.chosen.size > LOOKUPS_AT_ONCE) return;
  for (const c of sel.chosen.values()) table.fetchPageOf(c.pos).catch(() => {});
}

// Settles the selection before an action names its contacts: rows still
// being chosen are in, and chosen contacts that the pages in the cache do
// not show are looked up first (a small selection's, so that one deleted
// meanwhile leaves it).
export async function settleSelection() {
  while (sel.filling) await sel.filling;
  if (sel.chosen.size > 0 && sel.chosen.size <= LOOKUPS_AT_ONCE) {
    const where = table.rowsInCache();
    lookUpChosen([...sel.chosen.values()].filter((c) => !where.has(c.uid)));
  }
  await Promise.all([...lookingUp.values()]);
}
