// The skimmer window's and the map's rules without a page: ages, the spot
// rate, sprint tokens and highlighting, the band filter, notification
// conditions, the settings dialog's defaults and body, the map snapshot,
// and the map's longitude shift, arcs, fitting zoom and station order.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  DEFAULT_EXCLUSION, GOAL_TOKENS, RateMeter, ageClass, ageText, bandAllowed, callList, checkPollInterval, classicLine, counterText,
  dialogValues, highlighted, isSprintToken, mapSnapshot, nearbyTexts, normalizeSpot, notifyMatches, settingsBody, skedStatusText,
  spottersTooltip, titleText, tuneHz,
} from '../frontend/spots/skimmer-text.js';
import {
  destination, distanceMiles, bearingDeg, fitZoom, greatCircle, gridBox, boxLabel, project, shiftLon, sortStations,
  snapshotStations, stationTooltip,
} from '../frontend/spots/map-geo.js';

test('age text, its words and the age classes', () => {
  const cases = [
    [0, 'now', 'just now'], [10_999, 'now', 'just now'], [11_000, '11s', '11 seconds ago'], [59_000, '59s', '59 seconds ago'],
    [60_000, '1m0s', '1 minute ago'], [187_000, '3m7s', '3 minutes 7 seconds ago'], [3_900_000, '1h5m', '1 hour 5 minutes ago'],
    [7_200_000, '2h0m', '2 hours ago'],
  ];
  for (const [ms, text, words] of cases) assert.deepEqual(ageText(ms), { text, words }, String(ms));
  assert.deepEqual([9 * 60e3, 10 * 60e3, 29 * 60e3, 30 * 60e3, 59 * 60e3, 60 * 60e3].map(ageClass),
    ['fresh', 'aging', 'aging', 'old', 'old', null]);
});

test('the spot rate: 10-second samples over 5 minutes, whole numbers from 1, one decimal below', () => {
  const m = new RateMeter();
  m.sample(0);
  m.add(5);
  assert.equal(counterText(m.total, m.rate(10_000)), '5 @ Rate of 0.5/second');
  m.add(20);
  assert.equal(counterText(m.total, m.rate(10_000)), '25 @ Rate of 3/second');
  m.add('x');
  m.add(-4);
  assert.equal(m.total, 25, 'only positive counts add');
  for (let t = 10_000; t <= 310_000; t += 10_000) m.sample(t);
  assert.equal(m.samples[0].at, 10_000, 'samples older than 5 minutes are dropped');
  assert.equal(counterText(m.total, m.rate(320_000)), '25 @ Rate of 0.0/second');
});

test('sprint tokens, Goals and Multipliers highlighting', () => {
  for (const t of ['GRM', 'qdr', 'QDR-A', 'QDR-E', 'LPW-BONUS', 'GRM 40m', 'VQP', 'VQP-BONUS 20m']) assert.ok(isSprintToken(t), t);
  for (const t of ['D', 'QDR-B', 'GRMX', 'WAS-D', 'LPW 40']) assert.ok(!isSprintToken(t), t);
  const worked = new Set(['MA']);
  assert.equal(highlighted('goals', { goals: 'GRM 40m,QDR' }, true, worked), false, 'sprint tokens alone are no award goal');
  assert.equal(highlighted('goals', { goals: 'GRM 40m, D' }, true, worked), true);
  assert.equal(highlighted('goals', { goals: 'D' }, false, worked), false, 'no chase without an active sprint');
  assert.deepEqual(['ma', ' NH ', 'NONE', '', undefined].map((spc) => highlighted('spc', { spc }, true, worked)),
    [false, true, false, false, false]);
});

test('the client band filter follows the radio, else the stored bands', () => {
  const on = { monitorCurrentBand: true, bands: [40, 20] };
  assert.equal(bandAllowed('30m', { bands: [40] }, {}), true, 'off: every band');
  assert.equal(bandAllowed('40m', on, { connected: true, band: '20m' }), false);
  assert.equal(bandAllowed('20m', on, { connected: true, band: '20m' }), true);
  assert.equal(bandAllowed('30m', on, { connected: false, band: '30m' }), false, 'a radio that is off has no band');
  assert.equal(bandAllowed('40m', on, { connected: true, band: '' }), true);
  assert.equal(bandAllowed('30m', { monitorCurrentBand: true, bands: [] }, {}), true, 'no stored band means all');
});

test('notification conditions, friends included', () => {
  const spot = { callsign: 'QX9FR', goals: 'D', targets: '' };
  assert.equal(notifyMatches(spot, undefined, []), true, 'default: goals and targets');
  assert.equal(notifyMatches({ ...spot, goals: '' }, undefined, []), false);
  assert.equal(notifyMatches(spot, ['targets'], []), false);
  assert.equal(notifyMatches(spot, ['both'], []), false);
  assert.equal(notifyMatches({ ...spot, targets: 'H' }, ['both'], []), true);
  assert.equal(notifyMatches({ ...spot, goals: '' }, ['friends'], ['QX9FR']), true);
  assert.equal(notifyMatches({ ...spot, goals: '' }, ['friends'], ['QX1AA']), false);
});

test('spot records of any shape, the classic line, the spotter tooltip and the tune frequency', () => {
  const bad = normalizeSpot({ callsign: 5, freq: null, spotters: 'x', db: '12', goals: ['D'] });
  assert.deepEqual([bad.callsign, bad.freq, bad.spotters, bad.db, bad.goals], ['', '', [], null, ''], 'a call that is no text is no spot');
  assert.deepEqual(normalizeSpot(null).callsign, '');
  const s = normalizeSpot({ callsign: 'qx2aa', freq: '7.0300', goals: 'D,H', targets: 'J' });
  assert.deepEqual(classicLine(s), { text: 'QX2AA on 7.0300; YOU need them for D,H; THEY need you for J', freqAt: 9, freqLen: 6 });
  assert.equal(classicLine({ ...s, freq: '' }).text.startsWith('QX2AA on ?'), true);
  const report = '1234Z+QX5AB  (    5      Name5      MA) on   7030.5 by QX7NN(12dB); 22 WPM; YOU need them for D';
  const line = classicLine({ ...s, freq: '7.0305', output: report, goals: 'D', targets: '' });
  assert.deepEqual([line.text, line.text.slice(line.freqAt, line.freqAt + line.freqLen)], [report, '7030.5'], 'the report line kept, its kHz linked');
  const tip = spottersTooltip([
    { call: 'QX7NN', db: 12, bearing: 45.4, miles: 100 }, { call: 'QX10AB', db: 3, bearing: null, miles: null }], 'km');
  assert.equal(tip, 'QX10AB  3 dB   --\nQX7NN   12 dB  45°  161km');
  assert.deepEqual(['7.0305', '14', '0', '', 'abc', '-1'].map(tuneHz), [7030500, 14000000, null, null, null, null]);
});

test('texts: nearby spotters, sked status and the title', () => {
  assert.equal(nearbyTexts({ hasGrid: false }).link, 'set grid square');
  const t = nearbyTexts({ hasGrid: true, radiusValue: 500, units: 'km', totalRbnSpotters: 300,
    spotters: [{ callsign: 'QX7NN', distance: 12 }, { callsign: 'QX6NB', distance: 80 }] });
  assert.deepEqual([t.link, t.within, t.heading, t.entries],
    ['Nearby Spotters: 2', 'within 500 km', '2 of 300 RBN spotters are within 500 km, sorted by distance.', ['QX7NN (12km)', 'QX6NB (80km)']]);
  assert.equal(nearbyTexts({ hasGrid: true, radiusValue: 50, units: 'mi', totalRbnSpotters: 9, spotters: [] }).heading,
    'No RBN spotters within 50 mi. (RBN reports 9 spotters in total.)');
  assert.deepEqual([undefined, null, '', ' QRV 40m '].map(skedStatusText), [null, 'Inactive', 'Active', 'Active - QRV 40m']);
  assert.equal(titleText(null), 'VORQ Skimmer');
  assert.equal(titleText({ usingAlternate: true, filePath: '/a/b/watch.adi' }), 'VORQ Skimmer - Standalone Log - watch.adi');
  assert.equal(titleText({ usingAlternate: false, filePath: 'C:\\logs\\my.adi' }), 'VORQ Skimmer - Integrated Log - my.adi');
});

test('the settings dialog shows the defaults for absent or wrong-typed keys', () => {
  for (const s of [{}, { skimmerConfig: 'x', skimmerGoals: 'D' }, { skimmerConfig: { notification: 7, highWPM: { threshold: 'x' } } }]) {
    const v = dialogValues(s);
    assert.deepEqual(v.goals, GOAL_TOKENS);
    assert.deepEqual([v.targets, v.bands.length, v.exclusions], [['D', 'H', 'J'], 11, [DEFAULT_EXCLUSION]]);
    assert.deepEqual([v.highWPMAction, v.highWPMThreshold, v.offFrequencyAction, v.offFrequencyTolerance, v.spotterRadius, v.distanceUnits],
      ['always-display', 35, 'suppress', 10, 2000, 'mi']);
    assert.deepEqual([v.notifyEnabled, v.conditions, v.sound, v.renotify, v.spotWindowEnabled, v.spotWindowSeconds, v.skedEnabled, v.pollText],
      [false, ['goals', 'targets', 'friends'], 'chime', 30, true, 10, true, '']);
    assert.equal(v.mode, 'integrated');
  }
  const v = dialogValues({ skimmerGoals: [], skimmerTargets: [], skimmerConfig: { exclusions: [], bands: [40], friends: ['qx1/p', 'QX1/P', 'a-b'] } });
  assert.deepEqual([v.goals, v.targets, v.exclusions, v.bands, v.friends], [[], [], [], [40], ['AB', 'QX1/P']]);
});

test('the poll interval rule', () => {
  const bad = 'Poll interval must be between 15 and 600 seconds.';
  const nan = 'Enter a whole number between 15 and 600 (or leave blank for the default).';
  const cases = [['', 0], [' 0 ', 0], ['15', 15], ['600', 600], ['14', bad], ['601', bad], ['abc', nan], ['20.5', nan], ['-5', nan]];
  for (const [text, want] of cases) {
    const r = checkPollInterval(text);
    assert.deepEqual(r.ok ? r.value : r.error, want, text);
  }
});

test('the settings body: no goal saves an empty list, all bands an empty list, lists cleaned, other keys kept', () => {
  const v = { ...dialogValues({}), goals: [], bands: [160, 80, 60, 40, 30, 20, 17, 15, 12, 10, 6], friends: ['qx2b', 'QX1A', 'qx2b'],
    mode: 'standalone', watchLogPath: '  ' };
  const body = settingsBody(v, { importedFromCfg: true, spotPersistenceMinutes: 30 }, 0, true);
  assert.deepEqual(body.skimmerGoals, []);
  assert.deepEqual(body.skimmerTargets, ['D', 'H', 'J']);
  const c = body.skimmerConfig;
  assert.deepEqual([c.bands, c.friends, c.mode, c.watchLogPath, c.importedFromCfg, c.spotPersistenceMinutes], [[], ['QX1A', 'QX2B'], 'integrated', '', true, 30]);
  assert.deepEqual([c.notification.muted, c.sked, c.exclusions], [true, { enabled: true, checkSeconds: 0 }, [DEFAULT_EXCLUSION]]);
  const two = settingsBody({ ...v, goals: ['P', 'D'], bands: [20, 40], mode: 'standalone', watchLogPath: '/w.adi' }, {}, 30, false);
  assert.deepEqual([two.skimmerGoals, two.skimmerConfig.bands, two.skimmerConfig.mode, two.skimmerConfig.watchLogPath],
    [['D', 'P'], [40, 20], 'standalone', '/w.adi']);
  assert.deepEqual(callList(['<b>', 'ÄQX1', 'qx1', '']), ['B', 'QX1']);
});

test('the map snapshot: live before sked, first row per call, 5 minutes, your spots', () => {
  const spot = (call, extra = {}) => normalizeSpot({ callsign: call, freq: '7.0300', name: 'N', vorq: '1', ...extra });
  const now = 1_000_000;
  const live = [
    { spot: spot('QX2AA'), receivedAt: now - 1000 },
    { spot: spot('QX2AA', { freq: '14.0500' }), receivedAt: now - 2000 },
    { spot: spot('QX1AB', { spotters: [{ call: 'QX7NN', db: 9, miles: 10, bearing: 90 }, { call: 'QX6NB', db: 3 }] }), receivedAt: now - 3000 },
    { spot: spot('QX3CC'), receivedAt: now - 300_000 },
  ];
  const sked = [{ callsign: 'qx2aa', freq: '' }, { callsign: 'QX4DD', freq: '', name: 'S', vorq: '4' }];
  const { snapshot, expiresAt } = mapSnapshot(live, sked, now, 'qx1ab', 'Integrated Log - a.adi');
  assert.deepEqual(snapshot.stations.map((s) => [s.callsign, s.source, s.freq]),
    [['QX2AA', 'LIVE', '7.0300'], ['QX1AB', 'LIVE', '7.0300'], ['QX4DD', 'SKED', '']]);
  assert.deepEqual(snapshot.stations[0], { callsign: 'QX2AA', freq: '7.0300', name: 'N', vorq: '1', source: 'LIVE', heardAt: now - 1000, nowUntil: now + 9000 });
  assert.equal(expiresAt, now - 3000 + 300_000);
  assert.deepEqual(snapshot.yourSpots, [{ spotter: 'QX7NN', db: 9, miles: 10, bearing: 90, heardAt: now - 3000 }]);
  assert.equal(snapshot.logLabel, 'Integrated Log - a.adi');
});

test('map geometry: longitude shift, arcs, points at a distance, fitting zoom, grid boxes', () => {
  assert.deepEqual([shiftLon(170, -170), shiftLon(-170, 170), shiftLon(10, 0), shiftLon(190, 0)], [-190, 190, 10, -170]);
  const arc = greatCircle({ lat: 40, lon: 170 }, { lat: 40, lon: -170 });
  assert.equal(arc.length, 49);
  assert.ok(arc.every(([, lon], i) => i === 0 || Math.abs(lon - arc[i - 1][1]) < 5), 'no jump across the antimeridian');
  assert.ok(Math.abs(arc.at(-1)[1] - 190) < 1e-6);
  const me = { lat: 42, lon: -71 };
  const p = destination(me, 60, 1000);
  assert.ok(Math.abs(distanceMiles(me, p) - 1000) < 0.5);
  assert.ok(Math.abs(bearingDeg(me, p) - 60) < 0.5);
  assert.equal(fitZoom(me, [], 800, 600), 6);
  const far = { lat: -33, lon: 151 };
  assert.equal(fitZoom(me, [far], 800, 600), 2, 'the other side of the world does not fit: the smallest zoom');
  const near = { lat: 45, lon: -60 };
  const z = fitZoom(me, [near], 800, 600, 200);
  assert.ok(z >= 2 && z <= 6 && (z * 4) % 1 === 0);
  const fits = (zz, list) => { const c = project(me, zz); const q = project(near, zz); const x = 400 + q.x - c.x; return x <= 800 - list - 24; };
  assert.ok(fits(z, 200) && (z === 6 || !fits(z + 0.25, 200)), 'the largest zoom that keeps the marker clear of the list');
  assert.ok(fitZoom(me, [near], 800, 600, 0) >= z);
  assert.deepEqual(gridBox('FN31'), { south: 41, west: -74, north: 42, east: -72, locator: 'FN31', widthDeg: 2 });
  const sub = gridBox('fn31pr', true);
  assert.equal(sub.locator, 'FN31PR');
  assert.ok(Math.abs(sub.west - (-74 + 15 * 5 / 60)) < 1e-9 && Math.abs(sub.north - sub.south - 2.5 / 60) < 1e-9);
  assert.equal(gridBox('ZZ99'), null);
  assert.match(boxLabel(sub, 'mi'), /^FN31PR \d\.\d mi across$/);
  assert.match(boxLabel(gridBox('FN31'), 'km'), /^FN31 \d+ km across$/);
});

test('map texts: snapshot of any shape, tooltip, station order', () => {
  const s = snapshotStations({ stations: [null, { callsign: '' }, { callsign: 'qx2aa', freq: 7.03, source: 'X', heardAt: 'x' }, { callsign: 'QX4DD', source: 'SKED' }],
    yourSpots: [{ spotter: 'A', miles: 1, bearing: 2, heardAt: 1 }, { spotter: 'B', miles: 'x', bearing: 1 }, { spotter: 'C', miles: 1, bearing: 2, heardAt: 5 }] });
  assert.deepEqual(s.stations.map((x) => [x.callsign, x.source, x.freq, x.heardAt]), [['QX2AA', 'LIVE', '', null], ['QX4DD', 'SKED', '', null]]);
  assert.deepEqual(s.yourSpots.map((x) => x.spotter), ['C', 'A']);
  const st = { callsign: 'QX2AA', name: 'Bob', vorq: '12', source: 'LIVE', freq: '7.03', heardAt: 0 };
  assert.equal(stationTooltip(st, { lat: 42, lon: -71 }, { lat: 42, lon: -72 }, 150_000, 'mi'), 'QX2AA (Bob #12): Live Spot, 2 min ago, 7.0300 MHz, 51 mi at 90°');
  assert.equal(stationTooltip({ ...st, source: 'SKED', freq: '', name: '', vorq: '' }, null, null, 0, 'km'), 'QX2AA: Sked Page');
  const list = [
    { callsign: 'B', source: 'LIVE', freq: '14.0', heardAt: 1 }, { callsign: 'A', source: 'SKED', freq: '', heardAt: null },
    { callsign: 'C', source: 'LIVE', freq: '', heardAt: 3 }, { callsign: 'D', source: 'LIVE', freq: '7.0', heardAt: 3 },
  ];
  const order = (mode) => sortStations(list, mode).map((g) => [g.heading, g.items.map((x) => x.callsign).join('')]);
  assert.deepEqual(order('call'), [[null, 'ABCD']]);
  assert.deepEqual(order('freq'), [['Live', 'DBC'], ['Sked', 'A']]);
  assert.deepEqual(order('newest'), [['Live', 'CDB'], ['Sked', 'A']]);
});
