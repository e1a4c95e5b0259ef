// A relay that loses the team's event and starts a new one, end to end: two
// real programs (QX7AA, QX7BB) of one team station on the relay stand-in
// over TLS. Each owner sends its contacts to the new event session again;
// the relay refusing part of that resend must not leave it short, and a
// contact deleted while a teammate was away must leave that teammate's team
// log when it comes back to the new event session.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { waitUntil } from './support/menus.mjs';
import { teamOnRelay } from './support/team-logs.mjs';

const A = 'QX7AA';
const B = 'QX7BB';
const WAIT = 120000;

let setup;
let relay;
let team;
let ledger;

before(async () => {
  setup = await teamOnRelay({ prefix: 'vorq-teamloss-', calls: [A, B], timeout: WAIT });
  ({ relay, team, ledger } = setup);
  await team.assemble();
});

after(async () => {
  await setup?.stop();
});

// The epoch of the team's running event session on the relay.
const epochNow = async () => (await relay.history(team.code)).at(-1)?.epoch;

// Ends the team's event session on the relay; the programs start a new one
// at once (their calendar says the event is on). Resolves once `call` has
// caught up with it.
async function newEventSession(call) {
  const before = await epochNow();
  await relay.endSession(team.code);
  await waitUntil(async () => {
    const epoch = await epochNow();
    const s = await team.state(call);
    return epoch && epoch !== before && s.connected && s.session?.synced === true;
  }, WAIT, `${call} never caught up with a new event session`);
}

test('a resend to a new event session that the relay refuses in part is sent again until the relay has it all', async () => {
  for (let i = 0; i < 12; i++) await ledger.log(A);
  await ledger.log(B);
  await ledger.waitAgreed('the first contacts');
  // Every third contact A sends again is refused.
  await relay.rateLimit(A, 'qso-add', { count: 4, every: 3 });
  await newEventSession(A);
  let last;
  for (const call of [A, B]) {
    await waitUntil(async () => (last = await team.state(call)).teamQsos === ledger.liveCount(), WAIT,
      () => `${call} holds ${last?.teamQsos} of the team's ${ledger.liveCount()} contacts in the new event session`);
  }
  await waitUntil(async () => (last = await team.state(A)).qsoDataCurrent && last.ownWaiting === 0, WAIT,
    'A does not read as current');
  await ledger.waitAgreed('after the partly refused resend');
});

test('a contact deleted while a teammate was away leaves its team log in the new event session', async () => {
  await ledger.waitAgreed('the contacts so far');
  // B goes away and stays away.
  await relay.keepOut(B);
  await relay.drop(B);
  await waitUntil(async () => !(await team.state(B)).connected, WAIT, 'B stays connected');
  const doomed = ledger.ownLive(A)[0];
  await ledger.remove(A, doomed);
  await ledger.log(A);
  // The relay has A's changes before it loses the event.
  await waitUntil(() => team.outbox(A).pending.length === 0, WAIT, 'A\'s changes never reached the relay');
  await newEventSession(A);
  await relay.keepOut(B, false);
  await team.waitReady(B, 3 * 60000);
  await ledger.waitAgreed('B back in the new event session');
  assert.ok(!team.teamLog(B).some((l) => l.CALL === doomed), `B's team log keeps the deleted ${doomed}`);
});

test('a relay that restarts without its last records, and numbers new ones with their numbers, leaves no one short', async () => {
  for (let i = 0; i < 6; i++) await ledger.log(A);
  await ledger.waitAgreed('before the restart');
  // The relay loses its last records (A's contacts, and whatever came with
  // them) but keeps the event session: the next records take their numbers.
  const connections = (await relay.state()).connections;
  await relay.restart({ forget: 8 });
  await waitUntil(async () => (await relay.state()).connections >= connections + 2, WAIT, 'the programs never came back');
  for (const call of [A, B]) await team.waitReady(call);
  for (let i = 0; i < 4; i++) await ledger.log(A);
  await ledger.log(B);
  await ledger.waitAgreed('after the restart');
  let last;
  for (const call of [A, B]) {
    await waitUntil(async () => (last = await team.state(call)).teamQsos === ledger.liveCount(), WAIT,
      () => `${call} holds ${last?.teamQsos} of the team's ${ledger.liveCount()} contacts`);
  }
});
