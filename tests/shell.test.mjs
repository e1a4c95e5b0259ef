// The desktop shell's routes from the outside: constants, version, clock,
// validation, the in-page file browser, the release-check status, and child
// windows started in a stand-in browser whose lifetime the test controls.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync, chmodSync } from 'node:fs';
import path from 'node:path';
import { forwardOfLaunchPage, startApp } from './support/harness.mjs';

const post = (app, p, body) =>
  app.fetch(p, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) });

async function waitFor(cond, what, ms = 60000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (cond()) return;
    await new Promise((r) => setTimeout(r, 25));
  }
  assert.fail(`timed out waiting for ${what}`);
}

// Live processes whose command line names the profile folder.
function runningOn(profile) {
  const out = [];
  for (const pid of readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      if (stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z')) continue;
      if (readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes(`/${profile}\0`)) out.push(pid);
    } catch {
      // ended meanwhile
    }
  }
  return out;
}

test('shell routes answer without a browser', async (t) => {
  const app = await startApp();
  t.after(() => app.cleanup());

  const c = await app.json('/api/constants');
  assert.deepEqual(c.standardBands.slice(0, 2), ['6m', '10m']);
  assert.equal(c.standardBands.at(-1), 'ALL');
  assert.deepEqual(c.bandFreqRanges['20m'], { min: 14, max: 14.35 });

  const v = await app.json('/api/version');
  assert.equal(v.version, 'v1.3.3-preview1');
  assert.equal(v.appName, 'VORQLogger v2');
  assert.match(v.commitSHA, /^[0-9a-f]{7}$/);
  assert.equal(v.executablePath, path.resolve(process.env.VORQ_BIN));
  // Fixed folders of the data folder, whether they exist yet or not.
  assert.equal(v.awardApplicationsPath, path.join(app.dataDir, 'AwardApplications'));
  assert.equal(v.teamsFolderPath, path.join(app.dataDir, 'Teams'));

  assert.match(await app.json('/api/time/current'), /^\d\d:\d\d:\d\dZ$/);
  assert.match(await app.json('/api/time/current-date'), /^\d{1,2}\/\d{1,2}\/\d{4}$/);

  const verdict = await (await post(app, '/api/qsos/validate', { call: 'K1ABC', band: '20', freq: '14.025' })).json();
  assert.equal(Object.keys(verdict.fields).length, 13);
  assert.equal((await post(app, '/api/qsos/validate', { call: 5 })).status, 400);

  // No browser: the page learns why no window opened.
  const open = await (await post(app, '/api/window/open', { path: '/index.html' })).json();
  assert.deepEqual(open, {
    success: false,
    error: 'no Chromium browser found. Install Chromium (the Debian package chromium: sudo apt install chromium)',
  });
  const bad = await post(app, '/api/window/open', { path: '@evil.example/x' });
  assert.equal(bad.status, 400);
  const http = await post(app, '/api/window/open-url', { url: 'http://example.com/' });
  assert.equal(await http.text(), 'Only https:// URLs are allowed\n');

  assert.deepEqual(await app.json('/api/update/status'), { available: false });

  // The in-page file browser, in the test's own home folder.
  mkdirSync(path.join(app.home, 'logs'));
  writeFileSync(path.join(app.home, 'logs', 'a.adi'), 'x');
  writeFileSync(path.join(app.home, '.hidden'), 'x');
  const list = await (await post(app, '/api/files/browse', { path: '~', filter: '*.adi' })).json();
  assert.equal(list.success, true);
  assert.equal(list.path, app.home);
  assert.ok(!list.entries.some((e) => e.name.startsWith('.')));
  assert.equal(list.entries[0].name, 'logs');
  const made = await (await post(app, '/api/files/mkdir', { path: '~/logs', name: 'new' })).json();
  assert.deepEqual(made, { success: true, path: path.join(app.home, 'logs', 'new') });
  const again = await (await post(app, '/api/files/mkdir', { path: '~/logs', name: 'new' })).json();
  assert.equal(again.error, 'A folder or file named "new" already exists here');
  const escape = await (await post(app, '/api/files/mkdir', { path: '~/logs', name: '../out' })).json();
  assert.equal(escape.error, 'Folder names cannot contain / or \\');

  const dialog = await (await post(app, '/api/files/dialog', { mode: 'open' })).json();
  // No display here: an error, not a cancel, so that the pages offer their own picker.
  assert.deepEqual(dialog, { success: false, path: '', error: 'no display to show the file dialog on' });

  assert.equal((await app.exit()).code, 0);
});

test('the version, the file browser and the sprint settings see the open log', async (t) => {
  const app = await startApp();
  t.after(() => app.cleanup());
  const folder = path.join(app.home, 'field');
  mkdirSync(folder);
  const log = path.join(folder, 'day.adi');
  writeFileSync(log, 'header\r\n<EOH>\r\n<CALL:5>QX1AA<QSO_DATE:8>20240301<TIME_ON:6>120000<BAND:3>20m<MODE:2>CW<EOR>\r\n');
  const load = await app.postJSON('/api/files/load', { path: log });
  assert.equal(load.success, true, load.message);

  assert.equal((await app.json('/api/version')).logFilePath, log);
  // An empty path opens the browser in the open log's folder.
  assert.equal((await app.postJSON('/api/files/browse', { path: '' })).path, folder);
  const saved = await app.postJSON('/api/sprint/settings', { bonusStationCallsign: 'QX9ZZ', additionalBonusPoints: 7 });
  assert.equal(saved.success, true);
  const sprint = await app.json('/api/sprint/settings');
  assert.deepEqual([sprint.bonusStationCallsign, sprint.additionalBonusPoints], ['QX9ZZ', 7]);
  assert.equal((await app.exit()).code, 0);
});

test('child windows run in their own browser processes and end with the program', async (t) => {
  // A stand-in browser: answers --version like Chromium, records each start's
  // arguments under the name of its profile folder, and runs until killed.
  const bin = path.join(process.env.TMPDIR ?? '/tmp', `fake-chromium-${process.pid}`);
  const record = `${bin}-starts`;
  mkdirSync(record, { recursive: true });
  writeFileSync(
    bin,
    `#!/bin/sh
[ "$1" = "--version" ] && { echo "Chromium 120.0"; exit 0; }
name=start
for a; do case "$a" in --user-data-dir=*) name=$(basename "\${a#--user-data-dir=}");; esac; done
for a; do printf '%s\\n' "$a"; done > "${record}/$name.tmp" && mv "${record}/$name.tmp" "${record}/$name"
sleep 300 & wait
`,
  );
  chmodSync(bin, 0o755);

  // The harness asks for no browser and hides the display; this copy gets
  // the stand-in and a display name (nothing draws on it).
  const app = await startApp({
    command: '/usr/bin/env',
    commandArgs: (prog, args) => ['DISPLAY=:99', prog, ...args.map((a, i) => (args[i - 1] === '--browser' ? bin : a))],
  });
  t.after(() => app.cleanup());
  const mainProfile = `vorqlogger-chrome-${app.port}`;
  await waitFor(() => existsSync(path.join(record, mainProfile)), 'the main window');

  const first = await (await post(app, '/api/window/open', { path: '/index.html', width: 640, height: 480 })).json();
  assert.equal(first.success, true);
  assert.equal(first.alreadyOpen, false);
  const childProfile = `vorqlogger-index-${app.port}`;
  await waitFor(() => existsSync(path.join(record, childProfile)), 'the child window');
  const args = readFileSync(path.join(record, childProfile), 'utf8').split('\n');
  // The window starts on its private launch page, which leads it to its own
  // page of the program.
  assert.ok(args[0].startsWith(`--app=file://${app.runtimeDir}/vorqlogger/launch-${app.port}-`), args[0]);
  const forward = /location\.replace\("http:\/\/127\.0\.0\.1:\d+(\/launch\?code=[0-9a-f]{64})"\)/
    .exec(readFileSync(args[0].slice('--app=file://'.length), 'utf8'));
  assert.ok(forward, 'the launch page forwards to the launch path');
  const landed = await app.request('GET', forward[1], { cookie: false });
  assert.equal(landed.status, 200);
  assert.ok(forwardOfLaunchPage(landed.body).startsWith('/index.html?dark=0'), landed.body);
  assert.ok(args.some((a) => a.startsWith(`--user-data-dir=${app.runtimeDir}/`) && a.endsWith(`/${childProfile}`)),
    args.join(' '));
  assert.ok(args.includes('--class=VORQ.Logger.v2'));
  assert.ok(args.includes('--window-size=640,480'));

  const second = await (await post(app, '/api/window/open', { path: '/index.html' })).json();
  assert.equal(second.alreadyOpen, true);
  assert.equal(second.openWindowId, 'index');
  assert.equal(readdirSync(record).filter((n) => n.startsWith('vorqlogger-index-')).length, 1);

  // Exit ends the child browser with the program.
  assert.equal(runningOn(childProfile).length, 1);
  assert.equal((await app.exit()).code, 0);
  await waitFor(() => runningOn(childProfile).length === 0, 'the child browser to end');
});
