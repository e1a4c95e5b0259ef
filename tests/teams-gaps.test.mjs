// Gaps in a member's link, end to end: two real programs (QX7AA, QX7BB) of
// one team station on the relay stand-in over TLS. QX7AA logs steadily,
// edits and deletes while QX7BB's link has gaps: for a while the relay drops
// everything QX7BB sends (its catch-up request included) on each of its
// connections, or it refuses QX7BB's catch-up after a cut. Whatever QX7AA
// did while QX7BB was between two connections must still reach QX7BB's team
// log, and QX7BB must not read as caught up while it lacks any of it. A
// link cut again and again leaves no threads or memory maps behind.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { setTimeout as pause } from 'node:timers/promises';
import { waitUntil } from './support/menus.mjs';
import { teamOnRelay } from './support/team-logs.mjs';

const A = 'QX7AA';
const B = 'QX7BB';
const WAIT = 180000;
// Longer than two of B's connections last while the relay does not answer
// them (the keep-alive bound is 40-50 s): B is between connections at least
// twice while A logs.
const FAULT_MS = 110000;
// How long after the fault B may take to come back with a catch-up that
// is answered: a catch-up the relay dropped just before the fault ended is
// found unanswered 40-50 s later (ping idle, pong wait, a check every
// 10 s); by then B has called again up to four times, so its next call
// waits up to 16 s and half as much again; then the catch-up itself, on a
// loaded machine. (60 s was short of this even on an idle one.)
const HEALED_WITHIN_MS = 120000;
// How long a change of A's may take to reach a B that is caught up, on a
// loaded machine: far more than it takes.
const SETTLE_MS = 20000;
const MERGE_MS = 10000;

let setup;
let relay;
let team;
let ledger;
// When each contact of A's was last changed; Infinity while a change is
// under way.
const changedAt = new Map();

before(async () => {
  setup = await teamOnRelay({ prefix: 'vorq-teamgaps-', calls: [A, B], timeout: WAIT });
  ({ relay, team, ledger } = setup);
  await team.assemble();
});

after(async () => {
  await setup?.stop();
});

async function change(call, op) {
  changedAt.set(call, Infinity);
  await op();
  changedAt.set(call, Date.now());
}

// A works like an operator in a contest until `until()`: a contact every one
// to two seconds, now and then an edit of a recent one or the deletion of an
// old one.
async function aWorks(until) {
  for (let n = 1; !until(); n++) {
    const call = await ledger.log(A);
    changedAt.set(call, Date.now());
    const own = ledger.ownLive(A);
    if (n % 4 === 0 && own.length > 3) {
      const target = own[own.length - 3];
      await change(target, () => ledger.edit(A, target, `edited ${n}`));
    }
    if (n % 6 === 0 && own.length > 5) await change(own[0], () => ledger.remove(A, own[0]));
    await pause(1000 + Math.random() * 1000); // the operator's pace
  }
}

// What of A's changes made before `t` B's team log does not show as A left
// them.
function lackingBefore(t) {
  const lines = team.teamLog(B);
  const lacking = [];
  for (const [call, c] of ledger.contacts) {
    if (c.owner !== A || !(changedAt.get(call) <= t)) continue;
    const found = lines.filter((l) => l.CALL === call);
    if (c.deleted) {
      if (found.length) lacking.push(`the deleted ${call}`);
    } else if (found.length !== 1) {
      lacking.push(`${call} ${found.length} times`);
    } else if ((found[0].COMMENT ?? '') !== c.body.comment) {
      lacking.push(`${call} with "${found[0].COMMENT}", not "${c.body.comment}"`);
    }
  }
  return lacking;
}

// Looks at B's state until `done()`. Once it reads as caught up, its team
// log must come to show every change A made well before: what it still
// lacks after MERGE_MS of reading as caught up all along is a fault (the
// team log is written a moment after the records come).
function watchB(done) {
  const faults = [];
  const since = new Map(); // what B's team log lacks -> when first seen so
  const reported = new Set();
  const finished = (async () => {
    while (!done()) {
      const t = Date.now() - SETTLE_MS;
      const s = await team.state(B);
      if (s.connected && s.qsoDataCurrent && s.session?.synced) {
        const now = Date.now();
        const lacking = lackingBefore(t);
        for (const what of [...since.keys()]) if (!lacking.includes(what)) since.delete(what);
        for (const what of lacking) {
          if (!since.has(what)) since.set(what, now);
          else if (now - since.get(what) >= MERGE_MS && !reported.has(what)) {
            reported.add(what);
            faults.push(`B read as current while its team log had ${what}`);
          }
        }
      } else {
        since.clear();
      }
      await pause(500); // sampling, not waiting for anything
    }
  })();
  return { faults, finished };
}

// Waits until the team logs agree with the ledger by `deadline`; answers
// the failure rather than throwing it, so that what B's state said meanwhile
// is checked first.
async function agreedBy(deadline, what) {
  let last = '';
  try {
    await waitUntil(async () => (last = await ledger.disagreement()) === '', Math.max(deadline - Date.now(), 1000),
      () => `${what}: ${last}`);
    return null;
  } catch (e) {
    return e;
  }
}

test('after a while of the relay dropping all that B sends, B gets every change A made meanwhile', async () => {
  await ledger.log(B);
  await ledger.waitAgreed('the first contacts');
  let stop = false;
  let agreed;
  const watch = watchB(() => stop);
  try {
    await relay.oneWay(B, 'from-member', FAULT_MS);
    const healsAt = Date.now() + FAULT_MS;
    await aWorks(() => Date.now() >= healsAt);
    agreed = await agreedBy(healsAt + HEALED_WITHIN_MS, 'two minutes after the link healed');
  } finally {
    stop = true;
    await watch.finished;
  }
  assert.deepEqual(watch.faults.slice(0, 3), []);
  if (agreed) throw agreed;
  const s = await team.state(B);
  assert.deepEqual([s.connected, s.qsoDataCurrent, s.session?.synced], [true, true, true], 'B after the link healed');
});

test('a catch-up the relay refuses after a cut is asked for again, from before the cut', async () => {
  let stop = false;
  const watch = watchB(() => stop);
  let refusedAt = Infinity;
  let agreed;
  // A works on through B's cut and its refused catch-up.
  const working = aWorks(() => stop || Date.now() >= refusedAt + 10000);
  try {
    await relay.rateLimit(B, 'sync');
    const before = (await relay.state()).connections;
    await pause(5000); // A at work before the cut
    await relay.drop(B);
    await waitUntil(async () => (await relay.state()).connections > before, WAIT, 'B never came back');
    refusedAt = Date.now();
    await working;
    agreed = await agreedBy(refusedAt + HEALED_WITHIN_MS, 'two minutes after the refused catch-up');
  } finally {
    stop = true;
    await Promise.allSettled([working, watch.finished]);
  }
  assert.deepEqual(watch.faults.slice(0, 3), []);
  if (agreed) throw agreed;
});

test('cutting the link thirty times leaves the threads and memory maps as they were', async () => {
  const pid = team.apps[B].proc.pid;
  const threads = () => readdirSync(`/proc/${pid}/task`).length;
  const maps = () => readFileSync(`/proc/${pid}/maps`, 'utf8').split('\n').length;
  // The least of a few looks: a thread of the moment (a request's) is not
  // one left behind.
  const least = async (f) => {
    let m = Infinity;
    for (let i = 0; i < 5; i++) {
      m = Math.min(m, f());
      await pause(200);
    }
    return m;
  };
  const cut = async () => {
    const before = (await relay.state()).connections;
    await relay.drop(B);
    await waitUntil(async () => (await relay.state()).connections > before, WAIT, 'B never came back');
    await team.waitReady(B);
  };
  for (let i = 0; i < 3; i++) await cut();
  const startThreads = await least(threads);
  const startMaps = await least(maps);
  for (let i = 0; i < 30; i++) await cut();
  const endThreads = await least(threads);
  const endMaps = await least(maps);
  assert.ok(endThreads <= startThreads + 2, `threads ${startThreads} -> ${endThreads}`);
  assert.ok(endMaps <= startMaps + 12, `memory maps ${startMaps} -> ${endMaps}`);
  // Still sharing after all that.
  await ledger.log(A);
  await ledger.log(B);
  await ledger.waitAgreed('after the cuts');
});
