// A sprint weekend with the skimmer window as the operator lives it: the
// real program on a private X desktop opens the skimmer by itself at start
// (the stored start-up choice), which connects the scripted feed. Joined to
// the weekend sprint, the chase modes pick the rows with an award goal and
// those with a section still needed; joined to the unassisted weekday
// sprint, the window shuts its spots, sked pane and lookup, and opens them
// again when the sprint is left. Last the window's browser is killed: the
// feed is kept when a skimmer window registers within the backstop's three
// seconds, and dropped when none does.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { seededDataDir } from './support/app.mjs';
import { memberList } from './support/club-members.mjs';
import { desktopMissing } from './support/desktop.mjs';
import { pageErrors } from './support/browser.mjs';
import { startWithWindows } from './support/program-windows.mjs';
import { startStandIn } from './support/http-standin.mjs';
import { startTelnetFeed, spotLine } from './support/telnet-feed.mjs';

const skip = desktopMissing();
const LONG = 120000;
const WAIT = { timeout: LONG };

// Every member is in MA but member 4, who is in TX.
const MEMBERS = memberList(1200).replace('\n4|QX4AB|Name4|Town|MA|', '\n4|QX4AB|Name4|Town|TX|');
const SPOTTERS = JSON.stringify({ ts: 1, spotters: [{ c: 'QX7NN', g: 'FN31' }] });
const rec = (fields) => Object.entries(fields).map(([n, v]) => `<${n}:${Buffer.byteLength(v)}>${v}`).join(' ') + ' <EOR>\n';
// QX3AB (MA) worked on 40m inside the weekend sprint.
const LOG = 'sprint weekend\n<EOH>\n'
  + rec({ CALL: 'QX3AB', QSO_DATE: '20260110', TIME_ON: '1230', BAND: '40m', MODE: 'CW', STATE: 'MA', VORQ: '3',
    APP_VORQLOGGER_EVENT: 'VORQ-GRM' });

let site;
let feed;
let prog;

before(async () => {
  if (skip) return;
  site = await startStandIn({ routes: [
    { method: 'GET', path: '/checker', answers: [{ status: 200, body: MEMBERS }] },
    { method: 'GET', path: '/api/spotters.php', answers: [{ status: 200, body: SPOTTERS }] },
    { method: 'GET', path: '/get-status-gridsquare.php', answers: [{ status: 200, body: '[]' }] },
    { method: 'GET', path: '/get-gridsquare.php', answers: [{ body: JSON.stringify({ callsign: 'X', gridSquare: '' }) }] },
  ] });
  feed = await startTelnetFeed({ sessions: [{ expectCall: 'QX1AB', end: 'hold' }] });
  const dataDir = seededDataDir({
    myCallsign: 'QX1AB', skimmerGoals: ['D'], skimmerTargets: [], autoLaunchSkimmer: true,
    skimmerConfig: { sked: { enabled: false } },
  });
  const logPath = path.join(dataDir, 'weekend.adi');
  writeFileSync(logPath, LOG);
  writeFileSync(path.join(dataDir, 'vorqlogger-recent.json'), JSON.stringify([logPath]));
  prog = await startWithWindows({
    dataDir, long: LONG, logName: 'browser-skimmer-session-program.log',
    args: ['--time-anchor', '2026-01-10T13:00:00Z'],
    env: { VORQLOGGER_CLUB_URL: site.url, VORQLOGGER_RBN_URL: site.url, VORQLOGGER_RBN_TELNET_URL: feed.url,
      VORQLOGGER_SKED_URL: site.url },
  });
});

after(async () => {
  await prog?.stop();
  await feed?.stop();
  await site?.stop();
});

// The browser the program started for window `id`: its child whose command
// line names the window's profile.
function browserPid(app, profile) {
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      const cmd = readFileSync(`/proc/${name}/cmdline`, 'utf8');
      if (ppid === app.proc.pid && cmd.includes(profile)) return Number(name);
    } catch { /* gone meanwhile */ }
  }
  return null;
}

// Seconds process `pid` has run (its start in clock ticks after boot).
const TICKS = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));
function secondsRunning(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const startTicks = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]);
  return Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]) - startTicks / TICKS;
}

const row = (call) => `#sk-rows tr[data-call="${call}"]`;
const highlightedRows = (page) => page.$$eval('#sk-rows tr.sk-hl', (trs) => trs.map((t) => t.dataset.call).sort());
const announced = (page, text) => page.waitForFunction((t) => document.getElementById('sr-announcer')?.textContent === t, text, WAIT);
const api = async (app, method, p, body) => {
  const r = await app.fetch(`/api${p}`, { method, headers: { 'content-type': 'application/json' }, body: body && JSON.stringify(body) });
  const text = await r.text();
  assert.equal(r.status, 200, `${method} ${p}: ${text}`);
  return text ? JSON.parse(text) : null;
};

test('the skimmer through a sprint weekend: start-up launch, chase modes, the unassisted lockout, a killed browser', { skip, timeout: 900000 }, async () => {
  const { app, attach, until, profileOf, forgetDevTools, desk } = prog;
  assert.equal((await app.postJSON('/api/membership/download')).success, true);

  // The skimmer opens with the program, without a click.
  let sk = await attach('skimmer', '/skimmer.html');
  const errors = pageErrors(sk);
  await sk.waitForSelector('body[data-ready="1"]', WAIT);
  await until(() => app.stderr.includes('registered as windowType=skimmer\n'), 'the skimmer window to register');
  // The auto-connect may have come before the member list: ask again then.
  if (!(await app.json('/api/rbn/status')).connected) {
    await until(async () => !(await sk.isDisabled('#sk-connect')), 'the connect button usable');
    if (!(await app.json('/api/rbn/status')).connected) await sk.click('#sk-connect');
  }
  await sk.waitForFunction(() => document.getElementById('sk-status').textContent === 'Connected', null, WAIT);

  // No sprint joined: the chase button is off at All.
  assert.equal(await sk.textContent('#sk-chase'), 'Chase: All');
  assert.equal(await sk.isDisabled('#sk-chase'), true);

  // The weekend sprint joined: QX3AB is needed for the sprint only (20m),
  // QX5AB for an award and the sprint, QX4AB for both and for a section.
  const seen = app.stderr.split('RBN: skimmer refreshed from memory').length;
  await api(app, 'POST', '/sprint/join', { sprintType: 'GRM' });
  await sk.waitForFunction(() => !document.getElementById('sk-chase').disabled, null, WAIT);
  await until(() => app.stderr.split('RBN: skimmer refreshed from memory').length > seen, 'the marks rebuilt for the sprint');
  await feed.send([spotLine('QX7NN-#', 14050.0, 'QX3AB', 10, 20), spotLine('QX7NN-#', 14051.0, 'QX5AB', 10, 20),
    spotLine('QX7NN-#', 14052.0, 'QX4AB', 10, 20)]);
  for (const c of ['QX3AB', 'QX4AB', 'QX5AB']) await sk.waitForSelector(row(c), WAIT);
  assert.equal(await sk.$eval(`${row('QX3AB')} [data-col="you-need"]`, (td) => td.textContent), 'GRM 20M');
  assert.deepEqual(await highlightedRows(sk), []);
  await sk.click('#sk-chase');
  assert.equal(await sk.textContent('#sk-chase'), 'Chase: Goals');
  assert.deepEqual(await highlightedRows(sk), ['QX4AB', 'QX5AB']);
  await sk.click('#sk-chase');
  assert.equal(await sk.textContent('#sk-chase'), 'Chase: Multipliers');
  assert.deepEqual(await highlightedRows(sk), ['QX4AB']);
  // A contact with a TX station in the sprint: the worked sections change
  // and every row is marked again.
  const added = await app.postJSON('/api/qsos', { date: '2026-01-10', timeOn: '13:00', call: 'QX9TX', band: '20m', mode: 'CW',
    rstSent: '599', rstRcvd: '599', state: 'TX', spc: 'TX' });
  assert.equal(added.success, true, JSON.stringify(added));
  await sk.waitForFunction(() => document.querySelectorAll('#sk-rows tr.sk-hl').length === 0, null, WAIT);
  await sk.click('#sk-chase');
  assert.equal(await sk.textContent('#sk-chase'), 'Chase: All');
  await api(app, 'POST', '/sprint/leave');
  await sk.waitForFunction(() => document.getElementById('sk-chase').disabled, null, WAIT);

  // The unassisted weekday sprint: spots, the sked pane and the lookup shut.
  await api(app, 'POST', '/dev/time-anchor', { anchor: '2026-01-28T00:30:00Z' });
  await until(async () => (await app.json('/api/sprint/state')).windowOpen === 'QDR', 'the weekday sprint open');
  await sk.evaluate(async () => {
    window.spotsHeard = [];
    (await import('/shared/ws.js')).wsOn('rbn-spot', (d) => window.spotsHeard.push(d.callsign));
  });
  await api(app, 'POST', '/sprint/join', { sprintType: 'QDR' });
  await announced(sk, 'QDR is an unassisted event. Live spots, the sked page, and lookup are disabled while you are competing.');
  assert.equal(await sk.isVisible('#sk-lockout'), true);
  assert.equal(await sk.isHidden('#sk-table-wrap'), true);
  assert.equal(await sk.isDisabled('#sk-lookup-input'), true);
  assert.equal(await sk.isDisabled('#sk-lookup-go'), true);
  // Paused or not, a spot that comes now is neither shown nor kept.
  await sk.click('#sk-pause');
  await feed.send([spotLine('QX7NN-#', 7038.0, 'QX6AB', 10, 20)]);
  await sk.waitForFunction(() => window.spotsHeard.includes('QX6AB'), null, WAIT);
  await sk.click('#sk-pause');
  assert.equal(await sk.$(row('QX6AB')), null);
  await api(app, 'POST', '/sprint/leave');
  await announced(sk, 'QDR event ended. Live spots, the sked page, and lookup are re-enabled.');
  assert.equal(await sk.isHidden('#sk-lockout'), true);
  assert.equal(await sk.isDisabled('#sk-lookup-input'), false);
  assert.equal(await sk.$$eval('#sk-rows tr', (trs) => trs.length), 0, 'the views start empty');
  await feed.send([spotLine('QX7NN-#', 7038.0, 'QX7AB', 10, 20)]);
  await sk.waitForSelector(row('QX7AB'), WAIT);
  assert.equal(await sk.$(row('QX6AB')), null);
  assert.deepEqual(errors, [], 'the skimmer window logged no error');

  // The window's browser killed, and a skimmer window registered before the
  // backstop looks, three seconds after the exit: the feed stays. The
  // program's log, its lines in the order things happened, tells whether
  // the registration came first; a machine too slow for that sees the feed
  // dropped, as it should be, and the round is played again with the real
  // window opened anew.
  const main = await attach('main', '/');
  await main.waitForSelector('body[data-ready="1"]', WAIT);
  // A real skimmer window opened again from the main window, connected.
  const reopen = async () => {
    forgetDevTools('skimmer');
    await until(async () => {
      await main.click('#btn-skimmer');
      return (await desk.windows()).some((x) => /Skimmer/.test(x.title));
    }, 'the skimmer window open again');
    sk = await attach('skimmer', '/skimmer.html');
    await sk.waitForFunction(() => document.getElementById('sk-status').textContent === 'Connected', null, WAIT);
  };
  const decided = /RBN: skimmer window's browser exited(; the feed is kept| without releasing the feed; disconnecting)\n/;
  let stand;
  let logins;
  for (let round = 1; ; round++) {
    const pid = browserPid(app, profileOf('skimmer'));
    assert.ok(pid, 'the skimmer window\'s browser');
    // Past the hand-over time (see below): a kill then has its backstop.
    await until(() => secondsRunning(pid) > 3, 'the browser past the hand-over time');
    logins = feed.calls.length;
    const from = app.stderr.length;
    process.kill(pid, 'SIGKILL');
    await until(async () => {
      stand = await app.ws({ register: 'skimmer' });
      if (!stand.messages.some((m) => m.type === 'duplicate-window')) return true;
      await stand.close();
      return false;
    }, 'a skimmer registered again');
    await until(() => decided.test(app.stderr.slice(from)), 'the backstop to decide');
    const log = app.stderr.slice(from);
    if (log.indexOf('registered as windowType=skimmer\n') < log.search(decided)) {
      assert.match(log, /RBN: skimmer window's browser exited; the feed is kept\n/);
      break;
    }
    assert.match(log, /RBN: skimmer window's browser exited without releasing the feed; disconnecting\n/);
    assert.ok(round < 5, 'in five rounds the window never registered before the backstop looked');
    await stand.close();
    await until(async () => !(await app.json('/api/rbn/status')).connected, 'the feed dropped');
    await reopen();
  }
  assert.equal((await app.json('/api/rbn/status')).connected, true);
  // The stand-in window leaves; a real one opens again from the main
  // window and finds the feed still connected (no second login).
  await stand.close();
  await reopen();
  assert.equal(feed.calls.length, logins, 'no new login: the feed was kept');

  // Killed with no skimmer to follow: the feed is dropped. A browser that
  // ends within two seconds of its launch is taken by the program for one
  // that handed its window to a browser already running (it has no backstop
  // then), so the kill comes once this one has run past that, with a margin
  // for the launch itself: on a fast machine the window is connected well
  // within it.
  const again = browserPid(app, profileOf('skimmer'));
  assert.ok(again, 'the reopened skimmer window\'s browser');
  await until(() => secondsRunning(again) > 3, 'the reopened browser past the hand-over time');
  const killedAt = app.stderr.length;
  process.kill(again, 'SIGKILL');
  await until(() => app.stderr.slice(killedAt).includes('RBN: skimmer window\'s browser exited without releasing the feed; disconnecting'),
    'the backstop to drop the feed');
  await until(async () => !(await app.json('/api/rbn/status')).connected, 'the feed dropped');
  assert.equal(feed.calls.length, logins);
});
