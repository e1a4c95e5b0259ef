// The Vaunt window's rows: member contacts are the total less the others,
// thousands grouped, the current month flagged, odd records shown as zero.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { usable, vauntRows } from '../frontend/awards/vaunt-text.js';

test('one row per month in the order given', () => {
  const rows = vauntRows([
    { yearMonth: '2026-12', totalQsos: 12345, nonMemberQsos: 2345, vauntCount: 87, isCurrent: true },
    { yearMonth: '2026-11', totalQsos: 0, nonMemberQsos: 0, vauntCount: 0, isCurrent: false },
    { yearMonth: '2026-10', totalQsos: 'x' },
  ]);
  assert.deepEqual(rows, [
    { current: true, cells: ['2026-12', '12,345', '10,000', '2,345', '87'] },
    { current: false, cells: ['2026-11', '0', '0', '0', '0'] },
    { current: false, cells: ['2026-10', '0', '0', '0', '0'] },
  ]);
});

test('only a successful record with counts replaces the table', () => {
  for (const [record, want] of [
    [{ success: true, counts: [] }, true],
    [{ success: false, counts: [] }, false],
    [{ success: true }, false],
    [null, false],
  ]) assert.equal(usable(record), want, JSON.stringify(record));
  assert.deepEqual(vauntRows(null), []);
});
