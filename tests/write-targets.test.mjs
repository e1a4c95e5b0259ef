// The routes that write a file where they are told never replace what is not
// a regular file: a named pipe, a device node, a socket or a folder (also at
// the end of a link) is refused with a clear answer and stays as it was; a
// link to a regular file stays a link, and the file it leads to is written.
// The nodes are the test's own, in its folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { chmodSync, lchownSync, lstatSync, mkdirSync, readdirSync, readFileSync, readlinkSync, realpathSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { startApp, jsonCalls, tempDir } from './support/harness.mjs';

let app;
const { call } = jsonCalls(() => app);

before(async () => {
  app = await startApp({ args: ['--time-anchor', '2026-02-05T12:00:00Z'] });
  const log = path.join(app.root, 'log.adi');
  writeFileSync(log, 'Log\n<EOH>\n<CALL:5>QX1AA <QSO_DATE:8>20260128 <TIME_ON:4>0010 <BAND:3>40m <MODE:2>CW '
    + '<APP_VORQLOGGER_EVENT:8>VORQ-QDR <EOR>\n');
  const load = await call('POST', '/api/files/load', { path: log });
  assert.equal(load.json().success, true, load.text);
});

after(async () => {
  await app?.cleanup();
});

// Each kind of node, made under `dir`; its name and what the refusal calls it.
async function makeNodes(dir) {
  mkdirSync(dir, { recursive: true });
  const nodes = [];
  const add = (name, kind) => nodes.push({ p: path.join(dir, name), kind });
  execFileSync('mkfifo', [path.join(dir, 'pipe')]);
  add('pipe', 'a named pipe');
  symlinkSync(path.join(dir, 'pipe'), path.join(dir, 'link-to-pipe'));
  add('link-to-pipe', 'a named pipe');
  mkdirSync(path.join(dir, 'folder'));
  add('folder', 'a folder');
  const server = net.createServer();
  await new Promise((resolve) => server.listen(path.join(dir, 'socket'), resolve));
  add('socket', 'a socket');
  // A character device of the reserved major 0, which no driver serves.
  if (process.getuid?.() === 0) {
    execFileSync('mknod', [path.join(dir, 'device'), 'c', '0', '0']);
    add('device', 'a device');
  }
  const shapes = () => nodes.map(({ p }) => {
    const s = lstatSync(p);
    return [path.basename(p), s.ino, s.isFIFO(), s.isSymbolicLink(), s.isDirectory(), s.isSocket(), s.isCharacterDevice()];
  });
  return { nodes, shapes, close: () => new Promise((resolve) => server.close(resolve)) };
}

test('write-text and save-as refuse a target that is not a regular file and leave it in place', async () => {
  const dir = path.join(app.root, 'targets');
  const { nodes, shapes, close } = await makeNodes(dir);
  try {
    const before = shapes();
    const listing = readdirSync(dir).sort();
    for (const { p, kind } of nodes) {
      const want = `cannot write ${p}: it is ${kind}, not a regular file`;
      const text = await call('POST', '/api/files/write-text', { path: p, content: 'x' });
      assert.equal(text.status, 200, text.text);
      assert.deepEqual(text.json(), { success: false, error: want });
      const saved = await call('POST', '/api/files/save-as', { path: p, force: true });
      assert.equal(saved.status, 200, saved.text);
      assert.deepEqual([saved.json().success, saved.json().message], [false, want]);
    }
    assert.deepEqual(shapes(), before, 'every node is still what it was');
    assert.deepEqual(readdirSync(dir).sort(), listing, 'no temporary file is left');
    // A regular file beside them is written as ever.
    const plain = path.join(dir, 'plain.txt');
    assert.deepEqual((await call('POST', '/api/files/write-text', { path: plain, content: 'x' })).json(), { success: true });
  } finally {
    await close();
  }
});

test('the sprint export and the settings relocation refuse a named pipe in place of their file', async () => {
  const sprints = path.join(app.root, 'Sprints');
  mkdirSync(sprints, { recursive: true });
  const fifo = path.join(sprints, 'QDR-2026-01.adi');
  execFileSync('mkfifo', [fifo]);
  const exp = await call('POST', '/api/sprint/export', { sprintKey: 'QDR-2026-01' });
  assert.deepEqual([exp.status, exp.text.trim()], [409, `cannot write ${fifo}: it is a named pipe, not a regular file`]);
  assert.ok(lstatSync(fifo).isFIFO());
  assert.deepEqual(readdirSync(sprints), ['QDR-2026-01.adi']);

  // The settings file of the chosen folder would be read, then replaced.
  const custom = path.join(app.root, 'elsewhere');
  mkdirSync(path.join(custom, 'vorqlogger-data'), { recursive: true });
  const settings = path.join(custom, 'vorqlogger-data', 'vorqlogger-settings.json');
  execFileSync('mkfifo', [settings]);
  const moved = await call('POST', '/api/settings/relocate', { location: 'custom', customDir: custom });
  assert.deepEqual([moved.status, moved.text.trim()],
    [400, `write settings to new location: cannot write ${settings}: it is a named pipe, not a regular file`]);
  assert.ok(lstatSync(settings).isFIFO());
  assert.equal((await call('GET', '/api/settings')).status, 200, 'the program goes on where it was');
});

// A log, a station's notes and an export kept as links into another folder
// (a synced one, say): each save writes the file the link leads to, and the
// link stays. The outside-change check follows the link as well, so plain
// saves go on without a refusal.
test('the log, notes and an export saved through a link write its file and keep the link', async () => {
  const synced = path.join(app.root, 'synced');
  const mine = path.join(app.root, 'mine');
  mkdirSync(synced, { recursive: true });
  mkdirSync(mine, { recursive: true });
  const notesDir = path.join(app.dataDir, 'Notes');
  mkdirSync(notesDir, { recursive: true });
  const links = {
    log: [path.join(mine, 'club.adi'), path.join(synced, 'club.adi')],
    notes: [path.join(notesDir, 'QX1AA.txt'), path.join(synced, 'QX1AA.txt')],
    export: [path.join(mine, 'club.csv'), path.join(synced, 'club.csv')],
  };
  for (const [link, file] of Object.values(links)) {
    writeFileSync(file, 'what the synced folder had');
    symlinkSync(file, link);
  }
  const linkKept = () => {
    for (const [link, file] of Object.values(links)) {
      assert.ok(lstatSync(link).isSymbolicLink(), link);
      assert.equal(readlinkSync(link), file);
    }
  };

  const [logLink, logFile] = links.log;
  const saved = await call('POST', '/api/files/save-as', { path: logLink });
  assert.deepEqual([saved.json().success, saved.json().filePath], [true, logLink], saved.text);
  assert.match(readFileSync(logFile, 'utf8'), /<CALL:5>QX1AA/);
  for (let i = 0; i < 2; i++) {
    const again = await call('POST', '/api/files/save', {});
    assert.equal(again.json().success, true, again.text);
  }
  const notes = await call('POST', '/api/notes/QX1AA', { content: 'worked him on 40m' });
  assert.deepEqual(notes.json(), { success: true, filename: 'QX1AA.txt' }, notes.text);
  assert.equal(readFileSync(links.notes[1], 'utf8'), 'worked him on 40m');
  const text = await call('POST', '/api/files/write-text', { path: links.export[0], content: 'call,band\nQX1AA,40m\n' });
  assert.deepEqual(text.json(), { success: true });
  assert.equal(readFileSync(links.export[1], 'utf8'), 'call,band\nQX1AA,40m\n');
  linkKept();
  assert.deepEqual(readdirSync(synced).sort(), ['QX1AA.txt', 'club.adi', 'club.csv'], 'no temporary file is left');
});

// A save that cannot get to its file's place says why, with the path, and
// not as a failed temporary file: a loop of links, a missing folder. A name
// planted where a fixed temporary name would be stops nothing.
test('write-text and save-as name a link loop or a missing folder, and a planted temporary name stops nothing', async () => {
  const dir = path.join(app.root, 'unreachable');
  mkdirSync(dir, { recursive: true });
  symlinkSync(path.join(dir, 'b.adi'), path.join(dir, 'a.adi'));
  symlinkSync(path.join(dir, 'a.adi'), path.join(dir, 'b.adi'));
  const cases = [
    [path.join(dir, 'a.adi'), `cannot write ${path.join(dir, 'a.adi')}: too many levels of symbolic links`],
    [path.join(dir, 'gone', 'x.adi'),
      `cannot write ${path.join(dir, 'gone', 'x.adi')}: folder ${path.join(dir, 'gone')}: no such file or directory`],
  ];
  for (const [p, want] of cases) {
    const text = await call('POST', '/api/files/write-text', { path: p, content: 'x' });
    assert.deepEqual(text.json(), { success: false, error: want });
    const saved = await call('POST', '/api/files/save-as', { path: p, force: true });
    assert.deepEqual([saved.json().success, saved.json().message], [false, want]);
  }
  assert.deepEqual(readdirSync(dir).sort(), ['a.adi', 'b.adi']);

  const target = path.join(dir, 'x.adi');
  mkdirSync(`${target}.tmp`);
  const text = await call('POST', '/api/files/write-text', { path: target, content: 'call,band\n' });
  assert.deepEqual(text.json(), { success: true });
  assert.equal(readFileSync(target, 'utf8'), 'call,band\n');
  const saved = await call('POST', '/api/files/save-as', { path: target, force: true });
  assert.equal(saved.json().success, true, saved.text);
  assert.match(readFileSync(target, 'utf8'), /<CALL:5>QX1AA/);
  assert.deepEqual(readdirSync(dir).sort(), ['a.adi', 'b.adi', 'x.adi', 'x.adi.tmp']);
});

// In a shared folder (sticky and writable by everyone, as /tmp) another
// local user's link is not followed: their report.txt leading to a file in
// the operator's home and their dangling export.adi leading into it would
// otherwise have the program replace or make the operator's files. Both
// saves are refused naming the link and its owner, and nothing changes;
// the operator's own link in the same folder is followed as ever. The other
// user is uid 65534, whose links only root can make.
const noOtherUser = process.getuid?.() !== 0 ? 'needs root to make links of another user (uid 65534)' : false;

test("another user's links in a shared folder steer no write into the operator's files", { skip: noOtherUser }, async (t) => {
  const base = tempDir('vorq-shared-');
  t.after(() => rmSync(base, { recursive: true, force: true }));
  const shared = path.join(base, 'shared');
  mkdirSync(shared);
  chmodSync(shared, 0o1777);
  const mine = path.join(app.home, 'contacts.txt');
  writeFileSync(mine, "the operator's own\n");
  const report = path.join(shared, 'report.txt');
  const exported = path.join(shared, 'export.adi');
  symlinkSync(mine, report);
  symlinkSync(path.join(app.home, 'export.adi'), exported);
  for (const link of [report, exported]) lchownSync(link, 65534, 65534);
  let who = 'uid 65534';
  const account = spawnSync('getent', ['passwd', '65534'], { encoding: 'utf8' });
  if (account.status === 0 && account.stdout.split(':')[0]) who = `${account.stdout.split(':')[0]}, uid 65534`;
  const refusal = (link) =>
    `cannot write ${link}: the link belongs to another user (${who}) in the shared folder ${shared} and is not followed`;
  const homeBefore = readdirSync(app.home).sort();

  const text = await call('POST', '/api/files/write-text', { path: report, content: 'planted' });
  assert.equal(text.status, 200, text.text);
  assert.deepEqual(text.json(), { success: false, error: refusal(report) });
  const saved = await call('POST', '/api/files/save-as', { path: exported, force: true });
  assert.equal(saved.status, 200, saved.text);
  assert.deepEqual([saved.json().success, saved.json().message], [false, refusal(exported)]);

  assert.equal(readFileSync(mine, 'utf8'), "the operator's own\n");
  assert.deepEqual(readdirSync(app.home).sort(), homeBefore, 'nothing made in the home');
  assert.deepEqual(readdirSync(shared).sort(), ['export.adi', 'report.txt'], 'nothing made in the shared folder');
  for (const [link, to] of [[report, mine], [exported, path.join(app.home, 'export.adi')]]) {
    assert.ok(lstatSync(link).isSymbolicLink(), link);
    assert.equal(lstatSync(link).uid, 65534);
    assert.equal(readlinkSync(link), to);
  }

  const own = path.join(shared, 'own.txt');
  symlinkSync(mine, own);
  assert.deepEqual((await call('POST', '/api/files/write-text', { path: own, content: 'mine to write' })).json(),
    { success: true });
  assert.equal(readFileSync(mine, 'utf8'), 'mine to write');
  assert.ok(lstatSync(own).isSymbolicLink());
});

// Where the linked file's folder cannot take the new copy, a save fails and
// names both the link and the file; the link is never replaced by a plain
// file instead. The folder is made read-only for the program alone: it runs
// in a mount namespace of its own in which the folder is bound read-only,
// which holds for root too (permission bits do not).
const noNamespace = process.getuid?.() !== 0 ? 'needs root for a mount namespace'
  : (spawnSync('unshare', ['-m', 'true']).status !== 0 ? 'no mount namespace here' : false);

test('a link into a read-only folder: saves fail naming both paths, and the link stays', { skip: noNamespace }, async (t) => {
  const base = tempDir('vorq-rolink-');
  t.after(() => rmSync(base, { recursive: true, force: true }));
  const ro = path.join(base, 'synced');
  const mine = path.join(base, 'mine');
  const dataDir = path.join(base, 'data');
  mkdirSync(ro);
  mkdirSync(mine);
  mkdirSync(path.join(dataDir, 'Notes'), { recursive: true });
  const original = 'Log\n<EOH>\n<CALL:5>QX1AA <QSO_DATE:8>20260128 <TIME_ON:4>0010 <BAND:3>40m <MODE:2>CW <EOR>\n';
  const links = [
    [path.join(mine, 'club.adi'), path.join(ro, 'club.adi')],
    [path.join(dataDir, 'Notes', 'QX1AA.txt'), path.join(ro, 'QX1AA.txt')],
    [path.join(mine, 'club.csv'), path.join(ro, 'club.csv')],
  ];
  for (const [link, file] of links) {
    writeFileSync(file, original);
    symlinkSync(file, link);
  }
  const script = 'mount --bind "$0" "$0" && mount -o remount,bind,ro "$0" && exec "$@"';
  const roApp = await startApp({
    dataDir,
    command: 'unshare',
    commandArgs: (bin, args) => ['-m', '--propagation', 'private', 'sh', '-c', script, ro, bin, ...args],
  });
  t.after(() => roApp.cleanup());
  const { call: roCall } = jsonCalls(() => roApp);
  // "cannot write <file> through its link <link>: open <file>...tmp: read-only file system"
  const namesBoth = (message, [link, file]) => {
    const real = realpathSync(file);
    assert.ok(message.includes(`cannot write ${real} through its link ${link}: open ${real}.`), message);
    assert.match(message, /\.tmp: read-only file system$/);
  };

  const [logLink] = links[0];
  assert.equal((await roCall('POST', '/api/files/load', { path: logLink })).json().success, true);
  const saved = (await roCall('POST', '/api/files/save', { force: true })).json();
  assert.equal(saved.success, false);
  assert.ok(saved.message.startsWith('Failed to create temp file: '), saved.message);
  namesBoth(saved.message, links[0]);
  const notes = await roCall('POST', '/api/notes/QX1AA', { content: 'new notes' });
  assert.equal(notes.status, 500);
  assert.ok(notes.text.startsWith('Failed to save notes: '), notes.text);
  namesBoth(notes.text.trim(), links[1]);
  const text = (await roCall('POST', '/api/files/write-text', { path: links[2][0], content: 'x' })).json();
  assert.equal(text.success, false);
  namesBoth(text.error, links[2]);

  for (const [link, file] of links) {
    assert.ok(lstatSync(link).isSymbolicLink(), link);
    assert.equal(readlinkSync(link), file);
    assert.equal(readFileSync(file, 'utf8'), original);
  }
  assert.deepEqual(readdirSync(mine).sort(), ['club.adi', 'club.csv']);
});
