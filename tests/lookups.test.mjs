// Station lookups and grid squares, end to end: the real program against
// stand-ins of QRZ's XML service and the callook service.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import { startApp, tempDir } from './support/harness.mjs';
import { startStandIn } from './support/http-standin.mjs';

const XML = '/xml/current/';
const xml = (inner) =>
  `<?xml version="1.0" encoding="utf-8" ?><QRZDatabase version="1.34" xmlns="http://xmldata.qrz.com">${inner}</QRZDatabase>\n`;
const session = (key, error = '', extra = '') =>
  xml(`${extra}<Session>${key ? `<Key>${key}</Key>` : ''}${error ? `<Error>${error}</Error>` : ''}` +
      '<Count>1</Count><SubExp>Wed Jan 13 13:59:00 2027</SubExp></Session>');
const KL7 =
  '<Callsign><call>KL7XX</call><fname>ANNA</fname><name>NORTH</name><addr2>Nome</addr2><state>AK</state>' +
  '<country>United States</country><dxcc>6</dxcc><grid>BP64</grid></Callsign>';
const SECRET = 'Zq7-lookup-Passw0rd&=?';

const settingsPost = (app, body) =>
  app.fetch('/api/settings', { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) });

// The sked page's per-call profile comes first for a grid; these tests keep
// it at a closed port unless they give their own.
async function startWith(t, qrzAnswers, callookRoutes = [], skedURL = 'http://127.0.0.1:9') {
  const site = await startStandIn({
    routes: [{ method: 'GET', path: XML, answers: qrzAnswers }, ...callookRoutes],
  });
  t.after(() => site.stop());
  const root = tempDir();
  const app = await startApp({
    dataDir: path.join(root, 'data'),
    home: path.join(root, 'home'),
    args: ['--verbose'],
    env: {
      XDG_CONFIG_HOME: path.join(root, 'xdg'), VORQLOGGER_QRZ_URL: site.url, VORQLOGGER_CALLOOK_URL: site.url,
      VORQLOGGER_SKED_URL: skedURL,
    },
  });
  t.after(() => app.cleanup());
  return { site, app };
}

test('a QRZ lookup logs in once, answers the entity and keeps the answer; an expired session logs in again', async (t) => {
  const { site, app } = await startWith(t, [
    { body: session('KEY1') },
    { body: session('KEY1', '', KL7) },
    { body: session('', 'Session Timeout') },
    { body: session('KEY2') },
    { body: session('KEY2', '', KL7.replaceAll('KL7XX', 'KL7YY')) },
  ]);
  assert.deepEqual(await app.json('/api/qrz/status'), { enabled: false, hasSession: false });
  assert.equal((await settingsPost(app, { qrzEnabled: true, qrzUsername: 'op1', qrzPassword: SECRET })).status, 200);
  assert.deepEqual(await app.json('/api/qrz/status'), { enabled: true, hasSession: false });

  const want = { success: true, name: 'Anna North', qth: 'Nome', spc: 'AK', country: 'Alaska', dxcc: '6', grid: 'BP64' };
  assert.deepEqual(await app.json('/api/qrz/lookup/kl7xx'), want);
  assert.deepEqual(await app.json('/api/qrz/lookup/KL7XX'), want); // from the cache
  assert.equal(site.requests.length, 2);
  const login = new URL(site.requests[0].target, 'http://x');
  assert.equal(login.searchParams.get('username'), 'op1');
  assert.equal(login.searchParams.get('password'), SECRET);
  assert.match(login.searchParams.get('agent'), /^VORQLogger-/);
  assert.deepEqual(await app.json('/api/qrz/status'), { enabled: true, hasSession: true });

  // The service forgot the session: one new login, then the answer.
  const grid = await app.json('/api/grid/kl7yy');
  assert.deepEqual(grid, { grid: 'BP64', source: 'qrz', sourceLabel: 'QRZ', lat: 64.5, lon: -147 });
  assert.equal(site.requests.length, 5);
  assert.ok(!app.stderr.includes(SECRET) && !app.stdout.includes(SECRET));
});

test('a wrong QRZ password: the route says so and no text or log line shows the password', async (t) => {
  const bad = { body: session('', 'Username/password incorrect') };
  const { app } = await startWith(t, [bad]);
  assert.equal((await settingsPost(app, { qrzEnabled: true, qrzUsername: 'op1', qrzPassword: SECRET })).status, 200);
  const lookup = await app.json('/api/qrz/lookup/W1AW');
  assert.deepEqual(lookup, { success: false, message: 'qrz: username/password incorrect' });
  assert.deepEqual(await app.postJSON('/api/qrz/authenticate', {}), { enabled: true, hasSession: false });
  const tried = await app.postJSON('/api/qrz/test', { qrzUsername: 'other', qrzPassword: `${SECRET}2` });
  assert.deepEqual(tried, { success: false, message: 'qrz: username/password incorrect' });
  for (const text of [JSON.stringify(lookup), JSON.stringify(tried), app.stderr, app.stdout]) {
    assert.ok(!text.includes(SECRET), text);
  }
  assert.match(app.stderr, /QRZ lookup W1AW failed: qrz: username\/password incorrect/);
});

test('without QRZ the log-entry lookup asks callook; bad input gets its answers', async (t) => {
  const callook = {
    status: 'VALID', name: 'JOHN Q PUBLIC',
    address: { line1: '1 MAIN ST', line2: 'SAN JUAN, PR 00901' },
    location: { gridsquare: 'FK68' },
  };
  const { site, app } = await startWith(t, [{ status: 500 }], [
    { method: 'GET', path: '/KP4AA/json', answers: [{ body: JSON.stringify(callook) }] },
    { method: 'GET', path: '/N0NE/json', answers: [{ body: '{"status":"INVALID"}' }] },
    { method: 'GET', path: '/BAD/json', answers: [{ body: '<html>not json</html>' }] },
  ]);
  assert.deepEqual(await app.json('/api/qrz/lookup/kp4aa'), {
    success: true, name: 'John Q Public', qth: 'San Juan', spc: 'PR', country: 'Puerto Rico', dxcc: '202', grid: 'FK68',
  });
  // QRZ-side callers get the callook answer from the cache.
  assert.deepEqual(await app.json('/api/grid/KP4AA'),
    { grid: 'FK68', source: 'callook', sourceLabel: 'callook.info', lat: 18.5, lon: -67 });
  assert.deepEqual(await app.json('/api/qrz/lookup/n0ne'), { success: false, message: 'not found: n0ne' });
  const bad = await app.json('/api/qrz/lookup/BAD');
  assert.equal(bad.success, false);
  assert.match(bad.message, /^callook json: /);
  assert.ok(site.requests.every((r) => !r.target.startsWith(XML)));

  for (const call of ['W1AW%2FP', 'A%20B', '%C3%84X1']) {
    const res = await app.fetch(`/api/qrz/lookup/${call}`);
    assert.equal(res.status, 200, call);
    assert.equal((await res.json()).success, false);
    const g = await app.fetch(`/api/grid/${call}?external=1`);
    assert.equal(g.status, 200, call);
    assert.deepEqual(await g.json(), { grid: '', source: '', sourceLabel: '' });
  }
  assert.deepEqual(await app.postJSON('/api/qrz/test', {}),
    { success: false, message: 'QRZ is disabled or no password is saved' });
  const notJSON = await app.fetch('/api/qrz/test', { method: 'POST', body: '{"a":1} x' });
  assert.equal(notJSON.status, 400);
  assert.equal(await notJSON.text(), 'invalid request body\n');
});

test('a grid from the sked page profile: asked by call, kept in the cache, a page that is no answer gives no grid', async (t) => {
  const sked = await startStandIn({
    routes: [{
      method: 'GET', path: '/get-gridsquare.php', answers: [
        { body: JSON.stringify({ callsign: 'QX2AB/P', gridSquare: ' fn42ab ' }) },
        { body: JSON.stringify({ callsign: 'QX3CD', gridSquare: 'EM10' }) },
        { body: '<html>down</html>' },
      ],
    }],
  });
  t.after(() => sked.stop());
  const { site, app } = await startWith(t, [{ body: session('KEY1') }], [], sked.url);
  const gridSource = { source: 'sked', sourceLabel: 'VORQ sked page profile' };

  const six = await app.json('/api/grid/qx2ab%2Fp');
  assert.deepEqual({ grid: six.grid, source: six.source, sourceLabel: six.sourceLabel }, { grid: 'FN42AB', ...gridSource });
  assert.equal(typeof six.lat, 'number');
  assert.equal(sked.requests[0].target, '/get-gridsquare.php?callsign=QX2AB%2FP');
  // Kept in the grid cache: the page is not asked again.
  assert.equal((await app.json('/api/grid/QX2AB%2FP')).grid, 'FN42AB');
  assert.equal(sked.requests.length, 1);

  // A four-character grid is kept when QRZ (not set up here) knows no better.
  const four = await app.json('/api/grid/qx3cd');
  assert.deepEqual({ grid: four.grid, source: four.source }, { grid: 'EM10', source: 'sked' });
  assert.equal(sked.requests[1].target, '/get-gridsquare.php?callsign=QX3CD');

  // A page that is no answer: no grid, no 5xx, nothing kept.
  const bad = await app.fetch('/api/grid/QX4EF');
  assert.equal(bad.status, 200);
  assert.deepEqual(await bad.json(), { grid: '', source: '', sourceLabel: '' });
  assert.match(app.stderr, /grid resolve: QX4EF -> lookup failed, not cached/);
  assert.equal(site.requests.length, 0);
});

test('the worked-grid report names the home grid and is an empty list without contacts', async (t) => {
  const root = tempDir();
  const dataDir = path.join(root, 'data');
  mkdirSync(dataDir, { recursive: true });
  writeFileSync(path.join(dataDir, 'vorqlogger-settings.json'), JSON.stringify({ myCallsign: 'W1AW', myGridsquare: 'fn31pr' }));
  const app = await startApp({ dataDir, home: path.join(root, 'home') });
  t.after(() => app.cleanup());
  assert.deepEqual(await app.json('/api/tools/gridsquares'), { success: true, homeGrid: 'FN31PR', totalGrids: 0, grids: [] });
  // The operator's own call: the settings' grid, nothing asked outside.
  const own = await app.json('/api/grid/w1aw');
  assert.deepEqual({ ...own, lat: undefined, lon: undefined },
    { grid: 'FN31PR', source: 'settings', sourceLabel: 'your Settings', lat: undefined, lon: undefined });
  assert.ok(Math.abs(own.lat - (41 + 17 * 2.5 / 60 + 1.25 / 60)) < 1e-9, String(own.lat));
  assert.ok(Math.abs(own.lon - (-74 + 15 * 5 / 60 + 2.5 / 60)) < 1e-9, String(own.lon));
  // The bearing shown beside the log entry's grid.
  assert.deepEqual(await app.json('/api/grid/bearing?to=FN31pr'),
    { valid: true, bearing: 0, distance: 0, units: 'mi', homeGrid: 'FN31PR', sameGrid: true });
  assert.deepEqual(await app.json('/api/grid/bearing'), { valid: false, bearing: 0, distance: 0, units: 'mi', homeGrid: 'FN31PR' });
  const far = await app.json('/api/grid/bearing?to=jo62');
  assert.equal(far.valid, true);
  assert.ok(far.bearing > 30 && far.bearing < 60 && far.distance > 3500 && far.distance < 4500, JSON.stringify(far));
});

test('a legacy plain-text password moves into the credential store at start-up', async (t) => {
  const root = tempDir();
  const dataDir = path.join(root, 'data');
  mkdirSync(dataDir, { recursive: true });
  const legacy = path.join(root, 'qrz.txt');
  writeFileSync(legacy, `${SECRET}\n`);
  writeFileSync(path.join(dataDir, 'vorqlogger-settings.json'), JSON.stringify({ myCallsign: 'W1AW', qrzPasswordFile: legacy }));
  const app = await startApp({ dataDir, home: path.join(root, 'home'), env: { XDG_CONFIG_HOME: path.join(root, 'xdg') } });
  t.after(() => app.cleanup());
  const s = await app.json('/api/settings');
  assert.equal(s.qrzPasswordSet, true);
  assert.ok(!s.qrzPasswordFile);
  assert.ok(!existsSync(legacy));
  assert.ok(JSON.stringify(s).includes(`Legacy file at ${legacy} was removed.`), JSON.stringify(s));
});

test('the bulk grid fill over a real log: cancelled during a lookup, resumed, saved with the grids', async (t) => {
  const call = (c, g) => session('KEY1', '', `<Callsign><call>${c}</call><grid>${g}</grid></Callsign>`);
  const { site, app } = await startWith(t, [
    { body: session('KEY1') },
    { body: call('QX1AA', 'FN31pr') },
    { body: call('QX2BB', 'EM10'), delayMs: 60000 }, // held until the cancel
    { body: call('QX2BB', 'EM10') },
    { body: session('KEY1', 'Not found: QX3CC') },
  ]);
  assert.equal((await settingsPost(app, { qrzEnabled: true, qrzUsername: 'op1', qrzPassword: SECRET })).status, 200);
  const rec = (c, t0) => `<CALL:5>${c} <QSO_DATE:8>20240301 <TIME_ON:6>${t0} <BAND:3>20m <MODE:2>CW <EOR>\n`;
  const calls = ['QX1AA', 'QX1AA', 'QX2BB', 'QX1AA', 'QX3CC', 'QX2BB'];
  const logPath = path.join(app.root, 'fill.adi');
  writeFileSync(logPath, `log\n<EOH>\n${calls.map((c, i) => rec(c, `12${String(i).padStart(2, '0')}00`)).join('')}`);
  assert.equal((await app.postJSON('/api/files/load', { path: logPath })).success, true);
  assert.deepEqual(await app.json('/api/qrz/fill-grids/status'), { active: false, hasSidecar: false });

  const w = await app.ws({ register: 'main' });
  const first = await app.postJSON('/api/qrz/fill-grids/start', { resume: false });
  assert.equal(first.totalQSOs, 6);
  assert.equal(first.uniqueTotal, 3);
  assert.equal(first.active, true);
  assert.match(first.runID, /^[0-9a-f]{16}$/);
  await site.waitForRequests(3); // login, QX1AA, QX2BB (held)
  const busy = await app.post('/api/qrz/fill-grids/start', { resume: false });
  assert.equal(busy.status, 409);
  assert.equal(busy.body, 'a QRZ grid fill is already running or stopping\n');
  mkdirSync(path.join(app.root, 'moved'));
  const move = await app.post('/api/settings/relocate', { location: 'custom', customDir: path.join(app.root, 'moved') });
  assert.equal(move.status, 409, move.body);
  assert.equal(move.body, 'Cancel the in-progress QRZ grid fill before relocating settings\n');

  assert.deepEqual(await app.postJSON('/api/qrz/fill-grids/cancel', {}), { success: true });
  let st;
  for (const until = Date.now() + 120000; Date.now() < until;) {
    st = await app.json('/api/qrz/fill-grids/status');
    if (!st.active) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.equal(st.canceled, true);
  assert.equal(st.qsoIndex, 2, 'the contact whose lookup was cut off is asked again');
  assert.equal(st.errors, 0);
  assert.equal(st.updated, 2);
  // The status reads inactive as soon as the cancel is marked; the run then
  // saves, writes its progress file and sends its last progress message.
  let progress;
  do progress = (await w.next('qrz-fill-progress')).data;
  while (!progress.canceled);
  assert.equal(progress.runID, first.runID);
  for (const until = Date.now() + 120000; Date.now() < until && !existsSync(path.join(app.dataDir, 'qrz-fill-progress.json'));) {
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.ok(existsSync(path.join(app.dataDir, 'qrz-fill-progress.json')));

  const resumed = await app.postJSON('/api/qrz/fill-grids/start', { resume: true });
  assert.equal(resumed.runID, first.runID);
  assert.equal(resumed.qsoIndex, 2);
  for (const until = Date.now() + 120000; Date.now() < until;) {
    st = await app.json('/api/qrz/fill-grids/status');
    if (!st.active) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.equal(st.done, true, JSON.stringify(st));
  assert.equal(st.updated, 5);
  assert.equal(st.notFound, 1);
  assert.ok(!existsSync(path.join(app.dataDir, 'qrz-fill-progress.json')));
  const { readFileSync } = await import('node:fs');
  const saved = readFileSync(logPath, 'utf8');
  assert.equal((saved.match(/<GRIDSQUARE:6>FN31pr/g) ?? []).length, 3, saved);
  assert.equal((saved.match(/<GRIDSQUARE:4>EM10/g) ?? []).length, 2, saved);
  await w.close();
  assert.ok(!app.stderr.includes(SECRET));
});

test('a log file changed on disk during the grid fill: the run stops, keeps its place, and resumes after the reload', async (t) => {
  const call = (c, g) => session('KEY1', '', `<Callsign><call>${c}</call><grid>${g}</grid></Callsign>`);
  const { app } = await startWith(t, [{ body: session('KEY1') }, { body: call('QX1AA', 'FN31pr') }, { body: call('QX2BB', 'EM10') }]);
  assert.equal((await settingsPost(app, { qrzEnabled: true, qrzUsername: 'op1', qrzPassword: SECRET })).status, 200);
  const rec = (c, t0, extra = '') => `<CALL:5>${c} <QSO_DATE:8>20240301 <TIME_ON:6>${t0} <BAND:3>20m <MODE:2>CW ${extra}<EOR>\n`;
  const logPath = path.join(app.root, 'changed.adi');
  const write = (extra) => writeFileSync(logPath, `log\n<EOH>\n${rec('QX1AA', '120000', extra)}${rec('QX2BB', '120100')}${rec('QX1AA', '120200')}`);
  write('');
  assert.equal((await app.postJSON('/api/files/load', { path: logPath })).success, true);
  // Another program edits the file after the load: the fill must not save over it.
  write('<NAME:3>Ann ');
  const { utimesSync, readFileSync } = await import('node:fs');
  utimesSync(logPath, new Date('2020-01-02T03:04:05Z'), new Date('2020-01-02T03:04:05Z'));
  const sidecar = path.join(app.dataDir, 'qrz-fill-progress.json');

  const first = await app.postJSON('/api/qrz/fill-grids/start', { resume: false });
  let st;
  for (const until = Date.now() + 120000; Date.now() < until;) {
    st = await app.json('/api/qrz/fill-grids/status');
    if (!st.active && existsSync(sidecar)) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.equal(st.active, false, JSON.stringify(st));
  assert.equal(st.done, false, JSON.stringify(st));
  assert.match(st.fatalError, /changed on disk/);
  assert.equal(st.qsoIndex, 0, 'the grids filled since the last save are not in the file');
  assert.ok(existsSync(sidecar));
  assert.match(readFileSync(logPath, 'utf8'), /<NAME:3>Ann/);
  assert.doesNotMatch(readFileSync(logPath, 'utf8'), /GRIDSQUARE/);
  for (const until = Date.now() + 120000; Date.now() < until && !app.stderr.includes('changed on disk; stopping');) await new Promise((r) => setTimeout(r, 100));
  assert.equal(app.stderr.split('log file changed on disk; stopping').length - 1, 1, app.stderr);

  // The operator reloads the file and resumes the same run.
  assert.equal((await app.postJSON('/api/files/load', { path: logPath })).success, true);
  const resumed = await app.postJSON('/api/qrz/fill-grids/start', { resume: true });
  assert.equal(resumed.runID, first.runID, JSON.stringify(resumed));
  for (const until = Date.now() + 120000; Date.now() < until;) {
    st = await app.json('/api/qrz/fill-grids/status');
    if (!st.active) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.equal(st.done, true, JSON.stringify(st));
  assert.equal(st.fatalError, undefined);
  assert.equal(st.updated, 3);
  assert.ok(!existsSync(sidecar));
  const saved = readFileSync(logPath, 'utf8');
  assert.match(saved, /<NAME:3>Ann/);
  assert.equal((saved.match(/<GRIDSQUARE:6>FN31pr/g) ?? []).length, 2, saved);
  assert.equal((saved.match(/<GRIDSQUARE:4>EM10/g) ?? []).length, 1, saved);
});
