// Three operators log as one team station, end to end: three real programs
// (QX7AA, QX7BB, QX7CC), each with its own data folder, on the relay
// stand-in over TLS, their clocks inside a QDR window. Every contact logged
// by one reaches the other two team logs once and in its latest version,
// through relay restarts, dropped and refused connections, a killed program
// and a new event session.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { startRelay } from './support/relay-standin.mjs';
import { waitUntil } from './support/menus.mjs';
import { makeTeam, contactLedger, adifRecords, tempDir, TEAM_ID_FIELD } from './support/team-logs.mjs';

const A = 'QX7AA';
const B = 'QX7BB';
const C = 'QX7CC';
const LOCKED = (owner) => `${owner}'s QSO: only they can change it while the team event is running.`;
const WAIT = 120000;

let relay;
let relayState;
let team;
let mine; // B's own log
let ledger; // what every team log must hold

before(async () => {
  relayState = path.join(tempDir('vorq-relay-'), 'relay.json');
  relay = await startRelay({ stateFile: relayState });
  team = makeTeam(relay, { prefix: 'vorq-teamrep-' });
  ledger = contactLedger(team, { timeout: WAIT });
  await team.assemble({
    // B keeps an own log of one contact, open before joining the event.
    before: async (call) => {
      if (call !== B) return;
      mine = path.join(team.folders[B], 'mine.adi');
      writeFileSync(mine, 'own log\n<EOH>\n<CALL:5>QX9ZZ <QSO_DATE:8>20310101 <TIME_ON:4>1200 <BAND:3>40m <MODE:2>CW <EOR>\n');
      assert.equal((await team.post(B, '/api/files/load', { path: mine })).success, true);
    },
  });
});

after(async () => {
  await team?.cleanup();
  await relay?.stop();
  if (relayState) rmSync(path.dirname(relayState), { recursive: true, force: true });
});

const logContact = (owner) => ledger.log(owner);
const put = (call, qsoCall, body) => ledger.put(call, qsoCall, body);
const del = (call, qsoCall) => ledger.del(call, qsoCall);
const editContact = (owner, qsoCall, comment) => ledger.edit(owner, qsoCall, comment);
const deleteContact = (owner, qsoCall) => ledger.remove(owner, qsoCall);
const waitAgreed = (what) => ledger.waitAgreed(what);
const liveCount = () => ledger.liveCount();

test('contacts, their edits and deletes reach both teammates once; a teammate\'s contact is locked in the team log only', async () => {
  for (let round = 0; round < 2; round++) {
    for (const call of team.calls) await logContact(call);
  }
  await waitAgreed('the first contacts');

  const [a1, b1, c1, a2] = [...ledger.contacts.keys()];
  await editContact(A, a1, 'second thoughts');
  await editContact(B, b1, 'näher dran');
  await deleteContact(C, c1);
  await waitAgreed('the edits and the delete');

  // A's contact in B's team log: neither changed nor removed.
  const changed = { ...ledger.contacts.get(a2).body, comment: 'not mine' };
  assert.deepEqual(
    [(await put(B, a2, changed)).message, (await del(B, a2)).message],
    [LOCKED(A), LOCKED(A)],
  );

  // The same contact, copied into B's own log, is B's to change there; it is
  // not sent.
  const record = team.teamLog(B).find((r) => r.CALL === a2);
  const adif = Object.entries(record).map(([k, v]) => `<${k}:${Buffer.byteLength(v)}>${v}`).join(' ');
  writeFileSync(mine, `${readFileSync(mine, 'utf8')}${adif} <EOR>\n`);
  assert.deepEqual(await team.post(B, '/api/teams/log/switch', { toTeam: false }), { success: true });
  assert.equal((await team.get(B, '/api/log/path')).path, mine);
  assert.equal((await put(B, a2, changed)).success, true);
  assert.equal((await team.post(B, '/api/files/save')).success, true);
  assert.equal(adifRecords(readFileSync(mine, 'utf8')).find((r) => r.CALL === a2)?.COMMENT, 'not mine');
  assert.deepEqual(await team.post(B, '/api/teams/log/switch', { toTeam: true }), { success: true });
  // B's next contact goes out after anything B could have sent before it.
  await logContact(B);
  await waitAgreed('B back in the team log');
});

test('through a relay restart, a dropped connection and a program killed after a contact, every contact arrives once', async () => {
  await relay.restart();
  for (const call of team.calls) await logContact(call);
  await waitAgreed('after the relay restart');

  await relay.drop(B);
  for (const call of [B, A, C]) await logContact(call);
  await waitAgreed('after B\'s connection was dropped');

  // C is killed right after its contact is answered; started again on the
  // same folder it rejoins the team and the event, and sends what it has.
  await logContact(A);
  await logContact(C);
  await team.apps[C].kill('SIGKILL');
  await team.apps[C].cleanup();
  await logContact(B);
  await team.start(C);
  const resumed = await team.post(C, '/api/teams/resume');
  assert.deepEqual(resumed, { success: true, message: 'Rejoined "Vikings"' });
  await team.waitReady(C);
  await logContact(C);
  await waitAgreed('after C was killed and started again');
});

test('an edit and a delete made while the relay keeps a program out reach the others once it is let back in', async () => {
  const [kept, gone] = [...ledger.contacts].filter(([, c]) => c.owner === A && !c.deleted).map(([call]) => call).slice(-2);
  await relay.keepOut(A);
  const { connections } = await relay.state();
  await relay.drop(A);
  // A has come back once and been turned away (nobody else reconnects now).
  await waitUntil(async () => (await relay.state()).connections > connections, WAIT, 'A never came back');
  await waitUntil(async () => (await team.state(A)).connected === false, WAIT, 'A never saw its connection end');
  await editContact(A, kept, 'edited while out');
  await deleteContact(A, gone);
  await logContact(B);
  await logContact(C);
  await relay.keepOut(A, false);
  await waitAgreed('A let back in');
});

test('a new event session: each program sends its own contacts again; the logs and the team states agree', async () => {
  // The relay's team as its state file keeps it (replaced whole on each write).
  const relayTeam = () => JSON.parse(readFileSync(relayState, 'utf8')).teams.find((t) => t.code === team.code);
  const epoch = relayTeam().session.epoch;
  await relay.endSession(team.code);
  await waitUntil(() => relayTeam().session?.epoch && relayTeam().session.epoch !== epoch, WAIT, 'no new event session');
  for (const call of team.calls) await team.waitReady(call);
  // Logging goes on in the new session. Each edits the last contact it
  // logged in the old one: the numbers of the new session start again, so
  // the edit's is lower than that contact's last number in the old one.
  for (const call of team.calls) await logContact(call);
  for (const call of team.calls) {
    const [old] = [...ledger.contacts].filter(([, c]) => c.owner === call && !c.deleted).map(([k]) => k).slice(-2);
    await editContact(call, old, `latest of ${call}`);
  }
  await waitAgreed('in the new event session');

  // The relay's new session holds every contact of the team, none deleted.
  const ids = new Set(team.teamLog(A).map((r) => r[TEAM_ID_FIELD]));
  await waitUntil(() => {
    const held = new Set(relayTeam().records.map((r) => JSON.parse(r)).filter((r) => r.t === 'qso-add').map((r) => r.id));
    return [...ids].every((id) => held.has(id));
  }, WAIT, 'the new session lacks contacts that were not sent again');

  for (const call of team.calls) {
    const ids2 = team.teamLog(call).map((r) => r[TEAM_ID_FIELD]);
    assert.deepEqual(new Set(ids2), ids, `${call}'s team log holds other ids`);
    assert.equal(ids2.length, ids.size, `${call}'s team log holds an id twice`);
  }
  let seen = {};
  await waitUntil(async () => {
    for (const call of team.calls) {
      const s = await team.state(call);
      seen = { call, members: s.members.length, teamQsos: s.teamQsos, current: s.qsoDataCurrent, flagged: s.flagged };
      if (s.members.length !== 3 || s.teamQsos !== liveCount() || !s.qsoDataCurrent || s.flagged.length) return false;
    }
    return true;
  }, WAIT, () => `the team states never agreed on ${liveCount()} contacts: ${JSON.stringify(seen)}`);
});
