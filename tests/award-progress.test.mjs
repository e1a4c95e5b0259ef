// The full award progress and the alternate award log in the running
// program, with the member list and the award rosters from a stand-in of the
// club web site: the progress record, its push after a contact that
// completes a level, the award log's load, check, description and clearing,
// the answers to bad requests, and the award folder opened by the desktop's
// opener.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { startApp, tempDir } from './support/harness.mjs';
import { startStandIn } from './support/http-standin.mjs';
import { recordingOpener } from './support/menus.mjs';
import { ROSTERS, ROSTER_HEADER } from './support/rosters.mjs';

// 1,200 members (a download refuses a list below 1,000); member k holds
// QX<k>AB and joined in 2010, but for two silent keys: 502 listed as
// QB1ZZ/SK, 510 as QJ1ZZ with its former call QK1ZZ/SK.
function memberList(n) {
  let out = 'VORQNR|CALL|NAME|QTH|SPC|OTHERCALLS|NR|DXCODE|JOINED|DOVR|HALV|HX8|JORV|ENTITY|STATUS|LAST\n';
  const calls = { 502: ['QB1ZZ/SK', '', 'SK'], 510: ['QJ1ZZ', 'QK1ZZ/SK', 'SK'] };
  for (let k = 1; k <= n; k++) {
    const [call, other, status] = calls[k] ?? [`QX${k}AB`, '', 'A'];
    out += `${k}|${call}|Name${k}|Town|MA|${other}|${k}|291|05 Mar 2010|||||United States|${status}|Last${k}\n`;
  }
  return out;
}

// Every roster lists member 2; the WAS roster also the operator, QX1AB.
function clubScript() {
  const routes = ROSTERS.map(([award, url]) => ({
    method: 'GET', path: `/${url}`,
    answers: [{ status: 200, body: `${ROSTER_HEADER}2|QX2AB|2|Bob\n${award === 'WAS' ? '1|QX1AB|1|Ann\n' : ''}` }],
  }));
  routes.push({ method: 'GET', path: '/checker', answers: [{ status: 200, body: memberList(1200) }] });
  return { routes };
}

function record(fields) {
  return Object.entries(fields).map(([n, v]) => `<${n}:${Buffer.byteLength(v)}>${v}`).join('') + '<EOR>\r\n';
}
// Contacts with members from..to on 20m CW, sent by `station`.
function adif(from, to, station = 'QX1AB') {
  const recs = [];
  for (let k = from; k <= to; k++) {
    recs.push(record({ CALL: `QX${k}AB`, QSO_DATE: '20240305', TIME_ON: '1200', BAND: '20m', MODE: 'CW',
      VORQ: String(k), STATION_CALLSIGN: station }));
  }
  return `award test\r\n<EOH>\r\nStation Callsign: ${station.toUpperCase()}\r\n` + recs.join('');
}

let app;
let club;
let opener;
let logPath;
const row = (p, key) => p.awards.find((a) => a.key === key);

before(async () => {
  club = await startStandIn(clubScript());
  const dir = tempDir('vorq-award-progress-');
  opener = recordingOpener(dir);
  app = await startApp({ env: { VORQLOGGER_CLUB_URL: club.url, PATH: `${opener.dir}:${process.env.PATH}` } });
  assert.equal((await app.postJSON('/api/membership/download')).success, true);
  assert.equal((await app.postJSON('/api/roster/refresh')).success, true);
  logPath = path.join(app.root, 'main.adi');
  writeFileSync(logPath, adif(2, 100));
  assert.equal((await app.postJSON('/api/files/load', { path: logPath })).success, true);
});
after(async () => {
  await app?.cleanup();
  await club?.stop();
});

test('the full progress of the open log, and its push after a contact that completes a level', async () => {
  const p = await app.json('/api/awards/full-progress');
  assert.equal(p.success, true);
  assert.equal(p.message, 'Award progress calculated');
  assert.deepEqual(Object.keys(p), ['success', 'message', 'awards', 'tlv', 'vaunt', 'aspen', 'goals', 'rosterLoaded',
    'rosterStale', 'awardLogPath', 'awardLogIsWatchLog']);
  // This month and the one before; the log's contacts are older.
  assert.equal(p.vaunt.months.length, 2);
  assert.deepEqual(p.vaunt.months.map((m) => m.count), [0, 0]);
  assert.deepEqual(p.awards.map((a) => a.key), ['D', 'H', 'J', 'WAS', 'WASD', 'WASH', 'WASJ', 'PREFIX', 'DXC', 'DXQ',
    'RC', 'QRPx1', 'QRPx2']);
  assert.deepEqual(row(p, 'D').overall, { band: 'ALL', progress: 99, target: 100, qualifiedLevel: 0, awardedLevel: 0,
    nextLevel: 1, nextRequired: 100, remaining: 1, isNew: false });
  assert.deepEqual(row(p, 'D').bands.map((b) => [b.band, b.progress, b.remaining]), [['20m', 99, 1]]);
  assert.equal(row(p, 'WAS').overall.awardedLevel, 1);
  assert.equal(row(p, 'WAS').missingStates.length, 49);
  assert.deepEqual(p.goals, ['D', 'H', 'J', 'WAS', 'WAS-D', 'WAS-H', 'WAS-J', 'P', 'DX', 'RC', 'TLV', 'QRP', 'VAUNT',
    'ASPEN']);
  assert.equal(p.rosterLoaded, true);
  assert.equal(p.rosterStale, false);
  assert.equal(p.awardLogPath, logPath);
  assert.equal(p.awardLogIsWatchLog, false);

  const main = await app.ws();
  main.send('register', { windowType: 'main' });
  const add = await app.postJSON('/api/qsos', { date: '2024-03-06', timeOn: '12:00', call: 'QX101AB', band: '20m',
    mode: 'CW', vorq: '101', rstSent: '599', rstRcvd: '599' });
  assert.equal(add.success, true, JSON.stringify(add));
  let pushed;
  for (;;) {
    pushed = (await main.next('award-progress-changed')).data;
    if (row(pushed, 'D').overall.progress === 100) break;
  }
  assert.deepEqual(row(pushed, 'D').overall, { band: 'ALL', progress: 100, target: 100, qualifiedLevel: 1,
    awardedLevel: 0, nextLevel: 2, nextRequired: 200, remaining: 100, isNew: true });
  assert.deepEqual(row(pushed, 'D').bands[0], { band: '20m', progress: 100, target: 100, qualifiedLevel: 1,
    awardedLevel: 0, nextLevel: 2, nextRequired: 200, remaining: 100, isNew: false });
  assert.deepEqual(await app.json('/api/awards/full-progress'), pushed);
  main.close();
});

test('an alternate award log: checked, loaded, described, used for the progress and cleared', async () => {
  const other = path.join(app.root, 'club-station.adi');
  writeFileSync(other, adif(2, 4, 'qx1ab') + record({ CALL: 'QX5AB', QSO_DATE: '20240305', BAND: '20m', MODE: 'CW',
    OPERATOR: 'QX9AB' }) + record({ CALL: 'QX6AB', QSO_DATE: '20240305', BAND: '20m', MODE: 'CW',
    STATION_CALLSIGN: 'QX1AB ' }));
  assert.deepEqual(await app.postJSON('/api/awards/validate-log', { filePath: other }), { success: true, message: '',
    qsoCount: 5, operators: [{ call: 'QX1AB', count: 4 }, { call: 'QX9AB', count: 1 }] });
  // Checking installs nothing.
  assert.equal((await app.json('/api/awards/log-info')).usingAlternate, false);

  assert.deepEqual(await app.postJSON('/api/awards/load-log', { filePath: other }), { success: true,
    message: 'Loaded alternate log for award processing', qsoCount: 5, filePath: other });
  const info = await app.json('/api/awards/log-info');
  assert.deepEqual(info, { usingAlternate: true, filePath: other, qsoCount: 5,
    operators: [{ call: 'QX1AB', count: 4 }, { call: 'QX9AB', count: 1 }], activeLogPath: logPath,
    activeLogQsoCount: 100 });
  const p = await app.json('/api/awards/full-progress');
  assert.equal(p.awardLogPath, other);
  assert.equal(p.awardLogIsWatchLog, true);
  assert.equal(row(p, 'D').overall.progress, 5);

  // Deleted after loading: the copy read stays in use.
  rmSync(other);
  assert.equal(row(await app.json('/api/awards/full-progress'), 'D').overall.progress, 5);
  assert.equal((await app.json('/api/awards/log-info')).qsoCount, 5);

  assert.deepEqual(await app.postJSON('/api/awards/clear-log'), { success: true });
  assert.deepEqual(await app.postJSON('/api/awards/clear-log'), { success: true });
  const cleared = await app.json('/api/awards/log-info');
  assert.equal(cleared.usingAlternate, false);
  assert.equal(cleared.filePath, logPath);
  assert.equal(cleared.qsoCount, 100);
  assert.deepEqual(cleared.operators, [{ call: 'QX1AB', count: 100 }]);
  assert.equal((await app.json('/api/awards/full-progress')).awardLogIsWatchLog, false);
});

test('bad award log requests: the routes\' answers, nothing installed, never a server error', async () => {
  const loaded = path.join(app.root, 'kept.adi');
  writeFileSync(loaded, adif(2, 3));
  assert.equal((await app.postJSON('/api/awards/load-log', { filePath: loaded })).success, true);

  const folder = path.join(app.root, 'a-folder');
  mkdirSync(folder, { recursive: true });
  const binary = path.join(app.root, 'photo.png');
  writeFileSync(binary, Buffer.from(Array.from({ length: 1 << 20 }, (_, i) => (i * 7919) % 256)));
  const missing = path.join(app.root, 'gone.adi');
  const failed = (text) => ({ success: false, message: `Failed to load file: ${text}`, qsoCount: 0, filePath: '' });
  for (const [filePath, answer] of [
    ['', { success: false, message: 'No file path provided', qsoCount: 0, filePath: '' }],
    ['   ', failed('filePath must be absolute')],
    ['relative.adi', failed('filePath must be absolute')],
    [folder, failed(`${folder} is not a regular file`)],
    ['/dev/null', failed('/dev/null is not a regular file')],
  ]) {
    assert.deepEqual(await app.postJSON('/api/awards/load-log', { filePath }), answer, JSON.stringify(filePath));
  }
  const gone = await app.postJSON('/api/awards/load-log', { filePath: missing });
  assert.equal(gone.success, false);
  assert.match(gone.message, new RegExp(`^Failed to load file: open ${missing}: `));
  // A binary file reads as a log without contacts.
  const bin = await app.post('/api/awards/validate-log', { filePath: binary });
  assert.equal(bin.status, 200);

  for (const [filePath, message] of [['', 'No file path provided'], ['  ', 'No file path provided']]) {
    assert.deepEqual(await app.postJSON('/api/awards/validate-log', { filePath }), { success: false, message,
      qsoCount: 0, operators: null });
  }
  const noFile = await app.postJSON('/api/awards/validate-log', { filePath: missing });
  assert.equal(noFile.operators, null);
  assert.match(noFile.message, /^Failed to load file: open /);

  for (const route of ['/api/awards/load-log', '/api/awards/validate-log']) {
    for (const [body, text] of [
      ['{"filePath": 5}', /^Invalid request: /],
      ['{"filePath": "/a"} {"filePath": "/b"}', /^Invalid request: trailing data after JSON value\n$/],
      ['', /^Invalid request: /],
      ['[1, 2]', /^Invalid request: /],
    ]) {
      const res = await app.post(route, body, { headers: { 'content-type': 'application/json' } });
      assert.equal(res.status, 400, `${route} ${body}`);
      assert.match(res.body, text);
    }
  }
  // None of it touched the log installed first.
  const info = await app.json('/api/awards/log-info');
  assert.deepEqual([info.usingAlternate, info.filePath, info.qsoCount], [true, loaded, 2]);
  // Queries and bodies the read-only routes ignore.
  for (const p of ['/api/awards/full-progress?x=1&x=2', '/api/awards/log-info?filePath=%00']) {
    assert.equal((await app.get(p)).status, 200, p);
  }
  assert.equal((await app.post('/api/awards/clear-log', 'not json')).status, 200);
  assert.equal((await app.json('/api/awards/log-info')).usingAlternate, false);

  // A load while the open log is saved: both go through.
  const [saved, load] = await Promise.all([app.postJSON('/api/files/save', {}),
    app.postJSON('/api/awards/load-log', { filePath: loaded })]);
  assert.equal(saved.success, true, JSON.stringify(saved));
  assert.equal(load.success, true);
  assert.deepEqual(await app.postJSON('/api/awards/clear-log'), { success: true });
});

test('the award application folder is created and opened with the desktop\'s opener', async () => {
  const res = await app.post('/api/awards/folder/open', 'ignored');
  assert.equal(res.status, 200, res.body);
  const answer = JSON.parse(res.body);
  const folder = path.join(app.dataDir, 'AwardApplications');
  assert.deepEqual(answer, { success: true, filePath: folder });
  assert.deepEqual(readdirSync(folder), []);
  for (const until = Date.now() + 60000; Date.now() < until && opener.opened().length === 0;) await new Promise((r) => setTimeout(r, 50));
  assert.deepEqual(opener.opened(), [folder]);
});

test('a repeated request answers the same record until an edit or a setting it shows changes it', async () => {
  const send = (method, p, body) => app.json(p, { method, headers: { 'content-type': 'application/json' },
    body: JSON.stringify(body) });
  const first = await app.json('/api/awards/full-progress');
  assert.equal(row(first, 'D').overall.progress, 100);
  assert.deepEqual(await app.json('/api/awards/full-progress'), first);

  // An edit that takes a member out of the count: the answer and the push
  // both have the new count.
  const main = await app.ws();
  main.send('register', { windowType: 'main' });
  const edit = await send('PUT', '/api/qsos/0', { date: '2024-03-05', timeOn: '12:00', call: 'QX2AB', band: '20m',
    mode: 'SSB', vorq: '2', rstSent: '599', rstRcvd: '599' });
  assert.equal(edit.success, true, JSON.stringify(edit));
  assert.equal(row(await app.json('/api/awards/full-progress'), 'D').overall.progress, 99);
  let pushed;
  do pushed = (await main.next('award-progress-changed')).data;
  while (row(pushed, 'D').overall.progress !== 99);
  main.close();

  await send('PATCH', '/api/settings', { skimmerGoals: ['RC', 'TLV'] });
  const after = await app.json('/api/awards/full-progress');
  assert.deepEqual(after.goals, ['RC', 'TLV']);
  assert.deepEqual(row(after, 'D'), row(pushed, 'D'));
});

test('members listed with a call marked /SK are counted under the call they were worked as', async () => {
  // Alone in an award log: worked as QB1ZZ with and without the number, and
  // QK1ZZ, whom the list names only as QK1ZZ/SK.
  const silent = path.join(app.root, 'silent-keys.adi');
  const contact = (call, vorq) => record({ CALL: call, QSO_DATE: '20240305', TIME_ON: '1200', BAND: '20m', MODE: 'CW',
    ...(vorq ? { VORQ: vorq } : {}), STATION_CALLSIGN: 'QX1AB' });
  writeFileSync(silent, 'silent keys\r\n<EOH>\r\nStation Callsign: QX1AB\r\n' + contact('QB1ZZ', '502') + contact('QB1ZZ') + contact('QK1ZZ'));
  assert.equal((await app.postJSON('/api/awards/load-log', { filePath: silent })).success, true);
  try {
    const p = await app.json('/api/awards/full-progress');
    assert.equal(p.awardLogPath, silent);
    // Both members on the whole and on their band.
    assert.equal(row(p, 'D').overall.progress, 2);
    assert.deepEqual(row(p, 'D').bands.map((b) => [b.band, b.progress]), [['20m', 2]]);
  } finally {
    assert.deepEqual(await app.postJSON('/api/awards/clear-log'), { success: true });
  }
});
