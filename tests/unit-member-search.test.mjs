// The member search window's text rules: the mode of a search started by a
// key, the status line, the marks of matching text (pieces that the page
// puts in as text) and the QRZ address of a call.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  immediateMode, markPieces, otherCallsPieces, qrzPageURL, resultStatus, searchWords,
} from '../frontend/members/member-search-text.js';

const show = (pieces) => pieces.map((p) => (p.mark ? `[${p.text}]` : p.text)).join('');

test('Enter searches one word exactly and several words incrementally', () => {
  assert.deepEqual(searchWords('  Smith  JOHN '), ['smith', 'john']);
  for (const [input, mode] of [['w1abc', 'exact'], ['smith john', 'incremental'], ['  QX2A ', 'exact']]) {
    assert.equal(immediateMode(input), mode, input);
  }
});

test('status line of an answer', () => {
  const m = (n) => Array.from({ length: n }, (_, i) => ({ call: `Q${i}` }));
  const cases = [
    [{ success: true, members: m(1), total: 1 }, false, 'Found 1 member'],
    [{ success: true, members: m(2) }, false, 'Found 2 members'],
    [{ success: true, members: m(500), total: 1234, capped: true }, false, 'Found 1,234 members (showing first 500)'],
    [{ success: true, members: m(3), total: 3 }, true, 'Found 3 members (exact match)'],
    [{ success: true, members: [], total: 0 }, false, 'Found 0 members'],
  ];
  for (const [result, exact, want] of cases) assert.equal(resultStatus(result, { exact, input: 'x' }).text, want);
  assert.deepEqual(resultStatus({ success: true, members: [], total: 0 }, { exact: true, input: ' qx2abc ' }),
    { text: 'No exact match for "QX2ABC"', emptyRow: true });
});

test('incremental marks: every occurrence of any word, longest first, ignoring case; markup stays text', () => {
  const cases = [
    ['Smithson Smith', ['smith'], '[Smith]son [Smith]'],
    ['MAMA', ['ma', 'mam'], '[MAM]A'],
    ['a.b*c', ['.b*'], 'a[.b*]c'],
    ['<script>&"x"', ['script', '&'], '<[script]>[&]"x"'],
    ['Zoë Müller', ['müll', 'zoë'], '[Zoë] [Müll]er'],
    // A letter whose lower case is longer does not shift the marks.
    ['İSTANBUL İST', ['st'], 'İ[ST]ANBUL İ[ST]'],
    ['aaa', ['a', 'aa'], '[aa][a]'],
    ['', ['x'], ''],
    ['plain', [], 'plain'],
  ];
  for (const [value, words, want] of cases) assert.equal(show(markPieces(value, words, false)), want, value);
  // Every character comes back exactly once, in order.
  assert.equal(markPieces('<b>x</b>', ['b'], false).map((p) => p.text).join(''), '<b>x</b>');
});

test('exact marks: a whole cell, or the one entry of the other calls, that equals a word', () => {
  assert.equal(show(markPieces('Smith', ['smith'], true)), '[Smith]');
  assert.equal(show(markPieces('Smithson', ['smith'], true)), 'Smithson');
  assert.equal(show(otherCallsPieces('QX1AA, qx2bb,QX2BBB', ['qx2bb'], true)), 'QX1AA, [qx2bb],QX2BBB');
  assert.equal(show(otherCallsPieces('QX1AA,QX2BB', ['qx'], false)), '[QX]1AA,[QX]2BB');
});

test('QRZ page of a call: /SK and /EX dropped, the call encoded', () => {
  assert.equal(qrzPageURL('QX2ABC/SK'), 'https://www.qrz.com/db/QX2ABC');
  assert.equal(qrzPageURL('qx2abc/ex'), 'https://www.qrz.com/db/qx2abc');
  assert.equal(qrzPageURL('EA8/QX2ABC'), 'https://www.qrz.com/db/EA8%2FQX2ABC');
  assert.equal(qrzPageURL('x?a=1#<b>'), 'https://www.qrz.com/db/x%3Fa%3D1%23%3Cb%3E');
});
