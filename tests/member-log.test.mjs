// The member list applied to the open log, against the real program: the
// earlier contacts with a call (GET /api/qsos/previous/{call}) and the
// member-number fill (POST /api/tools/add-vorq-numbers), whose changes are
// edits like any other (tracked, journaled); and the DX code kept out of
// STATE where a log comes in or goes out.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { startApp } from './support/harness.mjs';

// number|call|name|QTH|SPC|other calls|plain number|DXCC|joined|Dovrane|Halvert|Hx8|Jorvath|entity|status|last name
const CLUB = [
  'VORQNR|CALL|NAME|QTH|SPC|OTHERCALLS|NR|DXCODE|JOINED|DOVR|HALV|HX8|JORV|ENTITY|STATUS|LAST',
  '1234H|QX5HH|Hal|Austin|TX|QX5OLD|1234|291|2009-01-01|2010-01-01|2012-01-01|||United States|A|Ma',
  '900|QX9AS|Al|Pago Pago|AS||900|9|2015-01-01|||||American Samoa|A|Tui',
  '200|QX2BB|Bob|Bangor|ME|QX3OLD|200|291|2011-01-01|||||United States|A|Bell',
  '300|QX3CC|Cy|Concord|NH|QX3OLD|300|291|2011-01-01|||||United States|A|Cole',
].join('\n') + '\n';

function record(fields) {
  return Object.entries(fields).map(([n, v]) => `<${n}:${Buffer.byteLength(v)}>${v}`).join('') + '<EOR>\r\n';
}
const cw = (call, date, band, extra = {}) => ({ CALL: call, QSO_DATE: date, TIME_ON: '1200', BAND: band, MODE: 'CW', ...extra });

let app;
let logPath;
before(async () => {
  app = await startApp();
  const list = path.join(app.root, 'club.txt');
  writeFileSync(list, CLUB);
  assert.equal((await app.postJSON('/api/membership/load', { path: list })).success, true);
  logPath = path.join(app.root, 'log.adi');
  writeFileSync(logPath, 'test\r\n<EOH>\r\n' + [
    cw('QX5HH', '20110501', '20m'),
    cw('QX5OLD', '20110601', '40m'),
    cw('DL/QX9ZZ', '20110701', '20m'),
    cw('QX9AS', '20200101', '15m'),
    cw('QX3OLD', '20200101', '15m'),
    cw('DL1AA', '20200102', '20m', { STATE: 'GER', DXCC: '230', COUNTRY: 'Germany' }),
  ].map(record).join(''));
  assert.equal((await app.postJSON('/api/files/load', { path: logPath })).success, true);
});
after(async () => {
  await app?.cleanup();
});

const rows = async () => (await app.json('/api/log/qsos/page?limit=1000')).rows;
const previous = (call, query = '') => app.json(`/api/qsos/previous/${encodeURIComponent(call)}${query}`);

test('earlier contacts with a call: former calls, portable calls, dupes and lifetime bands', async () => {
  const r = await previous('QX5HH', '?band=20M');
  assert.deepEqual(r.qsos.map((q) => [q.call, q.band, q.isDupe]), [['QX5OLD', '40m', false], ['QX5HH', '20m', true]]);
  assert.deepEqual(r.qsos[1], { index: 0, date: '2011-05-01', time: '12:00:00', call: 'QX5HH', vorq: '', band: '20m',
    keyType: '', isDupe: true });
  assert.deepEqual(r.lifetimeBands, [{ band: '40m', latestDate: '2011-06-01' }, { band: '20m', latestDate: '2011-05-01' }]);
  assert.equal(r.count, 2);
  assert.equal(r.memberLevel, 'H');
  assert.equal(r.newLevelCredit, 'H');
  assert.deepEqual(r.sprintWorkedBands, []);
  assert.equal(r.sprintActive, false);

  // The station behind a prefix is the member, never the prefix.
  assert.deepEqual((await previous('DL/QX5HH', '?partial=true')).qsos.map((q) => q.call), ['QX5OLD', 'QX5HH']);
  assert.deepEqual((await previous('QX9ZZ/P')).qsos.map((q) => q.call), ['DL/QX9ZZ']);
  assert.equal((await previous('QX5HH', '?exclude=1')).count, 1);

  const empty = { success: true, qsos: [], count: 0, sprintActive: false, sprintWorkedBands: [] };
  for (const call of ['é', ' ', 'QX5HH'.repeat(10)]) assert.deepEqual(await previous(call), empty, call);
  for (const q of ['?exclude=one', '?partial=yes', '?sprintOnly=2']) {
    const res = await app.get(`/api/qsos/previous/QX5HH${q}`);
    assert.equal(res.status, 400, q);
    assert.match(res.body, /^Invalid query parameters: /);
  }
});

test('the member-number fill: refused bodies, the numbers, the edits journaled, a second run idle', async () => {
  for (const body of ['{', '{"scope":"all-cw"} {}', '[]', '{"scope":1}']) {
    const res = await app.post('/api/tools/add-vorq-numbers', body);
    assert.equal(res.status, 400, body);
    assert.equal(res.body.trim(), 'invalid request body');
  }
  assert.equal((await app.json('/api/log/changes')).total, 0, 'a refused body changes nothing');

  const r = await app.postJSON('/api/tools/add-vorq-numbers', {});
  assert.equal(r.success, true);
  assert.equal(r.processed, 6);
  // QX5HH, QX9AS filled, QX5OLD resolved to Hal, DL/QX9ZZ and DL1AA not members;
  // QX3OLD is claimed by two members and stays open.
  assert.equal(r.skippedNotFound, 1);
  assert.equal(r.nonMemberNone, 2);
  assert.deepEqual(r.updatedIndices, [0, 1, 2, 3, 5]);
  assert.equal(r.message, 'Updated 5 QSOs; suffixes: 2 D, 1 none, 2 non-members', JSON.stringify(r));
  const vorqs = (await rows()).map((q) => [q.call, q.vorq]);
  assert.deepEqual(vorqs, [['QX5HH', '1234D'], ['QX5OLD', '1234D'], ['DL/QX9ZZ', 'NONE'], ['QX9AS', '900'],
    ['QX3OLD', ''], ['DL1AA', 'NONE']]);
  assert.equal((await app.json('/api/log/changes')).edited, 5);

  // Every change is in the session journal, so a crash before the next save loses none.
  const sessions = path.join(app.home, '.vorqlogger', 'sessions');
  const [session] = readdirSync(sessions).sort().reverse();
  const journal = readFileSync(path.join(sessions, session, 'journal.adi'), 'latin1');
  assert.equal(journal.match(/<APP_VORQLOGGER_JOURNAL_OP:6>update/g)?.length, 5, journal);
  assert.match(journal, /<CALL:5>QX9AS[^]*?<VORQ:3>900/);

  const again = await app.postJSON('/api/tools/add-vorq-numbers', { scope: 'vorq-only' });
  assert.equal(again.updated, 0);
  assert.equal(again.message, 'Updated 0 QSOs');
  assert.equal(again.updatedIndices, undefined);
});

test('the DX code leaves STATE on load, add, edit and merge; save and exports write it out of STATE', async () => {
  const byCall = async (call) => (await rows()).find((q) => q.call === call);
  // Loaded with STATE GER.
  assert.deepEqual(await byCall('DL1AA').then((q) => [q.state, q.spc]), ['', 'GER']);
  // The fill above wrote American Samoa's code as a state, as the member list has it:
  // the open log keeps it, the file and every export carry it as the SPC.
  const samoa = await byCall('QX9AS');
  assert.deepEqual([samoa.state, samoa.dxcc], ['AS', 9]);
  const saved = await app.postJSON('/api/files/save', {});
  assert.equal(saved.success, true, JSON.stringify(saved));
  const recordOf = (text, call) => text.split(/<EOR>/i).find((r) => r.includes(`<CALL:${call.length}>${call}`));
  const inFile = recordOf(readFileSync(logPath, 'latin1'), 'QX9AS');
  assert.doesNotMatch(inFile, /<STATE:/);
  assert.match(inFile, /<APP_VORQLOGGER_SPC:2>AS/);
  assert.equal((await byCall('QX9AS')).state, 'AS', 'the open log is not changed by the save');
  const download = await app.get('/api/files/download');
  assert.doesNotMatch(recordOf(download.body, 'QX9AS'), /<STATE:/);
  const csv = await app.postJSON('/api/files/export', { format: 'csv' });
  assert.equal(csv.success, true);
  const [head, ...lines] = csv.content.split(/\r?\n/).map((l) => l.split(',').map((c) => c.replace(/^"|"$/g, '')));
  const row = lines.find((l) => l.includes('QX9AS'));
  assert.equal(row[head.indexOf('STATE')], '', row.join(','));

  // Added and edited with STATE GER.
  const add = await app.postJSON('/api/qsos', { date: '2026-03-02', timeOn: '12:00', call: 'DL2BB', band: '20m', mode: 'CW',
    state: 'ger', dxcc: '230', country: 'Germany' });
  assert.equal(add.success, true, JSON.stringify(add));
  assert.deepEqual(await byCall('DL2BB').then((q) => [q.state, q.spc]), ['', 'GER']);
  const i = (await byCall('DL1AA')).masterIndex;
  const edit = await app.json(`/api/qsos/${i}`, { method: 'PUT', headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ date: '2020-01-02', timeOn: '12:00', call: 'DL1AA', band: '20m', mode: 'CW', state: 'GER',
      spc: 'DL', dxcc: '230', country: 'Germany' }) });
  assert.equal(edit.success, true, JSON.stringify(edit));
  assert.deepEqual(await byCall('DL1AA').then((q) => [q.state, q.spc]), ['', 'DL']);
  // Merged with STATE GER.
  const merged = path.join(app.root, 'merge.adi');
  writeFileSync(merged, 'm\r\n<EOH>\r\n' + record(cw('DL3CC', '20200103', '20m', { STATE: 'GER', DXCC: '230' })));
  assert.equal((await app.postJSON('/api/files/merge-path', { path: merged })).success, true);
  assert.deepEqual(await byCall('DL3CC').then((q) => [q.state, q.spc]), ['', 'GER']);

  // Recovered from a journal session with STATE GER.
  const name = '2026-03-14T09-00-00_dx';
  const session = path.join(app.home, '.vorqlogger', 'sessions', name);
  mkdirSync(session, { recursive: true });
  writeFileSync(path.join(session, 'snapshot.adi'), 'j\r\n<EOH>\r\n' +
    record(cw('DL4DD', '20200104', '20m', { STATE: 'GER', DXCC: '230', APP_VORQLOGGER_SPC: 'Germany', COUNTRY: 'Germany' })));
  assert.equal((await app.postJSON('/api/log/new', {})).success ?? true, true);
  const recovered = await app.postJSON('/api/journal/recover', { session: name });
  assert.equal(recovered.success, true, JSON.stringify(recovered));
  assert.deepEqual(await byCall('DL4DD').then((q) => [q.state, q.spc]), ['', 'GER']);
});
