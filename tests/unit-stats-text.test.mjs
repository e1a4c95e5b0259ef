// Texts of the statistics windows: SPC counts, summary, announcement, the
// column field and the scope banner.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  clampColumns, columnsFromSettings, scopeBanner, spcAnnouncement, spcFigures,
} from '../frontend/shared/stats-text.js';

test('the column field keeps 1 to 10', () => {
  for (const [typed, want] of [['15', 10], ['0', 1], ['-3', 1], ['abc', 1], ['', 1], ['7', 7], [' 3 ', 3], ['10', 10]]) {
    assert.equal(clampColumns(typed), want, JSON.stringify(typed));
  }
  for (const [s, want] of [[{}, 5], [{ spcDetailsColumns: 0 }, 5], [{ spcDetailsColumns: 8 }, 8], [null, 5], [{ spcDetailsColumns: 40 }, 10]]) {
    assert.equal(columnsFromSettings(s), want, JSON.stringify(s));
  }
});

test('SPC figures, summary and announcement', () => {
  // a US code the constants list may lack still counts
  const f = spcFigures({ us: ['CA', 'NY', 'XX'], ca: ['ON'], dx: ['DL', 'G', 'JA'], dxTotal: 1331 });
  assert.equal(f.total, 7);
  assert.equal(f.summary, '7 SPCs Worked');
  assert.equal(f.usTitle, 'US States & Possessions (3 of 54)');
  assert.equal(f.caTitle, 'Canadian Provinces & Territories (1 of 13)');
  assert.equal(f.dxTitle, 'Non-US/Canadian (worked 3 of 1,331)');
  assert.equal(spcAnnouncement(f, ''), 'SPC Details: 7 SPCs worked. 3 of 54 US, 1 of 13 Canadian, 3 of 1,331 Non-US/Canadian.');
  assert.equal(spcAnnouncement(f, 'VORQ-QDR'), 'SPC Details: Sprint QSOs only, VORQ-QDR. 7 SPCs worked. 3 of 54 US, 1 of 13 Canadian, 3 of 1,331 Non-US/Canadian.');

  const one = spcFigures({ us: ['CA'], ca: [], dx: ['DL', 'DL'], dxTotal: 0 });
  assert.equal(one.dxTitle, 'Non-US/Canadian (worked 1)');
  assert.equal(one.total, 2);
  assert.equal(spcFigures({ us: ['CA'] }).summary, '1 SPC Worked');
  assert.equal(spcFigures(null).summary, '0 SPCs Worked');

  assert.equal(scopeBanner('VORQ-GRM'), 'Showing Sprint QSOs only: VORQ-GRM');
  assert.equal(scopeBanner(undefined), '');
});
