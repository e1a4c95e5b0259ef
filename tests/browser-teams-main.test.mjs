// The main window's team part as an operator meets it during a QDR window
// (Wednesday 25 March 2026, 00:00-02:00 UTC): the real program opens its own
// main window on a private X desktop, a second real program is the teammate
// and the relay stand-in carries the team over TLS. The operator's settings
// say they were operating with the team when the program last ended.
// Started with the relay out of reach, the window asks to retry the rejoin;
// a contact logged meanwhile is asked about before the team log would
// replace the log, and Cancel leaves the team for this time with the keys
// kept. Started again with the relay up, it rejoins by itself, shows the
// team log's notice, the banner's team suffix, "View Team" with the unread
// count, says the teammate's chat in its live region with the chime (none
// once muted), limits the team log to the operator's own contacts on
// request, joins a sprint's notice with the team, words "Leave Sprint" for
// the team, and "Multi Operator" turns an open Team window to its connect
// tab.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { seededDataDir } from './support/app.mjs';
import { desktopMissing } from './support/desktop.mjs';
import { freePort, startApp, tempDir } from './support/harness.mjs';
import { startWithWindows } from './support/program-windows.mjs';
import { startRelay } from './support/relay-standin.mjs';
import { chooseByMouse, nextRequest, recordingOpener, recordWindowOpens, waitUntil } from './support/menus.mjs';

const skip = desktopMissing();
const LONG = 120000;
const WAIT = { timeout: LONG };
const BAR = '#menu-bar';
const IN_QDR = '2026-03-25T00:10:00Z';
const LABEL = 'VORQ-QDR 2026-03';

let relay;
let opener;
let teammate;
let prog;
let code;
const dirs = {};
const cleanups = [];

const settingsFile = () => path.join(dirs.mine, 'vorqlogger-settings.json');
const settings = () => JSON.parse(readFileSync(settingsFile(), 'utf8'));
const teamEnv = (relayURL) => ({ VORQLOGGER_RELAY_URL: relayURL, SSL_CERT_FILE: relay.caFile, PATH: `${opener.dir}:${process.env.PATH}` });
const ownLog = () => path.join(dirs.mine, 'mine.adi');

const ok = (app, p, body) => app.postJSON(p, body);

// The operator's program with its windows, started as after a restart.
async function startOperator(relayURL, logName) {
  // A test that failed half-way may have left its program running.
  await stopOperator();
  prog = await startWithWindows({ dataDir: dirs.mine, home: dirs.home, args: ['--time-anchor', IN_QDR], env: teamEnv(relayURL), long: LONG, logName });
  const main = await prog.attach('main', '/');
  const errors = [];
  main.on('pageerror', (e) => errors.push(String(e)));
  // Everything the live region says, in order, and every toast: a later
  // one would replace an earlier one before a test could read it.
  await main.evaluate(() => {
    window.testSaid = [];
    window.testToasts = [];
    let prev = '';
    const note = () => {
      const t = document.getElementById('sr-announcer')?.textContent ?? '';
      if (t !== prev) {
        prev = t;
        if (t) window.testSaid.push(t);
      }
      for (const n of document.querySelectorAll('.notification')) {
        const k = `${n.className}: ${n.textContent}`;
        if (!window.testToasts.includes(k)) window.testToasts.push(k);
      }
    };
    note();
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  return { main, errors };
}

async function stopOperator() {
  await prog?.stop();
  prog = null;
}

before(async () => {
  if (skip) return;
  relay = await startRelay({ stateFile: path.join(tempDir('vorq-relay-'), 'relay.json') });
  opener = recordingOpener(tempDir('vorq-opener-'));
  // The QDR is tracked (a team event is one of the tracked sprints); its
  // join question was answered before, so that only the team speaks here.
  const tracked = { eventPreferences: ['QDR'], dismissedSprintNotices: ['QDR-2026-03'] };
  // Contacts wait for File > Save, so that the log can have unsaved changes.
  dirs.mine = seededDataDir({ myCallsign: 'QX1AA', apMyVORQ: '1234', apMyFirstName: 'Ann', immediateSaveQso: false, ...tracked });
  dirs.home = tempDir('vorq-teams-home-');
  dirs.mate = seededDataDir({ myCallsign: 'QX2BB', apMyVORQ: '2345', apMyFirstName: 'Bob', ...tracked });
  // The teammate's team, signing the teammate's call; it operates in the
  // event from the start.
  teammate = await startApp({ dataDir: dirs.mate, args: ['--time-anchor', IN_QDR], env: teamEnv(relay.wsURL) });
  const created = await ok(teammate, '/api/teams/create', { name: 'Alpha', station: 'QX2BB' });
  assert.equal(created.success, true, JSON.stringify(created));
  code = created.code;
  assert.deepEqual(await ok(teammate, '/api/teams/event/join', {}), { success: true });

  // The operator joined the team once (its membership is stored) and was
  // taking part in this event when the program ended: the resume keys.
  const first = await startApp({ dataDir: dirs.mine, home: dirs.home, args: ['--time-anchor', IN_QDR], env: teamEnv(relay.wsURL) });
  cleanups.push(() => first.cleanup());
  assert.equal((await ok(first, '/api/teams/join', { code })).success, true);
  assert.equal((await first.exit()).code, 0);
  writeFileSync(ownLog(), 'own log\n<EOH>\n<CALL:5>QX9ZZ <QSO_DATE:8>20260301 <TIME_ON:4>1200 <BAND:3>40m <MODE:2>CW <EOR>\n');
  writeFileSync(path.join(dirs.mine, 'vorqlogger-recent.json'), JSON.stringify([ownLog()]));
  writeFileSync(settingsFile(), JSON.stringify({ ...settings(), teamsResumeCode: code, teamsResumeEvent: LABEL }, null, 2));
});

after(async () => {
  await stopOperator();
  await teammate?.cleanup();
  for (const c of cleanups) await c();
  await relay?.stop();
  for (const dir of [...Object.values(dirs), opener?.dir]) if (dir) rmSync(dir, { recursive: true, force: true });
});

const confirmOpen = (main, sel, title) => main.waitForFunction(([s, t]) => document.querySelector(`${s}.active .modal-title`)?.textContent === t, [sel, title], WAIT);
const focusOn = (main, t) => main.waitForFunction((x) => document.activeElement?.textContent?.trim() === x, t, WAIT);
const said = (main, text) => main.waitForFunction((t) => window.testSaid.includes(t), text, WAIT);

test('with the relay out of reach the start asks to retry the rejoin; unsaved contacts are asked about first', { skip, timeout: 600000 }, async () => {
  // A relay address where nothing listens.
  const down = new URL(relay.wsURL);
  down.port = String(await freePort());
  const { main, errors } = await startOperator(down.toString(), 'teams-main-down.log');
  let resumes = 0;
  main.on('request', (r) => { if (r.method() === 'POST' && new URL(r.url()).pathname === '/api/teams/resume') resumes++; });
  await main.waitForSelector('body[data-ready="1"]', WAIT);
  await confirmOpen(main, '#accessible-confirm-modal', 'Could not rejoin your team');
  assert.match(await main.textContent('#accessible-confirm-message'), /Teams server/);
  await focusOn(main, 'Retry');
  // Meanwhile a contact goes into the open log, unsaved.
  await main.waitForFunction(() => document.title.endsWith('mine.adi'), null, WAIT);
  const added = await prog.app.postJSON('/api/qsos', { date: '2026-03-25', timeOn: '00:09', call: 'QX5EE', band: '40m', mode: 'CW', rstSent: '599', rstRcvd: '599' });
  assert.equal(added.success, true, JSON.stringify(added));
  // Retry: the team log would replace the log, so the changes come first.
  // The start's own attempt may have been sent before the listener was on.
  const attempts = resumes;
  await main.keyboard.press('Enter');
  await confirmOpen(main, '#accessible-confirm3-modal', 'Unsaved Changes');
  assert.equal(await main.textContent('#accessible-confirm3-modal .message'),
    'Operating with your team opens the shared team log. The current log has unsaved changes.');
  assert.deepEqual(await main.$$eval('#accessible-confirm3-modal .modal-footer button', (bs) => bs.map((b) => b.textContent)),
    ['Cancel', 'Continue Without Saving', 'Save & Continue']);
  await focusOn(main, 'Cancel');
  await main.keyboard.press('Enter');
  await main.waitForFunction(() => !document.querySelector('.modal-overlay.active'), null, WAIT);
  // Not rejoined this time; the keys stay for the next start, the log and
  // its unsaved contact are as they were.
  assert.equal(resumes, attempts);
  const s = settings();
  assert.deepEqual([s.teamsResumeCode, s.teamsResumeEvent], [code, LABEL]);
  assert.equal((await prog.app.json('/api/log/path')).path, ownLog());
  assert.equal((await prog.app.json('/api/log/changes')).hasChanges, true);
  assert.deepEqual(errors, []);
  await stopOperator();
});

test('started again, the window rejoins the team by itself and shows the team', { skip, timeout: 600000 }, async () => {
  const { main, errors } = await startOperator(relay.wsURL, 'teams-main-up.log');
  // The test plays the Team window itself (its connection further down):
  // the openings are recorded, not carried out. A real Team window in front
  // would read the teammate's chats, which then are not unread and not said
  // here, and would hold the window type the test's connection registers.
  const opens = await recordWindowOpens(main, { open: false });
  // The team log replaces the own log: its notice, first line bold.
  await confirmOpen(main, '#accessible-confirm-modal', 'Team Log');
  assert.equal(await main.$eval('#accessible-confirm-message', (e) => e.innerHTML),
    '<strong>Team log for QDR is open.</strong><br>QSOs log as QX2BB.');
  await main.waitForFunction(() => window.testToasts.includes('notification success: Rejoined "Alpha"'), null, WAIT);
  await main.keyboard.press('Enter');
  await main.waitForFunction(() => !document.querySelector('#accessible-confirm-modal.active'), null, WAIT);
  const s = settings();
  assert.deepEqual([s.teamsResumeCode, s.teamsResumeEvent], [code, LABEL]);
  assert.equal((await prog.app.json('/api/log/path')).path, path.join(dirs.mine, 'Teams', 'VORQ-QDR_2026-03-QX2BB-20260325.adi'));

  // The banner counts through the sprint with the team's station after it;
  // the pane's button stands for the Team window.
  await main.waitForFunction(() => /^Quick Dash \(QDR\) In Progress\. 1h \d+m \d+s Remaining\. Multi-Ops Team - QX2BB$/
    .test(document.querySelector('#sprint-banner:not(.hidden) .sprint-banner-text')?.textContent ?? ''), null, WAIT);
  assert.equal(await main.$eval('#sprint-banner .sprint-banner-team strong', (e) => e.textContent), 'Multi-Ops Team - QX2BB');
  await main.waitForFunction(() => document.getElementById('btn-sprint-pane').textContent === 'View Team', null, WAIT);
  assert.equal(await main.$eval('#sprint-pane', (e) => e.checkVisibility()), false);

  // The teammate's chat: said with the chime, counted on the button.
  await main.evaluate(() => {
    window.testTones = 0;
    const make = AudioContext.prototype.createOscillator;
    AudioContext.prototype.createOscillator = function tone(...a) { window.testTones++; return make.apply(this, a); };
  });
  assert.equal((await ok(teammate, '/api/teams/chat', { text: 'QSY to 7.030' })).success, true);
  await said(main, 'Team chat from QX2BB');
  await main.waitForFunction(() => window.testTones > 0, null, WAIT);
  // The count is the process's (the relay's own lines may count as well).
  await waitUntil(async () => {
    const n = (await prog.app.json('/api/teams/state')).unread.count;
    return n > 0 && (await main.textContent('#btn-sprint-pane')) === `View Team (${n})`;
  }, LONG, 'View Team to show the unread count');
  await main.click('#btn-sprint-pane');
  await waitUntil(() => opens.some((o) => o.path === '/teams.html#connect'), LONG, 'the Team window to be opened');
  // Muted, the next chat is said without the chime.
  assert.equal((await ok(prog.app, '/api/teams/chime', { muted: true })).success, true);
  await main.evaluate(() => { window.testTones = 0; });
  assert.equal((await ok(teammate, '/api/teams/chat', { text: 'CQ on 40' })).success, true);
  await main.waitForFunction(() => window.testSaid.filter((t) => t === 'Team chat from QX2BB').length === 2, null, WAIT);
  assert.equal(await main.evaluate(() => window.testTones), 0);

  // The sprint view in team mode starts with the whole team log; the user's
  // own contacts on a click.
  await main.waitForFunction(() => document.getElementById('btn-sprint-view').textContent === 'My QSOs', null, WAIT);
  const mine = nextRequest(main, 'GET', '/api/sprint/qsos', (_b, u) => u.searchParams.get('operator') === 'me');
  await main.click('#btn-sprint-view');
  await mine;
  await said(main, 'Showing only my QSOs.');
  assert.equal(await main.textContent('#btn-sprint-view'), 'Team QSOs');

  // A sprint notice while connected to the team joins with the team, and
  // the Team window opens on its connect tab; the plain question is not
  // asked.
  const joinedWithTeam = nextRequest(main, 'POST', '/api/teams/event/join');
  opens.length = 0;
  await main.evaluate(async () => (await import('/shared/ws.js')).wsEmit('sprint-notice', { key: 'QDR-team-test', sprintType: 'QDR', phase: 'live' }));
  await joinedWithTeam;
  await waitUntil(() => opens.some((o) => o.path === '/teams.html#connect'), LONG, 'the Team window to be opened after the join');
  assert.equal(await main.$('#accessible-confirm-modal.active'), null);

  // "Leave Sprint" in its team wording; kept.
  await chooseByMouse(main, BAR, 'Sprint > Leave Sprint');
  await confirmOpen(main, '#accessible-confirm-modal', 'Leave the QDR sprint?');
  assert.equal(await main.textContent('#accessible-confirm-message'), 'The team log stays open for review. Sprint > Join Sprint rejoins.');
  await main.keyboard.press('Escape');

  // "Multi Operator" with the Team window open tells that window to show
  // its connect tab; only the main window's word goes through.
  const teamWindow = await prog.app.ws({ register: 'teams' });
  await main.route('**/api/window/open', (route) => route.fulfill({ json: { success: true, alreadyOpen: true, openWindowId: 'teams', raised: true } }));
  await chooseByMouse(main, BAR, 'Sprint > Multi Operator');
  assert.deepEqual((await teamWindow.next('teams-show-tab', LONG)).data, { tab: 'connect' });
  await teamWindow.close();
  assert.deepEqual(errors, []);
});
