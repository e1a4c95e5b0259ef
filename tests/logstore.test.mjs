// The open log end to end: open, upload, save, stale save, outside change,
// close and recovery of a journal session, against the real program.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync, readFileSync, existsSync, mkdirSync, utimesSync, statSync, readdirSync, rmSync } from 'node:fs';
import path from 'node:path';
import WebSocket from 'ws';
import { PAGE_KEY_PROTOCOL, startApp, tempDir } from './support/harness.mjs';

function record(call, date, time = '1200') {
  const f = (n, v) => `<${n}:${Buffer.byteLength(v)}>${v}`;
  return `${f('CALL', call)}${f('QSO_DATE', date)}${f('TIME_ON', time)}${f('BAND', '20m')}${f('MODE', 'CW')}<EOR>\r\n`;
}
const header = 'test log\r\n<EOH>\r\n';

let app;
before(async () => {
  app = await startApp();
});
after(async () => {
  await app?.cleanup();
});

const postTo = (a, p, body, method = 'POST') =>
  a.json(p, { method, headers: { 'content-type': 'application/json' }, body: JSON.stringify(body ?? {}) });
const post = (p, body) => postTo(app, p, body);

function logFile(name, calls, dir = app.root) {
  const p = path.join(dir, name);
  writeFileSync(p, header + calls.map(([c, d]) => record(c, d)).join(''));
  return p;
}

// A window of type main on the WebSocket; `next(type)` waits for a message.
async function mainWindow(a = app) {
  const ws = new WebSocket(`ws://127.0.0.1:${a.port}/api/ws`, [`${PAGE_KEY_PROTOCOL}${a.pageKey}`], { headers: { Cookie: a.cookie } });
  const messages = [];
  const waiters = new Set();
  ws.on('message', (raw) => {
    messages.push(JSON.parse(raw.toString()));
    for (const w of waiters) w();
  });
  await new Promise((resolve, reject) => {
    ws.once('open', resolve);
    ws.once('error', reject);
  });
  ws.send(JSON.stringify({ type: 'register', data: { windowType: 'main' } }));
  return {
    messages,
    next(type, timeoutMs = 60000) {
      return new Promise((resolve, reject) => {
        const check = () => {
          const m = messages.find((x) => x.type === type);
          if (m) {
            waiters.delete(check);
            clearTimeout(timer);
            resolve(m);
          }
        };
        const timer = setTimeout(() => {
          waiters.delete(check);
          reject(new Error(`no ${type} within ${timeoutMs} ms`));
        }, timeoutMs);
        waiters.add(check);
        check();
      });
    },
    close: () => ws.close(),
  };
}

test('open sorts by date, reports the path and refuses a missing file', async () => {
  const p = logFile('open.adi', [['K3C', '20260303'], ['K1A', '20260301']]);
  const r = await post('/api/files/load', { path: p });
  assert.equal(r.success, true);
  assert.equal(r.message, 'Loaded successfully');
  assert.equal(r.qsoCount, 2);
  assert.equal(r.filePath, p);
  assert.equal((await app.json('/api/log/path')).path, p);
  assert.deepEqual((await app.json('/api/files/recent')).files, [p]);
  const gen = r.logGen;
  const missing = await post('/api/files/load', { path: path.join(app.root, 'absent.adi') });
  assert.equal(missing.success, false);
  assert.match(missing.message, /^Failed to open file: /);
  assert.equal((await app.json('/api/log/path')).path, p);
  const closed = await post('/api/log/close');
  assert.deepEqual(closed, { status: 'ok', logGen: gen + 1 });
  assert.equal((await app.json('/api/log/path')).path, '');
  const bad = await app.fetch('/api/files/load', { method: 'POST', body: '{"path": 1' });
  assert.equal(bad.status, 400);
});

test('upload opens the log without a path; plain save then asks for Save As', async () => {
  const form = new FormData();
  form.append('file', new Blob([header + record('QX1UP', '20260301')]), 'up.adi');
  const res = await app.fetch('/api/files/upload', { method: 'POST', body: form });
  assert.equal(res.status, 200);
  const r = await res.json();
  assert.equal(r.success, true);
  assert.equal(r.qsoCount, 1);
  assert.ok(!existsSync(r.filePath), 'the temporary upload file is gone');
  assert.equal((await app.json('/api/log/path')).path, '');
  const save = await post('/api/files/save');
  assert.equal(save.message, 'No file path set. Use Save As.');
  const target = path.join(app.root, 'saved-as.adi');
  const saved = await post('/api/files/save-as', { path: target });
  assert.equal(saved.success, true);
  assert.match(readFileSync(target, 'utf8'), /<CALL:5>QX1UP/);
  const noPath = await app.fetch('/api/files/save-as', { method: 'POST', body: '{}' });
  assert.equal(noPath.status, 400);
  assert.equal(await noPath.text(), 'Path is required\n');
});

test('save, stale save, forced save and the outside-change message', async () => {
  const main = await mainWindow();
  try {
    const p = logFile('watched.adi', [['K1A', '20260301']]);
    assert.equal((await post('/api/files/load', { path: p })).success, true);
    const saved = await post('/api/files/save');
    assert.equal(saved.success, true);
    assert.equal(saved.qsoCount, 1);
    const pushed = await main.next('log-saved');
    assert.deepEqual(pushed.data, { filePath: p, qsoCount: 1 });

    // Another program writes the file.
    const later = new Date(statSync(p).mtimeMs + 5000);
    utimesSync(p, later, later);
    const changed = await main.next('file-changed-on-disk');
    assert.equal(changed.data.filePath, p);
    assert.equal(new Date(changed.data.modTime).getTime(), Math.floor(later.getTime() / 1000) * 1000);

    const stale = await post('/api/files/save');
    assert.equal(stale.success, false);
    assert.equal(stale.staleFile, true);
    assert.equal(stale.message, 'File has been modified outside VORQLogger v2 since it was last loaded or saved.');
    const forced = await post('/api/files/save', { force: true });
    assert.equal(forced.success, true);
  } finally {
    main.close();
  }
});

test('a journal session is listed, compared with the open log and recovered', async () => {
  const sessions = path.join(app.home, '.vorqlogger', 'sessions');
  const name = '2026-03-14T09-00-00_newlog';
  mkdirSync(path.join(sessions, name), { recursive: true });
  writeFileSync(path.join(sessions, name, 'snapshot.adi'), header + record('QX1AA', '20260301'));
  writeFileSync(
    path.join(sessions, name, 'journal.adi'),
    record('QX2BB', '20260302').replace('<EOR>', '<APP_VORQLOGGER_JOURNAL_OP:3>add<APP_VORQLOGGER_JOURNAL_SEQ:1>1<EOR>'),
  );
  await post('/api/log/new');
  const list = await app.json('/api/journal/sessions');
  assert.equal(list.success, true);
  const listed = list.sessions.find((s) => s.dirName === name);
  assert.deepEqual(listed, { dirName: name, logName: 'newlog', timestamp: '2026-03-14T09:00:00', snapshotQSOs: 1, hasJournal: true });

  const missing = await app.json('/api/journal/missing');
  assert.equal(missing.success, true);
  assert.equal(missing.matched, true);
  assert.deepEqual(missing.missing.map((m) => m.call).sort(), ['QX1AA', 'QX2BB']);

  const bad = await post('/api/journal/recover', { session: '../etc' });
  assert.equal(bad.success, false);
  assert.equal(bad.message, 'invalid session name: "../etc"');
  const r = await post('/api/journal/recover', { session: name });
  assert.equal(r.success, true);
  assert.equal(r.message, 'Recovered from session');
  assert.equal(r.qsoCount, 2);
  assert.equal(r.filePath, '');
  const stats = await app.json('/api/journal/sessions/stats');
  assert.equal(stats.path, sessions);
  assert.ok(stats.count >= 2, 'the recovery started a session of its own');
  const older = await post('/api/journal/sessions/delete-older', { days: 0 });
  assert.deepEqual(older, { success: false, message: 'Days must be at least 1' });
  const del = await app.json(`/api/journal/sessions/${name}`, { method: 'DELETE' });
  assert.deepEqual(del, { success: true, message: 'Session deleted' });
  assert.ok(!readdirSync(sessions).includes(name));
});

test('a batch delete counts the sessions really removed and tells the main window only then', async () => {
  const sessions = path.join(app.home, '.vorqlogger', 'sessions');
  const made = ['2026-03-15T09-00-00_one', '2026-03-15T10-00-00_two'];
  for (const name of made) {
    mkdirSync(path.join(sessions, name), { recursive: true });
    writeFileSync(path.join(sessions, name, 'snapshot.adi'), header);
  }
  const main = await app.ws({ register: 'main' });
  try {
    const missing = '2026-03-15T11-00-00_never';
    // A push is queued before its answer is given, and the connection keeps
    // the order of what is queued for it: the reply to a register sent after
    // the last answer comes after every push of these batches.
    assert.deepEqual(await post('/api/journal/sessions/delete-batch', { dirNames: [missing] }), { success: true, deleted: 0 });
    assert.deepEqual(await post('/api/journal/sessions/delete-batch', { dirNames: [made[0], missing] }), { success: true, deleted: 1 });
    assert.deepEqual(await post('/api/journal/sessions/delete-batch', { dirNames: [made[0], missing] }), { success: true, deleted: 0 });
    assert.deepEqual(await post('/api/journal/sessions/delete-batch', { dirNames: [made[1]] }), { success: true, deleted: 1 });
    main.send('register', { windowType: 'main' });
    await main.next('time-anchor', 60000);
    assert.equal(main.messages.filter((m) => m.type === 'sessions-changed').length, 2, 'one push per batch that removed a session');
    assert.ok(!made.some((n) => existsSync(path.join(sessions, n))));
  } finally {
    await main.close();
  }
});

const contact = (call, over = {}) => ({ date: '2026-03-02', timeOn: '12:00', call, band: '20m', mode: 'CW', ...over });

test('the immediate save reports an outside change with the file\'s own time, so "Ignore" can hold', async () => {
  const main = await mainWindow();
  try {
    const p = logFile('outside.adi', [['K1A', '20260301']]);
    assert.equal((await post('/api/files/load', { path: p })).success, true);
    const when = new Date('2025-01-02T03:04:05Z');
    utimesSync(p, when, when);
    const before = readFileSync(p);
    for (const [i, call] of ['K2B', 'K3C'].entries()) {
      const add = await post('/api/qsos', contact(call, { timeOn: `12:0${i}` }));
      assert.equal(add.success, true, JSON.stringify(add));
    }
    // One message per refused save (the watcher may add one of its own):
    // all carry the file's time, never the clock's.
    const changed = () => main.messages.filter((m) => m.type === 'file-changed-on-disk');
    const deadline = Date.now() + 10000;
    while (changed().length < 2 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
    assert.ok(changed().length >= 2, JSON.stringify(main.messages));
    for (const m of changed()) assert.deepEqual(m.data, { filePath: p, modTime: '2025-01-02T03:04:05Z' });
    assert.deepEqual(readFileSync(p), before, 'the changed file is not overwritten');
  } finally {
    main.close();
  }
});

test('the first add to a log as read: the file saved, the session starts from the file as read, the windows hear the contact first', async () => {
  const main = await mainWindow();
  try {
    const p = logFile('first-add.adi', [['K1A', '20260301'], ['K2B', '20260302']]);
    const asRead = readFileSync(p);
    assert.equal((await post('/api/files/load', { path: p })).success, true);
    const add = await post('/api/qsos', contact('K9Z', { date: '2026-03-03' }));
    assert.equal(add.success, true, JSON.stringify(add));
    assert.equal(add.warning ?? '', '');
    assert.match(readFileSync(p, 'utf8'), /<CALL:3>K9Z/, 'saved at once');
    // The session of this log: its snapshot is the file as it was read, and
    // its journal holds the contact.
    const sessions = path.join(app.home, '.vorqlogger', 'sessions');
    const ours = readdirSync(sessions).filter((d) => {
      const meta = path.join(sessions, d, 'metadata.json');
      return existsSync(meta) && readFileSync(meta, 'utf8').includes(JSON.stringify(p).slice(1, -1));
    });
    assert.equal(ours.length, 1, JSON.stringify(ours));
    assert.deepEqual(readFileSync(path.join(sessions, ours[0], 'snapshot.adi')), asRead);
    assert.match(readFileSync(path.join(sessions, ours[0], 'journal.adi'), 'utf8'), /<APP_VORQLOGGER_JOURNAL_OP:3>add.*<CALL:3>K9Z/s);
    await main.next('log-saved');
    const types = main.messages.map((m) => m.type);
    assert.ok(types.indexOf('qso-added') >= 0 && types.indexOf('qso-added') < types.indexOf('log-saved'), JSON.stringify(types));
  } finally {
    main.close();
  }
});

test('a contact added with a frequency but no band is not reported missing, and restoring it adds nothing', async () => {
  const p = logFile('freq-only.adi', []);
  assert.equal((await post('/api/files/load', { path: p })).success, true);
  const add = await post('/api/qsos', contact('K7F', { band: '', freq: '14.025' }));
  assert.equal(add.success, true, JSON.stringify(add));
  assert.match(readFileSync(p, 'latin1'), /<CALL:3>K7F/, 'saved at once');
  const missing = await app.json('/api/journal/missing');
  assert.equal(missing.matched, true);
  assert.deepEqual(missing.missing, [], JSON.stringify(missing));
  const restore = await post('/api/journal/restore', { keys: ['K7F|20260302|120000|20m', 'K7F|20260302|120000|'] });
  assert.deepEqual(restore, { success: true, message: 'QSOs restored successfully', restored: 0 });
  assert.equal((await app.json('/api/log/qsos')).qsoCount, 1);
  const saved = await post('/api/files/save', { force: true });
  assert.equal(saved.qsoCount, 1);
  assert.equal(readFileSync(p, 'latin1').match(/<CALL:3>K7F/g).length, 1);
});

// Disk full, for real: a small tmpfs holds the journal and the log (mounting
// one needs root). Every contact is kept in the open log; each add that the
// journal cannot hold says so and every window hears of it; once there is
// room again the journal takes every one of them back, even through a crash.
test('disk full: adds warn, windows are told, and the journal recovers every contact', async (t) => {
  const mnt = path.join(app.root, 'small-disk');
  mkdirSync(mnt);
  try {
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=256k', 'tmpfs', mnt], { stdio: 'ignore' });
  } catch {
    t.skip('cannot mount a small tmpfs here (needs root)');
    return;
  }
  let own;
  let main;
  try {
    const home = path.join(mnt, 'home');
    mkdirSync(home);
    own = await startApp({ home });
    await postTo(own, '/api/settings', { immediateSaveQso: false }, 'PATCH');
    const p = logFile('log.adi', [['K1A', '20260301']], mnt);
    assert.equal((await postTo(own, '/api/files/load', { path: p })).success, true);
    main = await mainWindow(own);
    const calls = [];
    const add = async () => {
      const call = `QX${calls.length}F`;
      calls.push(call);
      const r = await postTo(own, '/api/qsos', contact(call, { timeOn: `${13 + Math.floor(calls.length / 60)}:${String(calls.length % 60).padStart(2, '0')}` }));
      assert.equal(r.success, true, JSON.stringify(r));
      return r;
    };
    assert.equal((await add()).warning, undefined);

    // Fill the disk. Records may still fit into the journal's last page;
    // the first one that does not is refused, and so is every later one.
    const filler = path.join(mnt, 'filler');
    try { writeFileSync(filler, Buffer.alloc(1 << 20, 1)); } catch (e) { assert.equal(e.code, 'ENOSPC'); }
    let refused = null;
    for (let i = 0; i < 60 && !refused; i++) {
      const r = await add();
      if (r.warning) refused = r;
    }
    assert.ok(refused, 'no add was refused by the full disk');
    assert.match(refused.warning, /^QSO added, but it is not protected against a crash: the session journal could not be written \(.*no space left on device\)/);
    const again = await add();
    assert.match(again.warning ?? '', /no space left on device/);
    const told = await main.next('journal-write-failed');
    assert.match(told.data.error, /no space left on device/);
    assert.equal((await own.json('/api/log/qsos')).qsoCount, 1 + calls.length, 'every contact stays in the open log');

    // Room again: the next add is protected and the windows hear of it.
    rmSync(filler);
    assert.equal((await add()).warning, undefined);
    await main.next('journal-write-recovered');

    // A crash now loses nothing: the journal holds every contact added.
    await own.kill('SIGKILL');
    own = await startApp({ home });
    assert.equal((await postTo(own, '/api/files/load', { path: p })).success, true);
    const missing = await own.json('/api/journal/missing');
    assert.deepEqual(missing.missing.map((m) => m.call).sort(), [...calls].sort());
  } finally {
    main?.close();
    await own?.kill('SIGKILL');
    try { execFileSync('umount', [mnt], { stdio: 'ignore' }); } catch { execFileSync('umount', ['-l', mnt], { stdio: 'ignore' }); }
  }
});

test('age queries with huge day counts select nothing recent; counts beyond an integer are refused', async () => {
  const sessions = path.join(app.home, '.vorqlogger', 'sessions');
  const ancient = '1990-01-01T00-00-00_newlog';
  mkdirSync(path.join(sessions, ancient), { recursive: true });
  writeFileSync(path.join(sessions, ancient, 'snapshot.adi'), header);
  // The log's own session, made by a change just now.
  await post('/api/log/new');
  await post('/api/journal/recover', { session: ancient });
  const before = readdirSync(sessions).sort();
  assert.ok(before.length >= 2);

  for (const [days, count] of [[1, 1], [10000, 1], [20000, 0], [200000, 0], [2 ** 32, 0], [Number.MAX_SAFE_INTEGER, 0]]) {
    assert.deepEqual(await post('/api/journal/sessions/count-older', { days }), { count }, `count-older ${days}`);
  }
  for (const days of [200000, 2 ** 32]) {
    assert.deepEqual(await post('/api/journal/sessions/delete-older', { days }), { success: true, deleted: 0 }, `delete-older ${days}`);
  }
  assert.deepEqual(readdirSync(sessions).sort(), before, 'no session removed');

  for (const route of ['count-older', 'delete-older']) {
    for (const [body, text] of [
      ['{"days": 9223372036854775808}', 'cannot unmarshal number 9223372036854775808 into field "days" of type integer'],
      ['{"days": 1e300}', 'cannot unmarshal number 1e+300 into field "days" of type integer'],
      ['{"days": "30"}', 'cannot unmarshal string into field "days" of type integer'],
    ]) {
      const res = await app.fetch(`/api/journal/sessions/${route}`, { method: 'POST', body });
      assert.equal(res.status, 400, `${route} ${body}`);
      assert.equal(await res.text(), `Invalid request: ${text}\n`);
    }
  }
  assert.deepEqual(await post('/api/journal/sessions/delete-older', { days: 10000 }), { success: true, deleted: 1 });
  assert.ok(!existsSync(path.join(sessions, ancient)));
});

test('start-up pruning with a huge expiry keeps every session; the setting is held to 9999 days', async (t) => {
  const root = tempDir();
  const home = path.join(root, 'home');
  const dataDir = path.join(root, 'data');
  const sessions = path.join(home, '.vorqlogger', 'sessions');
  const names = ['2010-01-01T00-00-00_newlog', '2026-01-01T00-00-00_newlog'];
  for (const n of names) mkdirSync(path.join(sessions, n), { recursive: true });
  mkdirSync(dataDir);
  writeFileSync(path.join(dataDir, 'vorqlogger-settings.json'), JSON.stringify({ myCallsign: 'QX9ZZQ', sessionExpirationDays: 200000 }));
  const other = await startApp({ dataDir, home });
  t.after(async () => { await other.cleanup(); rmSync(root, { recursive: true, force: true }); });
  assert.equal((await other.json('/api/settings')).sessionExpirationDays, 9999);
  assert.deepEqual(readdirSync(sessions).sort(), names);
});
