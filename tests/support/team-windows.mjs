// What the browser tests of a team log share: the operator QX1AA, a real
// program with its own windows on a private X desktop, and the teammate
// QX2BB, a second real program without windows, on the relay stand-in over
// TLS, both clocks placed by --time-anchor at `at`.
import { after, before } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, rmSync } from 'node:fs';
import path from 'node:path';
import { seededDataDir } from './app.mjs';
import { desktopMissing } from './desktop.mjs';
import { jsonCalls, startApp, tempDir } from './harness.mjs';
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
  after(async () => {
    await pair.prog?.stop();
    await pair.mate?.cleanup();
    await relay?.stop();
    for (const d of dirs) rmSync(d, { recursive: true, force: true });
  });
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
