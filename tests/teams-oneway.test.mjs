// Links that carry frames one way only, and a program started again, end to
// end: three real programs (QX7AA, QX7BB, QX7CC) of one team station on the
// relay stand-in over TLS. For a while the relay drops everything QX7BB
// sends, and writes nothing to QX7CC, on each of their connections right
// after its welcome. Both say they cannot share while it lasts, in the
// Team window's words and in the diagnostics report, and within a minute
// after the links heal every change of every member is in every team log.
// A program killed and started again sends the relay nothing it already
// holds.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { waitUntil } from './support/menus.mjs';
import { teamOnRelay, TEAM_ID_FIELD } from './support/team-logs.mjs';
import { connectionLine } from '../frontend/teams/teams-text.js';

const A = 'QX7AA';
const B = 'QX7BB'; // the relay drops what it sends
const C = 'QX7CC'; // the relay writes nothing to it
const WAIT = 180000;
// The links stay one way until the test heals them, once both members
// were seen saying they cannot share (the keep-alive bound is 40-50 s).
const FAULT_MS = 3600000;
const HEALED_WITHIN_MS = 60000;
const NOT_ANSWERING = 'The Teams server is not answering this logger, so QSOs are not being shared; reconnecting. '
  + 'Logging continues as normal, and your QSOs go to the team once it answers.';
const DIAG_NOT_ANSWERING = 'Session: relay not answering this logger, so QSOs are not being shared; retrying with backoff';

let setup;
let relay;
let team;
let ledger;

before(async () => {
  setup = await teamOnRelay({ prefix: 'vorq-teamoneway-', calls: [A, B, C], timeout: WAIT });
  ({ relay, team, ledger } = setup);
  await team.assemble();
});

after(async () => {
  await setup?.stop();
});

// The relay's adds, per team id.
async function addsByID() {
  const adds = new Map();
  for (const r of await relay.history(team.code)) {
    if (r.t === 'qso-add') adds.set(r.id, (adds.get(r.id) ?? 0) + 1);
  }
  return adds;
}

test('a member on a one-way link says it cannot share, and within a minute after it heals every change is everywhere', async () => {
  for (const call of team.calls) await ledger.log(call);
  await ledger.waitAgreed('the first contacts');
  const [bOld] = ledger.ownLive(B);
  const [cOld] = ledger.ownLive(C);

  await relay.oneWay(B, 'from-member', FAULT_MS);
  await relay.oneWay(C, 'to-member', FAULT_MS);
  // Every member changes its contacts while the links are one way.
  for (const call of team.calls) await ledger.log(call);
  await ledger.edit(B, bOld, 'edited on a one-way link');
  await ledger.remove(C, cOld);
  await ledger.log(A);

  // Each says so before the links heal: the team state, the Team window's
  // line and the diagnostics report.
  await Promise.all([B, C].map(async (call) => {
    let last;
    await waitUntil(async () => {
      last = await team.state(call);
      return !last.connected && last.unavailable && last.lastError === NOT_ANSWERING;
    }, WAIT, () => `${call} never said it cannot share: ${JSON.stringify({
      connected: last?.connected, unavailable: last?.unavailable, lastError: last?.lastError })}`);
    assert.equal(connectionLine(last), NOT_ANSWERING);
    const report = await team.post(call, '/api/debug/diagnostics');
    assert.equal(report.checks.find((c) => c.name === 'Teams').detail.split('\n')[2], DIAG_NOT_ANSWERING);
  }));
  // The diagnostic log says, in one line, why each gave a connection up.
  for (const call of [B, C]) {
    assert.match(team.diagLog(call),
      /teams: relay connection ended: teams: (own change not echoed within 40s|catch-up not answered within 40s|ping timeout); trying again in \S+\n/);
  }
  assert.equal((await team.state(A)).connected, true, 'A\'s link stays whole');

  // The links heal.
  await relay.oneWay(B, 'from-member', 0);
  await relay.oneWay(C, 'to-member', 0);
  const healsAt = Date.now();
  let last = '';
  await waitUntil(async () => (last = await ledger.disagreement()) === '', healsAt + HEALED_WITHIN_MS - Date.now(),
    () => `a minute after the links healed: ${last}`);
  for (const call of [B, C]) {
    const s = await team.state(call);
    assert.deepEqual([s.connected, s.unavailable], [true, false], `${call} after the links healed`);
  }
});

test('a member killed and started again sends the relay none of the adds it already holds', async () => {
  for (let i = 0; i < 60; i++) await ledger.log(C);
  await ledger.log(A);
  await ledger.waitAgreed('C\'s many contacts');
  // Every change of C's is echoed: the relay holds all of them.
  await waitUntil(() => team.outbox(C).pending.length === 0, WAIT, 'C\'s outbox never emptied');
  const held = await addsByID();

  await team.restart(C);
  await ledger.log(C);
  await ledger.log(B);
  await ledger.waitAgreed('after C was started again');

  const ids = Object.fromEntries(team.teamLog(A).map((r) => [r.CALL, r[TEAM_ID_FIELD]]));
  const adds = await addsByID();
  for (const call of ledger.ownLive(C)) {
    const id = ids[call];
    if (held.has(id)) assert.equal(adds.get(id), held.get(id), `${call} was added again after the restart`);
  }
  // Neither the restart nor the one-way links made the relay carry a
  // contact twice.
  const twice = [...adds].filter(([, n]) => n > 1).map(([id]) => id);
  assert.deepEqual(twice, []);
});
