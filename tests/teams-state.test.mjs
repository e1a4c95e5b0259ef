// The team state, the operating mode and the team scoreboard end to end:
// two real programs are teammates on the relay stand-in over TLS, their
// clocks inside a QDR window (Wednesday 25 March 2026, 00:00-02:00 UTC).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, rmSync, existsSync } from 'node:fs';
import path from 'node:path';
import { startApp, tempDir, jsonCalls } from './support/harness.mjs';
import { startRelay } from './support/relay-standin.mjs';
import { waitUntil } from './support/menus.mjs';

const IN_QDR = '2026-03-25T00:30:00Z';
const LABEL = 'VORQ-QDR 2026-03';

let relay;
const folders = {};
const apps = {};

before(async () => {
  relay = await startRelay({ stateFile: path.join(tempDir('vorq-relay-'), 'relay.json') });
  for (const [call, nr] of [['QX1AA', '1234'], ['QX2BB', '2345']]) {
    folders[call] = tempDir('vorq-teamstate-');
    writeFileSync(path.join(folders[call], 'vorqlogger-settings.json'),
      JSON.stringify({ myCallsign: call, apMyVORQ: nr }, null, 2));
    apps[call] = await startApp({
      dataDir: folders[call],
      home: tempDir('vorq-teamstate-home-'),
      args: ['--time-anchor', IN_QDR],
      env: { VORQLOGGER_RELAY_URL: relay.wsURL, SSL_CERT_FILE: relay.caFile },
    });
  }
});

after(async () => {
  for (const app of Object.values(apps)) await app.cleanup();
  await relay?.stop();
  for (const dir of Object.values(folders)) rmSync(dir, { recursive: true, force: true });
});

const calls = (call) => jsonCalls(() => apps[call]);
const ok = (call, p, body) => calls(call).ok('POST', p, body ?? {});
const state = (call) => calls(call).ok('GET', '/api/teams/state');
const scoreboard = (call) => calls(call).ok('GET', '/api/teams/scoreboard');
const member = (s, call) => s.members.find((m) => m.call === call);

test('without a team the state is empty but whole, and nothing is scored', async () => {
  const s = await state('QX1AA');
  assert.equal(s.connected, false);
  assert.equal(s.session, null);
  for (const key of ['members', 'chat', 'dms', 'flagged', 'known']) assert.deepEqual(s[key], [], key);
  assert.equal(s.operator, 'QX1AA');
  assert.match(s.now, /^2026-03-25T00:[3-5]\d:\d\dZ$/);
  assert.equal(s.eventAtHand, true);
  assert.equal(s.teamQsos, 0);
  assert.equal(s.teamsDir, path.join(folders.QX1AA, 'Teams'));
  assert.deepEqual(await scoreboard('QX1AA'), { available: false });

  // The operating mode is "run" or "sp" exactly; anything else clears it.
  for (const [op, mode] of [['run', 'run'], ['RUN', ''], ['sp', 'sp'], ['', '']]) {
    assert.deepEqual(await ok('QX1AA', '/api/teams/opmode', { op }), { success: true });
    assert.equal((await state('QX1AA')).opMode, mode, op);
  }
  const bad = await calls('QX1AA').call('POST', '/api/teams/opmode', '{"op":"run"}{}');
  assert.equal(bad.status, 400);
  assert.equal(bad.text.trim(), 'Invalid request: trailing data after JSON value');
});

test('teammates in the event: members, counts, the status through the relay, the score', async () => {
  const created = await ok('QX1AA', '/api/teams/create', { name: 'Alpha', station: 'QX8VQR' });
  assert.equal(created.success, true, JSON.stringify(created));
  const { code } = created;
  assert.equal((await ok('QX2BB', '/api/teams/join', { code })).success, true);

  // The Team window gets the state pushed when it changes.
  const win = await apps.QX1AA.ws({ register: 'teams' });
  assert.deepEqual(await ok('QX1AA', '/api/teams/event/join'), { success: true });
  assert.deepEqual(await ok('QX2BB', '/api/teams/event/join'), { success: true });
  const teamLog = path.join(folders.QX1AA, 'Teams', 'VORQ-QDR_2026-03-QX8VQR-20260325.adi');
  assert.equal(existsSync(teamLog), true);

  const add = await ok('QX1AA', '/api/qsos', {
    date: '2026-03-25', timeOn: '00:20', timeOff: '00:21', call: 'QX5EE', band: '40m', mode: 'CW',
    rstSent: '599', rstRcvd: '599', stationCallsign: 'QX8VQR', operator: 'QX1AA',
  });
  assert.equal(add.success, true, JSON.stringify(add));

  const s = await waitUntil(async () => {
    const got = await state('QX1AA');
    return got.qsoDataCurrent && got.members.length === 2 && member(got, 'QX1AA')?.qsos === 1 && got;
  }, 30000, 'the own contact never counted in the team state');
  assert.equal(s.connected, true);
  assert.equal(s.team, 'Alpha');
  assert.equal(s.station, 'QX8VQR');
  assert.equal(s.code, code);
  assert.equal(s.participating, true);
  assert.equal(s.teamLogOpen, true);
  assert.equal(s.teamLogPath, teamLog);
  assert.equal(s.sessionLive, true);
  assert.deepEqual(s.session, { label: LABEL, start: '2026-03-25T00:00:00Z', end: '2026-03-25T02:00:00Z', synced: true });
  assert.deepEqual(s.known, [{ code, name: 'Alpha', station: 'QX8VQR' }]);
  const me = member(s, 'QX1AA');
  assert.equal(me.self, true);
  assert.equal(me.rate30, 1);
  assert.equal(me.lastQso, '2026-03-25T00:21:00Z');
  assert.equal(member(s, 'QX2BB').self, false);
  assert.equal(member(s, 'QX2BB').qsos, 0);
  assert.equal('lastQso' in member(s, 'QX2BB'), false);

  // The mode reaches the window at the next tick, and the teammate through
  // the relay's status.
  assert.deepEqual(await ok('QX1AA', '/api/teams/opmode', { op: 'sp' }), { success: true });
  for (;;) {
    const pushed = (await win.next('teams-state')).data;
    if (pushed.opMode === 'sp') break;
  }
  await waitUntil(async () => member(await state('QX2BB'), 'QX1AA')?.op === 'sp', 30000,
    'the teammate never saw the operating mode');
  await win.close();

  // The score of the event from the open team log.
  const live = await scoreboard('QX1AA');
  assert.equal(live.available, true);
  assert.equal(live.stale, undefined);
  assert.equal(live.station, 'QX8VQR');
  assert.equal(live.label, LABEL);
  assert.equal(live.sprintType, 'QDR');
  assert.equal(live.start, '2026-03-25');
  assert.equal(live.scoreboard.sprintType, 'QDR');
  assert.equal(live.scoreboard.qsoCount, 1);

  // From the team log file while the own log is open: the same, stale.
  const mine = path.join(folders.QX1AA, 'mine.adi');
  writeFileSync(mine, 'own\n<EOH>\n');
  assert.equal((await ok('QX1AA', '/api/files/load', { path: mine })).success, true);
  const s2 = await state('QX1AA');
  assert.equal(s2.teamLogOpen, false);
  assert.equal(s2.myLogName, 'mine.adi');
  assert.equal(s2.qsoDataCurrent, false);
  assert.equal(member(s2, 'QX1AA').qsos, 1);
  const stale = await scoreboard('QX1AA');
  assert.equal(stale.stale, true);
  assert.equal(stale.scoreboard.qsoCount, 1);

  // After leaving the event the open team log is scored by its name.
  assert.deepEqual(await ok('QX1AA', '/api/teams/event/leave'), { success: true });
  assert.deepEqual(await scoreboard('QX1AA'), { available: false });
  assert.equal((await ok('QX1AA', '/api/files/load', { path: teamLog })).success, true);
  const byName = await scoreboard('QX1AA');
  assert.equal(byName.available, true);
  assert.equal(byName.label, LABEL);
  assert.equal(byName.station, 'QX8VQR');
  assert.equal(byName.scoreboard.qsoCount, 1);
});
