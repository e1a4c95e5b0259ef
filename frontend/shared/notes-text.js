// Pure text helpers of the notes window (no DOM, so Node can test them).
import { errorText, formatDate } from './format.js';

export const NOTES_HEADING = 'Notes for: ';

// "Notes for: QX9ZZQ - VORQ #12345" or "... - No VORQ Number".
export function notesHeading(callsign, vorq) {
  return `${NOTES_HEADING}${callsign ?? ''} - ${vorq ? `VORQ #${vorq}` : 'No VORQ Number'}`;
}

// " 03-14-26 at 18:05:09Z ": the UTC date with two-digit parts in the order
// of the dateFormat setting, then the UTC time.
export function notesTimestamp(date, dateFormat) {
  const iso = date.toISOString();
  return ` ${formatDate(iso.slice(2, 10), dateFormat)} at ${iso.slice(11, 19)}Z `;
}

// The text with `insert` put in place of the selection [start, end), and
// where the cursor goes after it.
export function insertAtSelection(text, start, end, insert) {
  const s = Math.max(0, Math.min(start, text.length));
  const e = Math.max(s, Math.min(end, text.length));
  return { value: text.slice(0, s) + insert + text.slice(e), caret: s + insert.length };
}

// "Failed to save notes: " and the reason. The process's own error text
// already begins with the same words, which are then not said twice.
export function failureText(prefix, err) {
  const reason = errorText(err);
  return reason.toLowerCase().startsWith(prefix.toLowerCase()) ? reason : prefix + reason;
}
