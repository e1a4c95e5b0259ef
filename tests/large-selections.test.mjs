// What the windows send for the operator's largest work is taken whole: a
// Save Selected As of most or all of a 170,000-contact log (the chosen
// contacts named by serial, as the main table holds them, or by position),
// the text it writes, and the restore of 40,001 contacts a session left
// out. Each names the program's peak memory (VmHWM, reset before it) in the
// test's diagnostics.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { adif, callOf, records } from './support/generated-log.mjs';
import { jsonCalls, startApp, tempDir } from './support/harness.mjs';

const CONTACTS = 170_000;
const MISSING = 40_001;

let app;
const { call, ok } = jsonCalls(() => app);
const dir = tempDir('vorq-large-selections-');
before(async () => { app = await startApp(); });
after(async () => {
  await app?.exit(30000).catch(() => app.kill());
  await app?.cleanup?.();
  rmSync(dir, { recursive: true, force: true });
});

// The program's peak memory from now on (the system's high-water mark, reset).
// Answers the program's memory in use then (VmRSS).
const resetPeak = () => {
  writeFileSync(`/proc/${app.proc.pid}/clear_refs`, '5');
  return Number(/^VmRSS:\s+(\d+) kB$/m.exec(readFileSync(`/proc/${app.proc.pid}/status`, 'utf8'))[1]) / 1024;
};
const peakMiB = () => Number(/^VmHWM:\s+(\d+) kB$/m.exec(readFileSync(`/proc/${app.proc.pid}/status`, 'utf8'))[1]) / 1024;

test('Save Selected As of 140,000, 150,000 and 170,000 contacts of a 170,000-contact log writes that many', { timeout: 600000 }, async (t) => {
  const log = path.join(dir, 'big.adi');
  writeFileSync(log, adif(CONTACTS));
  const opened = await ok('POST', '/api/files/load', { path: log });
  assert.equal(opened.success, true, JSON.stringify(opened).slice(0, 300));
  assert.equal(opened.qsoCount, CONTACTS);

  // Select All: the serials of the whole log in one answer, in table order.
  const selectAll = async () => {
    const all = await ok('GET', '/api/log/uids');
    assert.equal(all.total, CONTACTS);
    assert.equal(all.uids.length, CONTACTS);
    assert.equal(new Set(all.uids).size, CONTACTS);
    return all.uids;
  };

  // By position, as older windows send it (the sizes that once crossed the
  // reader's budget), and by serial, as the main table does.
  const cases = [
    ['positions', 140_000, () => ({ indices: [...Array(140_000).keys()] })],
    ['positions', 150_000, () => ({ indices: [...Array(150_000).keys()].map((i) => i + 20_000) })],
    ['serials', 170_000, async () => ({ uids: await selectAll() })],
  ];
  for (const [how, n, choose] of cases) {
    const chosen = await choose();
    const inUse = resetPeak();
    const ans = await call('POST', '/api/files/export-selected', { ...chosen, format: 'adif' });
    assert.equal(ans.status, 200, `${n} by ${how}: ${ans.text.slice(0, 300)}`);
    const exp = ans.json();
    assert.equal(exp.success, true, exp.message);
    assert.equal(exp.filename, 'big_selected.adi');
    assert.equal(records(exp.content), n, `${n} by ${how}`);
    const file = path.join(dir, `selected-${n}.adi`);
    const wrote = await ok('POST', '/api/files/write-text', { path: file, content: exp.content });
    assert.deepEqual(wrote, { success: true });
    const text = readFileSync(file, 'utf8');
    assert.equal(records(text), n);
    const first = how === 'serials' || n === 140_000 ? 0 : 20_000;
    assert.ok(text.includes(`<CALL:8>${callOf(first)}`) && text.includes(`<CALL:8>${callOf(first + n - 1)}`), `${n} by ${how}`);
    if (how === 'serials') assert.equal(exp.count, n);
    t.diagnostic(`export of ${n} contacts by ${how} (body ${JSON.stringify(chosen).length} bytes, text ${(exp.content.length / 1048576).toFixed(1)} MiB): peak ${peakMiB().toFixed(0)} MiB, ${inUse.toFixed(0)} MiB before`);
  }

  // A text over Max Upload is refused with the setting that lets it through.
  assert.equal((await ok('PATCH', '/api/settings', { maxUploadMb: 1 })).success ?? true, true);
  const content = 'x'.repeat(2 * 1048576 + 10);
  const refused = await call('POST', '/api/files/write-text', { path: path.join(dir, 'too-big.txt'), content });
  assert.equal(refused.status, 413, refused.text);
  assert.match(refused.text, /request body too large: it is \d+ bytes and the limit for this request is 1048576 bytes; raise Max Upload \(MB\) in Settings \(Logging\) to at least 3\n$/);
  assert.throws(() => statSync(path.join(dir, 'too-big.txt')));
  // The chosen contacts are no file: Max Upload does not bound them.
  const small = await call('POST', '/api/files/export-selected', { uids: (await selectAll()).slice(0, 160_000) });
  assert.equal(small.status, 200, small.text.slice(0, 300));
  assert.equal(records(small.json().content), 160_000);
  await ok('PATCH', '/api/settings', { maxUploadMb: 50 });
});

test('the restore of 40,001 contacts a session left out restores them all', { timeout: 600000 }, async (t) => {
  // A log opened with its contacts and one more logged (its session keeps
  // them all: the file as opened, and the journal), then found empty on disk
  // and opened again: the session holds every one of them that the log now
  // lacks.
  await ok('PATCH', '/api/settings', { snapshotDir: path.join(dir, 'sessions') });
  const log = path.join(dir, 'session.adi');
  writeFileSync(log, adif(MISSING - 1, 500_000));
  assert.equal((await ok('POST', '/api/files/load', { path: log })).qsoCount, MISSING - 1);
  const added = await ok('POST', '/api/qsos', { date: '2019-06-01', timeOn: '12:00', call: 'QX9LAST', band: '20m', mode: 'CW', freq: '14.030' });
  assert.equal(added.success, true, JSON.stringify(added));
  writeFileSync(log, 'emptied\n<EOH>\n');
  assert.equal((await ok('POST', '/api/files/load', { path: log })).success, true);
  const missing = await ok('GET', '/api/journal/missing');
  assert.equal(missing.success, true, missing.message);
  assert.equal(missing.count, MISSING);

  const inUse = resetPeak();
  const keys = missing.missing.map((m) => m.key);
  const body = JSON.stringify({ keys, session: '' });
  assert.ok(body.length > 1 << 20, `a body over the small limit (${body.length} bytes)`);
  const restored = await ok('POST', '/api/journal/restore', { keys, session: '' });
  assert.deepEqual(restored, { success: true, message: 'QSOs restored successfully', restored: MISSING });
  t.diagnostic(`restore of ${MISSING} contacts (body ${body.length} bytes): peak ${peakMiB().toFixed(0)} MiB, ${inUse.toFixed(0)} MiB before`);
  const page = await ok('GET', '/api/log/qsos/page?offset=0&limit=1');
  assert.equal(page.total, MISSING);
  assert.equal((await ok('GET', '/api/log/changes')).added, MISSING);
});
