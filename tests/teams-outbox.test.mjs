// An edit or a delete the relay never processed is not lost, end to end: two
// real programs (QX7AA, QX7BB) of one team station on the relay stand-in
// over TLS. The stand-in loses one of QX7AA's frames unprocessed, closing
// the connection on it or stalling it until the program gives the
// connection up (ping time-out); QX7AA is killed and started again with a
// change still unechoed. In the end both team logs, as saved and as the
// main window's page shows them, hold the same contacts under the same ids:
// the deleted ones nowhere, the edits everywhere.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, existsSync } from 'node:fs';
import path from 'node:path';
import { waitUntil } from './support/menus.mjs';
import { teamOnRelay } from './support/team-logs.mjs';

const A = 'QX7AA';
const B = 'QX7BB';
const WAIT = 180000; // a stalled connection takes up to a minute to be given up

let setup;
let relay;
let team;
let ledger; // what every team log must hold

before(async () => {
  setup = await teamOnRelay({ prefix: 'vorq-teamout-', calls: [A, B], timeout: WAIT });
  ({ relay, team, ledger } = setup);
  await team.assemble();
});

after(async () => {
  await setup?.stop();
});

const outboxOf = (call) => team.outbox(call);

// Waits until the relay has lost `n` frames in all.
const waitDropped = (n) =>
  waitUntil(async () => (await relay.state()).dropped === n, WAIT, `the relay never lost frame ${n}`);

const restart = (call) => team.restart(call);

test('a delete and an edit lost with a closed connection reach the teammate, through a restart in between', async () => {
  for (let i = 0; i < 3; i++) await ledger.log(A);
  await ledger.log(B);
  await ledger.waitAgreed('the first contacts');
  const [gone, edited] = ledger.ownLive(A);

  // The delete is lost and the program cannot come back before it is
  // killed: the delete waits in its outbox on disk.
  await relay.keepOut(A);
  await relay.dropNext(A, 'qso-delete');
  await ledger.remove(A, gone);
  await waitDropped(1);
  await waitUntil(async () => (await team.state(A)).connected === false, WAIT, 'A never saw its connection end');
  assert.equal(outboxOf(A).pending.at(-1)?.op, 'qso-delete');
  await relay.keepOut(A, false);
  await restart(A);

  // The edit is lost the same way; the program comes back by itself.
  await relay.dropNext(A, 'qso-edit');
  await ledger.edit(A, edited, 'edited after a lost frame');
  await waitDropped(2);
  await ledger.log(B);
  await ledger.waitAgreed('after the lost delete and edit');
  await waitUntil(() => outboxOf(A).pending.length === 0, WAIT, 'A\'s outbox never emptied');
  assert.equal(outboxOf(A).deleted.length, 1, 'A keeps the deleted contact\'s id');
});

test('a delete and an edit lost on a stalled connection reach the teammate, through a restart while stalled', async () => {
  const [gone, edited] = ledger.ownLive(A);
  const { connections } = await relay.state();
  await relay.dropNext(A, 'qso-delete', { stall: true });
  await ledger.remove(A, gone);
  await waitDropped(3);
  // The program gives the stalled connection up and comes back by itself.
  await waitUntil(async () => (await relay.state()).connections > connections, WAIT, 'A never came back');
  await ledger.waitAgreed('after the delete lost on a stalled connection');

  await relay.dropNext(A, 'qso-edit', { stall: true });
  await ledger.edit(A, edited, 'edited while stalled');
  await waitDropped(4);
  await restart(A);
  await ledger.log(A);
  await ledger.log(B);
  await ledger.waitAgreed('after the edit lost on a stalled connection');
  await waitUntil(() => outboxOf(A).pending.length === 0, WAIT, 'A\'s outbox never emptied');
  assert.equal(outboxOf(A).deleted.length, 2);
});

test('a damaged outbox is set aside, what it holds is kept, and the operator is told', async () => {
  const [gone] = ledger.ownLive(A);
  await ledger.remove(A, gone);
  await ledger.waitAgreed('after a delete');
  await waitUntil(() => outboxOf(A).pending.length === 0, WAIT, 'A\'s outbox never emptied');
  const deleted = outboxOf(A).deleted;
  assert.equal(deleted.length, 3);

  // Killed, and its outbox cut short as a crash mid-write leaves it.
  await team.apps[A].kill('SIGKILL');
  await team.apps[A].cleanup();
  const file = team.outboxPath(A);
  const cut = readFileSync(file, 'utf8').slice(0, -3);
  writeFileSync(file, cut);
  await team.start(A);
  assert.deepEqual(await team.post(A, '/api/teams/resume'), { success: true, message: 'Rejoined "Vikings"' });
  await team.waitReady(A);

  // Kept beside it as it was; the deletes it held are the outbox's again.
  const name = path.basename(file);
  await waitUntil(() => existsSync(`${file}.damaged`), WAIT, 'the damaged outbox was not set aside');
  assert.equal(readFileSync(`${file}.damaged`, 'utf8'), cut);
  assert.deepEqual(outboxOf(A).deleted, deleted);
  const notice = `The team outbox file ${name} was damaged; it is kept as ${name}.damaged. ` +
    'Recovered from it: 0 unsent changes and 3 deleted contacts.';
  await waitUntil(async () => (await team.state(A)).outboxNotice === notice, WAIT, 'the Team window was not told');
  const report = await team.post(A, '/api/debug/diagnostics');
  const teams = report.checks.find((c) => c.name === 'Teams');
  assert.equal(teams.detail.split('\n')[4], `Team outbox: ${notice}`);

  await ledger.log(A);
  await ledger.log(B);
  await ledger.waitAgreed('after the damaged outbox');
});
