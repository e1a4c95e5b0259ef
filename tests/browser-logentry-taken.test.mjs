// A contact is in the log the moment Enter takes it, whatever its lookups
// do: the real program opens its own windows, the test types a contact
// without a pause between keys while the window's member lookup is held
// (slow, or never answering), and then exits the program, opens another
// log or kills the program 1.5 s after Enter, as an operator might. The
// contact is in the log it was typed into, once, and never in another;
// the lookups that answer later complete it there, and the operator is
// told which contact stayed without its member number or without what its
// lookups found; closing the window first asks, as it would drop the
// answers still to come.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { seededDataDir } from './support/app.mjs';
import { desktopMissing } from './support/desktop.mjs';
import { desktopKeysMissing, keyboardWindowTitle, typeOnDesktop } from './support/desktop-keys.mjs';
import { startApp, tempDir } from './support/harness.mjs';
import { gate } from './support/held-requests.mjs';
import { logEntryShows, openLogEntry } from './support/logentry-window.mjs';
import { startStandIn } from './support/http-standin.mjs';
import { startWithWindows } from './support/program-windows.mjs';

const skip = desktopMissing();
// Generous: a starved machine starts a browser slowly. Every wait is for a
// condition.
const LONG = 120000;
const WAIT = { timeout: LONG };
// When the operator acts after Enter: the scenario, not a wait for anything.
const AFTER_ENTER_MS = 1500;

const CLUB = 'VORQNR|CALL|NAME|QTH|SPC|OTHERCALLS|NR|DXCODE|JOINED|DOVR|HALV|HX8|JORV|ENTITY|STATUS|LAST\n'
  + '3001|QX3MX|Maxine|Denver|CO||3001|291|2009-01-01|||||United States|A|Maxine\n';

// callook knows one station: its place and grid are offered.
const CALLOOK = [{
  method: 'GET', path: '/KL7CC/json',
  answers: [{ body: JSON.stringify({ status: 'VALID', name: 'JANE DOE', address: { line1: '1 MAIN ST', line2: 'ANCHORAGE, AK 99501' }, location: { gridsquare: 'BP51' } }) }],
}];

let callook = null;
const cleanups = [];
after(async () => {
  for (const c of cleanups.reverse()) await c().catch(() => {});
  await callook?.stop();
});

// A program with its windows over a data folder of two logs (the first
// one open) and the club's member list; `home` is kept for a restart.
async function startProgram(settings = {}) {
  callook ??= await startStandIn({ routes: CALLOOK });
  const dataDir = seededDataDir(settings);
  const home = tempDir('vorq-home-');
  mkdirSync(home, { recursive: true });
  const logs = { first: path.join(dataDir, 'first.adi'), second: path.join(dataDir, 'second.adi') };
  for (const [name, file] of Object.entries(logs)) writeFileSync(file, `${name} log\n<EOH>\n`);
  writeFileSync(path.join(dataDir, 'vorqlogger-recent.json'), JSON.stringify([logs.first, logs.second]));
  writeFileSync(path.join(dataDir, 'club.txt'), CLUB);
  const run = await startWithWindows({
    dataDir, home, env: { VORQLOGGER_CALLOOK_URL: callook.url }, long: LONG, logName: 'browser-logentry-taken-program.log',
  });
  cleanups.push(async () => {
    await run.stop();
    rmSync(dataDir, { recursive: true, force: true });
    rmSync(home, { recursive: true, force: true });
  });
  assert.equal((await run.app.postJSON('/api/membership/load', { path: path.join(dataDir, 'club.txt') })).success, true);
  const { main, le } = await openLogEntry(run, LONG);
  await le.waitForFunction(() => document.activeElement?.id === 'qso-freq', null, WAIT);
  await le.keyboard.type('14060');
  await le.keyboard.press('Tab');
  // The member lookups of the window, held by call when the test says so.
  const memberPath = '/api/membership/lookup/call/';
  const members = await gate(le, (u) => u.pathname.startsWith(memberPath),
    (req) => decodeURIComponent(new URL(req.url()).pathname.slice(memberPath.length)).toUpperCase());
  return { run, main, le, members, dataDir, home, logs };
}

// Types a contact as a fast operator does: call, Tab, F4, name, Enter.
async function typeContact(le, call, name) {
  await le.keyboard.type(call.toLowerCase());
  await le.keyboard.press('Tab');
  await le.keyboard.press('F4');
  await le.keyboard.type(name);
  await le.keyboard.press('Enter');
}

const shows = (page, fn, arg, what) => logEntryShows(page, fn, arg, what, LONG);

// What the status line or a notice of the window says.
const told = (le, words, what) => shows(le, (w) => [document.getElementById('le-status')?.textContent ?? '',
  ...[...document.querySelectorAll('.notification')].map((n) => n.textContent)]
  .some((t) => w.every((x) => t.includes(x))), words, what);

const rowsOf = async (app) => (await app.json('/api/log/qsos/page?offset=0&limit=1000')).rows;
const timesIn = (file, call) => readFileSync(file, 'utf8').split(`<CALL:${call.length}>${call}`).length - 1;

// The program started again over the same folders, without windows, with
// `log` open; answers the contacts with `call` in it after the journal's
// contacts the file lacks (if any) were restored, and how many came from
// the journal.
async function afterRestart(t, { dataDir, home }, log, call) {
  const app = await startApp({ dataDir, home });
  t.after(() => app.cleanup());
  await app.postJSON('/api/files/load', { path: log });
  const missing = (await app.json('/api/journal/missing')).missing ?? [];
  const keys = missing.filter((m) => m.call === call).map((m) => m.key);
  if (keys.length) await app.postJSON('/api/journal/restore', { keys });
  return { logged: (await rowsOf(app)).filter((r) => r.call === call), fromJournal: keys.length };
}

test('exiting 1.5 s after Enter: after a restart the contact is in its log, once', { skip, timeout: 600000 }, async (t) => {
  const p = await startProgram();
  p.members.hold('QX5GAC');
  await typeContact(p.le, 'QX5GAC', 'exiting');
  await delay(AFTER_ENTER_MS);
  // The exit can close the window between the key's press and its release.
  await p.main.keyboard.press('Control+KeyQ').catch((err) => {
    if (!/has been closed/.test(err.message)) throw err;
  });
  const { code } = await p.run.app.waitExit(LONG);
  assert.equal(code, 0, 'an orderly exit');
  assert.equal(timesIn(p.logs.first, 'QX5GAC'), 1, 'saved into its log file');
  const { logged } = await afterRestart(t, p, p.logs.first, 'QX5GAC');
  assert.deepEqual(logged.map((r) => [r.call, r.name]), [['QX5GAC', 'Exiting']]);
});

test('the program killed 1.5 s after Enter: the contact is in its log or restored from the journal, once', { skip, timeout: 600000 }, async (t) => {
  const p = await startProgram({ immediateSaveQso: false });
  p.members.hold('QX5GAC');
  // A starved machine may run the window's add later than 1.5 s after
  // Enter: what the program never got, no program can keep. The kill comes
  // once the program has answered the add, if that is later.
  const answered = p.le.waitForResponse((r) => r.request().method() === 'POST' && new URL(r.url()).pathname === '/api/qsos'
    && (r.request().postData() ?? '').toUpperCase().includes('QX5GAC'), WAIT);
  await typeContact(p.le, 'QX5GAC', 'killed');
  await Promise.all([delay(AFTER_ENTER_MS), answered]);
  await p.run.app.kill('SIGKILL');
  const { logged, fromJournal } = await afterRestart(t, p, p.logs.first, 'QX5GAC');
  assert.equal(timesIn(p.logs.first, 'QX5GAC') + fromJournal, 1, 'in the file or in the journal, once');
  assert.deepEqual(logged.map((r) => [r.call, r.name]), [['QX5GAC', 'Killed']]);
});

// One program for the rest: the lookups that answer late, then another log.
let shared = null;
const program = async () => (shared ??= await startProgram());

test('a member lookup that answers after Enter still fills the member number of the contact taken before', { skip, timeout: 600000 }, async () => {
  const { run, le, members } = await program();
  members.hold('QX3MX');
  await typeContact(le, 'QX3MX', 'max');
  const stored = async () => (await rowsOf(run.app)).find((r) => r.call === 'QX3MX');
  const first = await run.until(stored, 'QX3MX in the log while its member lookup is held');
  assert.equal(first.vorq, '', 'in the log before the member lookup answered');
  // Closing the window would drop the lookup's answer: the operator is asked,
  // and "No, Wait" keeps the window.
  await le.click('#le-close');
  await le.waitForSelector('#accessible-confirm-modal.active', WAIT);
  assert.equal(await le.textContent('#accessible-confirm-modal .modal-title'), 'Lookups Pending');
  assert.match(await le.textContent('#accessible-confirm-message'), /^QX3MX is logged, but its lookups have not answered yet\./);
  await le.click('#accessible-confirm-cancel');
  await le.waitForFunction(() => !document.querySelector('#accessible-confirm-modal.active'), null, WAIT);
  // The window manager's close (Alt+F4) asks too, with the browser's leave
  // question (a page can put no words of its own there); staying keeps the
  // window.
  if (!desktopKeysMissing()) {
    // The desktop's keyboard at the Log Entry window, not the main one,
    // whose Alt+F4 would end the program.
    let asks = 0;
    await run.until(async () => {
      if ((await keyboardWindowTitle(run.desk)) === await le.title()) return true;
      if (asks++ % 20 === 0) await le.bringToFront();
      return false;
    }, 'the Log Entry window has the keyboard');
    await le.waitForFunction(() => document.hasFocus(), null, WAIT);
    const asked = le.waitForEvent('dialog', WAIT);
    await typeOnDesktop(run.desk, ['Alt+F4'], 50);
    const question = await asked;
    assert.equal(question.type(), 'beforeunload');
    await question.dismiss();
    assert.equal(le.isClosed(), false, 'the window stays');
  }
  // Back to typing: the next contact's call.
  await le.click('#qso-call');
  members.release('QX3MX');
  const done = await run.until(async () => ((await stored())?.vorq ? stored() : null), 'the member number filled in');
  assert.deepEqual([done.vorq, done.name, done.qth, done.state], ['3001', 'Max', 'Denver', 'CO'], 'the typed name stays');
});

test('a member lookup that never answers: the contact has what callook found, and the operator is told its member number is missing', { skip, timeout: 600000 }, async () => {
  const { run, le, members } = await program();
  members.hold('KL7CC');
  await typeContact(le, 'KL7CC', 'jane');
  await told(le, ['KL7CC', 'without its VORQ number'], 'the missing member number told');
  const row = (await rowsOf(run.app)).find((r) => r.call === 'KL7CC');
  assert.deepEqual([row.vorq, row.name, row.qth, row.state, row.grid], ['', 'Jane', 'Anchorage', 'AK', 'BP51']);
  members.release('KL7CC', { status: 503, body: 'gone' });
});

test('another log opened 1.5 s after Enter: the contact is in the log it was typed into, once, never in the other', { skip, timeout: 600000 }, async () => {
  const { run, main, le, members, logs } = await program();
  members.hold('QX5GAC');
  await typeContact(le, 'QX5GAC', 'opening');
  await main.waitForSelector(`#menu-recent-list [data-path="${logs.second}"]`, { state: 'attached', ...WAIT });
  await delay(AFTER_ENTER_MS);
  await main.click('#m-file');
  await main.click('#m-recent');
  await main.click(`#menu-recent-list [data-path="${logs.second}"]`);
  await main.waitForFunction(() => document.title.endsWith('second.adi'), null, WAIT);
  // The lookup answers now: what it found has no contact to go to.
  members.release('QX5GAC');
  await told(le, ['QX5GAC', 'stayed incomplete'], 'the contact that stayed incomplete told');
  assert.equal(timesIn(logs.first, 'QX5GAC'), 1, 'in the first log once');
  assert.equal(timesIn(logs.second, 'QX5GAC'), 0, 'never in the second');
  // The next contact goes into the log open now.
  await typeContact(le, 'QX7NEW', 'next');
  await run.until(async () => (await rowsOf(run.app)).some((r) => r.call === 'QX7NEW'), 'the next contact in the second log');
  assert.deepEqual((await rowsOf(run.app)).map((r) => r.call), ['QX7NEW']);
  assert.equal(timesIn(logs.first, 'QX7NEW'), 0);
});

test('a burst of contacts while the member lookup is silent: every one left without its number stays named until read', { skip, timeout: 600000 }, async () => {
  const { run, le, members } = await program();
  const calls = Array.from({ length: 20 }, (_, i) => `QX8B${String.fromCharCode(65 + i)}`);
  for (const call of calls) members.hold(call);
  for (const call of calls) await typeContact(le, call, 'burst');
  // The window names them all, whichever came last.
  await shows(le, (want) => want.every((c) => document.getElementById('le-no-number')?.textContent.includes(c)),
    calls, 'every call of the burst named on the status bar');
  assert.match(await le.textContent('#le-no-number'), /^\d+ without VORQ number: /);
  await le.click('#le-no-number');
  await le.waitForSelector('#accessible-confirm-modal.active', WAIT);
  assert.equal(await le.textContent('#accessible-confirm-modal .modal-title'), 'Missing VORQ Numbers');
  const message = await le.textContent('#accessible-confirm-message');
  assert.deepEqual(calls.filter((c) => !message.includes(c)), [], 'the list names every call');
  await le.click('#accessible-confirm-ok');
  // Read, the list is cleared, and the keys go to the next contact's call.
  await le.waitForSelector('#le-no-number.hidden', { state: 'attached', ...WAIT });
  await le.waitForFunction(() => document.activeElement?.id === 'qso-call', null, WAIT);
  for (const call of calls) members.release(call, { status: 503, body: 'gone' });
});

test('a layout switch while a member lookup is out: the new window names the contact left without what it finds', { skip, timeout: 600000 }, async () => {
  const { run, le, members } = await program();
  members.hold('QX6SW');
  await typeContact(le, 'QX6SW', 'switching');
  await run.until(async () => (await rowsOf(run.app)).some((r) => r.call === 'QX6SW'), 'QX6SW in the log while its member lookup is held');
  await le.keyboard.press('Alt+KeyV');
  const compact = await run.attach('logentry-compact', '/logentry-compact.html');
  // Named as left without its lookups' answers while they were still out
  // at the hand-over; or, when the old window gave up waiting for them
  // before the new one was ready (a slow start on a loaded machine), among
  // the contacts without their member number.
  await shows(compact, (call) => {
    const texts = [document.getElementById('le-status')?.textContent ?? '',
      ...[...document.querySelectorAll('.notification')].map((n) => n.textContent)];
    return texts.some((t) => t.includes(call) && t.includes('the layout was switched before they answered'))
      || (document.getElementById('le-no-number')?.textContent ?? '').includes(call);
  }, 'QX6SW', 'the contact left without its lookups named');
});
