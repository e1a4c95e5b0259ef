// The joined sprint as the rest of the program sees it, through the real
// wiring: the program started during January 2026's weekend sprint with a
// member list and a log of contacts in and out of its window. Before the join
// every answer covers the whole log; after it the sprint-only search, the
// earlier contacts of a call, the grid report and the statistics of the
// sprint view keep to the sprint's contacts, and a main window that
// registers then hears of the running sprint. Last, a team log's own
// contacts (operator=me) over the whole log.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { startApp, jsonCalls } from './support/harness.mjs';

// number|call|name|QTH|SPC|other calls|plain number|DXCC|joined|Dovrane|Halvert|Hx8|Jorvath|entity|status|last name
const CLUB = [
  'VORQNR|CALL|NAME|QTH|SPC|OTHERCALLS|NR|DXCODE|JOINED|DOVR|HALV|HX8|JORV|ENTITY|STATUS|LAST',
  '1234H|QX5HH|Hal|Austin|TX||1234|291|2009-01-01|2010-01-01|2012-01-01|||United States|A|Ma',
  '200|QX2BB|Bob|Bangor|ME||200|291|2011-01-01|||||United States|A|Bell',
  '300|QX3CC|Cy|Concord|NH||300|291|2011-01-01|||||United States|A|Cole',
].join('\n') + '\n';

function record(fields) {
  return Object.entries(fields).map(([n, v]) => `<${n}:${Buffer.byteLength(v)}>${v}`).join('') + '<EOR>\r\n';
}
const cw = (call, date, time, band, extra = {}) =>
  ({ CALL: call, QSO_DATE: date, TIME_ON: time, BAND: band, MODE: 'CW', ...extra });

let app;
let dir;

const { ok: call } = jsonCalls(() => app);
const get = (p) => call('GET', p);

async function load(name, header, contacts) {
  const file = path.join(dir, name);
  writeFileSync(file, header + '<EOH>\r\n' + contacts.map(record).join(''));
  const r = await call('POST', '/api/files/load', { path: file });
  assert.equal(r.success, true, JSON.stringify(r));
}

before(async () => {
  app = await startApp({ args: ['--time-anchor', '2026-01-10T13:00:00Z'] });
  dir = app.root;
  writeFileSync(path.join(dir, 'club.txt'), CLUB);
  assert.equal((await call('POST', '/api/membership/load', { path: path.join(dir, 'club.txt') })).success, true);
  await load('log.adi', 'sprint scope\r\n', [
    cw('QX5HH', '20260109', '1000', '20m', { STATE: 'TX', GRIDSQUARE: 'EM10' }),  // the day before
    cw('QX5HH', '20260110', '1230', '40m', { STATE: 'TX', GRIDSQUARE: 'EM12' }),  // in the window
    cw('QX3CC', '20260110', '1240', '40m', { STATE: 'NH', GRIDSQUARE: 'FN33', APP_VORQLOGGER_EVENT: 'VORQ-QDR' }),
    cw('QX2BB', '20260110', '1250', '20m', { STATE: 'ME', GRIDSQUARE: 'FN54' }),  // in the window
  ]);
});

after(async () => {
  await app?.cleanup();
});

const search = (sprintOnly) => call('POST', '/api/log/search', { text: 'QX', fields: ['call'], sprintOnly });
const grids = async () => {
  const r = await get('/api/tools/gridsquares');
  return { scope: r.sprintScope, grids: r.grids.map((g) => g.grid) };
};

test('the sprint view and the sprint-only questions follow the joined sprint', async () => {
  // Nothing joined: the sprint view and the sprint-only forms see the whole log.
  await call('POST', '/api/sprint/view-state', { active: true });
  assert.equal((await search(true)).totalMatches, 4);
  assert.deepEqual(await grids(), { scope: undefined, grids: ['EM10', 'EM12', 'FN33', 'FN54'] });
  const wholeStats = await get('/api/stats/qso');
  assert.equal(wholeStats.qsoCount, 4);
  assert.equal('sprintScope' in wholeStats, false);
  const notJoined = await get('/api/qsos/previous/QX5HH?sprintOnly=true');
  assert.equal(notJoined.sprintActive, false);
  assert.equal(notJoined.count, 2);

  await call('POST', '/api/sprint/join', { sprintType: 'GRM' });

  // The log search: only the sprint's contacts are candidates.
  const inSprint = await search(true);
  assert.equal(inSprint.found, true);
  assert.equal(inSprint.totalMatches, 2);
  assert.equal((await search(false)).totalMatches, 4);

  // The earlier contacts of a call: the sprint's bands and its new multiplier.
  const hal = await get('/api/qsos/previous/QX5HH?sprintOnly=true');
  assert.equal(hal.sprintActive, true);
  assert.equal(hal.sprintType, 'GRM');
  assert.deepEqual(hal.sprintWorkedBands, ['40m']);
  assert.deepEqual(hal.qsos.map((q) => [q.date, q.band, q.event]), [['2026-01-10', '40m', 'VORQ-GRM']]);
  assert.equal((await get('/api/qsos/previous/QX5HH')).count, 2);
  // NH was only worked in another event's contact: new for this sprint; ME is not.
  assert.equal((await get('/api/qsos/previous/QX3CC')).sprintNewMultiplier, true);
  assert.equal('sprintNewMultiplier' in (await get('/api/qsos/previous/QX2BB')), false);

  // The grid report and the statistics of the sprint view.
  assert.deepEqual(await grids(), { scope: 'VORQ-GRM', grids: ['EM12', 'FN54'] });
  const stats = await get('/api/stats/qso');
  assert.equal(stats.sprintScope, 'VORQ-GRM');
  assert.equal(stats.qsoCount, 2);
  const spcs = await get('/api/stats/spcs');
  assert.equal(spcs.sprintScope, 'VORQ-GRM');
  assert.deepEqual(spcs.us, ['ME', 'TX']);

  // The view off: the whole log again, the sprint still joined.
  await call('POST', '/api/sprint/view-state', { active: false });
  assert.deepEqual(await grids(), { scope: undefined, grids: ['EM10', 'EM12', 'FN33', 'FN54'] });
  assert.equal((await get('/api/stats/qso')).qsoCount, 4);
  assert.equal((await get('/api/stats/spcs')).us.length, 3);
  assert.equal((await search(true)).totalMatches, 2, 'the search form asks for the sprint itself');
});

test('a main window that registers while the joined sprint runs hears of it', async () => {
  // Tracking no event hides every banner but that of the joined occurrence.
  const patched = await app.fetch('/api/settings', {
    method: 'PATCH',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ eventPreferences: [] }),
  });
  assert.equal(patched.status, 200, await patched.text());
  assert.deepEqual((await get('/api/settings')).eventPreferences, []);
  // The program's clock (whole seconds) before the window registers and
  // after the route is asked: the seconds left are counted by it.
  const appNow = async () => Date.parse((await get('/api/dev/time-anchor')).appNow);
  const from = await appNow();
  const main = await app.ws({ register: 'main' });
  const banner = await main.next('sprint-active-changed');
  assert.equal(banner.data.active, true);
  assert.equal(banner.data.sprintType, 'GRM');
  assert.equal(banner.data.endTime, '2026-01-12T00:00:00Z');
  assert.equal(banner.data.themeName, 'Winter Bands');
  // The route asked later: the same, but for the seconds left, which both
  // count to the end from the program's clock of their moment.
  const { secondsRemaining: heard, ...rest } = banner.data;
  const { secondsRemaining: asked, ...active } = await get('/api/sprint/active');
  const to = await appNow();
  assert.deepEqual(rest, active);
  const left = (t) => (Date.parse(banner.data.endTime) - t) / 1000;
  assert.ok(left(to) - 1 <= asked && asked <= heard && heard <= left(from),
    `${heard} seconds left when heard, ${asked} when asked; ${left(from)} to ${left(to)} by the program's clock`);

  // Left, the occurrence is no longer shown; nothing joined shows nothing.
  await call('POST', '/api/sprint/leave');
  assert.equal((await main.next('sprint-active-changed')).data.active, false);
  assert.equal((await get('/api/sprint/active')).active, false);
  await main.close();
  const again = await app.ws({ register: 'main' });
  assert.equal((await again.next('sprint-active-changed')).data.active, false);
  await again.close();
  await call('POST', '/api/sprint/join', { sprintType: 'GRM' });
});

test("a team log's own contacts: every contact of the operator, whatever its date", async () => {
  const patched = await app.fetch('/api/settings', {
    method: 'PATCH',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ operatorCall: 'qx1me' }),
  });
  assert.equal(patched.status, 200, await patched.text());
  await load('team.adi', 'team\r\nTeam Log: yes\r\n', [
    cw('QX5HH', '20250301', '1000', '20m', { OPERATOR: 'QX1ME' }),
    cw('QX2BB', '20260110', '1230', '40m', { OPERATOR: 'QX7OT' }),
    cw('QX3CC', '20260110', '1240', '40m'),
    cw('QX5HH', '20260110', '1250', '20m', { OPERATOR: ' qx1me ' }),
  ]);
  const mine = await get('/api/sprint/qsos?operator=me');
  assert.deepEqual(mine.qsos.map((q) => [q.call, q.rowNum, q.masterIndex]),
    [['QX5HH', 1, 0], ['QX3CC', 2, 2], ['QX5HH', 3, 3]]);
  // Each row is the contact as every other answer gives it, its operator
  // under the same key; only its row number is the view's own.
  for (const { rowNum, ...row } of mine.qsos) {
    const { rowNum: _, ...one } = await get(`/api/qsos/${row.masterIndex}`);
    assert.deepEqual(row, one);
  }
  assert.deepEqual(mine.qsos.map((q) => q.operator), ['QX1ME', undefined, 'qx1me']);
  // Any other value asks for the joined sprint's contacts: those of this
  // log came in from a file, untagged, so there are none.
  for (const q of ['?operator=ME', '?operator=', '?operator=me%00', '?operator=%20me', '']) {
    assert.deepEqual(await get(`/api/sprint/qsos${q}`), { qsos: null }, q);
  }
});
