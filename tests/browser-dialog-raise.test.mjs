// A dialog of the main window never waits unseen behind another window of
// the program. The real program opens its own windows on a private X
// desktop with a window manager; the Team window is in front when the
// operator joins the team's event, the team log replaces the log, and the
// main window's "Team Log" notice raises the main window: it is the active
// window and on top of the desktop's stacking order.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { seededDataDir } from './support/app.mjs';
import { desktopMissing } from './support/desktop.mjs';
import { startApp, tempDir } from './support/harness.mjs';
import { startWithWindows } from './support/program-windows.mjs';
import { RELAY_BIN, startRelay } from './support/relay-standin.mjs';

const skip = desktopMissing() || (existsSync(RELAY_BIN) ? false : `${RELAY_BIN} is missing (build the unit tests)`);
const LONG = 120000;
const WAIT = { timeout: LONG };
// Inside the team's event window (a QDR: Wednesday 00:00-02:00 UTC).
const IN_QDR = '2026-03-25T00:10:00Z';

let relay;
let teammate;
let prog;
const dirs = [];

before(async () => {
  if (skip) return;
  const stateDir = tempDir('vorq-relay-');
  dirs.push(stateDir);
  relay = await startRelay({ stateFile: path.join(stateDir, 'relay.json') });
});

after(async () => {
  await prog?.stop();
  await teammate?.cleanup();
  await relay?.stop();
  for (const d of dirs) rmSync(d, { recursive: true, force: true });
});

const xprop = async (display, args) => (await promisify(execFile)('xprop', ['-display', display, ...args], { timeout: 20000 })).stdout;
const ids = (text) => (/window id # (.*)$/m.exec(text)?.[1] ?? '').split(',').map((s) => Number(s.trim())).filter(Boolean);
// The active window and the stacking order, bottom to top, as numbers.
async function desktopState(display) {
  const root = await xprop(display, ['-root', '_NET_ACTIVE_WINDOW', '_NET_CLIENT_LIST_STACKING']);
  const active = Number(/_NET_ACTIVE_WINDOW\(WINDOW\): window id # (\S+)/.exec(root)?.[1] ?? 0);
  const stacking = ids(/_NET_CLIENT_LIST_STACKING\(WINDOW\): (.*)$/m.exec(root)?.[0] ?? '');
  return { active, stacking, top: stacking.at(-1) ?? 0 };
}

test('the main window comes to the front for its dialog when the Team window is in front', { skip, timeout: 600000 }, async () => {
  const env = { VORQLOGGER_RELAY_URL: relay.wsURL, SSL_CERT_FILE: relay.caFile };
  const args = ['--time-anchor', IN_QDR];
  // The teammate's team, operating in the event from the start.
  const mateDir = seededDataDir({ myCallsign: 'QX2BB', apMyVORQ: '2345', apMyFirstName: 'Bob' });
  dirs.push(mateDir);
  teammate = await startApp({ dataDir: mateDir, args, env });
  const created = await teammate.postJSON('/api/teams/create', { name: 'Alpha', station: 'QX2BB' });
  assert.equal(created.success, true, JSON.stringify(created));
  assert.deepEqual(await teammate.postJSON('/api/teams/event/join', {}), { success: true });

  // The operator, with an own log open and the Team window in front.
  const mine = seededDataDir({ myCallsign: 'QX1AA', apMyVORQ: '1234', apMyFirstName: 'Ann' });
  dirs.push(mine);
  const own = path.join(mine, 'mine.adi');
  writeFileSync(own, 'own log\n<EOH>\n<CALL:5>QX9ZZ <QSO_DATE:8>20260301 <TIME_ON:4>1200 <BAND:3>40m <MODE:2>CW <EOR>\n');
  writeFileSync(path.join(mine, 'vorqlogger-recent.json'), JSON.stringify([own]));
  prog = await startWithWindows({ dataDir: mine, args, env, long: LONG, logName: 'dialog-raise.log' });
  const { app, desk, attach, until } = prog;
  const main = await attach('main', '/');
  // The page's focus as the desktop gives it: the test library pretends
  // every page it drives has the focus.
  await (await main.context().newCDPSession(main)).send('Emulation.setFocusEmulationEnabled', { enabled: false });
  await main.waitForSelector('body[data-ready="1"]', WAIT);
  await main.waitForFunction(() => document.title.endsWith('mine.adi'), null, WAIT);
  const xWindow = async (title) => (await desk.windows()).find((w) => w.title === title && w.cls === 'VORQ.Logger.v2');
  const mainWin = await until(async () => xWindow(await main.title()), 'the main window on the desktop');

  assert.equal((await app.postJSON('/api/teams/join', { code: created.code })).success, true);
  await main.evaluate(async () => {
    const { openChildWindow } = await import('/shared/window.js');
    await openChildWindow('teams', '/teams.html');
  });
  const teams = await attach('teams', '/teams.html');
  await teams.waitForLoadState('load', WAIT);
  // The page names its window after the team once it knows it.
  const teamWin = await until(async () => xWindow(await teams.title()), 'the Team window on the desktop');
  const mainId = Number(mainWin.id);
  const teamId = Number(teamWin.id);
  // The new window is in front, as the window manager gives focus to it.
  await until(async () => {
    const s = await desktopState(desk.display);
    return s.active === teamId && s.top === teamId;
  }, 'the Team window in front');
  assert.equal(await main.evaluate(() => document.hasFocus()), false, 'the main window is behind');

  // The operator joins the event: the team log replaces the log, and the
  // main window tells it in its "Team Log" dialog.
  assert.deepEqual(await app.postJSON('/api/teams/event/join', {}), { success: true });
  await main.waitForFunction(() => document.querySelector('#accessible-confirm-modal.active .modal-title')?.textContent === 'Team Log', null, WAIT);
  const raised = await until(async () => {
    const s = await desktopState(desk.display);
    return s.active === mainId && s.top === mainId ? s : null;
  }, 'the main window in front for its dialog');
  assert.ok(raised.stacking.includes(teamId), 'the Team window stays open behind it');
  assert.equal(await main.evaluate(() => document.hasFocus()), true);
  // The dialog answers the keyboard at once: Enter closes it.
  await main.keyboard.press('Enter');
  await main.waitForFunction(() => !document.querySelector('.modal-overlay.active'), null, WAIT);
});
