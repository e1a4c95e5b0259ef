// The Telegraph Month grids end to end: the program started at an anchored
// time outside both seasons, a log holding two Januaries and a September
// with the traps the grids must step over, the progress route with good
// and bad years, an alternate award log loaded through the award routes,
// and a January with nothing logged yet.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { startApp } from './support/harness.mjs';

let app;

async function get(p) {
  const res = await app.fetch(p);
  const text = await res.text();
  assert.equal(res.status, 200, `GET ${p}: ${text}`);
  return JSON.parse(text);
}

async function post(p, body) {
  const res = await app.fetch(p, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) });
  const text = await res.text();
  assert.equal(res.status, 200, `POST ${p}: ${text}`);
  return JSON.parse(text);
}

const rec = (fields) => `${Object.entries(fields).map(([n, v]) => `<${n}:${Buffer.byteLength(v)}>${v}`).join(' ')} <MODE:2>CW <EOR>\n`;
const qso = (call, date, band, extra = {}) => rec({ CALL: call, QSO_DATE: date, TIME_ON: '1200', ...(band ? { BAND: band } : {}), ...extra });

const LOG = 'TGM\n<ADIF_VER:5>3.1.4 <EOH>\n' + [
  qso('QZ5V', '20260110', '40m', { COMMENT: 'QZ5V/4' }),                   // the placeholder station
  qso('QX1AB', '20260111', '20M', { COMMENT: 'op at TGM-EU' }),            // a continent
  qso('QZ5V', '20260112', '60m', { COMMENT: 'QZ5V/5' }),                   // not an event band
  qso('qz5v', '20260113', '15m', { COMMENT: 'qz5v-kh6 then QZ5V/1' }),     // the first designator
  qso('QZ5V', '20260101', '20m', { COMMENT: 'QZ5V/6' }),                   // before the window
  qso('W9ABC', '20250120', '20', { COMMENT: 'QZ5V/9' }),                   // the year before
  rec({ CALL: 'QZ5V', BAND: '40m', COMMENT: 'QZ5V/7' }),                   // no date
  qso('QZ5V', '20260114', '', { COMMENT: 'QZ5V/8' }),                      // no band
  qso('VE3AAA', '20260902', '20m'),                                        // no member number: counts
  qso('VE3BBB', '20260903', '20m', { VORQ: '5' }),
  qso('VE3AAA', '20260904', '20m'),                                        // worked again later
  qso('VE4NON', '20260905', '20m', { VORQ: 'NONE ' }),                     // not a member
  qso('VE9NON', '20260905', '20m', { VORQ: 'none' }),
  qso('VO2AB', '20260905', '40m', { VORQ: '7' }),
  qso('VE1A', '20260905', '40m'), qso('VE2A', '20260905', '40m'), qso('VE5A', '20260905', '40m'), qso('VE6A', '20260905', '40m'),
  qso('W7XYZ', '20260905', '40m', { STATE: 'BC' }),                        // the province from the state
  qso('VE3XYZ/VY1/P//', '20260906', '2m'),                                 // not an event band
  qso('VE3XYZ/VY1/P//', '20260906', '17m'),                                // the portable section
  qso('VY0A', '20260907', '60m'),
].join('');

before(async () => {
  app = await startApp({ args: ['--time-anchor', '2026-12-15T20:00:00Z'] });
});

after(async () => {
  await app?.cleanup();
});

test('no log: both grids show this year alone, empty, without a live block', async () => {
  const p = await get('/api/tgm/progress');
  assert.deepEqual(Object.keys(p), ['qz5v', 'ctgm']);
  assert.deepEqual(p.qz5v, {
    year: 2026, years: [2026], areasWorked: 0, slotsWorked: 0,
    sweeps: [
      { label: 'US Sweep', worked: 0, total: 10, need: ['0', '1', '2', '3', '4', '5', '6', '7', '8', '9'] },
      { label: 'US Possessions Sweep', worked: 0, total: 3, need: ['KH6', 'KL7', 'KP4'] },
      { label: 'DX Sweep', worked: 0, total: 6, need: ['AF', 'AS', 'EU', 'NA', 'OC', 'SA'] },
      { label: 'US and Possessions Sweep', worked: 0, total: 13,
        need: ['0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'KH6', 'KL7', 'KP4'] },
      { label: 'Grand QZ5V Sweep', worked: 0, total: 19,
        need: ['0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'KH6', 'KL7', 'KP4', 'AF', 'AS', 'EU', 'NA', 'OC', 'SA'] },
    ],
    bands: ['160m', '80m', '40m', '30m', '20m', '17m', '15m', '12m', '10m', '6m'],
    bySuffix: {},
  });
  assert.deepEqual([p.ctgm.year, p.ctgm.years, p.ctgm.bySection, p.ctgm.workedBySection], [2026, [2026], {}, {}]);
  assert.deepEqual(p.ctgm.sweeps.map((s) => [s.label, s.worked, s.total, s.need.length]), [
    ['6-Provinces Award', 0, 6, 0], ['Province Sweep', 0, 10, 10], ['Territory Sweep', 0, 3, 3],
    ['All-Canadian Grand Sweep', 0, 13, 13], ['Bonus Sections', 0, 1, 1]]);
});

test('the grids of a log: cells, counts, sweeps and years', async () => {
  const logPath = path.join(app.root, 'tgm.adi');
  writeFileSync(logPath, LOG);
  assert.equal((await post('/api/files/load', { path: logPath })).success, true);

  const p = await get('/api/tgm/progress');
  assert.equal('live' in p, false);
  assert.deepEqual([p.qz5v.year, p.qz5v.years], [2026, [2026, 2025]]);
  assert.deepEqual(p.qz5v.bySuffix, { 4: { '40m': 'QZ5V/4' }, EU: { '20m': 'QX1AB' }, KH6: { '15m': 'QZ5V/KH6' } });
  assert.deepEqual([p.qz5v.areasWorked, p.qz5v.slotsWorked], [2, 3]);
  assert.deepEqual(p.qz5v.sweeps.map((s) => `${s.label} ${s.worked}/${s.total}`),
    ['US Sweep 1/10', 'US Possessions Sweep 1/3', 'DX Sweep 1/6', 'US and Possessions Sweep 2/13', 'Grand QZ5V Sweep 3/19']);

  const c = p.ctgm;
  assert.deepEqual([c.year, c.years, c.sectionsWorked, c.slotsWorked], [2026, [2026], 8, 8]);
  assert.deepEqual(c.workedBySection.VE3['20m'], [{ call: 'VE3AAA', date: '2026-09-04' }, { call: 'VE3BBB', date: '2026-09-03' }]);
  assert.equal(c.bySection.VE3['20m'], 'VE3AAA');
  assert.deepEqual(c.bySection.VE7, { '40m': 'W7XYZ' });
  assert.deepEqual(c.bySection.VY1, { '17m': 'VE3XYZ/VY1/P//' });
  for (const s of ['VE4', 'VE9', 'VY0']) assert.equal(s in c.bySection, false, s);
  assert.deepEqual(c.sweeps, [
    { label: '6-Provinces Award', worked: 6, total: 6, need: [] },
    { label: 'Province Sweep', worked: 7, total: 10, need: ['VE4', 'VE9', 'VY2'] },
    { label: 'Territory Sweep', worked: 1, total: 3, need: ['VE8', 'VY0'] },
    { label: 'All-Canadian Grand Sweep', worked: 8, total: 13, need: ['VE4', 'VE9', 'VY2', 'VE8', 'VY0'] },
    { label: 'Bonus Sections', worked: 0, total: 1, need: ['VE0/VY9'] },
  ]);

  // Another year, one without contacts (the newest then), and years that
  // are not whole numbers: always 200, the default year.
  const cases = [
    ['?qz5vYear=2025', 2025], ['?qz5vYear=2024', 2026], ['?qz5vYear=abc', 2026], ['?qz5vYear=-1', 2026],
    ['?qz5vYear=2026.5', 2026], ['?qz5vYear=99999999999999999999', 2026], ['?qz5vYear=2025&qz5vYear=2026', 2025],
    ['?qz5vYear=2025&ctgmYear=2025', 2025],
  ];
  for (const [query, year] of cases) {
    const r = await get(`/api/tgm/progress${query}`);
    assert.equal(r.qz5v.year, year, query);
    assert.equal(r.ctgm.year, 2026, query);
  }
  assert.deepEqual((await get('/api/tgm/progress?qz5vYear=2025')).qz5v.bySuffix, { 9: { '20m': 'W9ABC' } });
});

test('an alternate award log loaded through the award routes is the one counted', async () => {
  const other = path.join(app.root, 'club-station.adi');
  writeFileSync(other, 'club\n<EOH>\n' + qso('VE7ZZ', '20240910', '30m') + qso('VE7ZZ', '20240911', '30m'));
  assert.equal((await post('/api/awards/load-log', { filePath: other })).success, true);
  let p = await get('/api/tgm/progress');
  assert.deepEqual([p.ctgm.years, p.ctgm.year, p.ctgm.bySection], [[2024], 2024, { VE7: { '30m': 'VE7ZZ' } }]);
  assert.deepEqual(p.ctgm.workedBySection.VE7['30m'], [{ call: 'VE7ZZ', date: '2024-09-11' }]);
  assert.deepEqual([p.qz5v.years, p.qz5v.bySuffix], [[2026], {}]);
  assert.deepEqual(await post('/api/awards/clear-log', {}), { success: true });
  p = await get('/api/tgm/progress');
  assert.deepEqual(p.qz5v.years, [2026, 2025]);
});

test('during January 2027 with no 2027 contact yet, 2027 is offered first and shown', async () => {
  await post('/api/dev/time-anchor', { anchor: '2027-01-10T00:00:00Z' });
  const p = await get('/api/tgm/progress');
  assert.deepEqual([p.qz5v.years, p.qz5v.year, p.qz5v.slotsWorked, p.qz5v.bySuffix], [[2027, 2026, 2025], 2027, 0, {}]);
  // The September grid keeps its newest year; the live block tells of the
  // January season, with the feed down and nothing heard yet.
  assert.deepEqual([p.ctgm.years, p.ctgm.year], [[2026], 2026]);
  assert.deepEqual(p.live, { connected: false, ttlSec: 900, qz5vYear: 2027, slots: [] });
  assert.equal((await get('/api/tgm/progress?qz5vYear=2026')).qz5v.year, 2026);
});
