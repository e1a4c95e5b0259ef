// The member list in the running program, against a stand-in of the club
// web site (VORQLOGGER_CLUB_URL): the download and load routes, status and
// file status, search and lookups, the cached list at the next start, the
// operator record completed from the list.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { startApp, tempDir } from './support/harness.mjs';
import { startStandIn } from './support/http-standin.mjs';

// n members numbered from 1; member k holds QX<k>AB, was QX<k>OLD, reached
// Halvert on 2012-01-02.
function memberList(n) {
  let out = 'VORQNR|CALL|NAME|QTH|SPC|OTHERCALLS|NR|DXCODE|JOINED|DOVR|HALV|HX8|JORV|ENTITY|STATUS|LAST\n';
  for (let k = 1; k <= n; k++) {
    out += `${k}H|QX${k}AB|Name${k}|Town|MA|QX${k}OLD|${k}|291|05 Mar 2010||2012-01-02|||United States|A|Last${k}\n`;
  }
  return out;
}

// A stand-in of the club site whose list answers the given lists in turn
// (the last one repeats), and a copy of the program pointed at it.
async function startWithSite(t, lists) {
  const club = await startStandIn({ routes: [
    { method: 'GET', path: '/checker', answers: lists.map((body) => ({ status: 200, body })) },
  ] });
  t.after(() => club.stop());
  const app = await startApp({ env: { VORQLOGGER_CLUB_URL: club.url } });
  t.after(() => app.cleanup());
  return { club, app };
}

test('without a list every route says so; the load route refuses what it cannot read', async (t) => {
  const { app } = await startWithSite(t, [memberList(1200)]);
  assert.deepEqual(await app.json('/api/membership/status'), { loaded: false, memberCount: 0 });
  const notLoaded = 'Membership database not loaded';
  assert.equal((await app.json('/api/membership/search?q=ann')).message, notLoaded);
  assert.deepEqual(await app.json('/api/membership/lookup/call/QX1AB'), { success: false, message: notLoaded });
  assert.deepEqual(await app.json('/api/membership/lookup/vorq/1'), { success: false, message: notLoaded });
  const st = await app.json('/api/membership/file-status');
  assert.deepEqual({ ...st, filePath: undefined }, { success: true, filePath: undefined, exists: false, ageDays: -1,
    isStale: true, memberCount: 0 });
  assert.equal(st.filePath, path.join(app.dataDir, 'membership.cache'));

  for (const [body, status, text] of [
    [{ path: '' }, 400, 'Path is required\n'],
    [{}, 400, 'Path is required\n'],
    ['{"path": 1', 400, /^Invalid request: /],
    ['{"path": "/a"} {"path": "/b"}', 400, 'Invalid request: trailing data after JSON value\n'],
  ]) {
    const res = await app.post('/api/membership/load', body);
    assert.equal(res.status, status, JSON.stringify(body));
    if (typeof text === 'string') assert.equal(res.body, text);
    else assert.match(res.body, text);
  }
  const missing = path.join(app.root, 'nothing.txt');
  assert.deepEqual(await app.postJSON('/api/membership/load', { path: missing }),
    { success: false, message: `Failed to open file: open ${missing}: no such file or directory`, memberCount: 0 });
  const binary = path.join(app.root, 'photo.png');
  writeFileSync(binary, Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 0x0d, 0x7c, 0x0a]));
  assert.equal((await app.postJSON('/api/membership/load', { path: binary })).success, false);

  // A short list from a file is taken as it is.
  const three = path.join(app.root, 'three.txt');
  writeFileSync(three, memberList(3));
  assert.deepEqual(await app.postJSON('/api/membership/load', { path: three }),
    { success: true, message: 'Membership database loaded successfully', memberCount: 3 });
  const status = await app.json('/api/membership/status');
  assert.equal(status.memberCount, 3);
  assert.match(status.lastDownloaded, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
});

test('a download installs the list, tells the windows and answers the lookups', async (t) => {
  // The second download gets 999 members at each of its three attempts.
  const { club, app } = await startWithSite(t, [memberList(1200), memberList(999)]);
  const main = await app.ws();
  main.send('register', { windowType: 'main' });

  const r = await app.postJSON('/api/membership/download');
  assert.deepEqual(r, { success: true, message: 'Downloaded and loaded 1,200 members',
    filePath: path.join(app.dataDir, 'membership.cache'), memberCount: 1200, newMembers: 0, changedMembers: 0,
    hadPriorData: false });
  assert.deepEqual((await main.next('membership-updated')).data,
    { memberCount: 1200, newMembers: 0, changedMembers: 0, hadPriorData: false });
  const get = club.requests.find((q) => q.method === 'GET');
  assert.match(get.headers['User-Agent'] ?? get.headers['user-agent'], /^VORQLogger\/\S+$/);
  assert.ok(existsSync(path.join(app.dataDir, 'membership.cache')));
  const st = await app.json('/api/membership/file-status');
  assert.equal(st.exists, true);
  assert.equal(st.memberCount, 1200);
  assert.equal(st.isStale, false);

  const byCall = await app.json('/api/membership/lookup/call/qx17ab');
  assert.deepEqual({ message: byCall.message, vorq: byCall.member.vorq, level: byCall.member.level,
    name: byCall.member.name, halvDate: byCall.member.halvDate },
  { message: 'Member found', vorq: '17H', level: 'H', name: 'Name17', halvDate: '2012-01-02' });
  const past = await app.json('/api/membership/lookup/call/QX17OLD');
  assert.deepEqual([past.message, past.isPastCall, past.member.call], ['Past/alternate call found', true, 'QX17AB']);
  const partial = await app.json('/api/membership/lookup/call/QX119');
  // Sorted by bytes: digits before letters.
  assert.deepEqual([partial.message, partial.matches], ['Partial matches found', ['QX1190AB', 'QX1191AB',
    'QX1192AB', 'QX1193AB', 'QX1194AB', 'QX1195AB', 'QX1196AB', 'QX1197AB', 'QX1198AB', 'QX1199AB', 'QX119AB']]);
  // As of a date: the suffix held then; a date that does not parse is none.
  for (const [date, vorq] of [['2011-06-01', '17'], ['2012-01-02', '17H'], ['2024-13-45', '17H']]) {
    const res = await app.json(`/api/membership/lookup/vorq/17H?date=${date}`);
    assert.equal(res.member.vorq, vorq, date);
  }
  assert.equal((await app.json('/api/membership/lookup/vorq/99999')).message,
    'VORQ number not found in membership database');

  const search = await app.json('/api/membership/search?q=town');
  assert.deepEqual([search.members.length, search.capped, search.total, search.message],
    [500, true, 1200, 'Found 1200 members']);
  const exact = await app.json('/api/membership/search?q=name12&exact=1');
  assert.deepEqual(exact.members.map((m) => m.call), ['QX12AB']);
  const notExact = await app.json('/api/membership/search?q=name12&exact=true');
  assert.equal(notExact.total, 12); // Name12, Name120 to Name129, Name1200
  // A limit asks for the first matches only; a limit that is no number is refused.
  const limited = await app.json('/api/membership/search?q=town&exact=1&limit=2');
  assert.deepEqual([limited.members.map((m) => m.call), limited.capped, limited.total],
    [['QX1AB', 'QX2AB'], true, 1200]);
  const badLimit = await app.fetch('/api/membership/search?q=town&exact=1&limit=two');
  assert.equal(badLimit.status, 400);

  // A list of 999 members is refused; the list and the cache stay.
  const cache = readFileSync(path.join(app.dataDir, 'membership.cache'));
  const refused = await app.postJSON('/api/membership/download');
  assert.deepEqual(refused, { success: false, newMembers: 0, changedMembers: 0, hadPriorData: false,
    message: 'Download failed: after 3 attempts: membership data too small (999 members), likely incomplete' });
  assert.equal((await app.json('/api/membership/status')).memberCount, 1200);
  assert.deepEqual(readFileSync(path.join(app.dataDir, 'membership.cache')), cache);
  assert.equal(club.requests.length, 4);

  // The operator record is completed from the list.
  const patched = await app.fetch('/api/settings', { method: 'PATCH', headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ myCallsign: 'qx42ab', apMyFirstName: 'Fred' }) });
  assert.equal(patched.status, 200);
  const op = await app.json('/api/operator');
  assert.deepEqual({ message: op.message, firstName: op.firstName, lastName: op.lastName, vorqNr: op.vorqNr,
    dxCode: op.dxCode, dxcc: op.dxcc, joinedDate: op.joinedDate, halvertDate: op.halvertDate },
  { message: 'Operator info loaded from membership database', firstName: 'Fred', lastName: 'Last42', vorqNr: '42H',
    dxCode: '291', dxcc: 291, joinedDate: '2010-03-05', halvertDate: '2012-01-02' });
});

test('the next start installs the cached list, from the home folder when the data folder has none', async (t) => {
  const { app: first } = await startWithSite(t, [memberList(1200)]);
  assert.equal((await first.postJSON('/api/membership/download')).success, true);
  const cache = readFileSync(path.join(first.dataDir, 'membership.cache'));

  for (const where of ['data', 'home']) {
    const root = tempDir();
    const dataDir = path.join(root, 'data');
    const home = path.join(root, 'home');
    mkdirSync(dataDir, { recursive: true });
    mkdirSync(home, { recursive: true });
    writeFileSync(path.join(where === 'data' ? dataDir : home, 'membership.cache'), cache);
    // No site: the list can only come from the cache.
    const app = await startApp({ dataDir, home, env: { VORQLOGGER_CLUB_URL: 'http://127.0.0.1:9' } });
    t.after(() => app.cleanup());
    assert.equal((await app.json('/api/membership/status')).memberCount, 1200, where);
    assert.equal((await app.json('/api/membership/file-status')).filePath,
      path.join(where === 'data' ? dataDir : home, 'membership.cache'), where);
    assert.equal((await app.json('/api/membership/lookup/call/QX5AB')).member.vorq, '5H', where);
  }
});
