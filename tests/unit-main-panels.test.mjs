// The text rules of the main window's panels: the grid-square table's
// sorting and cells, the member-number result lines, the member-list
// announcement and the download chosen for this platform.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { addNumbersLines, downloadChoice, gridCell, memberRefreshFailedText, membershipUpdatedText, sortGrids } from '../frontend/main-panels.js';

test('grid rows without distance or bearing sort last both ways', () => {
  const rows = [
    { grid: 'FN31', count: 2, distance: 199, bearing: 237 },
    { grid: 'AA00', count: 1 },
    { grid: 'EM10', count: 5, distance: 2664.4, bearing: 248 },
    { grid: 'JO22', count: 1, distance: 5545, bearing: null },
  ];
  const grids = (key, asc) => sortGrids(rows, key, asc).map((r) => r.grid);
  assert.deepEqual(grids('distance', true), ['FN31', 'EM10', 'JO22', 'AA00']);
  assert.deepEqual(grids('distance', false), ['JO22', 'EM10', 'FN31', 'AA00']);
  assert.deepEqual(grids('bearing', false), ['EM10', 'FN31', 'AA00', 'JO22']);
  assert.deepEqual(grids('grid', false), ['JO22', 'FN31', 'EM10', 'AA00']);
  assert.deepEqual(grids('count', true).slice(-1), ['EM10']);
});

test('grid cells: distance with separators, bearing with a degree sign, "--" when missing', () => {
  for (const [key, v, want] of [['distance', 12345.6, '12,346'], ['distance', undefined, '--'], ['bearing', 51.5, '52°'],
    ['bearing', '', '--'], ['grid', 'FN42', 'FN42'], ['count', 3, '3']]) {
    assert.equal(gridCell(key, v), want, `${key} ${v}`);
  }
});

test('member-number result lines', () => {
  const base = { processed: 1200, updated: 0, suffixAdded: 0 };
  assert.deepEqual(addNumbersLines(base), ['Updated 0 QSOs out of 1,200 processed.', 'Suffixes added/updated: 0']);
  assert.deepEqual(addNumbersLines({
    ...base, updated: 7, suffixAdded: 2, suffixUnchanged: 5, skippedNonCW: 3, skippedNone: 1, skippedNotFound: 0,
    beforeQsoCount: 10, afterQsoCount: 15, beforeSpcCount: 4, afterSpcCount: 6,
  }), [
    'Updated 7 QSOs out of 1,200 processed.', 'Suffixes added/updated: 2',
    'Skipped: 5 already correct, 3 non-CW mode, 1 marked NONE',
    'QSO Count: 10 → 15', 'SPC Count: 4 → 6',
  ]);
});

test('member-list announcement', () => {
  assert.equal(membershipUpdatedText({ memberCount: 30000, hadPriorData: false }), 'Membership updated: 30,000 members');
  assert.equal(membershipUpdatedText({ memberCount: 5, hadPriorData: true }), 'Membership updated: 5 members (no changes)');
  assert.equal(membershipUpdatedText({ memberCount: 5, hadPriorData: true, newMembers: 2, changedMembers: 1 }),
    'Membership updated: 5 members (2 new, 1 changed)');
  assert.equal(membershipUpdatedText({ memberCount: 5, hadPriorData: true, changedMembers: 3 }), 'Membership updated: 5 members (3 changed)');
});

test('the download of an available release for this platform', () => {
  const s = { downloads: { 'linux-amd64': 'L', 'linux-amd64-appimage': 'LA' }, downloadURL: 'PAGE' };
  assert.deepEqual(downloadChoice({ platform: 'linux-amd64', platformVariant: 'appimage' }, s), { url: 'LA', label: 'Download Update' });
  assert.deepEqual(downloadChoice({ platform: 'linux-amd64', platformVariant: 'deb' }, s), { url: 'PAGE', label: 'Choose Download' });
  assert.deepEqual(downloadChoice({ platform: 'linux-amd64' }, s), { url: 'L', label: 'Download Update' });
  assert.deepEqual(downloadChoice({ platform: 'darwin-arm64' }, s), { url: 'PAGE', label: 'Choose Download' });
});

test('a failed member-list refresh is told as one failure', () => {
  for (const [message, want] of [
    ['Update check failed: failed to check server: connection refused', 'Membership update check failed: failed to check server: connection refused'],
    ['Download failed: after 3 attempts: download failed with status: 500', 'Membership download failed: after 3 attempts: download failed with status: 500'],
    ['no route to host', 'Membership download failed: no route to host'],
    [undefined, 'Membership download failed: '],
  ]) assert.equal(memberRefreshFailedText(message), want, message);
});
