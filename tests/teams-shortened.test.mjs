// A contact whose record is under the relay's record limit but whose frame,
// once its quotes, backslashes or control characters are escaped, is over
// the frame limit: it reaches the teammate with its comment shortened, the
// operator's own log keeps it whole, and the Team window says so. Two real
// programs on the relay stand-in over TLS.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { rmSync } from 'node:fs';
import { startRelay } from './support/relay-standin.mjs';
import { waitUntil } from './support/menus.mjs';
import { makeTeam, contactBody, tempDir } from './support/team-logs.mjs';

const A = 'QX7AA';
const B = 'QX7BB';
let relay;
let relayState;
let team;

before(async () => {
  relayState = path.join(tempDir('vorq-relay-'), 'relay.json');
  relay = await startRelay({ stateFile: relayState });
  team = makeTeam(relay, { prefix: 'vorq-teamcut-', calls: [A, B] });
  await team.assemble();
});

after(async () => {
  await team?.cleanup();
  await relay?.stop();
  if (relayState) rmSync(path.dirname(relayState), { recursive: true, force: true });
});

test('comments of quotes, backslashes or control characters too long once escaped are shared shortened', async () => {
  // About 2,900 bytes each, with a two-byte letter in every step.
  const comments = {
    quotes: '"é'.repeat(967),
    backslashes: '\\\\é'.repeat(725),
    'control characters': '\u0001é\u0002'.repeat(725),
  };
  const sent = new Map(); // call -> [kind, comment]
  let n = 0;
  for (const [kind, comment] of [...Object.entries(comments), ['plain', 'short and plain']]) {
    const body = contactBody(n++, comment);
    const r = await team.post(A, '/api/qsos', body);
    assert.equal(r.success, true, `${kind}: ${JSON.stringify(r)}`);
    sent.set(body.call, [kind, comment]);
  }

  const rowsOf = async (call) => new Map((await team.rows(call)).map((r) => [r.call, r]));
  await waitUntil(async () => {
    const rows = await rowsOf(B);
    return [...sent.keys()].every((c) => rows.has(c));
  }, 60000, `${B} never got every contact of ${A}`);
  // The teammate's saved team log as well as its page.
  await waitUntil(() => team.teamLog(B).length === sent.size, 60000, `${B}'s team log file`);
  const shown = await rowsOf(B);
  const saved = new Map(team.teamLog(B).map((r) => [r.CALL, r]));
  const own = await rowsOf(A);
  for (const [call, [kind, comment]] of sent) {
    assert.equal(own.get(call).comment, comment, `${A}'s own log keeps the ${kind} comment whole`);
    for (const got of [shown.get(call).comment, saved.get(call).COMMENT]) {
      if (kind === 'plain') {
        assert.equal(got, comment);
        continue;
      }
      assert.ok(got.length > 0 && got.length < comment.length, `${kind}: ${got.length} of ${comment.length}`);
      assert.ok(comment.startsWith(got), `${kind}: shared as the comment's beginning`);
      assert.ok(!got.includes('\uFFFD'), `${kind}: no character cut in two`);
    }
  }

  const why = 'comment shortened to fit the team relay; your log keeps it whole';
  await waitUntil(async () => (await team.state(A)).shortened.length === 3, 30000, `${A}'s Team window to list the three`);
  const listed = (await team.state(A)).shortened;
  assert.deepEqual(listed.map((s) => s.call).sort(),
    [...sent].filter(([, [kind]]) => kind !== 'plain').map(([call]) => call).sort());
  for (const s of listed) assert.equal(s.reason, why);
  assert.deepEqual((await team.state(B)).shortened, []);
});
