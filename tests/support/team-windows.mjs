// What the browser tests of a team log share: the operator QX1AA, a real
// program with its own windows on a private X desktop, and the teammate
// QX2BB, a second real program without windows, on the relay stand-in over
// TLS, both clocks placed by --time-anchor at `at`.
import { after, before } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { seededDataDir } from './app.mjs';
import { desktopMissing } from './desktop.mjs';
import { jsonCalls, startApp, tempDir } from './harness.mjs';
import { endEach, removeFolder } from './teardown.mjs';
import { waitUntil } from './menus.mjs';
import { startWithWindows } from './program-windows.mjs';
import { RELAY_BIN, startRelay } from './relay-standin.mjs';

// Why such a test cannot run here, or false.
export const teamWindowsMissing = () => desktopMissing() || (!existsSync(RELAY_BIN) && `${RELAY_BIN} is missing`);

// The pair for a test file, started before its tests and stopped after them
// (not at all when `skip` says why not): `prog` is the operator's program
// with its windows and `mate` the teammate's, once started; `mine` and
// `theirs` are their JSON calls.
export function pairForTests({ skip, at, long, logName }) {
  const pair = {};
  pair.mine = jsonCalls(() => pair.prog.app);
  pair.theirs = jsonCalls(() => pair.mate);
  const dirs = [];
  let relay = null;
  before(async () => {
    if (skip) return;
    relay = await startRelay({ stateFile: path.join(tempDir('vorq-relay-'), 'relay.json') });
    const relayEnv = { VORQLOGGER_RELAY_URL: relay.wsURL, SSL_CERT_FILE: relay.caFile };
    const mateDir = seededDataDir({ myCallsign: 'QX2BB', apMyVORQ: '2345', apMyFirstName: 'Bob' });
    const dataDir = seededDataDir({ myCallsign: 'QX1AA', apMyVORQ: '1234', apMyFirstName: 'Ann' });
    dirs.push(mateDir, dataDir);
    pair.mate = await startApp({ dataDir: mateDir, args: ['--time-anchor', at], env: relayEnv });
    pair.prog = await startWithWindows({ dataDir, long, logName, args: ['--time-anchor', at], env: relayEnv });
  });
  after(() => endEach('the pair', [
    ['stop the program with windows', () => pair.prog?.stop(), 300000],
    ['end the teammate\'s program', () => pair.mate?.cleanup(), 60000],
    ['stop the relay', () => relay?.stop(), 30000],
    ...dirs.map((d) => [`remove ${d}`, () => removeFolder(d), 20000]),
  ]));
  return pair;
}

// The operator's main window, ready, and the teammate's team and event: the
// operator joins them, answers the team log's notice in the main window, and
// both programs get ready. Answers the main window and the page errors it
// reports from the start on.
export async function joinTeammatesEvent({ prog, mine, theirs }, long) {
  const main = await prog.attach('main', '/');
  const errors = [];
  main.on('pageerror', (e) => errors.push(String(e)));
  await main.waitForSelector('body[data-ready="1"]', { timeout: long });
  const created = await theirs.ok('POST', '/api/teams/create', { name: 'Alpha', station: 'QX2BB' });
  assert.equal(created.success, true, JSON.stringify(created));
  assert.deepEqual(await theirs.ok('POST', '/api/teams/event/join', {}), { success: true });
  assert.equal((await mine.ok('POST', '/api/teams/join', { code: created.code })).success, true);
  assert.deepEqual(await mine.ok('POST', '/api/teams/event/join', {}), { success: true });
  // Enter once the notice has its focus (a key before that is not the
  // dialog's).
  await main.waitForFunction(() => {
    const notice = document.querySelector('#accessible-confirm-modal.active');
    return notice?.querySelector('.modal-title')?.textContent === 'Team Log' && notice.contains(document.activeElement);
  }, null, { timeout: long });
  await main.keyboard.press('Enter');
  let open = '';
  await waitUntil(async () => {
    open = await main.evaluate(() => [...document.querySelectorAll('.modal-overlay.active')]
      .map((m) => m.querySelector('.modal-title')?.textContent).join(', '));
    return open === '';
  }, long, () => `the team log's notice to close; still open: ${open}`);
  for (const calls of [mine, theirs]) {
    await waitUntil(async () => {
      const s = await calls.ok('GET', '/api/teams/state');
      return s.connected && s.participating && s.teamLogOpen && s.session?.synced === true;
    }, long, 'both programs ready for the event');
  }
  return { main, errors };
}

// Records every text the main window's status shows from now on, in order
// (a message gives way to the selection summary after a while). Answers a
// wait for a text, looked for by its beginning (the summary adds
// " | Modified" while changes wait), within `long` milliseconds.
export async function recordStatuses(main, long) {
  await main.evaluate(() => {
    const status = document.getElementById('status-text');
    window.testStatuses = [];
    new MutationObserver(() => window.testStatuses.push(status.textContent)).observe(status, { childList: true, characterData: true, subtree: true });
  });
  return (text) => main.waitForFunction((t) => window.testStatuses.some((said) => said.startsWith(t)), text, { timeout: long, polling: 100 })
    .catch(async (err) => { throw new Error(`the status never said "${text}"; it said ${JSON.stringify(await main.evaluate(() => window.testStatuses))}: ${err.message}`); });
}

// The teammate's n-th contact of a stream: a call of its own, three to a
// minute from 00:01 on.
export const streamCall = (n) => `QX3${String.fromCharCode(65 + (n % 26))}${String.fromCharCode(65 + Math.floor(n / 26) % 26)}`;
export function streamContact(n) {
  const minute = 1 + Math.floor(n / 3);
  const timeOn = `${String(Math.floor(minute / 60)).padStart(2, '0')}:${String(minute % 60).padStart(2, '0')}`;
  return { date: '2026-03-25', timeOn, call: streamCall(n), band: '40m', freq: '7.030', mode: 'CW', rstSent: '599', rstRcvd: '599' };
}

// The operator's selected contact was deleted by the teammate: the status
// says so, nothing stays selected, and the Delete key then asks about
// nothing. `statusShown` is recordStatuses' wait.
export async function letGoOfDeleted(main, statusShown, long) {
  await statusShown('The selected QSO was deleted');
  await main.waitForFunction(() => document.querySelectorAll('#qso-tbody tr.selected').length === 0, null, { timeout: long, polling: 100 });
  assert.equal(await main.isDisabled('#btn-delete'), true);
  await main.keyboard.press('Delete');
  await statusShown('No QSO selected');
  assert.equal(await main.locator('#accessible-confirm-modal.active').count(), 0);
}
