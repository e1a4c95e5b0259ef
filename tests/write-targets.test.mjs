// The routes that write a file where they are told never replace what is not
// a regular file: a named pipe, a device node, a socket or a folder (also at
// the end of a link) is refused with a clear answer and stays as it was. The
// nodes are the test's own, in its folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { lstatSync, mkdirSync, readdirSync, symlinkSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { startApp, jsonCalls } from './support/harness.mjs';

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
