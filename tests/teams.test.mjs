// The teams room end to end: two real programs, each with its own data
// folder, are teammates on the relay stand-in over TLS (trusted through
// SSL_CERT_FILE, named by VORQLOGGER_RELAY_URL).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, mkdirSync, existsSync, rmSync, renameSync } from 'node:fs';
import path from 'node:path';
import { startApp, tempDir } from './support/harness.mjs';
import { startRelay } from './support/relay-standin.mjs';
import { waitUntil } from './support/menus.mjs';

let relay;
let relayState;
const folders = {};
// Each program's home: its per-user key, which seals the tokens, lives there.
const homes = {};
const apps = {};

function dataDirFor(call, settings) {
  const dir = tempDir('vorq-teams-');
  writeFileSync(path.join(dir, 'vorqlogger-settings.json'), JSON.stringify({ myCallsign: call, ...settings }, null, 2));
  return dir;
}

async function start(call) {
  apps[call] = await startApp({
    dataDir: folders[call],
    home: homes[call],
    env: { VORQLOGGER_RELAY_URL: relay.wsURL, SSL_CERT_FILE: relay.caFile },
  });
  return apps[call];
}

async function post(call, p, body) {
  const res = await apps[call].fetch(p, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: typeof body === 'string' ? body : JSON.stringify(body ?? {}),
  });
  const text = await res.text();
  assert.ok(res.status < 500, `${p}: ${res.status} ${text}`);
  return { status: res.status, text, json: () => JSON.parse(text) };
}
const ok = async (call, p, body) => {
  const r = await post(call, p, body);
  assert.equal(r.status, 200, `${p}: ${r.text}`);
  return r.json();
};

const membershipsFile = (call) => path.join(folders[call], 'Teams', 'teams.json');
// The program reads and rewrites this file at any moment: a file written in
// place could be read half-written, so it is replaced whole.
function replaceFile(file, text) {
  writeFileSync(`${file}.new`, text);
  renameSync(`${file}.new`, file);
}
const memberships = (call) =>
  existsSync(membershipsFile(call)) ? JSON.parse(readFileSync(membershipsFile(call), 'utf8')).teams ?? {} : {};
// Every token the relay has handed out.
const relayTokens = () =>
  JSON.parse(readFileSync(relayState, 'utf8')).teams.flatMap((t) => t.members.map((m) => m.token));

before(async () => {
  relayState = path.join(tempDir('vorq-relay-'), 'relay.json');
  relay = await startRelay({ stateFile: relayState });
  folders.QX1AA = dataDirFor('QX1AA', { apMyVORQ: '1234', apMyFirstName: 'Ann' });
  folders.QX2BB = dataDirFor('QX2BB', { apMyVORQ: '2345H', apMyFirstName: 'Bob' });
  for (const call of ['QX1AA', 'QX2BB']) homes[call] = tempDir('vorq-teams-home-');
  await start('QX1AA');
  await start('QX2BB');
});

after(async () => {
  for (const app of Object.values(apps)) await app.cleanup();
  await relay?.stop();
  for (const dir of [...Object.values(folders), ...Object.values(homes), path.dirname(relayState ?? '')]) {
    if (dir && dir !== '.') rmSync(dir, { recursive: true, force: true });
  }
});

let code;

test('create, a teammate joins with the code as typed, chat and direct messages, tokens kept sealed', async () => {
  const created = await ok('QX1AA', '/api/teams/create', { name: 'Alpha', station: 'qx1aa' });
  assert.equal(created.success, true, JSON.stringify(created));
  assert.equal(created.team, 'Alpha');
  assert.match(created.code, /^[A-Z0-9]{6}$/);
  code = created.code;

  // Bodies that are not one JSON object of the right shape are refused.
  const twice = await post('QX2BB', '/api/teams/join', '{"code":"a"}{"code":"b"}');
  assert.equal(twice.status, 400);
  assert.equal(twice.text.trim(), 'Invalid request: trailing data after JSON value');
  assert.equal((await post('QX2BB', '/api/teams/join', { code: 5 })).status, 400);

  const typed = `${code.slice(0, 3).toLowerCase()}-${code.slice(3, 4)} ${code.slice(4).toLowerCase()}`;
  const joined = await ok('QX2BB', '/api/teams/join', { code: typed });
  assert.deepEqual(joined, { success: true, code, team: 'Alpha' });

  const bobWindow = await apps.QX2BB.ws({ register: 'teams' });
  assert.deepEqual(await ok('QX1AA', '/api/teams/chat', { text: 'hello team' }), { success: true });
  assert.deepEqual(await ok('QX1AA', '/api/teams/chat', { text: 'x'.repeat(513) }), {
    success: false,
    message: 'teams: chat must be 1 to 512 characters',
  });
  assert.deepEqual(await ok('QX1AA', '/api/teams/dm', { to: 'qx2bb', text: 'hi Bob' }), { success: true });
  const dm = (await bobWindow.next('teams-dm')).data;
  assert.equal(dm.from, 'QX1AA');
  assert.equal(dm.fromNr, 1234);
  assert.equal(dm.text, 'hi Bob');
  assert.equal(dm.own, false);
  assert.equal(dm.id, 1);
  await bobWindow.close();

  assert.deepEqual(await ok('QX1AA', '/api/teams/evict', { call: 'qx1aa' }), {
    success: false,
    message: 'teams: use Leave to quit the team yourself',
  });
  assert.deepEqual(await ok('QX1AA', '/api/teams/chime', { muted: true }), { success: true });

  // Both programs keep their membership, never a token in clear.
  for (const call of ['QX1AA', 'QX2BB']) {
    const rec = memberships(call)[code];
    assert.equal(rec.name, 'Alpha');
    assert.equal(rec.station, 'QX1AA');
    assert.match(rec.tokens[call], /^vqs1:/);
    const text = readFileSync(membershipsFile(call), 'utf8');
    for (const token of relayTokens()) assert.ok(!text.includes(token), `${call}'s teams.json holds a token in clear`);
  }
});

test('a restart rejoins with the stored token; a removal ends the teammate\'s membership', async () => {
  const first = apps.QX2BB;
  assert.equal((await first.exit()).code, 0);
  await first.cleanup();
  await start('QX2BB');
  // Without the stored token the relay would answer call-taken.
  assert.deepEqual(await ok('QX2BB', '/api/teams/join', { code }), { success: true, code, team: 'Alpha' });

  assert.deepEqual(await ok('QX1AA', '/api/teams/evict', { call: 'QX2BB' }), { success: true });
  await waitUntil(() => !memberships('QX2BB')[code], 10000, 'the removed member still keeps the team');
  // The relay closes the removed member's connection after telling it: a
  // send in between fails on the closing connection. Once it has closed,
  // nothing is connected and the sends answer a bare failure; none is sent.
  await waitUntil(async () => {
    const sent = await ok('QX2BB', '/api/teams/chat', { text: 'still there?' });
    assert.equal(sent.success, false, 'a removed member could still chat');
    return sent.message === undefined;
  }, 60000, 'the removed member\'s connection to close');
  assert.deepEqual(await ok('QX2BB', '/api/teams/disconnect'), { success: true });
});

test('a refused stored token is retried once without it', async () => {
  // An older file's plain token that the relay never issued.
  mkdirSync(path.dirname(membershipsFile('QX2BB')), { recursive: true });
  replaceFile(membershipsFile('QX2BB'), JSON.stringify({ teams: { [code]: { token: 'forged', name: 'Alpha' } } }));
  assert.deepEqual(await ok('QX2BB', '/api/teams/join', { code }), { success: true, code, team: 'Alpha' });
  const rec = memberships('QX2BB')[code];
  assert.equal(rec.token, undefined);
  assert.match(rec.tokens.QX2BB, /^vqs1:/);

  // Leaving the current team.
  assert.deepEqual(await ok('QX2BB', '/api/teams/leave-team', { code: '' }), {
    success: true,
    message: 'You have left the team.',
  });
  assert.equal(memberships('QX2BB')[code], undefined);
  assert.deepEqual(await ok('QX2BB', '/api/teams/leave-team', { code: '' }), {
    success: false,
    message: 'Not connected to a team.',
  });
});

test('leaving a stored team the relay no longer knows removes it here', async () => {
  const file = membershipsFile('QX1AA');
  // The program rewrites this file when it stores the team's name after a
  // push of the team state: the entry is written again until the program
  // has read it.
  let answer;
  await waitUntil(async () => {
    const stored = JSON.parse(readFileSync(file, 'utf8'));
    if (!stored.teams.ZZZZ99) {
      stored.teams.ZZZZ99 = { name: 'Gone', tokens: { QX1AA: 'old-token' } };
      replaceFile(file, JSON.stringify(stored));
    }
    answer = await ok('QX1AA', '/api/teams/leave-team', { code: 'zzzz99' });
    return answer.message !== 'You are not a member of that team on this logger.';
  }, 60000, 'the program never read the stored team');
  assert.deepEqual(answer, {
    success: true,
    message: '"Gone" no longer exists. Removed from this logger.',
  });
  assert.equal(memberships('QX1AA').ZZZZ99, undefined);
  // The current team stays.
  assert.ok(memberships('QX1AA')[code]);
  assert.deepEqual(await ok('QX1AA', '/api/teams/chat', { text: 'still here' }), { success: true });
});

test('no welcome: a silent relay and one asking to slow down', async () => {
  await relay.keepOut('QX2BB');
  try {
    assert.deepEqual(await ok('QX2BB', '/api/teams/join', { code }), {
      success: false,
      message: 'Teams server unavailable, please try again later.',
    });
  } finally {
    await relay.keepOut('QX2BB', false);
  }
  await relay.rateLimit('QX2BB');
  assert.deepEqual(await ok('QX2BB', '/api/teams/join', { code }), {
    success: false,
    message: 'The Teams server is asking us to slow down. Wait a minute and try again.',
  });
});

test('a plain ws:// relay that is not on this computer is refused, and the status and the log say why', async () => {
  // Refused before any dial: nothing is sent to the address.
  const dataDir = dataDirFor('QX3CC', { apMyVORQ: '77', apMyFirstName: 'Cy', diagnosticLogging: true });
  const app = await startApp({ dataDir, env: { VORQLOGGER_RELAY_URL: 'ws://192.0.2.10:9000/v1/ws' } });
  const logFile = path.join(dataDir, 'logs', 'vorqlogger.log');
  try {
    const why = 'The Teams relay address must use wss:// unless the relay runs on this computer.';
    assert.deepEqual(await app.postJSON('/api/teams/join', { code: 'ABC123' }), { success: false, message: why });
    const state = await app.json('/api/teams/state');
    assert.equal(state.connected, false);
    assert.equal(state.lastError, why);
    const line = 'teams: relay address ws://192.0.2.10:9000/v1/ws refused: '
      + 'the relay must use wss:// unless it runs on this computer';
    await waitUntil(() => existsSync(logFile) && readFileSync(logFile, 'utf8').includes(line), 20000,
      'the refusal in the diagnostic log');
  } finally {
    await app.cleanup();
    rmSync(dataDir, { recursive: true, force: true });
  }
});
