// Text rules of the member search window: the query's words, how a search
// is run from a key, the status line, the marks of matching text and the
// address of a member's QRZ page. No DOM access, so Node tests run it.
import { formatNumber, plural } from '../shared/format.js';

export const READY_TEXT = 'Type to search members.';
export const QRZ_LABEL = 'QRZ.com';

// The words of a query, lower-cased.
export function searchWords(input) {
  return String(input ?? '').trim().split(/\s+/).filter(Boolean).map((w) => w.toLowerCase());
}

// The mode of a search started at once (Enter or Tab): exact for exactly one
// word, incremental otherwise.
export function immediateMode(input) {
  return searchWords(input).length === 1 ? 'exact' : 'incremental';
}

// The status line of an answer; `rowsText` is the text of the table's single
// row when the answer has no member to show in exact mode.
export function resultStatus(result, { exact, input }) {
  const members = Array.isArray(result?.members) ? result.members : [];
  if (exact && members.length === 0) {
    return { text: `No exact match for "${String(input ?? '').trim().toUpperCase()}"`, emptyRow: true };
  }
  const total = Number.isFinite(Number(result?.total)) && result?.total !== undefined ? Number(result.total) : members.length;
  let text = `Found ${formatNumber(total)} ${plural(total, 'member')}`;
  if (exact) text += ' (exact match)';
  if (result?.capped) text += ` (showing first ${formatNumber(members.length)})`;
  return { text, emptyRow: false };
}

// The pieces of a cell's text, each { text, mark }: incremental mode marks
// every occurrence of any word (the longest word first where several start
// at one place), ignoring case; exact mode marks the whole text when it
// equals a word. The caller puts each piece in as text.
export function markPieces(value, words, exact) {
  const text = String(value ?? '');
  if (!text || !words?.length) return text ? [{ text, mark: false }] : [];
  if (exact) return [{ text, mark: words.includes(text.toLowerCase()) }];
  const byLength = [...new Set(words)].filter(Boolean).sort((a, b) => b.length - a.length);
  const lower = text.toLowerCase();
  // A letter whose lower case is longer (İ) shifts the places of the lower-
  // cased text; such a text is compared piece by piece.
  if (lower.length !== text.length) return markPiecesSlow(text, byLength);
  const pieces = [];
  let from = 0;
  for (;;) {
    let at = -1;
    for (const w of byLength) {
      const i = lower.indexOf(w, from);
      if (i >= 0 && (at < 0 || i < at)) at = i;
    }
    if (at < 0) break;
    const hit = byLength.find((w) => lower.startsWith(w, at));
    if (at > from) pieces.push({ text: text.slice(from, at), mark: false });
    pieces.push({ text: text.slice(at, at + hit.length), mark: true });
    from = at + hit.length;
  }
  if (from < text.length) pieces.push({ text: text.slice(from), mark: false });
  return pieces;
}

function markPiecesSlow(text, byLength) {
  const pieces = [];
  let plain = '';
  for (let i = 0; i < text.length;) {
    const hit = byLength.find((w) => text.slice(i, i + w.length).toLowerCase() === w);
    if (!hit) { plain += text[i]; i++; continue; }
    if (plain) { pieces.push({ text: plain, mark: false }); plain = ''; }
    pieces.push({ text: text.slice(i, i + hit.length), mark: true });
    i += hit.length;
  }
  if (plain) pieces.push({ text: plain, mark: false });
  return pieces;
}

// The other-calls cell: in exact mode only the entry that equals a word is
// marked; the separators stay as the list writes them.
export function otherCallsPieces(value, words, exact) {
  const text = String(value ?? '');
  if (!exact) return markPieces(text, words, false);
  const pieces = [];
  for (const part of text.split(/(,)/)) {
    if (part === ',') { pieces.push({ text: part, mark: false }); continue; }
    const lead = part.match(/^\s*/)[0];
    const trail = part.match(/\s*$/)[0];
    const core = part.trim();
    if (lead) pieces.push({ text: lead, mark: false });
    if (core) pieces.push({ text: core, mark: words.includes(core.toLowerCase()) });
    if (trail && core) pieces.push({ text: trail, mark: false });
  }
  return pieces.filter((p) => p.text);
}

// QRZ's public page of a member's call, without a trailing /SK or /EX.
export function qrzPageURL(call) {
  const bare = String(call ?? '').trim().replace(/\/(SK|EX)$/i, '');
  return `https://www.qrz.com/db/${encodeURIComponent(bare)}`;
}
