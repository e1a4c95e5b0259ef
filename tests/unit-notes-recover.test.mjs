// Pure helpers of the notes and recovery windows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { failureText, insertAtSelection, notesHeading, notesTimestamp } from '../frontend/shared/notes-text.js';

test('notes heading and the inserted date and time', () => {
  assert.equal(notesHeading('QX9ZZQ', '12345'), 'Notes for: QX9ZZQ - VORQ #12345');
  assert.equal(notesHeading('QX9ZZQ', ''), 'Notes for: QX9ZZQ - No VORQ Number');
  const at = new Date(Date.UTC(2026, 2, 14, 18, 5, 9));
  assert.equal(notesTimestamp(at, undefined), ' 03-14-26 at 18:05:09Z ');
  assert.equal(notesTimestamp(at, 'mdy'), ' 03-14-26 at 18:05:09Z ');
  assert.equal(notesTimestamp(at, 'dmy'), ' 14-03-26 at 18:05:09Z ');
  assert.equal(notesTimestamp(at, 'ymd'), ' 26-03-14 at 18:05:09Z ');
  assert.deepEqual(insertAtSelection('abcdef', 2, 4, 'XY'), { value: 'abXYef', caret: 4 });
  assert.deepEqual(insertAtSelection('abc', 3, 3, '!'), { value: 'abc!', caret: 4 });
  assert.deepEqual(insertAtSelection('', 5, 9, 'x'), { value: 'x', caret: 1 });
});

test('a failure is told once, even when the process already named it', () => {
  const save = 'Failed to save notes: ';
  for (const [err, want] of [
    [new Error('Failed to save notes: no callsign or VORQ number provided for notes'), 'Failed to save notes: no callsign or VORQ number provided for notes'],
    [new Error('Failed to fetch'), 'Failed to save notes: Failed to fetch'],
    ['HTTP 500', 'Failed to save notes: HTTP 500'],
  ]) assert.equal(failureText(save, err), want);
});

test('session rows and removal times', async () => {
  const { countOf, removedText, sessionDate, sessionTime } = await import('../frontend/shared/session-management.js');
  assert.equal(sessionDate('2026-03-14T18:05:09'), '2026-03-14');
  assert.equal(sessionTime('2026-03-14T18:05:09'), '18:05:09');
  assert.equal(sessionTime('no time'), '');
  assert.equal(removedText('2026-03-14T18:05:09Z'), '2026-03-14 18:05');
  assert.equal(removedText(''), '');
  assert.equal(removedText(undefined), '');
  assert.equal(countOf(1, 'session'), '1 session');
  assert.equal(countOf(1234, 'QSO'), '1,234 QSOs');
});
