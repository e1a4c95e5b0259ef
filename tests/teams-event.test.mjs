// Taking part in the team event end to end: two real programs are
// teammates on the relay stand-in over TLS (trusted through SSL_CERT_FILE),
// their clocks placed around a QDR window (Wednesday 25 March 2026,
// 00:00-02:00 UTC) by --time-anchor and moved by /api/dev/time-anchor.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, existsSync, rmSync, utimesSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { startApp, tempDir, jsonCalls } from './support/harness.mjs';
import { startRelay } from './support/relay-standin.mjs';
import { waitUntil, recordingOpener } from './support/menus.mjs';

const BEFORE_QDR = '2026-03-24T23:50:00Z';
const LABEL = 'VORQ-QDR 2026-03';

let relay;
const folders = {};
const homes = {};
const apps = {};
let opener;

function dataDirFor(call, settings) {
  const dir = tempDir('vorq-teamevent-');
  writeFileSync(path.join(dir, 'vorqlogger-settings.json'), JSON.stringify({ myCallsign: call, ...settings }, null, 2));
  return dir;
}

async function start(call, anchor = BEFORE_QDR) {
  apps[call] = await startApp({
    dataDir: folders[call],
    home: homes[call],
    args: ['--time-anchor', anchor],
    env: {
      VORQLOGGER_RELAY_URL: relay.wsURL,
      SSL_CERT_FILE: relay.caFile,
      PATH: `${opener.dir}:${process.env.PATH}`,
    },
  });
  return apps[call];
}

// Requests to one program: POST bodies as JSON (a text as it is).
const calls = (call) => jsonCalls(() => apps[call]);
async function post(call, p, body) {
  const r = await calls(call).call('POST', p, body ?? {});
  assert.ok(r.status < 500, `${p}: ${r.status} ${r.text}`);
  return r;
}
const ok = (call, p, body) => calls(call).ok('POST', p, body ?? {});
const get = (call, p) => calls(call).ok('GET', p);
const settingsOf = (call) => JSON.parse(readFileSync(path.join(folders[call], 'vorqlogger-settings.json'), 'utf8'));
const openLog = async (call) => (await get(call, '/api/log/path')).path;
const teamLogOf = (call, station) => path.join(folders[call], 'Teams', `VORQ-QDR_2026-03-${station}-20260325.adi`);

// An own log of one contact, opened as the program's log.
async function openOwnLog(call) {
  const file = path.join(folders[call], 'mine.adi');
  writeFileSync(
    file,
    'own log\n<EOH>\n<CALL:5>QX9ZZ <QSO_DATE:8>20260301 <TIME_ON:4>1200 <BAND:3>40m <MODE:2>CW <EOR>\n',
  );
  const r = await ok(call, '/api/files/load', { path: file });
  assert.equal(r.success, true, JSON.stringify(r));
  return file;
}

before(async () => {
  relay = await startRelay({ stateFile: path.join(tempDir('vorq-relay-'), 'relay.json') });
  opener = recordingOpener(tempDir('vorq-opener-'));
  folders.QX1AA = dataDirFor('QX1AA', { apMyVORQ: '1234', apMyFirstName: 'Ann' });
  folders.QX2BB = dataDirFor('QX2BB', { apMyVORQ: '2345', apMyFirstName: 'Bob' });
  for (const call of ['QX1AA', 'QX2BB']) homes[call] = tempDir('vorq-teamevent-home-');
  await start('QX1AA');
  await start('QX2BB');
});

after(async () => {
  for (const app of Object.values(apps)) await app.cleanup();
  await relay?.stop();
  for (const dir of [...Object.values(folders), ...Object.values(homes), opener?.dir]) {
    if (dir) rmSync(dir, { recursive: true, force: true });
  }
});

let code;

test('joining the event creates and opens the team log once, joins the sprint and keeps the resume keys', async () => {
  const connect = 'Connect to a team first (Connect on the Team window\'s toolbar).';
  assert.deepEqual(await ok('QX1AA', '/api/teams/event/join'), { success: false, message: connect });
  assert.deepEqual(await ok('QX1AA', '/api/teams/log/switch', { toTeam: true }), { success: false, message: connect });
  assert.equal((await post('QX1AA', '/api/teams/log/switch', '{"toTeam":"yes"}')).status, 400);

  const mine = await openOwnLog('QX1AA');
  const created = await ok('QX1AA', '/api/teams/create', { name: 'Alpha', station: 'QX1AA' });
  assert.equal(created.success, true, JSON.stringify(created));
  code = created.code;

  const main = await apps.QX1AA.ws({ register: 'main' });
  assert.deepEqual(await ok('QX1AA', '/api/teams/event/join'), { success: true });
  const team = teamLogOf('QX1AA', 'QX1AA');
  const text = readFileSync(team, 'utf8');
  assert.match(text, /<EOH>/);
  assert.match(text, /Station Callsign: QX1AA/);
  assert.match(text, /Team Log: yes/);
  assert.ok(!existsSync(`${team}.tmp`));
  const switched = (await main.next('log-switched')).data;
  assert.equal(switched.success, true);
  assert.equal(switched.filePath, team);
  assert.equal(switched.logTeamLog, true);
  assert.deepEqual((await main.next('teams-notice')).data, {
    message: 'Team log for QDR is open.\nQSOs log as QX1AA.',
    level: 'info',
    dialog: true,
  });
  assert.equal(await openLog('QX1AA'), team);
  const s = settingsOf('QX1AA');
  assert.equal(s.teamsResumeCode, code);
  assert.equal(s.teamsResumeEvent, LABEL);
  assert.equal(s.currentSprintKey, 'QDR-2026-03');

  // A second join opens nothing: the next log switch is the one back.
  assert.deepEqual(await ok('QX1AA', '/api/teams/event/join'), { success: true });
  // The relay confirms the event session before the team log counts as the
  // event's; until then the switch finds nothing to do.
  await waitUntil(
    async () => (await ok('QX1AA', '/api/teams/log/switch', { toTeam: false })).success && (await openLog('QX1AA')) === mine,
    10000,
    'the switch to the own log did not happen',
  );
  const back = (await main.next('log-switched')).data;
  assert.equal(back.filePath, mine);
  assert.equal(back.logTeamLog ?? false, false);

  // And to the team log again, without the notice of a first opening.
  assert.deepEqual(await ok('QX1AA', '/api/teams/log/switch', { toTeam: true }), { success: true });
  assert.equal((await main.next('log-switched')).data.filePath, team);
  assert.deepEqual(await ok('QX1AA', '/api/teams/log/switch', { toTeam: true }), { success: true });
  await main.close();

  // The folder of the team logs, through the system's opener.
  const folder = await ok('QX1AA', '/api/teams/folder/open');
  assert.deepEqual(folder, { success: true, filePath: path.join(folders.QX1AA, 'Teams') });
  await waitUntil(() => opener.opened().includes(folder.filePath), 10000, 'the Teams folder was not opened');
  // Only the first opening told the user; the switches did not.
  assert.equal(main.messages.filter((m) => m.type === 'teams-notice').length, 1);
});

test('a teammate not taking part, and one whose recent list holds only team logs', async () => {
  assert.deepEqual(await ok('QX2BB', '/api/teams/join', { code }), { success: true, code, team: 'Alpha' });
  assert.deepEqual(await ok('QX2BB', '/api/teams/log/switch', { toTeam: true }), {
    success: false,
    message: 'You are not operating with your team right now.',
  });
  // A team log that is no ADIF file: refused, left as it is, not taking part.
  const team = teamLogOf('QX2BB', 'QX1AA');
  mkdirSync(path.dirname(team), { recursive: true });
  const picture = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 0x0d, 0x49, 0x48, 0x44, 0x52]);
  writeFileSync(team, picture);
  const refused = await ok('QX2BB', '/api/teams/event/join');
  assert.equal(refused.success, false);
  assert.match(refused.message, /^Could not open the team log: .+\.$/);
  assert.deepEqual(readFileSync(team), picture);
  assert.equal(await openLog('QX2BB'), '');
  assert.equal(settingsOf('QX2BB').teamsResumeEvent, undefined);
  rmSync(team);

  // No own log was open: the team log becomes the only one it knows.
  assert.deepEqual(await ok('QX2BB', '/api/teams/event/join'), { success: true });
  assert.equal(await openLog('QX2BB'), teamLogOf('QX2BB', 'QX1AA'));
  await waitUntil(
    async () => (await ok('QX2BB', '/api/teams/log/switch', { toTeam: false })).message !== undefined,
    10000,
    'the team log never became the event\'s',
  );
  assert.deepEqual(await ok('QX2BB', '/api/teams/log/switch', { toTeam: false }), {
    success: false,
    message: 'Use File > Recent Logs to open your log.',
  });
  assert.equal(await openLog('QX2BB'), teamLogOf('QX2BB', 'QX1AA'));

  // Leaving the sprint ends the participation; the team stays connected.
  assert.equal(settingsOf('QX2BB').teamsResumeEvent, LABEL);
  await ok('QX2BB', '/api/sprint/leave');
  await waitUntil(() => settingsOf('QX2BB').teamsResumeEvent === undefined, 10000, 'the resume keys stayed');
  assert.deepEqual(await ok('QX2BB', '/api/teams/log/switch', { toTeam: true }), {
    success: true, // the team log is open already: nothing to do
  });
  assert.deepEqual(await ok('QX2BB', '/api/teams/chat', { text: 'still here' }), { success: true });
});

test('after a restart the program rejoins the team and the event; last month\'s keys go without a word', async () => {
  const first = apps.QX1AA;
  assert.equal((await first.exit()).code, 0);
  await first.cleanup();
  assert.equal(settingsOf('QX1AA').teamsResumeEvent, LABEL);
  await start('QX1AA', '2026-03-25T00:30:00Z');
  const main = await apps.QX1AA.ws({ register: 'main' });
  assert.deepEqual(await ok('QX1AA', '/api/teams/resume'), { success: true, message: 'Rejoined "Alpha"' });
  assert.equal((await main.next('log-switched')).data.filePath, teamLogOf('QX1AA', 'QX1AA'));
  assert.equal((await main.next('teams-notice')).data.message, 'Team log for QDR is open.\nQSOs log as QX1AA.');
  // Already taking part: nothing to resume, the keys kept.
  assert.deepEqual(await ok('QX1AA', '/api/teams/resume'), { success: false });
  assert.equal(settingsOf('QX1AA').teamsResumeCode, code);

  // The team log changed on disk behind the program: it is not saved over,
  // so the way back is refused and the team log stays open.
  const team = teamLogOf('QX1AA', 'QX1AA');
  assert.deepEqual(await ok('QX1AA', '/api/teams/log/switch', { toTeam: true }), { success: true });
  writeFileSync(team, `${readFileSync(team, 'utf8')}\n`);
  utimesSync(team, new Date(), new Date(Date.now() + 60000));
  await waitUntil(
    async () => (await ok('QX1AA', '/api/teams/log/switch', { toTeam: false })).message !== undefined,
    10000,
    'the switch back never answered',
  );
  assert.deepEqual(await ok('QX1AA', '/api/teams/log/switch', { toTeam: false }), {
    success: false,
    message: 'Could not save the team log.',
  });
  assert.equal(await openLog('QX1AA'), team);
  assert.equal((await main.next('file-changed-on-disk')).data.filePath, team);

  // The event's end: the reminder names the sprint of the open team log.
  await ok('QX1AA', '/api/dev/time-anchor', { anchor: '2026-03-25T02:00:01Z' });
  assert.deepEqual((await main.next('teams-notice')).data, {
    message: 'Reminder: The QDR team log is still open.',
    level: 'info',
    dialog: true,
  });
  await waitUntil(() => settingsOf('QX1AA').teamsResumeCode === undefined, 10000, 'the resume keys stayed');
  await main.close();
  // Leaving the event disconnects from the team.
  assert.deepEqual(await ok('QX1AA', '/api/teams/event/leave'), { success: true });
  assert.deepEqual(await ok('QX1AA', '/api/teams/chat', { text: 'anyone?' }), { success: false });

  // Keys of last month's event: cleared, nothing said.
  const second = apps.QX2BB;
  assert.equal((await second.exit()).code, 0);
  await second.cleanup();
  const file = path.join(folders.QX2BB, 'vorqlogger-settings.json');
  writeFileSync(file, JSON.stringify({ ...settingsOf('QX2BB'), teamsResumeCode: code, teamsResumeEvent: 'VORQ-QDR 2026-02' }));
  await start('QX2BB', '2026-03-25T00:30:00Z');
  assert.deepEqual(await ok('QX2BB', '/api/teams/resume'), { success: false });
  const s = settingsOf('QX2BB');
  assert.equal(s.teamsResumeCode, undefined);
  assert.equal(s.teamsResumeEvent, undefined);
});
