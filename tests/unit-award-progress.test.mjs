// The award progress window's text rules: the rows the goals select, level
// names, the cells of each table and the roster footer.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  aspenEntityText, aspenLines, bandLines, barPercent, levelText, logLine, missingStatesText, overallLine, rosterFooter,
  selectAwards, tlvLine, vauntLines,
} from '../frontend/awards/progress-text.js';

const ALL_KEYS = ['D', 'H', 'J', 'PREFIX', 'WAS', 'WASD', 'WASH', 'WASJ', 'DXC', 'DXQ', 'RC', 'QRPx1', 'QRPx2'];
const award = (key, overall = {}, bands = []) => ({ key, overall, bands });

test('level names of every kind of award', () => {
  for (const [key, level, want] of [
    ['D', 0, '-'], ['D', -1, '-'], ['D', 1, 'D'], ['D', 3, 'Dx3'], ['H', 8, 'Hx8'], ['PREFIX', 10, 'Px10'], ['PREFIX', 1, 'P'],
    ['WASD', 1, 'WAS-D'], ['WASJ', 4, 'WAS-J'], ['QRPx1', 1, '1xQRP'], ['QRPx1', 2, '1xQRP x2'], ['QRPx2', 3, '2xQRP x3'],
    ['DXC', 2, 'DXCx2'], ['RC', 5, 'RCx5'],
  ]) assert.equal(levelText(key, level), want, `${key} ${level}`);
});

test('the goals select rows in their order; no goals means every award but QRP', () => {
  const record = { awards: ALL_KEYS.map((k) => award(k)), tlv: {}, vaunt: { months: [] }, aspen: { tiers: [] } };
  const keys = (r) => selectAwards(r).rows.map((a) => a.key);
  assert.deepEqual(keys({ ...record, goals: [] }), ['D', 'H', 'J', 'WAS', 'WASD', 'WASH', 'WASJ', 'PREFIX', 'DXC', 'DXQ', 'RC']);
  assert.deepEqual(keys({ ...record, goals: ['QRP', 'DX', 'P'] }), ['QRPx1', 'QRPx2', 'DXC', 'DXQ', 'PREFIX']);
  const s = selectAwards({ ...record, goals: ['TLV', 'D'] });
  assert.deepEqual([s.tlv, s.vaunt, s.aspen], [true, false, false]);
  // A section needs its data as well as its goal; unknown tokens select nothing.
  assert.equal(selectAwards({ goals: ['VAUNT', 'XYZ'], awards: [] }).vaunt, false);
  assert.equal(selectAwards({ goals: ['D'], awards: [] }).anyAwards, false);
});

test('overall and band lines: rosters, highlights, the next level and the bar', () => {
  const p = { qualifiedLevel: 3, awardedLevel: 2, nextLevel: 4, progress: 1234, nextRequired: 1600, remaining: 366 };
  assert.deepEqual(overallLine(award('D', p), true),
    { label: 'D', have: '1,234', current: 'Dx2', qualifies: 'Dx3', highlight: true, next: 'Dx4', need: '1,600', toGo: '366', bar: 77 });
  const noRosters = overallLine(award('D', p), false);
  assert.equal(noRosters.current, '?');
  assert.equal(noRosters.highlight, false);
  const fresh = overallLine(award('H', { progress: 5 }), true);
  assert.equal(fresh.next, 'H', 'a missing next level reads as level 1');
  assert.equal(fresh.bar, null);
  assert.equal(fresh.highlight, false);
  const bands = bandLines(award('WASD', {}, [
    { band: '20m', qualifiedLevel: 1, awardedLevel: 1, isNew: true, progress: 50, nextRequired: 50 },
    { band: '40m', qualifiedLevel: 1, isNew: false, progress: 80, nextRequired: 50 },
  ]), true);
  assert.deepEqual(bands.map((b) => [b.label, b.highlight, b.bar]), [['WAS-D 20M', true, 100], ['WAS-D 40M', false, 100]]);
  assert.equal(barPercent(1, 3), 33);
  assert.equal(barPercent(5, 0), null);
});

test('missing states: by name up to 14, then their number', () => {
  const states = (n) => Array.from({ length: n }, (_, i) => `S${i}`);
  assert.equal(missingStatesText(['ND', 'HI', 'AK']), 'only need ND, HI, AK');
  assert.equal(missingStatesText(states(14)).startsWith('only need S0, S1'), true);
  assert.equal(missingStatesText(states(15)), 'only need 15 more');
  assert.equal(missingStatesText([]), '');
});

test('Tri-Lever, Aspen and Vaunt sections', () => {
  assert.deepEqual(tlvLine({ qualified: true, awardedLevel: 0, skCount: 100, bugCount: 120, ssCount: 1000, uniqueCount: 300, target: 100, uniqueTarget: 300 }),
    { label: 'TLV (unclaimed)', highlight: true, sk: '100/100', bug: '120/100', ss: '1,000/100', unique: '300/300' });
  assert.equal(tlvLine({ qualified: true, awardedLevel: 1 }).highlight, false);
  const tiers = [
    { tier: 'Yellow', progress: 10, target: 10, toGo: 0, achieved: true, awarded: false },
    { tier: 'Orange', band: '20m', progress: 4, target: 10, toGo: 6, achieved: false, awarded: false },
    { tier: 'Red', progress: 90, target: 90, toGo: 0, achieved: true, awarded: true },
  ];
  assert.deepEqual(aspenLines({ tiers }, true).map((l) => [l.label, l.current, l.qualifies, l.highlight, l.bar]), [
    ['Yellow', '-', 'Yellow', true, 100], ['Orange 20M', '-', '-', false, 40], ['Red', 'Red', 'Red', false, 100],
  ]);
  assert.deepEqual(aspenLines({ tiers }, false).map((l) => [l.current, l.highlight]), [['?', false], ['?', false], ['?', false]]);
  assert.deepEqual(aspenEntityText({ missingEntities: ['NU', 'YT'], entityTotal: 13 }),
    ['Canadian entities: 11 of 13 worked.', 'Still available: NU, YT.']);
  assert.deepEqual(aspenEntityText({ missingEntities: [], entityTotal: 13 }), []);
  assert.deepEqual(vauntLines({ months: [{ name: 'December', year: 2026, count: 1234 }] }), [{ label: 'December 2026', count: '1,234' }]);
});

test('the log line and the roster footer', () => {
  assert.equal(logLine({ awardLogPath: '/l/a.adi' }), 'Award log: /l/a.adi');
  assert.equal(logLine({ awardLogPath: '/l/w.adi', awardLogIsWatchLog: true }), 'Award log (Skimmer watch log): /l/w.adi');
  assert.equal(logLine({}), '');
  assert.deepEqual(rosterFooter({ rosterLoaded: true }), { text: 'Roster: loaded', warn: false });
  assert.deepEqual(rosterFooter({ rosterLoaded: true, rosterStale: true }), { text: 'Roster: loaded (stale, consider updating)', warn: true });
  assert.deepEqual(rosterFooter({}), { text: 'Roster: not loaded (awarded levels unavailable)', warn: true });
});
