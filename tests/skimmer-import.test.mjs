// The older skimmer program's settings file: found in the home folder and
// imported into the settings, from the real program.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { startApp, tempDir } from './support/harness.mjs';

const SETTINGS = 'vorqlogger-settings.json';
const CFG = 'vorq_skimmer.cfg';

// Written as the older program writes its own layout.
const KEY_VALUE = `# vorq_skimmer settings
MY_CALLSIGN = qx1abc
ADI_FILE = r'C:\\Logs\\my.adi'
GOALS = 'rc,dx'
TARGETS = ALL -J
BANDS = 40 20 15
FRIENDS = QX3CC QX4DD
SPOTTER_RADIUS = 500
VERBOSE = True
HIGH_WPM = {'ACTION': 'warn', 'THRESHOLD': 20}
NOTIFICATION = {
    'ENABLED': False,   # quiet nights
    'CONDITION': ['goals', 'friends'],
    'RENOTIFICATION_DELAY_SECONDS': 90
}
SKED = {'ENABLED': True, 'CHECK_SECONDS': 5}
`;

const TOML = `SPOTTER_RADIUS = 300
DISTANCE_UNITS = "km"
GOALS = "NONE"
[SKED]
ENABLED = false
CHECK_SECONDS = 0
`;

const logText = (app) => readFileSync(path.join(app.dataDir, 'logs', 'vorqlogger.log'), 'utf8');

const post = (app, body) =>
  app.fetch('/api/skimmer/import-cfg', {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: typeof body === 'string' ? body : JSON.stringify(body),
  });

async function start(t, { settings, env } = {}) {
  const root = tempDir();
  const dataDir = path.join(root, 'data');
  const home = path.join(root, 'home');
  const tmp = path.join(root, 'tmp');
  for (const d of [dataDir, home, tmp]) mkdirSync(d, { recursive: true });
  const file = path.join(dataDir, SETTINGS);
  if (settings !== undefined) writeFileSync(file, typeof settings === 'string' ? settings : JSON.stringify(settings));
  const app = await startApp({ dataDir, home, env: { TMPDIR: tmp, ...env } });
  t.after(() => app.cleanup());
  return { app, home, tmp, file };
}

test('detect-cfg: the home file, anything at its path, and no home folder', async (t) => {
  const { app, home } = await start(t);
  const detect = async () => (await app.fetch('/api/skimmer/detect-cfg')).json();
  const where = path.join(home, CFG);
  assert.deepEqual(await detect(), { found: false, path: where });
  mkdirSync(where);
  assert.deepEqual(await detect(), { found: true, path: where }, 'a folder counts');

  const { app: homeless } = await start(t, { env: { HOME: '' } });
  const res = await homeless.fetch('/api/skimmer/detect-cfg');
  assert.equal(res.status, 200);
  assert.deepEqual(await res.json(), { found: false, path: '' });
  const imp = await post(homeless, {});
  assert.equal(imp.status, 500);
  assert.equal(await imp.text(), 'cannot resolve home directory: $HOME is not defined\n');
});

test('import-cfg: the home file stored as the settings record, mode and log path kept', async (t) => {
  const before = {
    myCallsign: 'QX9ZZQ',
    skimmerTargets: ['J'],
    skimmerConfig: {
      mode: 'standalone', watchLogPath: '/logs/w.adi', hiddenColumns: ['age'], monitorCurrentBand: true,
      exclusions: ['QX7XX'], notification: { enabled: true, sound: 'ding', muted: true },
    },
  };
  const { app, home, file } = await start(t, { settings: before });
  writeFileSync(path.join(home, CFG), KEY_VALUE);
  const res = await post(app, '');
  assert.equal(res.status, 200);
  const body = await res.json();
  const record = {
    spotterRadius: 500,
    bands: [40, 20, 15],
    friends: ['QX3CC', 'QX4DD'],
    distanceUnits: 'mi',
    spotPersistenceMinutes: 30,
    highWPM: { action: 'warn', threshold: 20 },
    offFrequency: { action: 'suppress' },
    notification: { enabled: false, condition: ['goals', 'friends'], renotificationDelaySeconds: 90 },
    spotWindow: { enabled: false, seconds: 10 },
    sked: { enabled: true, checkSeconds: 15 },
    importedFromCfg: true,
    mode: 'standalone',
    watchLogPath: '/logs/w.adi',
  };
  assert.deepEqual(body, {
    success: true,
    path: path.join(home, CFG),
    skipped: ['VERBOSE', 'PROGRESS_DOTS', 'ADI_FILE', 'MY_CALLSIGN (main settings are authoritative)'],
    skimmerConfig: record,
    skimmerGoals: ['DX', 'RC'],
    skimmerTargets: ['D', 'H'],
  });
  const stored = JSON.parse(readFileSync(file, 'utf8'));
  assert.deepEqual(stored.skimmerConfig, record);
  assert.deepEqual([stored.skimmerGoals, stored.skimmerTargets], [['DX', 'RC'], ['D', 'H']]);
  assert.equal(stored.myCallsign, 'QX9ZZQ');
  assert.match(logText(app),
    new RegExp(`Skimmer: imported cfg from ${path.join(home, CFG)} \\(skipped=\\[VERBOSE PROGRESS_DOTS ADI_FILE MY_CALLSIGN`));
});

test('import-cfg: uploads, by name or not, leave no temporary file; a path is read when no contents', async (t) => {
  const { app, home, tmp, file } = await start(t, { settings: { myCallsign: 'QX9ZZQ', skimmerGoals: ['P'] } });
  // A TOML upload is read in its own layout (units and sections kept); its
  // NONE goals leave the earlier goals alone.
  let res = await post(app, { contents: TOML, filename: 'Mine.TOML', path: '/nonexistent' });
  assert.equal(res.status, 200);
  let body = await res.json();
  assert.equal(body.path, 'Mine.TOML');
  assert.deepEqual(body.skimmerGoals, ['P']);
  assert.equal(body.skimmerConfig.distanceUnits, 'km');
  assert.equal(body.skimmerConfig.spotterRadius, 300);
  assert.equal(body.skimmerConfig.sked, undefined, 'an interval of 0 stays 0 (and false and 0 are not written)');
  assert.deepEqual(readdirSync(tmp), []);

  res = await post(app, { contents: 'GOALS = qrp\nTARGETS = x\n' });
  assert.equal(res.status, 400);
  assert.equal(await res.text(),
    "Unrecognized target(s): X. Valid targets: D, H, J (plus ALL, NONE, and '-TOKEN' negation).\n");
  assert.deepEqual(readdirSync(tmp), [], 'gone after a failed import too');

  res = await post(app, { contents: 'VERBOSE = 1' });
  body = await res.json();
  assert.equal(body.path, '(uploaded file)');
  assert.deepEqual(body.skipped, ['VERBOSE', 'PROGRESS_DOTS']);
  assert.match(logText(app), /Skimmer: imported cfg from \(uploaded file\) \(skipped=\[VERBOSE PROGRESS_DOTS\]\)/);
  assert.deepEqual(readdirSync(tmp), []);

  const other = path.join(home, 'other.cfg');
  writeFileSync(other, 'SPOTTER_RADIUS = 42\r\n');
  res = await post(app, { path: `  ${other} ` });
  assert.equal(res.status, 200);
  assert.equal((await res.json()).skimmerConfig.spotterRadius, 42);
  assert.equal(JSON.parse(readFileSync(file, 'utf8')).skimmerConfig.spotterRadius, 42);
});

test('import-cfg: bad bodies and bad files answer plainly and leave the settings untouched', async (t) => {
  const { app, home, file } = await start(t, { settings: { myCallsign: 'QX9ZZQ' } });
  const original = readFileSync(file, 'utf8');
  const w = (name, text) => {
    const p = path.join(home, name);
    writeFileSync(p, text);
    return p;
  };
  const goalsTail = 'Valid goals: D, H, J, WAS, WAS-D, WAS-H, WAS-J, P, VAUNT, QZ5V, CTGM, QRP, DX, TLV, RC, ASPEN ' +
    "(plus ALL, NONE, and '-TOKEN' negation).";
  const missing = path.join(home, 'missing.cfg');
  const cases = [
    ['{"path": ', 400, /^invalid JSON body: /],
    ['{} {}', 400, /^trailing data after JSON body$/],
    ['[1]', 400, /^invalid JSON body: /],
    [{ path: 5 }, 400, /^invalid JSON body: path must be a string$/],
    [{ contents: ['x'] }, 400, /^invalid JSON body: contents must be a string$/],
    [{ filename: true, contents: 'X=1' }, 400, /^invalid JSON body: filename must be a string$/],
    [{ path: missing }, 404, new RegExp(`^file not found: ${missing}$`)],
    [{ path: home }, 400, new RegExp(`^read ${home}: is a directory$`)],
    [{ path: w('long.cfg', `ADI_FILE = ${'x'.repeat(70000)}\n`) }, 400, /line longer than 65536 bytes$/],
    [{ path: w('open.cfg', "SKED = {'ENABLED': True,\n") }, 400,
      /^parse failed: malformed .*open\.cfg: unterminated multi-line value for "SKED" \(missing closing '\}'\)$/],
    [{ contents: 'TARGETS = Y\nGOALS = D, X\nGOALS = all -x z\n' }, 400,
      new RegExp(`^Unrecognized goal\\(s\\): X, Z\\. ${goalsTail.replace(/[.()+]/g, '\\$&')} Unrecognized target\\(s\\): Y\\. `)],
  ];
  for (const [body, status, text] of cases) {
    const res = await post(app, body);
    const label = JSON.stringify(body).slice(0, 60);
    assert.equal(res.status, status, label);
    assert.match((await res.text()).replace(/\n$/, ''), text, label);
  }
  assert.equal(readFileSync(file, 'utf8'), original);

  // Lower-case tokens, CR LF line ends and a byte-order mark are read as meant.
  const res = await post(app, { contents: '\uFEFFGOALS = dx, qrp\r\nSPOTTER_RADIUS = 99\r\n' });
  assert.equal(res.status, 200);
  const body = await res.json();
  assert.deepEqual(body.skimmerGoals, ['DX', 'QRP']);
  assert.equal(body.skimmerConfig.spotterRadius, 99);
});

test('import-cfg: only a regular file that holds skimmer settings is imported; other paths answer at once', async (t) => {
  const before = { myCallsign: 'QX9ZZQ', skimmerGoals: ['P'],
    skimmerConfig: { spotterRadius: 321, bands: [40], friends: ['QX3CC'] } };
  const { app, home, file } = await start(t, { settings: before });
  const original = readFileSync(file, 'utf8');
  const fifo = path.join(home, 'pipe.cfg');
  execFileSync('mkfifo', [fifo]);
  const w = (name, text) => {
    const p = path.join(home, name);
    writeFileSync(p, text);
    return p;
  };
  const big = w('big.cfg', `# ${'x'.repeat(300 * 1024)}\n`);
  const none = (name) => `${name} holds no skimmer settings: none of its lines sets a key of the older skimmer ` +
    'program (MY_CALLSIGN, GOALS, BANDS, FRIENDS, ...)';
  const empty = w('empty.cfg', '');
  const notes = w('notes.cfg', '# my notes\nCOLOUR = blue\n');
  const cases = [
    [{ path: fifo }, `read ${fifo}: not a regular file`],
    [{ path: '/dev/null' }, 'read /dev/null: not a regular file'],
    [{ path: '/dev/zero' }, 'read /dev/zero: not a regular file'],
    [{ path: '/dev/urandom' }, 'read /dev/urandom: not a regular file'],
    [{ path: big }, `read ${big}: file too large`],
    [{ path: empty }, none(empty)],
    [{ path: notes }, none(notes)],
    [{ contents: '[OTHER]\nX = 1\n', filename: 'x.toml' }, none('x.toml')],
    [{ contents: '\n\n' }, none('(uploaded file)')],
  ];
  for (const [body, text] of cases) {
    const res = await post(app, body);
    const label = JSON.stringify(body);
    assert.equal(res.status, 400, label);
    assert.equal((await res.text()).replace(/\n$/, ''), text, label);
  }
  assert.equal(readFileSync(file, 'utf8'), original, 'the settings untouched');
  assert.deepEqual((await app.json('/api/settings')).skimmerConfig.friends, ['QX3CC']);
});

test('import-cfg: a settings file that failed to load is not overwritten', async (t) => {
  const { app, home, file } = await start(t, { settings: '{"myCallsign": ' });
  writeFileSync(path.join(home, CFG), KEY_VALUE);
  const res = await post(app, {});
  assert.equal(res.status, 500);
  assert.match(await res.text(), /^save failed: /);
  assert.equal(readFileSync(file, 'utf8'), '{"myCallsign": ');
});
