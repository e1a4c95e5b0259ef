// The Telegraph Month window's text rules: row labels, cells and their
// tooltips, the summaries, the sweep lines, the first tab and the club's
// log-search address.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { GROUPS, cellOf, firstTab, officialResultsURL, rowLabel, summaryText, sweepText } from '../frontend/sprints/tgm-text.js';
import { VAUNT_SUBMIT_URL } from '../frontend/awards/vaunt-text.js';

test('rows: the groups of each grid and their labels', () => {
  assert.deepEqual(GROUPS.qz5v.map((g) => [g.title, g.rows.length]), [['US Call Areas', 10], ['US Possessions', 3], ['DX', 6]]);
  assert.deepEqual(GROUPS.ctgm.map((g) => [g.title, g.rows.length]), [['Provinces', 11], ['Territories', 3], ['Bonus Sections', 2]]);
  assert.deepEqual([rowLabel('qz5v', '4'), rowLabel('qz5v', 'KH6'), rowLabel('qz5v', 'EU'), rowLabel('ctgm', 'VO2')],
    ['QZ5V/4', 'QZ5V/KH6', 'TGM-EU', 'VO2']);
});

test('cells: the worked call with who filled it, else a dot', () => {
  const qz5v = { bySuffix: { 4: { '40m': 'QZ5V/4' } } };
  assert.deepEqual(cellOf('qz5v', qz5v, '4', '40m'), { text: 'QZ5V/4', title: 'QZ5V/4 worked', worked: true });
  assert.deepEqual(cellOf('qz5v', qz5v, '4', '20m'), { text: '\u00b7', title: '', worked: false });
  assert.deepEqual(cellOf('qz5v', {}, 'EU', '20m').text, '\u00b7');
  const ctgm = {
    bySection: { VE3: { '20m': 'VE3AAA', '40m': 'VE3CCC' } },
    workedBySection: { VE3: { '20m': [{ call: 'VE3AAA', date: '2026-09-04' }, { call: 'VE3BBB', date: '2026-09-03' }] } },
  };
  assert.deepEqual(cellOf('ctgm', ctgm, 'VE3', '20m'),
    { text: 'VE3AAA', title: 'VE3AAA worked on 2026-09-04\nVE3BBB worked on 2026-09-03', worked: true });
  assert.equal(cellOf('ctgm', ctgm, 'VE3', '40m').title, 'VE3CCC worked');
});

test('summaries and sweep lines', () => {
  assert.equal(summaryText('qz5v', { year: 2026, areasWorked: 3, slotsWorked: 7 }), 'TGM 2026: 3 of 13 QZ5V areas worked, 7 slots');
  assert.equal(summaryText('ctgm', { year: 2025, sectionsWorked: 7, slotsWorked: 9 }), 'CTGM 2025: 7 of 16 sections worked, 9 slots');
  assert.equal(sweepText([
    { label: '6-Provinces Award', worked: 6, total: 6, need: [] },
    { label: 'Province Sweep', worked: 7, total: 10, need: ['VE4', 'VO1/VO2', 'VY2'] },
    { label: 'US Sweep', worked: 0, total: 10, need: ['0', '1', '2', '3', '4', '5', '6', '7', '8', '9'] },
    { label: 'Bonus Sections', worked: 0, total: 1, need: ['VE0/VY9'] },
    { label: 'Five', worked: 1, total: 6, need: ['a', 'b', 'c', 'd', 'e'] },
    { label: 'Six', worked: 0, total: 6, need: ['a', 'b', 'c', 'd', 'e', 'f'] },
  ]), '6-Provinces Award: 6 of 6   |   Province Sweep: 7 of 10 (need VE4, VO1/VO2, VY2)   |   US Sweep: 0 of 10'
    + '   |   Bonus Sections: 0 of 1 (need VE0/VY9)   |   Five: 1 of 6 (need a, b, c, d, e)   |   Six: 0 of 6');
  assert.equal(sweepText(null), '');
});

test('the first tab: a live season, else September when only it has slots', () => {
  const cases = [
    [{ qz5v: { slotsWorked: 0 }, ctgm: { slotsWorked: 0 } }, 'qz5v'],
    [{ qz5v: { slotsWorked: 0 }, ctgm: { slotsWorked: 3 } }, 'ctgm'],
    [{ qz5v: { slotsWorked: 1 }, ctgm: { slotsWorked: 3 } }, 'qz5v'],
    [{ qz5v: { slotsWorked: 0 }, ctgm: { slotsWorked: 3 }, live: { qz5vYear: 2027, slots: [] } }, 'qz5v'],
    [{ qz5v: { slotsWorked: 5 }, ctgm: { slotsWorked: 0 }, live: { ctgmYear: 2026, slots: [] } }, 'ctgm'],
    [{}, 'qz5v'],
  ];
  for (const [progress, want] of cases) assert.equal(firstTab(progress), want, JSON.stringify(progress));
});

test('official results: the tab\'s log search on the club site, the station call encoded', () => {
  const site = new URL(VAUNT_SUBMIT_URL).origin;
  assert.equal(officialResultsURL('qz5v', ''), `${site}/qz5v/qz5v-logsearch.php`);
  assert.equal(officialResultsURL('ctgm', ' W1AW '), `${site}/qx9vqrc/qx9vqrc-logsearch.php?callsign=W1AW`);
  assert.equal(officialResultsURL('qz5v', 'VE3/W1AW&x=1#top'), `${site}/qz5v/qz5v-logsearch.php?callsign=VE3%2FW1AW%26x%3D1%23top`);
});

test('live slots: expiry, tooltip, announcement and hint', async () => {
  const t = await import('../frontend/sprints/tgm-text.js');
  const now = 1_000_000_000;
  const slot = t.liveSlotOf({ event: 'qz5v', area: '4', band: '20m', call: 'QX5AB', realCall: true, source: 'sked',
    freqKHz: 14047, ageSec: 120 }, now, 900);
  assert.equal(slot.expiresMs, now + 780 * 1000);
  assert.equal(t.liveTooltip(slot, now), 'QX5AB\nSked\n2 min ago\n14.0470 MHz\nClick to tune');
  const fresh = t.liveSlotOf({ event: 'qz5v', area: 'EU', band: '40m', call: 'QX2EU', source: 'rbn' }, now);
  assert.equal(fresh.expiresMs, now + 900 * 1000);
  assert.equal(t.liveTooltip(fresh, now), 'QX2EU\nRBN\njust now\nClick to tune');
  // An age beyond the life expires at once; a missing life is 900 seconds.
  assert.equal(t.liveSlotOf({ ageSec: 2000 }, now, 0).expiresMs, now);
  assert.equal(t.liveAnnouncement(slot), 'QX5AB on the air on 20m, QZ5V/4 needed.');
  assert.equal(t.liveAnnouncement(fresh), 'QX2EU on the air on 40m, TGM-EU needed.');
  assert.equal(t.liveAnnouncement({ event: 'ctgm', area: 'VE3', band: '20m', call: 'VE3ON' }),
    'VE3ON on the air on 20m, section VE3 needed.');
  assert.equal(t.hintText({ qz5vYear: 2027 }, true), t.HINT_ON);
  assert.equal(t.hintText({ ctgmYear: 2027 }, false), 'Live spots are off. Use the Skimmer window to connect.');
  assert.equal(t.hintText(null, true), '');
  assert.equal(t.mhzText(7030.5), '7.0305');
});
