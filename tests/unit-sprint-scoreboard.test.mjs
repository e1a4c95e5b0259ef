// The texts and figures of the sprint windows from a score record: bands in
// the club's order, the multiplier split, the theme lines, the self-score
// arithmetic, the entries and breakdown rows and the history cells.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  bandCounts, breakdownRows, entryRows, historyCells, scoreStrip, selfScorePoints, splitMultipliers, themeItems,
  totalShown, untaggedHint, bonusReadout, checklistSummary,
} from '../frontend/sprints/scoreboard-text.js';

test('bands: counted once per call, in the club order, other bands after them alphabetically, lower case', () => {
  assert.deepEqual(bandCounts({ A: ['20M', '40M'], B: ['40m', '40M'], C: ['2M', '70CM', '1.25M', '160M'] }),
    [['160m', 1], ['40m', 2], ['20m', 1], ['2m', 1], ['1.25m', 1], ['70cm', 1]]);
  assert.deepEqual(bandCounts(null), []);
  assert.deepEqual(bandCounts({ A: null }), []);
});

test('multipliers split into the two grids and DX', () => {
  const s = splitMultipliers(['MA', 'ON', 'DL', 'TX', 'JA'], ['MA', 'NH', 'TX'], ['ON', 'QC']);
  assert.deepEqual(s.us.worked, ['MA', 'TX']);
  assert.deepEqual(s.ca, { all: ['ON', 'QC'], worked: ['ON'] });
  assert.deepEqual(s.dx, ['DL', 'JA']);
  assert.deepEqual(splitMultipliers(null, undefined, null), { us: { all: [], worked: [] }, ca: { all: [], worked: [] }, dx: [] });
});

test('theme lines: nothing yet shows the name with zeros; contributions, metrics and checklists', () => {
  assert.deepEqual(themeItems({ themeName: 'Birds', themeContribs: null }), [{ label: 'Birds', text: '0 QSOs · 0 pts' }]);
  assert.deepEqual(themeItems({ themeName: 'Manual', themeManualOnly: true }), []);
  assert.deepEqual(themeItems({}), []);
  const sb = {
    themeName: 'Trees',
    themeContribs: [{ call: 'A', value: 2 }, { call: 'B', value: 3 }, { call: 'C', token: 'OAK', value: 1 }],
    themeMetrics: [{ label: 'Grids', count: 1234, points: 2468 }],
    themeChecklists: [{ label: 'Oaks', targets: [{ name: 'RED', worked: true }, { name: 'WHITE' }], points: 10, sweepPoints: 5 },
      { label: 'Pines', targets: null, points: 4, credits: 2 }],
  };
  assert.deepEqual(themeItems(sb).map((i) => `${i.label}: ${i.text}`), [
    'Trees: 2 QSOs · 5 pts', 'Grids: 1,234 QSOs · 2,468 pts', 'Oaks: 1 of 2 · 15 pts (incl. 5 sweep)', 'Pines: 2 QSOs · 4 pts']);
  assert.equal(checklistSummary({ label: 'x', targets: [], points: 0 }), '0 of 0 · 0 pts');
});

test('self-score: count multiplies the number, flag gives points times contacts when ticked', () => {
  const count = { qsoCount: 12, multiplierCount: 5, bonusPoints: 40, themeSelfScore: { label: 'Trees', points: 3, mode: 'count' } };
  const flag = { ...count, themeSelfScore: { label: 'Hat', points: 2, mode: 'flag' } };
  const cases = [
    [count, '4', 12], [count, '', 0], [count, '-3', 0], [count, 'abc', 0], [count, '2.7', 6],
    [flag, true, 24], [flag, false, 0], [flag, undefined, 0],
    [{ qsoCount: 3 }, '5', 0],
  ];
  for (const [sb, entry, want] of cases) {
    assert.equal(selfScorePoints(sb, entry), want, `${sb.themeSelfScore?.mode} ${entry}`);
  }
  assert.equal(totalShown(count, 12), 12 * 5 + 40 + 12);
});

test('entries and breakdown rows of a QDR-A event with settings units and a team log', () => {
  const event = {
    sprintType: 'QDR-A', sprintLabel: 'QDRA (Asia Dash)', sprintMonth: 'January 2026', untaggedInWindow: 1,
    scoreboard: {
      qsoCount: 10, multiplierCount: 4, dCount: 2, dPoints: 14, hCount: 1, hPoints: 10, bdBonusMembers: 1,
      bdBonusPoints: 30, bdBonusCalls: ['QX1BD'], bonusPoints: 54, total: 94,
    },
  };
  assert.deepEqual(entryRows(event, 'QX0TEAM', 0), [['Callsign', 'QX0TEAM'], ['Entry Category', 'Multi-Operator'],
    ['Total QSOs', '10'], ['Unique SPCs', '4'], ['Unique Dovranes', '2'], ['Unique Halverts', '1'], ['Unique Jorvaths', '0'],
    ['Unique /BD members worked', '1']]);
  assert.deepEqual(breakdownRows(event, { dovr: 7, halv: 10, jorv: 15, bonus: 25 }, 0), [
    ['QSOs', '10'], ['Multipliers (SPCs)', '4'], ['QSOs times Multipliers', '40'],
    ['Dovrane bonus (2 x 7 pts)', '14'], ['Halvert bonus (1 x 10 pts)', '10'], ['Jorvath bonus (0 x 15 pts)', '0'],
    ['/BD Bonus (1 members x 30 pts)', '30'], ['D/H/J + Bonus subtotal', '54'], ['Total', '94']]);
  assert.equal(scoreStrip(event, 'QX0TEAM'), 'QDRA (Asia Dash) January 2026 as QX0TEAM | 10 QSOs | 4 SPCs | 2 D | 1 H | 0 J | Raw Score: 94');
  assert.equal(untaggedHint(event), "1 QSO in this window aren't tagged for QDRA and aren't scored. Use Tools > Update Logs > Add VORQ Event Tags to Log to include them.");
  // An LPW event in a team log: the team lines and the total only.
  assert.deepEqual(entryRows({ sprintType: 'LPW', scoreboard: { qsoCount: 1200 } }, 'QX0TEAM', 0),
    [['Callsign', 'QX0TEAM'], ['Entry Category', 'Multi-Operator'], ['Total QSOs', '1,200']]);
});

test('theme rows: manual, VQP grids, points with self-score; bonus station rows', () => {
  const manual = { sprintType: 'GRM', scoreboard: { themeName: 'Old', themeManualOnly: true, qsoCount: 1, multiplierCount: 1, bonusPoints: 0, themeSelfScore: { label: 'Old', points: 5, mode: 'count' } } };
  assert.deepEqual(entryRows(manual, '', 10).at(-1), ['Theme bonus points', 'score manually']);
  assert.deepEqual(breakdownRows(manual, {}, 10).slice(-2), [['Self-Score (Old)', '10'], ['Total', '11']]);
  const vqp = { sprintType: 'VQP', scoreboard: { themeName: 'Grids', themeMetrics: [{ label: 'a', count: 3 }, { label: 'b', count: 4 }] } };
  assert.deepEqual(entryRows(vqp, '', 0).at(-1), ['Unique grids worked', '7']);
  const grm = { sprintType: 'GRM', scoreboard: { qsoCount: 2, multiplierCount: 1, themeName: 'T', themeBonusPoints: 6, bonusCall: 'QX1VQR', bonusBands: ['20M', '40M'], bonusStationPoints: 100, bonusPoints: 106 } };
  assert.deepEqual(entryRows(grm, '', 3).slice(-2), [['QX1VQR bands worked', '2'], ['Theme bonus points', '9']]);
  const rows = breakdownRows(grm, { bonus: 50 }, 0);
  assert.ok(rows.some(([k, v]) => k === 'Bonus Station QX1VQR (2 bands: 20M, 40M x 50 pts)' && v === '100'));
  assert.ok(rows.some(([k, v]) => k === 'D/H/J + Bonus subtotal' && v === '100'));
  assert.ok(rows.some(([k, v]) => k === 'Theme Bonus (T)' && v === '6'));
  assert.equal(bonusReadout(grm.scoreboard), 'Worked on 2 bands: 20M, 40M');
  assert.equal(bonusReadout({ bonusBands: ['40M'] }), 'Worked on 1 band: 40M');
  assert.equal(bonusReadout({}), 'Not worked on any band yet.');
});

test('history cells: LPW with dashes and its count as score, D/H/J text, thousands', () => {
  assert.deepEqual(historyCells({ sprintType: 'LPW', sprintLabel: 'LPW (Leisure Pace Wander)', sprintMonth: 'May 2026', scoreboard: { qsoCount: 1500 } }),
    ['LPW (Leisure Pace Wander)', 'May 2026', '1,500', '--', '--', '--', '1,500']);
  assert.deepEqual(historyCells({ sprintType: 'GRM', sprintLabel: 'G', sprintMonth: 'M', scoreboard: { qsoCount: 1000, multiplierCount: 50, dCount: 3, jCount: 1, bonusPoints: 2500 } }),
    ['G', 'M', '1,000', '50', '3D 1J', '2,500', '52,500']);
  assert.deepEqual(historyCells({ sprintType: 'QDR', sprintLabel: 'Q', sprintMonth: 'M', scoreboard: null }),
    ['Q', 'M', '0', '0', '--', '0', '0']);
});
