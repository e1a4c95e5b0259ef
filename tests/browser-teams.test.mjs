// The Team window as an operator uses it, by keyboard: the real program
// opens its own window on a private X desktop, a second real program with
// its own data folder is the teammate, the relay stand-in over TLS lies
// between them, both clocks sit inside a QDR window (Wednesday 25 March
// 2026, 00:00-02:00 UTC). The teammate's radio is Hamlib's dummy rig. The
// window is zoomed to 120 % by its keys, and at each step every control
// shown must be on screen and be what is found at its own centre.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync, writeFileSync } from 'node:fs';
import { createConnection } from 'node:net';
import path from 'node:path';
import { seededDataDir } from './support/app.mjs';
import { desktopMissing } from './support/desktop.mjs';
import { startApp, tempDir } from './support/harness.mjs';
import { startWithWindows } from './support/program-windows.mjs';
import { startRelay, RELAY_BIN } from './support/relay-standin.mjs';
import { recordingOpener, waitUntil } from './support/menus.mjs';
import { apiCall, startDummyRigctld } from './support/radio.mjs';
import { screenshot } from './support/browser.mjs';
import { existsSync } from 'node:fs';

const skip = desktopMissing() || (!existsSync(RELAY_BIN) && `${RELAY_BIN} is missing`);
const LONG = 120000;
const WAIT = { timeout: LONG };
const IN_QDR = '2026-03-25T00:10:00Z';

let relay;
let rig;
let opener;
let prog; // the operator QX1AA, with windows
let mate; // the teammate QX2BB, without
const dirs = [];

before(async () => {
  if (skip) return;
  relay = await startRelay({ stateFile: path.join(tempDir('vorq-relay-'), 'relay.json') });
  rig = await startDummyRigctld();
  opener = recordingOpener(tempDir('vorq-opener-'));
  const relayEnv = { VORQLOGGER_RELAY_URL: relay.wsURL, SSL_CERT_FILE: relay.caFile };

  const mateDir = tempDir('vorq-teammate-');
  writeFileSync(path.join(mateDir, 'vorqlogger-settings.json'), JSON.stringify({ myCallsign: 'QX2BB', apMyVORQ: '2345', apMyFirstName: 'Bob' }));
  dirs.push(mateDir, opener.dir);
  mate = await startApp({ dataDir: mateDir, args: ['--time-anchor', IN_QDR], env: relayEnv });

  const dataDir = seededDataDir({ myCallsign: 'QX1AA', apMyVORQ: '1234', apMyFirstName: 'Ann' });
  const own = path.join(dataDir, 'mine.adi');
  writeFileSync(own, 'own log\n<EOH>\n<CALL:5>QX9ZZ <QSO_DATE:8>20260301 <TIME_ON:4>1200 <BAND:3>40m <MODE:2>CW <EOR>\n');
  writeFileSync(path.join(dataDir, 'vorqlogger-recent.json'), JSON.stringify([own]));
  dirs.push(dataDir);
  prog = await startWithWindows({
    dataDir, long: LONG, logName: 'browser-teams-program.log',
    args: ['--time-anchor', IN_QDR], env: { ...relayEnv, PATH: `${opener.dir}:${process.env.PATH}` },
  });
});

after(async () => {
  await prog?.stop();
  await mate?.cleanup();
  await relay?.stop();
  await rig?.stop();
  for (const d of dirs) rmSync(d, { recursive: true, force: true });
});

const mateState = () => mate.json('/api/teams/state');
const progState = () => prog.app.json('/api/teams/state');

function tuneRig(hz) {
  return new Promise((resolve, reject) => {
    const s = createConnection({ host: '127.0.0.1', port: rig.port }, () => s.write(`F ${hz}\n`));
    s.on('data', (d) => { if (String(d).includes('RPRT')) { s.end(); resolve(); } });
    s.on('error', reject);
  });
}

// Every visible control of the window (the open dialog's, when one is
// open) on screen and found at its own centre.
async function controlsReachable(page, where) {
  const faults = await page.evaluate(() => {
    const out = [];
    const scope = [...document.querySelectorAll('.modal-overlay.active')].at(-1) ?? document;
    for (const e of scope.querySelectorAll('button, input, select, th')) {
      if (!e.checkVisibility({ checkVisibilityCSS: true })) continue;
      e.scrollIntoView({ block: 'center', inline: 'nearest' });
      const r = e.getBoundingClientRect();
      const name = e.id || e.getAttribute('aria-label') || e.textContent.trim().slice(0, 30);
      if (r.left < -0.5 || r.top < -0.5 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5) { out.push(`${name} off screen`); continue; }
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      if (!hit || !(hit === e || e.contains(hit))) out.push(`${name} covered by ${hit?.id || hit?.tagName}`);
    }
    return out;
  });
  assert.deepEqual(faults, [], `${where}: controls off screen or covered`);
}

const press = async (page, selector, key = 'Enter') => {
  await page.focus(selector);
  await page.keyboard.press(key);
};

test('the Team window by keyboard: join, roster, chat with a link, direct message, status, log switch, progress, remove, leave', { skip, timeout: 900000 }, async () => {
  const { app, attach, until } = prog;
  // The teammate's team, event and radio.
  const created = await mate.postJSON('/api/teams/create', { name: 'Night <b>Owls</b>', station: 'QX2BB' });
  assert.equal(created.success, true, JSON.stringify(created));
  assert.equal((await mate.postJSON('/api/teams/event/join')).success, true);
  const made = await apiCall(mate, 'POST', '/radio/configs', { name: 'Dummy', transportType: 'rigctld', tcpHost: '127.0.0.1', tcpPort: rig.port, pollMs: 100 });
  assert.equal(made.status, 200, made.text);
  await tuneRig(14025500);
  assert.equal((await apiCall(mate, 'POST', '/radio/connect', { configId: made.json.id })).status, 200);

  const main = await attach('main', '/');
  await main.waitForSelector('body[data-ready="1"]', WAIT);
  await main.evaluate(async () => (await import('/shared/window.js')).openChildWindow('teams'));
  const win = await attach('teams', '/teams.html');
  await win.waitForSelector('body[data-drawn]', WAIT);
  // The desktop maps the window a moment after it shows its page.
  await until(async () => (await win.evaluate(() => `${outerWidth}x${outerHeight}`)) === '820x620', 'the window at 820 x 620');

  // No team stored: the Join dialog, the fragment gone.
  await win.waitForSelector('#tm-join-dialog.active', WAIT);
  assert.equal(await win.evaluate(() => location.hash), '');
  assert.equal(await win.title(), 'Team');
  await win.waitForFunction(() => document.activeElement?.id === 'tm-join-code', null, WAIT);
  // Zoomed to 120 % by its keys, and kept so for the window.
  await win.keyboard.press('Control+Equal');
  await win.keyboard.press('Control+Equal');
  await win.waitForFunction(() => document.documentElement.style.zoom === '1.2', null, WAIT);
  await until(async () => (await app.json('/api/zoom?window=teams')).cssZoom === 1.2, 'the zoom stored');
  await controlsReachable(win, 'Join dialog');
  const typed = `${created.code.slice(0, 2).toLowerCase()} ${created.code.slice(2, 4)}-${created.code.slice(4)}`;
  await win.keyboard.type(typed);
  await win.keyboard.press('Enter');
  await win.waitForSelector('#tm-join-dialog.active', { state: 'detached', ...WAIT }).catch(() => {});
  await win.waitForFunction(() => !document.querySelector('#tm-join-dialog.active'), null, WAIT);
  await win.waitForFunction(() => document.title === 'Team - Night <b>Owls</b> - Station QX2BB - Operator QX1AA', null, WAIT);
  // The event join after it: the team log opens for this operator too.
  await until(async () => (await progState()).participating, 'the operator to take part in the team event');

  // The roster: the teammate's band and frequency from the teammate's rig.
  await win.waitForFunction(() => {
    const row = [...document.querySelectorAll('#tm-roster-body tr')].find((r) => r.firstChild.textContent === 'QX2BB');
    return row && [...row.children].slice(3, 5).map((c) => c.textContent).join(' ') === '20M 14025.5';
  }, null, WAIT);
  assert.ok(await win.evaluate(() => [...document.querySelectorAll('#tm-roster-body th')].some((t) => t.textContent === 'QX1AA (you)')));
  await controlsReachable(win, 'toolbar and roster');

  // Chat: typed and sent with Enter reaches the teammate.
  await win.focus('#tm-input');
  await win.keyboard.type('hello from the window');
  await win.keyboard.press('Enter');
  await win.waitForFunction(() => document.getElementById('tm-input').value === '', null, WAIT);
  await waitUntil(async () => (await mateState()).chat.some((c) => c.call === 'QX1AA' && c.text === 'hello from the window'), LONG, 'the chat line at the teammate');

  // The reply with an https link and markup: a link that the system opener
  // gets, never a page of the program; the rest as text.
  assert.equal((await mate.postJSON('/api/teams/chat', { text: 'qx1aa see https://example.org/plan?a=1. <img src=x onerror=alert(1)> http://plain.example' })).success, true);
  const link = win.locator('#tm-chat-body a[href="https://example.org/plan?a=1"]');
  await link.waitFor(WAIT);
  const row = await win.evaluate(() => {
    const a = document.querySelector('#tm-chat-body a');
    const td = a.closest('.tm-text');
    return { marks: [...td.querySelectorAll('mark')].map((m) => m.textContent), imgs: td.querySelectorAll('img').length, anchors: td.querySelectorAll('a').length, text: td.textContent };
  });
  assert.deepEqual(row, { marks: ['qx1aa'], imgs: 0, anchors: 1, text: 'qx1aa see https://example.org/plan?a=1. <img src=x onerror=alert(1)> http://plain.example' });
  const pagesBefore = win.context().pages().length;
  await link.focus();
  await win.keyboard.press('Enter');
  await waitUntil(() => opener.opened().includes('https://example.org/plan?a=1'), LONG, 'the link at the system opener');
  assert.equal(win.context().pages().length, pagesBefore, 'no page of the program opened for the link');

  // A direct message opens its tab; activating it sends the seen mark.
  assert.equal((await mate.postJSON('/api/teams/dm', { to: 'QX1AA', text: 'psst' })).success, true);
  const peerTab = win.getByRole('tab', { name: /^QX2BB/ });
  await win.waitForFunction(() => [...document.querySelectorAll('#tm-tabs [role="tab"]')].some((t) => t.textContent === 'QX2BB (1)'), null, WAIT);
  await peerTab.focus();
  await win.keyboard.press('Enter');
  await win.waitForFunction(() => [...document.querySelectorAll('#tm-tabs [role="tab"]')].some((t) => t.textContent === 'QX2BB')
    && document.querySelector('#tm-dm-body .tm-text')?.textContent === 'psst', null, WAIT);
  await until(async () => (await progState()).dms.some((d) => d.text === 'psst' && d.seen), 'the seen mark at the server');
  await press(win, '#tm-tab-team');

  // Status cycles and reaches the teammate's roster.
  await win.waitForFunction(() => !document.getElementById('tm-status').disabled, null, WAIT);
  await press(win, '#tm-status');
  await win.waitForFunction(() => document.getElementById('tm-status').textContent === 'RUN', null, WAIT);
  await until(async () => (await mateState()).members.find((m) => m.call === 'QX1AA')?.op === 'run', 'RUN at the teammate');
  await press(win, '#tm-status');
  await win.waitForFunction(() => document.getElementById('tm-status').textContent === 'S&P', null, WAIT);
  await until(async () => (await mateState()).members.find((m) => m.call === 'QX1AA')?.op === 'sp', 'S&P at the teammate');

  // The Log button switches to the own log and back to the team log.
  await win.waitForFunction(() => document.getElementById('tm-log').textContent === 'Logging to the team log. Click to switch to mine.adi.', null, WAIT);
  await press(win, '#tm-log');
  await until(async () => path.basename((await app.json('/api/log/path')).path) === 'mine.adi', 'the own log open');
  await win.waitForFunction(() => document.getElementById('tm-log').textContent === 'Logging to mine.adi. Click to switch to the team log.', null, WAIT);
  await press(win, '#tm-log');
  await until(async () => (await progState()).teamLogOpen, 'the team log open again');

  // The Progress view: the team's score of the event through the shared
  // scoreboard, and back to the chat.
  await press(win, '#tm-view-progress');
  await win.waitForFunction(() => document.getElementById('tm-progress-header').textContent === 'Station QX2BB, VORQ-QDR, 2026-03-25', null, WAIT);
  assert.deepEqual(await win.$$eval('#tm-progress-rows tr', (rows) => rows.slice(0, 2).map((r) => r.textContent)), ['CallsignQX2BB', 'Entry CategoryMulti-Operator']);
  assert.ok(await win.isVisible('#tm-progress-board .sprint-scoreboard'));
  await controlsReachable(win, 'Progress view');
  await press(win, '#tm-view-chat');
  await win.waitForSelector('#tm-team-view:not(.hidden)', WAIT);

  // Manage: the teammate removed after the question.
  await press(win, '#tm-manage');
  await win.waitForSelector('#tm-manage-dialog.active', WAIT);
  const remove = win.getByRole('button', { name: 'Remove QX2BB' });
  await remove.waitFor(WAIT);
  await controlsReachable(win, 'Manage dialog');
  await remove.focus();
  await win.keyboard.press('Enter');
  await win.waitForSelector('#accessible-confirm-modal.active', WAIT);
  assert.equal(await win.textContent('#accessible-confirm-title'), 'Remove QX2BB from the team?');
  await controlsReachable(win, 'Remove question');
  await press(win, '#accessible-confirm-ok');
  await until(async () => !(await progState()).members.some((m) => m.call === 'QX2BB'), 'the teammate removed');
  await remove.waitFor({ state: 'detached', ...WAIT });

  // Leave Team, after its question.
  const code = (await progState()).code;
  await press(win, '#tm-m-leave-0');
  await win.waitForSelector('#accessible-confirm-modal.active', WAIT);
  assert.equal(await win.textContent('#accessible-confirm-title'), 'Leave Night <b>Owls</b>?');
  await press(win, '#accessible-confirm-ok');
  await until(async () => !(await progState()).known.some((k) => k.code === code), 'the team left');
  await win.waitForFunction(() => document.title === 'Team', null, WAIT);
  await screenshot(win, 'teams-window');
});
