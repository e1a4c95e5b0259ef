// Changes the relay refuses, end to end: two real programs (QX7AA, QX7BB) of
// one team station on the relay stand-in over TLS. The relay answers some of
// QX7BB's frames with its "rate-limited" error and does not process them:
// a refused add, edit or delete must still reach QX7AA on the same link,
// QX7BB must say meanwhile that its changes wait (and not read as current),
// and a relay refusing every catch-up must be called less and less often.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { waitUntil } from './support/menus.mjs';
import { teamOnRelay } from './support/team-logs.mjs';
import { connectionLine } from '../frontend/teams/teams-text.js';

const A = 'QX7AA';
const B = 'QX7BB';
const WAIT = 60000;
const MINUTE = 60000;

let setup;
let relay;
let team;
let ledger;

before(async () => {
  setup = await teamOnRelay({ prefix: 'vorq-teamrefused-', calls: [A, B], timeout: WAIT });
  ({ relay, team, ledger } = setup);
  await team.assemble();
  await ledger.log(A);
  await ledger.log(B);
  await ledger.log(B);
  await ledger.waitAgreed('the first contacts');
});

after(async () => {
  await setup?.stop();
});

const caughtUp = async (call) => {
  const s = await team.state(call);
  return s.connected && s.qsoDataCurrent && s.ownWaiting === 0 && s.lastError === '' && s.sharingNotice === '';
};

test('an add, an edit and a delete the relay refuses once reach the teammate on the same link', async () => {
  const connections = (await relay.state()).connections;
  for (const [what, type, act] of [
    ['add', 'qso-add', () => ledger.log(B)],
    ['edit', 'qso-edit', () => ledger.edit(B, ledger.ownLive(B)[0], 'edited after a refusal')],
    ['delete', 'qso-delete', () => ledger.remove(B, ledger.ownLive(B)[1])],
  ]) {
    await relay.rateLimit(B, type);
    await act();
    await ledger.waitAgreed(`B's ${what} refused once`);
    await waitUntil(() => caughtUp(B), WAIT, `B does not read as current after its refused ${what}`);
  }
  assert.equal((await relay.state()).connections, connections, 'no new connection was needed');
});

test('while the relay refuses a change again and again, the sender says it waits and does not read as current', async () => {
  // Refused three times: the pauses between the tries grow, so the
  // waiting lasts long enough to be seen.
  await relay.rateLimit(B, 'qso-add', { count: 3 });
  await ledger.log(B);
  let last;
  await waitUntil(async () => {
    last = await team.state(B);
    return last.connected && last.ownWaiting === 1 && last.qsoDataCurrent === false;
  }, WAIT, () => `B never said its change waits: ${JSON.stringify({
    ownWaiting: last?.ownWaiting, qsoDataCurrent: last?.qsoDataCurrent, lastError: last?.lastError })}`);
  const waiting = 'The Teams server is asking us to slow down: 1 of your QSO changes is waiting and will be sent '
    + 'again shortly. Logging continues as normal.';
  assert.equal(last.lastError, waiting);
  assert.equal(connectionLine(last), waiting);
  const report = await team.post(B, '/api/debug/diagnostics');
  const line = report.checks.find((c) => c.name === 'Teams').detail.split('\n')[2];
  // Unless the change went through meanwhile.
  if (!(await caughtUp(B))) {
    assert.match(line, /^Session: connected to "Vikings"; .*; 1 own QSO change refused by the relay, waiting to be sent again$/);
  }
  await ledger.waitAgreed('after three refusals');
  await waitUntil(() => caughtUp(B), WAIT, 'B does not read as current once the relay took its change');
  const after = (await team.post(B, '/api/debug/diagnostics')).checks.find((c) => c.name === 'Teams');
  assert.doesNotMatch(after.detail, /refused by the relay/);
});

test('a relay that refuses every catch-up is called at most ten times a minute', async () => {
  // Counted on the relay's clock, from the moment the refusals start.
  const { now: from } = await relay.hellos(B);
  await relay.rateLimit(B, 'sync', { ms: MINUTE });
  await relay.drop(B);
  let seen;
  await waitUntil(async () => (seen = await relay.hellos(B)).now >= from + MINUTE, 2 * MINUTE,
    'the relay stand-in\'s clock stands still');
  const tries = seen.at.filter((t) => t >= from && t < from + MINUTE);
  assert.ok(tries.length >= 2, `B came back ${tries.length} times`);
  assert.ok(tries.length <= 10, `B called ${tries.length} times in a minute: ${tries.map((t) => t - from).join(', ')} ms`);
  // Answered again, B comes back to work.
  await team.waitReady(B, 3 * MINUTE);
  await ledger.log(B);
  await ledger.waitAgreed('after the refused catch-ups');
});
