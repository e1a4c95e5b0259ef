// Another local user cannot steer the program's writes onto the operator's
// files: not by a folder of theirs where the program keeps files of its
// own (the Sprints folder beside a log, the data folder a relocation takes
// over or the start names, the journal's sessions), nor by a link of theirs
// at any part of a path the program writes (the counts files in the working
// folder, the copy of the executable, a folder in the middle of a path, a
// new folder of the file browser). The operator's own folders and links go
// on working. The other user is uid 65534, whose folders and links only
// root can make: these tests need root.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import {
  chmodSync, chownSync, copyFileSync, existsSync, lchownSync, lstatSync, mkdirSync, readdirSync, readFileSync, readlinkSync,
  realpathSync, rmSync, statSync, symlinkSync, writeFileSync,
} from 'node:fs';
import path from 'node:path';
import { BIN, appEnv, runToEnd, startApp, jsonCalls, tempDir } from './support/harness.mjs';

const OTHER = 65534;
const skip = process.getuid?.() !== 0 ? 'needs root to make folders and links of another user (uid 65534)' : false;

const LOG = 'Log\n<EOH>\n<CALL:5>QX1AA <QSO_DATE:8>20260128 <TIME_ON:4>0010 <BAND:3>40m <MODE:2>CW '
  + '<APP_VORQLOGGER_EVENT:8>VORQ-QDR <EOR>\n';

// How the refusals name the other user.
function otherUser() {
  const account = spawnSync('getent', ['passwd', String(OTHER)], { encoding: 'utf8' });
  const name = account.status === 0 ? account.stdout.split(':')[0] : '';
  return name ? `${name}, uid ${OTHER}` : `uid ${OTHER}`;
}
const theirLinkRefused = (p, link, folder) => `cannot write ${p}: ${link === p ? 'the link' : `the link ${link}`} `
  + `belongs to another user (${otherUser()}) in the shared folder ${folder} and is not followed`;

// A folder everyone may write in, sticky as /tmp: anyone can put links there.
function sharedFolder(p) {
  mkdirSync(p, { recursive: true });
  chmodSync(p, 0o1777);
  return p;
}
// A folder the other user made, open to all as `mkdir -m 0777` makes it.
function theirFolder(p) {
  mkdirSync(p);
  chownSync(p, OTHER, OTHER);
  chmodSync(p, 0o777);
  return p;
}
// A link the other user made.
function theirLink(to, at) {
  symlinkSync(to, at);
  lchownSync(at, OTHER, OTHER);
  return at;
}
const modeOf = (p) => statSync(p).mode & 0o777;

async function appWithLog(t, dir, opts = {}) {
  const app = await startApp({ args: ['--time-anchor', '2026-02-05T12:00:00Z'], ...opts });
  t.after(() => app.cleanup());
  const log = path.join(dir, 'club.adi');
  writeFileSync(log, LOG);
  const { call } = jsonCalls(() => app);
  const load = await call('POST', '/api/files/load', { path: log });
  assert.equal(load.json().success, true, load.text);
  return { app, call };
}

test('a Sprints folder another user made beside the log takes no export; the operator\'s own does', { skip }, async (t) => {
  const base = tempDir('vorq-foreign-');
  t.after(() => rmSync(base, { recursive: true, force: true }));
  const shared = sharedFolder(path.join(base, 'shared'));
  const { app, call } = await appWithLog(t, shared);
  const mine = path.join(app.home, 'worked.adi');
  writeFileSync(mine, "the operator's own\n");
  const sprints = theirFolder(path.join(shared, 'Sprints'));
  const planted = theirLink(mine, path.join(sprints, 'QDR-2026-01.adi'));

  const exp = await call('POST', '/api/sprint/export', { sprintKey: 'QDR-2026-01' });
  assert.deepEqual([exp.status, exp.text.trim()],
    [409, `cannot write ${planted}: the folder ${sprints} belongs to another user (${otherUser()})`]);
  assert.equal(readFileSync(mine, 'utf8'), "the operator's own\n");
  assert.deepEqual(readdirSync(sprints), ['QDR-2026-01.adi']);
  assert.equal(readlinkSync(planted), mine);
  const open = await call('POST', '/api/sprint/folder/open', {});
  assert.deepEqual([open.status, open.text.trim()],
    [409, `Could not create folder: the folder ${sprints} belongs to another user (${otherUser()})`]);

  // Without their folder the program makes its own and writes there.
  rmSync(sprints, { recursive: true });
  const again = await call('POST', '/api/sprint/export', { sprintKey: 'QDR-2026-01' });
  assert.equal(again.status, 200, again.text);
  assert.equal(again.json().qsoCount, 1);
  assert.equal(statSync(sprints).uid, process.getuid());
  assert.match(readFileSync(path.join(sprints, 'QDR-2026-01.adi'), 'utf8'), /<CALL:5>QX1AA/);
  assert.equal(readFileSync(mine, 'utf8'), "the operator's own\n");
});

test('a data folder another user made is not taken over by a relocation; the program\'s own is private', { skip }, async (t) => {
  const base = tempDir('vorq-foreign-');
  t.after(() => rmSync(base, { recursive: true, force: true }));
  const app = await startApp();
  t.after(() => app.cleanup());
  const relocate = (body) => app.fetch('/api/settings/relocate', {
    method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) });
  const secret = path.join(app.home, 'secret.json');
  writeFileSync(secret, '{"password":"the operator\'s"}\n', { mode: 0o600 });
  const before = (await app.json('/api/settings/status')).currentPath;

  const d = sharedFolder(path.join(base, 'd'));
  const data = theirFolder(path.join(d, 'vorqlogger-data'));
  theirLink(secret, path.join(data, 'vorqlogger-settings.json'));
  theirFolder(path.join(data, 'Notes'));
  const res = await relocate({ location: 'custom', customDir: d, copyExec: true });
  assert.deepEqual([res.status, await res.text()],
    [409, `Failed to create settings directory: the folder ${data} belongs to another user (${otherUser()})\n`]);
  assert.equal(readFileSync(secret, 'utf8'), '{"password":"the operator\'s"}\n', 'the secret unchanged');
  assert.deepEqual(readdirSync(data).sort(), ['Notes', 'vorqlogger-settings.json'], 'no backup, nothing made there');
  assert.deepEqual(readdirSync(path.join(data, 'Notes')), []);
  assert.deepEqual(readdirSync(d), ['vorqlogger-data'], 'no executable copied');
  assert.equal((await app.json('/api/settings/status')).currentPath, before, 'the program stays where it was');

  // The operator's own folder: the data folder, the settings and their
  // backups are theirs alone, and the executable is copied beside it.
  const mine = path.join(base, 'mine');
  mkdirSync(mine);
  const moved = await relocate({ location: 'custom', customDir: mine, copyExec: true });
  assert.equal(moved.status, 200, await moved.text());
  const newData = path.join(mine, 'vorqlogger-data');
  const settings = path.join(newData, 'vorqlogger-settings.json');
  const saved = await app.fetch('/api/settings', { method: 'POST', headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ myCallsign: 'QX1AB' }) });
  assert.equal(saved.status, 200, await saved.text());
  const backups = path.join(newData, 'settings-backups');
  const baks = readdirSync(backups);
  assert.ok(baks.length >= 1, 'the save left a backup');
  for (const folder of [newData, path.join(newData, 'Notes'), backups]) assert.equal(modeOf(folder), 0o700, folder);
  for (const file of [settings, ...baks.map((b) => path.join(backups, b))]) assert.equal(modeOf(file), 0o600, file);
  const copy = path.join(mine, path.basename(realpathSync(BIN)));
  assert.equal(modeOf(copy), 0o755);
  assert.equal(statSync(copy).size, statSync(BIN).size);
});

// A file of the operator's in the home folder.
function ownFile(app, name, text) {
  const p = path.join(app.home, name);
  writeFileSync(p, text);
  return p;
}

async function foreignTest(t) {
  const base = tempDir('vorq-foreign-');
  t.after(() => rmSync(base, { recursive: true, force: true }));
  return base;
}

test("the counts files in a shared working folder go through no link of another user's", { skip }, async (t) => {
  const base = await foreignTest(t);
  const work = sharedFolder(path.join(base, 'work'));
  const { app, call } = await appWithLog(t, base, { cwd: work });
  const csvMine = ownFile(app, 'members.csv', "the operator's members\n");
  const txtMine = ownFile(app, 'summary.txt', "the operator's summary\n");
  const csv = theirLink(csvMine, path.join(work, 'counts_detailed.csv'));
  const txt = theirLink(txtMine, path.join(work, 'counts_summary.txt'));
  let counts = await call('GET', '/api/diagnostic/counts');
  assert.deepEqual([counts.status, counts.text.trim()], [409, `failed to create CSV file: ${theirLinkRefused(csv, csv, work)}`]);
  rmSync(csv);
  counts = await call('GET', '/api/diagnostic/counts');
  assert.deepEqual([counts.status, counts.text.trim()], [409, `failed to create TXT file: ${theirLinkRefused(txt, txt, work)}`]);
  assert.equal(readFileSync(csvMine, 'utf8'), "the operator's members\n");
  assert.equal(readFileSync(txtMine, 'utf8'), "the operator's summary\n");
  assert.match(readFileSync(csv, 'utf8'), /^statistic,callsign,band/, 'the operator\'s own new file is written');
  assert.ok(lstatSync(txt).isSymbolicLink());
});

test("a link of another user's to a folder, in the middle of a path, is not followed; the operator's own is", { skip }, async (t) => {
  const base = await foreignTest(t);
  const { app, call } = await appWithLog(t, base);
  const docs = path.join(app.home, 'docs');
  mkdirSync(docs);
  const drop = sharedFolder(path.join(base, 'drop'));
  const sub = theirLink(docs, path.join(drop, 'sub'));
  const target = path.join(sub, 'x.txt');
  const text = await call('POST', '/api/files/write-text', { path: target, content: 'planted' });
  assert.deepEqual(text.json(), { success: false, error: theirLinkRefused(target, sub, drop) });
  const saved = await call('POST', '/api/files/save-as', { path: path.join(sub, 'x.adi'), force: true });
  assert.deepEqual([saved.json().success, saved.json().message],
    [false, theirLinkRefused(path.join(sub, 'x.adi'), sub, drop)]);
  const made = await call('POST', '/api/files/mkdir', { path: sub, name: 'new' });
  assert.deepEqual([made.json().success, made.json().error], [false, theirLinkRefused(path.join(sub, 'new'), sub, drop)],
    'the file browser\'s new folder');
  assert.deepEqual(readdirSync(docs), [], 'nothing made in the operator\'s folder');

  symlinkSync(docs, path.join(drop, 'own'));
  const own = await call('POST', '/api/files/write-text', { path: path.join(drop, 'own', 'x.txt'), content: 'mine' });
  assert.deepEqual(own.json(), { success: true });
  assert.equal(readFileSync(path.join(docs, 'x.txt'), 'utf8'), 'mine');
  const ownMade = await call('POST', '/api/files/mkdir', { path: path.join(drop, 'own'), name: 'new' });
  assert.equal(ownMade.json().success, true, ownMade.text);
  assert.deepEqual(readdirSync(docs).sort(), ['new', 'x.txt']);
});

// The executable's copy goes into the folder the relocation names; a link
// of theirs of its name there is not followed, and the move stands.
test("the executable's copy goes through no link of another user's", { skip }, async (t) => {
  const base = await foreignTest(t);
  const app = await startApp();
  t.after(() => app.cleanup());
  const tools = sharedFolder(path.join(base, 'tools'));
  const tool = ownFile(app, 'tool.sh', '#!/bin/sh\necho mine\n');
  const exeLink = theirLink(tool, path.join(tools, path.basename(realpathSync(BIN))));
  const res = await app.fetch('/api/settings/relocate', { method: 'POST', headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ location: 'custom', customDir: tools, copyExec: true }) });
  assert.equal(res.status, 200, await res.text());
  assert.equal(readFileSync(tool, 'utf8'), '#!/bin/sh\necho mine\n');
  assert.equal(readlinkSync(exeLink), tool);
  assert.ok(existsSync(path.join(tools, 'vorqlogger-data', 'vorqlogger-settings.json')), 'the move itself stands');
  // Told in the log of the folder the program moved from.
  const oldLog = path.join(app.dataDir, 'logs', 'vorqlogger.log');
  assert.ok(readFileSync(oldLog, 'utf8').includes(
    `Warning: failed to copy executable: ${theirLinkRefused(exeLink, exeLink, tools)}\n`), 'the refused copy is logged');
});

// The journal keeps its sessions in a folder of the program's own, in the
// folder the settings name: a "sessions" folder another user made there,
// or their link standing for the folder itself, takes no session. The
// contact is kept in the log all the same, and the operator is told that
// it is not protected, as any failed write of the journal is told (with
// the log saved only when asked, the journal is what protects a contact).
test('the journal writes no session into a folder of another user, and says so', { skip }, async (t) => {
  const base = await foreignTest(t);
  const shared = sharedFolder(path.join(base, 'shared'));
  const { app, call } = await appWithLog(t, base);
  const mine = path.join(app.home, 'journal');
  mkdirSync(mine);
  const theirs = theirFolder(path.join(shared, 'sessions'));
  const cases = [
    // [the folder the settings name, what the refusal names, where nothing may appear]
    [shared, `the folder ${theirs} belongs to another user (${otherUser()})`, theirs],
    [theirLink(mine, path.join(shared, 'j')),
      theirLinkRefused(path.join(shared, 'j', 'sessions'), path.join(shared, 'j'), shared), mine],
  ];
  const main = await app.ws({ register: 'main' });
  t.after(() => main.close());
  let n = 0;
  for (const [folder, refusal, untouched] of cases) {
    const set = await call('PATCH', '/api/settings', { snapshotDir: folder, immediateSaveQso: false });
    assert.equal(set.status, 200, set.text);
    const added = await call('POST', '/api/qsos', { date: '2026-02-05', timeOn: `11:0${n}`, call: `QX${n}ZZ`, band: '20m', mode: 'CW' });
    n++;
    assert.equal(added.json().success, true, added.text);
    assert.ok(added.json().warning?.startsWith('QSO added, but it is not protected against a crash: '), added.text);
    assert.ok(added.json().warning.includes(refusal), added.text);
    assert.ok((await main.next('journal-write-failed')).data.error.includes(refusal));
    assert.deepEqual(readdirSync(untouched), [], folder);
  }
  assert.equal((await call('GET', '/api/log/qsos')).json().qsoCount, 1 + n, 'every contact stays in the open log');
});

// A data folder named by VORQLOGGER_DATA_DIR that another user made is not
// taken: the program does not start, and says whose it is.
test('a data folder of another user named at the start is refused', { skip }, async (t) => {
  const base = await foreignTest(t);
  const home = path.join(base, 'home');
  mkdirSync(home);
  const secret = path.join(home, 'secret.json');
  writeFileSync(secret, "the operator's\n");
  const data = theirFolder(path.join(base, 'data'));
  theirLink(secret, path.join(data, 'vorqlogger-settings.json'));
  const r = await runToEnd(['--e2e', '--browser', 'none', '--port', '0'],
    appEnv({ dataDir: data, home, runtimeDir: home }));
  assert.notEqual(r.code, 0);
  assert.ok(r.stderr.includes(`VORQLOGGER_DATA_DIR="${data}" cannot be used: the folder ${data} belongs to another user (${otherUser()})`),
    r.stderr);
  assert.equal(readFileSync(secret, 'utf8'), "the operator's\n");
  assert.deepEqual(readdirSync(data), ['vorqlogger-settings.json'], 'nothing made in their folder');
});

// The settings' status asks whether the program's own folder can be
// written by making a file there: a new one of a random name, never the
// file a link of another user's leads to, which a fixed name opened for
// writing would have emptied.
test("the check of the program's folder empties no file through a link of another user's", { skip }, async (t) => {
  const base = await foreignTest(t);
  const tools = sharedFolder(path.join(base, 'tools'));
  const exe = path.join(tools, path.basename(realpathSync(BIN)));
  copyFileSync(BIN, exe);
  chmodSync(exe, 0o755);
  const app = await startApp({ command: exe });
  t.after(() => app.cleanup());
  const mine = ownFile(app, 'mine.txt', "the operator's own\n");
  theirLink(mine, path.join(tools, '.vorqlogger_write_test'));
  const status = await app.json('/api/settings/status');
  assert.equal(status.execDirWritable, true);
  assert.equal(readFileSync(mine, 'utf8'), "the operator's own\n");
  assert.deepEqual(readdirSync(tools).sort(), ['.vorqlogger_write_test', path.basename(exe)]);
});
