// The team logs of two real programs (QX7AA, QX7BB) of one team station on
// the relay stand-in over TLS hold the same contacts field for field, and a
// member whose frames the relay stops processing, while it still receives
// the team's, notices the half-dead link and gets its contacts to the team,
// each once.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { waitUntil } from './support/menus.mjs';
import { teamOnRelay, contactBody, TEAM_ID_FIELD } from './support/team-logs.mjs';

const A = 'QX7AA';
const B = 'QX7BB';
const WAIT = 180000; // a half-dead link takes up to a minute to be noticed

let setup;
let relay;
let team;
let ledger;

before(async () => {
  setup = await teamOnRelay({ prefix: 'vorq-teamsame-', calls: [A, B], timeout: WAIT });
  ({ relay, team, ledger } = setup);
  await team.assemble();
});

after(async () => {
  await setup?.stop();
});

// A member's team log file as saved: record by the worked call.
const byCall = (call) => Object.fromEntries(team.teamLog(call).map((r) => [r.CALL, r]));

test('every member\'s copy of a contact is the owner\'s, field for field, in the file and on the page', async () => {
  // Blanks at the ends of the free text, and no SPC: one with a state, one
  // with neither state nor country.
  const entered = [
    [A, { ...contactBody(1000), name: 'Zed ', qth: ' Salem ', comment: 'tnx fer call ', state: 'OR', spc: '' }],
    [A, { ...contactBody(1001), name: ' Ann', spc: '', state: '', country: '' }],
    [B, { ...contactBody(1002), name: 'Bo  ', qth: 'Bend ', state: 'OR', spc: '' }],
  ];
  for (const [owner, body] of entered) {
    const r = await team.post(owner, '/api/qsos', body);
    assert.equal(r.success, true, JSON.stringify(r));
  }
  const calls = entered.map(([, b]) => b.call);
  await waitUntil(() => [A, B].every((m) => calls.every((c) => byCall(m)[c])), WAIT, 'both team logs never held all three');

  const [a, b] = [byCall(A), byCall(B)];
  for (const c of calls) assert.deepEqual(b[c], a[c], `${c} differs between the two team logs`);
  assert.equal(a[calls[0]].NAME, 'Zed');
  assert.equal(a[calls[0]].QTH, 'Salem');
  assert.equal(a[calls[0]].COMMENT, 'tnx fer call');
  assert.equal(a[calls[0]].APP_VORQLOGGER_SPC, 'OR');
  assert.equal(a[calls[1]].NAME, 'Ann');
  assert.equal(a[calls[1]].APP_VORQLOGGER_SPC, 'UNK');
  assert.equal(a[calls[2]].NAME, 'Bo');
  assert.ok(a[calls[2]][TEAM_ID_FIELD].startsWith(`${B}-`));

  // The owner's open log shows what its teammate's does.
  const shown = async (member) => {
    const rows = await team.rows(member);
    return calls.map((c) => {
      const { name, qth, comment, spc, state, country } = rows.find((r) => r.call === c);
      return { name, qth, comment, spc, state, country };
    });
  };
  assert.deepEqual(await shown(A), await shown(B));
  // The contacts as every team log must hold them from now on.
  for (const [owner, body] of entered) ledger.contacts.set(body.call, { owner, body: { ...body, comment: body.comment.trim() } });
});

test('a link the relay stops processing is noticed, and each change then reaches the team once', async () => {
  await ledger.log(A);
  await ledger.log(B);
  await ledger.waitAgreed('the first contacts');
  const { connections } = await relay.state();

  // The relay drops whatever A's connection writes and still sends A the
  // team's frames: B's contact reaches A, A's three do not.
  await relay.ignore(A);
  const lost = [await ledger.log(A), await ledger.log(A)];
  await ledger.log(B);
  lost.push(await ledger.log(A));
  assert.equal((await team.state(A)).connected, true);
  await ledger.waitAgreed('after the link was half dead');
  assert.ok((await relay.state()).connections > connections, 'A connected again');

  // Each of A's contacts is in the relay's history once: neither the resend
  // after the reconnection nor the outbox sent one twice.
  const adds = (await relay.history(team.code)).filter((r) => r.t === 'qso-add' && r.from?.call === A);
  const ids = Object.fromEntries(team.teamLog(B).map((r) => [r.CALL, r[TEAM_ID_FIELD]]));
  for (const c of ledger.ownLive(A)) {
    const n = adds.filter((r) => r.id === ids[c]).length;
    assert.equal(n, 1, `${c} (${lost.includes(c) ? 'logged while the link was half dead' : 'logged before'}) was added ${n} times`);
  }
});
