// The settings API from the outside: a round trip through a restart, bad
// bodies that change nothing, the QRZ password kept only in the credential
// store, and moving the data folder (with a move that fails and undoes
// itself).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync, statSync, mkdirSync, rmdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { lockFolder, startApp, tempDir } from './support/harness.mjs';

const SETTINGS = 'vorqlogger-settings.json';
const read = (p) => readFileSync(p, 'utf8');

// Every file under a folder, recursively.
function filesUnder(dir) {
  const out = [];
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) out.push(...filesUnder(p));
    else if (e.isFile()) out.push(p);
  }
  return out;
}

const send = (app, method, body) =>
  app.fetch('/api/settings', {
    method,
    headers: { 'content-type': 'application/json' },
    body: typeof body === 'string' ? body : JSON.stringify(body),
  });

test('settings survive a restart; bad bodies answer their errors and change nothing', async (t) => {
  const root = tempDir();
  const dataDir = path.join(root, 'data');
  const home = path.join(root, 'home');
  const env = { XDG_CONFIG_HOME: path.join(root, 'xdg') };
  let app = await startApp({ dataDir, home, env });
  t.after(() => app.cleanup());

  let res = await send(app, 'POST', { myCallsign: 'QX9ZZQ', darkMode: true, maxRecentLogs: 99, unknownKey: 1,
    windows: { logentry: { x: 10, y: 20, width: 300, height: 200, cssZoom: 1.25 } } });
  assert.equal(res.status, 200);
  assert.deepEqual(await res.json(), { success: true, message: 'Settings saved successfully' });
  res = await send(app, 'PATCH', { keyType: 'BUG', columnOrder: ['call', 'date', 'call'] });
  assert.deepEqual(await res.json(), { success: true });

  const file = path.join(dataDir, SETTINGS);
  const saved = read(file);
  assert.match(saved, /^\{\n  "_comment": "VORQLogger settings\. /);
  assert.match(saved, /"cssZoom": 1\.25\n/, 'numbers in their plain form');
  assert.ok(!saved.includes('unknownKey'));

  const cases = [
    ['POST', '{"darkMode": false} {"darkMode": true}', 400, 'Invalid JSON: trailing data after JSON value\n'],
    ['PATCH', 'null', 400, 'Invalid JSON: expected object\n'],
    ['PATCH', '{"darkMode": ', 400, 'Invalid JSON: incomplete JSON\n'],
    ['POST', { maxRecentLogs: 'ten' }, 400,
      'Failed to save settings: cannot unmarshal string into field "maxRecentLogs" of type integer\n'],
    ['PATCH', { darkMode: 'yes' }, 400, 'Failed to save: cannot unmarshal string into field "darkMode" of type boolean\n'],
    ['PATCH', '{"windows": {"main": {"width": 9223372036854775808}}}', 400,
      'Failed to save: cannot unmarshal number 9223372036854775808 into field "windows.main.width" of type integer\n'],
    // Clearing the stored callsign is the request's fault.
    ['PATCH', { myCallsign: '' }, 400,
      `Failed to save: refusing to save: would clear callsign "QX9ZZQ" from ${file}\n`],
    ['PATCH', { myCallsign: 'NOTACALL' }, 400, 'enter a callsign such as QX9ZZQ or EA8/QX9ZZQ\n'],
    ['POST', { qrzCredentialAction: 'delete' }, 400, 'qrzCredentialAction must be "forget"\n'],
    ['POST', { qrzPassword: 5 }, 400, 'qrzPassword must be a string\n'],
    ['POST', { qrzPassword: 'x', qrzCredentialAction: 'forget' }, 400,
      'qrzPassword and qrzCredentialAction cannot both be set\n'],
    ['POST', `{"comment": "${'x'.repeat(1 << 20)}"}`, 413,
      `Settings payload too large: it is ${(1 << 20) + 15} bytes and the limit for this request is ${1 << 20} bytes\n`],
  ];
  for (const [method, body, status, text] of cases) {
    res = await send(app, method, body);
    assert.equal(res.status, status, `${method} ${String(body).slice(0, 60)}`);
    assert.equal(await res.text(), text);
  }
  assert.equal(read(file), saved, 'refused bodies leave the file as it was');

  // POST with an empty callsign keeps the stored one.
  res = await send(app, 'POST', { myCallsign: '', fontSize: 18 });
  assert.equal(res.status, 200);

  assert.deepEqual(await app.exit(), { code: 0, signal: null });
  app = await startApp({ dataDir, home, env });
  const got = await app.json('/api/settings');
  assert.equal(got.myCallsign, 'QX9ZZQ');
  assert.equal(got.darkMode, true);
  assert.equal(got.maxRecentLogs, 25);
  assert.equal(got.keyType, 'BUG');
  assert.equal(got.fontSize, 18);
  assert.deepEqual(got.columnOrder, ['call', 'date']);
  // The stored window (raised to its minimum size); the file's map is laid
  // over the default one, so the main window is back as well.
  assert.deepEqual(got.windows, {
    logentry: { x: 10, y: 20, width: 400, height: 300, cssZoom: 1.25 },
    main: { x: 0, y: 0, width: 1200, height: 800 },
  });
  assert.equal(got.qrzPasswordSet, false);

  // Zoom and window defaults.
  res = await app.fetch('/api/zoom', { method: 'PATCH', body: JSON.stringify({ window: 'notes', cssZoom: 4 }) });
  assert.deepEqual(await res.json(), { cssZoom: 3 });
  assert.deepEqual(await app.json('/api/zoom?window=notes'), { cssZoom: 3, fontSize: 18, fontBold: false });
  assert.deepEqual(await app.json('/api/zoom'), { cssZoom: 1, fontSize: 18, fontBold: false });
  assert.equal((await app.json('/api/zoom?window=n%6Ftes')).cssZoom, 3, 'the window type is percent-decoded');
  assert.deepEqual(await app.json('/api/window/defaults?window=main&availWidth=1920&availHeight=1040'), {
    window: 'main', widthPct: 0.843, heightPct: 0.95, defaultWidth: 1200, defaultHeight: 800,
    fittedWidth: 1619, fittedHeight: 988, saved: { x: 0, y: 0, width: 1200, height: 800 },
  });
  // A value that is not wholly a number counts as 0, so the default size is answered.
  for (const q of ['window=m%61in&availWidth=1920abc&availHeight=1040', 'window=main&availWidth=1920&availHeight=1e3']) {
    const d = await app.json(`/api/window/defaults?${q}`);
    assert.equal(d.window, 'main', q);
    assert.deepEqual([d.fittedWidth, d.fittedHeight], [1200, 800], q);
  }
  res = await app.fetch('/api/window/factory-reset', { method: 'POST', body: JSON.stringify({ window: 'skimmer' }) });
  assert.deepEqual(await res.json(), { success: true, width: 750, height: 600 });
  assert.deepEqual(await app.json('/api/sprint/settings'), {
    bonusStationCallsign: '', additionalBonusPoints: 0, dovranePtsPerBand: 5, halvertPtsPerBand: 10,
    jorvathPtsPerBand: 15, bonusStationPtsPerBand: 25,
  });
  res = await app.fetch('/api/sprint/settings', { method: 'POST', body: JSON.stringify({ halvertPtsPerBand: -1, jorvathPtsPerBand: 20 }) });
  assert.deepEqual(await res.json(), { success: true, message: 'Sprint settings saved successfully' });
  const sprint = await app.json('/api/sprint/settings');
  assert.equal(sprint.halvertPtsPerBand, 10);
  assert.equal(sprint.jorvathPtsPerBand, 20);

  // Whatever lies beside the settings file under the name of a temporary
  // (anyone may put it there) does not stop a write, and is left as it is.
  mkdirSync(`${file}.tmp`);
  res = await app.fetch('/api/window/geometry/reset', { method: 'POST', body: '{}' });
  assert.deepEqual(await res.json(), { success: true });
  assert.ok(statSync(`${file}.tmp`).isDirectory());
  rmdirSync(`${file}.tmp`);

  // A geometry reset whose settings write fails says so.
  const before = read(file);
  const unlock = lockFolder(path.dirname(file));
  if (unlock) {
    try {
      res = await app.fetch('/api/window/geometry/reset', { method: 'POST', body: '{}' });
    } finally {
      unlock();
    }
    assert.equal(res.status, 500);
    assert.match(await res.text(), /^Failed to save: open .*\.tmp: (operation not permitted|permission denied)\n$/);
    assert.equal(read(file), before);
  }
  res = await app.fetch('/api/window/geometry/reset', { method: 'POST', body: '{}' });
  assert.deepEqual(await res.json(), { success: true });
});

test('a QRZ password reaches only the encrypted credential store', async (t) => {
  const root = tempDir();
  const xdg = path.join(root, 'xdg');
  const app = await startApp({ dataDir: path.join(root, 'data'), home: path.join(root, 'home'), env: { XDG_CONFIG_HOME: xdg } });
  t.after(() => app.cleanup());
  const secret = 'Zq7-unique-Passw0rd-4711';
  let res = await send(app, 'POST', { qrzEnabled: true, qrzUsername: 'qx9zzq', qrzPassword: secret });
  assert.equal(res.status, 200);
  const got = await app.json('/api/settings');
  assert.equal(got.qrzPasswordSet, true);
  assert.ok(!JSON.stringify(got).includes(secret));

  const cred = path.join(app.dataDir, 'qrz-credential.bin');
  assert.equal(statSync(cred).mode & 0o777, 0o600);
  assert.equal(statSync(path.join(xdg, 'vorqlogger', 'credential-key')).mode & 0o777, 0o600);
  for (const f of [...filesUnder(root)]) {
    assert.ok(!readFileSync(f).includes(Buffer.from(secret)), `the password is not in ${f}`);
  }
  assert.ok(!app.stderr.includes(secret) && !app.stdout.includes(secret));

  res = await send(app, 'POST', { qrzCredentialAction: 'forget' });
  assert.equal(res.status, 200);
  assert.equal((await app.json('/api/settings')).qrzPasswordSet, false);
  assert.ok(!existsSync(cred));
});

test('moving the data folder: the next start follows; a failed move leaves everything as it was', async (t) => {
  const root = tempDir();
  const home = path.join(root, 'home');
  const env = { XDG_CONFIG_HOME: path.join(root, 'xdg') };
  let app = await startApp({ dataDir: null, home, env });
  t.after(() => app.cleanup());
  let status = await app.json('/api/settings/status');
  assert.equal(status.isFirstRun, true);
  assert.equal(status.currentPath, path.join(home, 'vorqlogger-data', SETTINGS));

  // A first-run change stays in memory until the move.
  await send(app, 'PATCH', { myCallsign: 'QX1VQR' });
  const custom = path.join(root, 'custom');
  mkdirSync(custom);
  let res = await app.fetch('/api/settings/relocate', {
    method: 'POST', body: JSON.stringify({ location: 'custom', customDir: custom }),
  });
  const newPath = path.join(custom, 'vorqlogger-data', SETTINGS);
  assert.deepEqual(await res.json(), { success: true, message: 'Settings relocated successfully', newPath });
  assert.equal(JSON.parse(read(newPath)).myCallsign, 'QX1VQR');
  const redirect = path.join(home, '.vorqlogger', '.vorqlogger-redirect.json');
  assert.deepEqual(JSON.parse(read(redirect)), { configPath: newPath });
  assert.equal(statSync(redirect).mode & 0o777, 0o600);
  status = await app.json('/api/settings/status');
  assert.equal(status.isFirstRun, false);
  assert.equal(status.currentPath, newPath);
  assert.equal(status.dataDir, path.join(custom, 'vorqlogger-data'));

  // A move whose save fails rolls back: same paths, same redirect, no
  // settings file in the target. (The target folder takes no new file; its
  // lock file is there already, so the move gets as far as the write.)
  const bad = path.join(root, 'bad');
  mkdirSync(path.join(bad, 'vorqlogger-data'), { recursive: true });
  writeFileSync(path.join(bad, 'vorqlogger-data', '.vorqlogger-instance.lock'), '');
  const unlock = lockFolder(path.join(bad, 'vorqlogger-data'));
  if (unlock) {
    const redirectBefore = read(redirect);
    const settingsBefore = read(newPath);
    try {
      res = await app.fetch('/api/settings/relocate', {
        method: 'POST', body: JSON.stringify({ location: 'custom', customDir: bad }),
      });
    } finally {
      unlock();
    }
    assert.equal(res.status, 500);
    assert.match(await res.text(),
      /^write settings to new location: open .*\.tmp: (operation not permitted|permission denied)\n$/);
    assert.equal(read(redirect), redirectBefore);
    assert.equal(read(newPath), settingsBefore);
    assert.ok(!existsSync(path.join(bad, 'vorqlogger-data', SETTINGS)));
    status = await app.json('/api/settings/status');
    assert.equal(status.currentPath, newPath);
  }

  // A folder where a file holds the data folder's name is a wrong choice of
  // the request, not a fault of the program.
  const taken = path.join(root, 'taken');
  mkdirSync(taken);
  writeFileSync(path.join(taken, 'vorqlogger-data'), 'a file');
  res = await app.fetch('/api/settings/relocate', {
    method: 'POST', body: JSON.stringify({ location: 'custom', customDir: taken }),
  });
  assert.equal(res.status, 400);
  assert.match(await res.text(), /^Failed to create settings directory: mkdir .*taken\/vorqlogger-data: \w/);
  assert.equal((await app.json('/api/settings/status')).currentPath, newPath);

  res = await app.fetch('/api/settings/relocate', { method: 'POST', body: JSON.stringify({ location: 'custom', customDir: custom }) });
  assert.deepEqual(await res.json(), { success: true, message: 'Already at this location' });
  res = await app.fetch('/api/settings/relocate', { method: 'POST', body: JSON.stringify({ location: 'moon' }) });
  assert.equal(res.status, 400);
  assert.equal(await res.text(), "Invalid location: must be 'executable', 'home', or 'custom'\n");

  // The next start finds the moved folder through the redirect.
  assert.deepEqual(await app.exit(), { code: 0, signal: null });
  app = await startApp({ dataDir: null, home, env });
  status = await app.json('/api/settings/status');
  assert.equal(status.isFirstRun, false);
  assert.equal(status.currentPath, newPath);
  assert.equal((await app.json('/api/settings')).myCallsign, 'QX1VQR');

  // Back to the home folder: the redirect goes away.
  res = await app.fetch('/api/settings/relocate', { method: 'POST', body: JSON.stringify({ location: 'home' }) });
  assert.equal((await res.json()).newPath, path.join(home, 'vorqlogger-data', SETTINGS));
  assert.ok(!existsSync(redirect));
});

test('a failed copy of the QRZ credential during a move keeps the old file', async (t) => {
  const root = tempDir();
  const app = await startApp({ dataDir: path.join(root, 'data'), home: path.join(root, 'home'), env: { XDG_CONFIG_HOME: path.join(root, 'xdg') } });
  t.after(() => app.cleanup());
  let res = await send(app, 'POST', { myCallsign: 'QX9ZZQ', qrzPassword: 'Zq7-Passw0rd' });
  assert.equal(res.status, 200);
  const cred = path.join(app.dataDir, 'qrz-credential.bin');
  const bytes = readFileSync(cred);
  // A folder where the copy's file goes makes the copy fail.
  const custom = path.join(root, 'custom');
  mkdirSync(path.join(custom, 'vorqlogger-data', 'qrz-credential.bin'), { recursive: true });
  res = await app.fetch('/api/settings/relocate', { method: 'POST', body: JSON.stringify({ location: 'custom', customDir: custom }) });
  assert.equal((await res.json()).success, true);
  assert.deepEqual(readFileSync(cred), bytes, 'the old credential is still there');
  assert.equal((await app.json('/api/settings')).qrzPasswordSet, false, 'a folder holds no password');
});

test('a first run adopts a folder that already holds settings; later moves write over the target', async (t) => {
  const root = tempDir();
  const env = { XDG_CONFIG_HOME: path.join(root, 'xdg') };
  const firstRun = async (name) => {
    const app = await startApp({ dataDir: null, home: path.join(root, name), env });
    t.after(() => app.cleanup());
    assert.equal((await app.json('/api/settings/status')).isFirstRun, true);
    return app;
  };
  const relocate = (app, name) =>
    app.fetch('/api/settings/relocate', { method: 'POST', body: JSON.stringify({ location: 'custom', customDir: path.join(root, name) }) });
  const folderWith = (name, text) => {
    const file = path.join(root, name, 'vorqlogger-data', SETTINGS);
    mkdirSync(path.dirname(file), { recursive: true });
    writeFileSync(file, text);
    return file;
  };

  let app = await firstRun('home-a');
  // A settings file that cannot be read is never overwritten.
  const broken = folderWith('broken', '{"myCallsign": ');
  let res = await relocate(app, 'broken');
  assert.equal(res.status, 409);
  assert.match(await res.text(), /^settings file at .*broken.* could not be parsed \(incomplete JSON\); /);
  assert.equal(read(broken), '{"myCallsign": ');
  assert.equal((await app.json('/api/settings/status')).isFirstRun, true);

  const files = [
    ['kept-a', JSON.stringify({ myCallsign: 'QX2OLD', darkMode: true, maxRecentLogs: 7 }, null, 2)],
    ['kept-b', JSON.stringify({ maxRecentLogs: 7 })],
  ];
  for (const [name, text] of files) {
    if (name !== 'kept-a') app = await firstRun(`home-${name}`);
    const kept = folderWith(name, text);
    res = await relocate(app, name);
    assert.deepEqual(await res.json(), { success: true, message: 'Settings relocated successfully', newPath: kept }, name);
    assert.equal(read(kept), text, 'the file is taken as it is');
    const got = await app.json('/api/settings');
    assert.equal(got.maxRecentLogs, 7, name);
    assert.equal(got.myCallsign, JSON.parse(text).myCallsign ?? '', name);
    assert.equal((await app.json('/api/settings/status')).isFirstRun, false);
    // The setup's calls then land in the adopted file.
    res = await send(app, 'PATCH', { myCallsign: 'QX3NEW', operatorCall: '' });
    assert.equal(res.status, 200);
    assert.deepEqual([JSON.parse(read(kept)).myCallsign, JSON.parse(read(kept)).maxRecentLogs], ['QX3NEW', 7], name);
  }

  // Outside a first run a target's settings file is written over.
  const other = folderWith('other', JSON.stringify({ myCallsign: 'QX4XYZ', maxRecentLogs: 3 }));
  res = await relocate(app, 'other');
  assert.equal((await res.json()).success, true);
  assert.deepEqual([JSON.parse(read(other)).myCallsign, JSON.parse(read(other)).maxRecentLogs], ['QX3NEW', 7]);
});

test('the operator record comes from the settings; no sprint runs without the sprint calendar', async (t) => {
  const app = await startApp();
  t.after(() => app.cleanup());
  let info = await (await app.fetch('/api/operator')).json();
  assert.deepEqual({ success: info.success, message: info.message, dxcc: info.dxcc },
    { success: false, message: "No callsign configured. Set 'My Station Callsign' in Settings.", dxcc: 0 });

  const res = await send(app, 'PATCH', { myCallsign: 'qx9zzq', apMyFirstName: 'Ann', apMyVORQ: '1234H',
    apMbrDate: '05 Mar 2009', apDovrDate: '3/5/2010', apHX8Date: 'someday' });
  assert.equal(res.status, 200);
  info = await (await app.fetch('/api/operator')).json();
  assert.equal(info.success, true);
  assert.equal(info.message, 'Operator info loaded from settings');
  assert.equal(info.callsign, 'QX9ZZQ');
  assert.equal(info.vorqNr, '1234H');
  assert.equal(info.dxcc, 291);
  assert.deepEqual([info.joinedDate, info.dovraneDate, info.hx8Date, info.halvertDate], ['2009-03-05', '2010-03-05', '', '']);

  const sprint = await (await app.fetch('/api/sprint/active')).json();
  assert.deepEqual(sprint, { active: false, sprintType: '', message: '', endTime: '', secondsRemaining: 0 });
});

// An absent goal list means the skimmer's defaults and an empty one means no
// goals: the settings answer, the file, a restart and the windows' message
// keep the two apart.
test('skimmer goal lists: absent and empty stay apart through the routes, the file and a restart', async (t) => {
  const root = tempDir();
  const dataDir = path.join(root, 'data');
  mkdirSync(dataDir, { recursive: true });
  const file = path.join(dataDir, SETTINGS);
  writeFileSync(file, JSON.stringify({ myCallsign: 'QX9ZZQ', skimmerTargets: [] }));
  let app = await startApp({ dataDir, home: path.join(root, 'home') });
  t.after(() => app.cleanup());
  const lists = async () => {
    const s = await (await app.fetch('/api/settings')).json();
    return { goals: s.skimmerGoals, targets: s.skimmerTargets };
  };
  const stored = () => {
    const s = JSON.parse(read(file));
    return { goals: s.skimmerGoals, targets: s.skimmerTargets };
  };
  assert.deepEqual(await lists(), { goals: undefined, targets: [] }, 'an absent key stays absent, [] stays []');

  const ws = await app.ws();
  const steps = [
    // [method, body, the lists afterwards, the message's goals and targets]
    ['PATCH', { skimmerGoals: [] }, { goals: [], targets: [] }, { goals: [], targets: [] }],
    ['PATCH', { skimmerGoals: ['D', 'ASPEN'], skimmerTargets: null }, { goals: ['D', 'ASPEN'], targets: undefined },
      { goals: ['D', 'ASPEN'], targets: null }],
    ['PATCH', { skimmerGoals: null }, { goals: undefined, targets: undefined }, { goals: null, targets: null }],
    ['POST', { skimmerTargets: [] }, { goals: undefined, targets: [] }, null],
  ];
  for (const [method, body, after, message] of steps) {
    const res = await send(app, method, body);
    assert.equal(res.status, 200, `${method} ${JSON.stringify(body)}: ${await res.clone().text()}`);
    assert.deepEqual(await lists(), after, `${method} ${JSON.stringify(body)}`);
    assert.deepEqual(stored(), after, `file after ${method} ${JSON.stringify(body)}`);
    if (message) assert.deepEqual((await ws.next('skimmer-goals-changed')).data, message);
  }
  await ws.close();

  for (const body of [{ skimmerGoals: 'D' }, { skimmerTargets: [5] }]) {
    const res = await send(app, 'PATCH', body);
    assert.equal(res.status, 400, JSON.stringify(body));
    assert.match(await res.text(), /^Failed to save: cannot unmarshal .* into field "skimmer(Goals|Targets)"/);
  }
  assert.deepEqual(stored(), { goals: undefined, targets: [] }, 'a refused list changes nothing');

  await app.exit();
  app = await startApp({ dataDir, home: path.join(root, 'home') });
  assert.deepEqual(await lists(), { goals: undefined, targets: [] }, 'after a restart');
});
