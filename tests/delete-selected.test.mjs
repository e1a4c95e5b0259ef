// Delete Row(s) and Undo Change(s) of a large selection: one request names
// thousands of chosen contacts by serial; each is done or refused with its
// reason (one deleted meanwhile is named, none stands in for it), the
// windows are told once, and the file read back holds what is left.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { adif, callOf, records } from './support/generated-log.mjs';
import { connectWS, jsonCalls, startApp, tempDir } from './support/harness.mjs';

const CONTACTS = 12_000;
const CHOSEN = 5_000;
const NEW = 4_000;
const GONE = 'This QSO is no longer in the log: it was deleted, or another log was opened. Nothing was changed.';

let app;
const { ok } = jsonCalls(() => app);
const dir = tempDir('vorq-delete-selected-');
before(async () => { app = await startApp(); });
after(async () => {
  await app?.exit(30000).catch(() => app.kill());
  await app?.cleanup?.();
  rmSync(dir, { recursive: true, force: true });
});

const calls = (text) => new Set([...text.matchAll(/<CALL:\d+>([^<\s]+)/g)].map((m) => m[1]));

test('deleting and undoing thousands of chosen contacts is one request each, and the file holds the rest', { timeout: 300000 }, async (t) => {
  const log = path.join(dir, 'big.adi');
  writeFileSync(log, adif(CONTACTS));
  assert.equal((await ok('POST', '/api/files/load', { path: log })).qsoCount, CONTACTS);
  const main = await connectWS(app, { register: 'main' });
  t.after(() => main.close());

  // Every other contact of the first 10,000, as Select All and Ctrl+clicks
  // leave them; one of them a teammate deleted meanwhile.
  const { uids } = await ok('GET', '/api/log/uids');
  const chosen = uids.slice(0, 2 * CHOSEN).filter((_, i) => i % 2 === 0);
  const goneUid = chosen[7];
  assert.equal((await ok('DELETE', `/api/qsos/7?uid=${goneUid}`)).success, true);
  await main.next('qso-deleted');
  await main.next('log-saved');
  const from = main.messages.length;

  const res = await ok('POST', '/api/qsos/delete-selected', { uids: chosen });
  assert.equal(res.success, true, res.message);
  assert.equal(res.done.length, CHOSEN - 1);
  assert.deepEqual(res.refused, [{ uid: goneUid, message: GONE }]);
  assert.equal(new Set(res.done).has(goneUid), false);

  // One message for all (the immediate save is on: one save of the log).
  const told = await main.next('qsos-deleted');
  assert.equal(told.data.uids.length, CHOSEN - 1);
  assert.equal(told.data.qsoCount, CONTACTS - CHOSEN);
  await main.next('log-saved');
  const left = readFileSync(log, 'utf8');
  assert.equal(records(left), CONTACTS - CHOSEN);
  const have = calls(left);
  for (let i = 0; i < CONTACTS; i++) {
    const deleted = i < 2 * CHOSEN && i % 2 === 0;
    if (have.has(callOf(i)) === deleted) assert.fail(`${callOf(i)} ${deleted ? 'still in' : 'missing from'} the file`);
  }
  assert.deepEqual(main.messages.slice(from).map((m) => m.type).filter((m) => /^qsos?-deleted$|^log-saved$/.test(m)), ['qsos-deleted', 'log-saved']);

  // Undo: thousands of merged (new) contacts, a few edited ones and some
  // without changes, chosen together.
  assert.equal((await ok('PATCH', '/api/settings', { immediateSaveQso: false })).success ?? true, true);
  const more = path.join(dir, 'more.adi');
  writeFileSync(more, adif(NEW, 100_000));
  const merged = await ok('POST', '/api/files/merge-path', { path: more });
  assert.equal(merged.success, true, JSON.stringify(merged).slice(0, 300));
  const now = (await ok('GET', '/api/log/uids')).uids;
  assert.equal(now.length, CONTACTS - CHOSEN + NEW);
  const added = now.slice(-NEW);
  const edited = [];
  for (const at of [1, 3, 5]) {
    const uid = now[at];
    const q = await ok('GET', `/api/qsos/${at}?uid=${uid}`);
    const e = await ok('PUT', `/api/qsos/${at}?uid=${uid}`, { date: q.date, timeOn: q.timeOn, call: `QX9ED${at}`, band: '20m', mode: 'CW' });
    assert.equal(e.success, true, e.message);
    edited.push(uid);
  }
  const untouched = [now[0], now[2]];
  const undo = await ok('POST', '/api/qsos/revert-selected', { uids: [...added, ...edited, ...untouched] });
  assert.equal(undo.success, true, undo.message);
  assert.equal(undo.done.length, NEW + edited.length);
  assert.equal(undo.removed.length, NEW);
  assert.deepEqual(undo.refused, untouched.map((uid) => ({ uid, message: 'QSO has no unsaved changes' })));
  assert.equal((await main.next('qsos-deleted')).data.uids.length, NEW);
  assert.deepEqual((await main.next('qso-reverted')).data.uids, edited);
  const changes = await ok('GET', '/api/log/changes');
  assert.equal(changes.added + changes.edited + changes.deleted, 0, JSON.stringify(changes));

  // Saved whole: the file holds the contacts the delete left, as they were.
  assert.equal((await ok('POST', '/api/files/save', { force: true })).success, true);
  const saved = readFileSync(log, 'utf8');
  assert.equal(records(saved), CONTACTS - CHOSEN);
  assert.deepEqual([...calls(saved)].sort(), [...have].sort());
});
