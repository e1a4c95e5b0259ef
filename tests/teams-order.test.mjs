// Two real programs (QX7AA, QX7BB) of one team station on the relay stand-in
// over TLS log contacts of the same minute at once: each member's own come
// first to its log and the teammate's later, yet both team log files list
// the same records in the same order, field for field, after the contacts
// arrive, after an edit and after a sort and back.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { waitUntil } from './support/menus.mjs';
import { teamOnRelay, contactBody, TEAM_ID_FIELD } from './support/team-logs.mjs';

const A = 'QX7AA';
const B = 'QX7BB';
const WAIT = 120000;

let setup;
let team;
let ledger;

before(async () => {
  setup = await teamOnRelay({ prefix: 'vorq-teamorder-', calls: [A, B], timeout: WAIT });
  ({ team, ledger } = setup);
  await team.assemble();
});

after(async () => {
  await setup?.stop();
});

// What keeps the two files from holding the same records in the same order:
// empty when they do.
function fileDifference() {
  const [a, b] = [team.teamLog(A), team.teamLog(B)];
  if (a.length !== b.length) return `${A} saved ${a.length} contacts, ${B} ${b.length}`;
  const off = a.map((r, i) => i).filter((i) => JSON.stringify(a[i]) !== JSON.stringify(b[i]));
  if (off.length === 0) return '';
  return `${off.length} of ${a.length} positions differ, first at ${off[0]}: ${A} ${a[off[0]].CALL}, ${B} ${b[off[0]].CALL}`;
}

async function filesAlike(what) {
  await ledger.waitAgreed(what);
  let last = '';
  await waitUntil(() => (last = fileDifference()) === '', WAIT, () => `${what}: ${last}`);
}

// Logs a contact at `timeOn` for `owner`, noted in the ledger.
async function logAt(owner, n, timeOn) {
  const body = { ...contactBody(n), timeOn };
  const r = await team.post(owner, '/api/qsos', body);
  assert.equal(r.success, true, `${owner}: ${JSON.stringify(r)}`);
  ledger.contacts.set(body.call, { owner, body });
}

test('same-minute contacts from both members stand in the same order in both team log files', async () => {
  // Six of 00:30 from each member at once, around one before and one after.
  const both = [A, B].map(async (owner, k) => {
    for (let i = 0; i < 6; i++) await logAt(owner, 100 + k * 10 + i, '00:30');
  });
  await Promise.all([...both, logAt(A, 130, '00:31'), logAt(B, 131, '00:29')]);
  await filesAlike('the contacts of both members');

  // Date and time first, then the team ids: every member's rule.
  const records = team.teamLog(A);
  assert.deepEqual(records.map((r) => r.TIME_ON.slice(0, 4)), ['0029', ...Array(12).fill('0030'), '0031']);
  const ids = records.slice(1, 13).map((r) => r[TEAM_ID_FIELD]);
  assert.deepEqual(ids, [...ids].sort());

  // An edit keeps the edited contact's place among its equals.
  await ledger.edit(B, contactBody(110).call, 'edited');
  await filesAlike('after the edit');
  assert.deepEqual(team.teamLog(A).map((r) => r[TEAM_ID_FIELD]), records.map((r) => r[TEAM_ID_FIELD]));

  // Sorted by call and back to date order, a member lists its log as before,
  // as its teammate does.
  const order = async (call) => (await team.rows(call)).map((r) => r.call);
  const before = await order(A);
  for (const body of [{ field: 'call', order: 'desc' }, { field: 'date', order: 'asc' }]) await team.post(A, '/api/log/sort', body);
  assert.deepEqual(await order(A), before);
  assert.deepEqual(await order(B), before);
});
