// The log-entry window typed through Enter: the real program opens the
// window itself, and the test types contact after contact without a pause
// between keys (call, Tab, F4, name, Enter, the next call at once), in the
// full and the compact layout. The window's lookups and saves are held and
// let go at chosen keys, so that answers land in the middle of the next
// contact's typing. Every key typed after Enter belongs to the next contact,
// the log holds exactly what was typed, in the order typed, and a contact
// the program cannot save comes back without losing what was typed since.
// A key that jumps to a field the lookups filled replaces what they wrote.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { seededDataDir } from './support/app.mjs';
import { desktopMissing } from './support/desktop.mjs';
import { screenshot, switchedLogEntryReady } from './support/browser.mjs';
import { startStandIn } from './support/http-standin.mjs';
import { startWithWindows } from './support/program-windows.mjs';
import { gate } from './support/held-requests.mjs';
import { logEntryShows, openLogEntry } from './support/logentry-window.mjs';

const skip = desktopMissing();
// Generous: a starved machine starts a browser slowly. Every wait is for a
// condition.
const LONG = 120000;
const WAIT = { timeout: LONG };

const MEMBERS = {
  QX3MX: { vorq: '3001', name: 'Maxine', qth: 'Denver', spc: 'CO' },
  QX4JG: { vorq: '4002', name: 'Joe', qth: 'Austin', spc: 'TX' },
  QX5ON: { vorq: '5003', name: 'Ona', qth: 'Toronto', spc: 'ON' },
  QX2HDH: { vorq: '2004', name: 'Hedda', qth: 'Boise', spc: 'ID' },
  QX3HEJ: { vorq: '3005', name: 'Hank', qth: 'Reno', spc: 'NV' },
};
const CLUB = 'VORQNR|CALL|NAME|QTH|SPC|OTHERCALLS|NR|DXCODE|JOINED|DOVR|HALV|HX8|JORV|ENTITY|STATUS|LAST\n'
  + Object.entries(MEMBERS).map(([call, m]) => `${m.vorq}|${call}|${m.name}|${m.qth}|${m.spc}||${m.vorq}|${m.spc === 'ON' ? 1 : 291}|2009-01-01|||||${m.spc === 'ON' ? 'Canada' : 'United States'}|A|${m.name}\n`).join('');

// callook knows one station that is no member: its name is offered.
const CALLOOK = [{
  method: 'GET', path: '/KL7CC/json',
  answers: [{ body: JSON.stringify({ status: 'VALID', name: 'JANE DOE', address: { line1: '1 MAIN ST', line2: 'ANCHORAGE, AK 99501' }, location: { gridsquare: 'BP51' } }) }],
}];

let run;
let app;
let dataDir;
let callook;

before(async () => {
  if (skip) return;
  callook = await startStandIn({ routes: CALLOOK });
  dataDir = seededDataDir({ immediateSaveQso: false });
  const log = path.join(dataDir, 'typeahead.adi');
  writeFileSync(log, 'typeahead log\n<EOH>\n');
  writeFileSync(path.join(dataDir, 'vorqlogger-recent.json'), JSON.stringify([log]));
  writeFileSync(path.join(dataDir, 'club.txt'), CLUB);
  run = await startWithWindows({
    dataDir, env: { VORQLOGGER_CALLOOK_URL: callook.url }, long: LONG, logName: 'browser-logentry-typeahead-program.log',
  });
  ({ app } = run);
  assert.equal((await app.postJSON('/api/membership/load', { path: path.join(dataDir, 'club.txt') })).success, true);
});

after(async () => {
  await run?.stop();
  await callook?.stop();
  if (dataDir) rmSync(dataDir, { recursive: true, force: true });
});

// The member, station, grid and previous-contact lookups of a call.
const LOOKUP = /^\/api\/(membership\/lookup\/call|qrz\/lookup|qsos\/previous|grid)\/([^/?]+)$/;
const lookupGate = (page) => gate(page, (u) => LOOKUP.test(u.pathname) && !u.pathname.startsWith('/api/grid/bearing'),
  (req) => decodeURIComponent(LOOKUP.exec(new URL(req.url()).pathname)[2]).toUpperCase());
// The saves of new contacts.
const saveGate = (page) => gate(page, (u) => u.pathname === '/api/qsos',
  (req) => (req.method() === 'POST' ? String(req.postDataJSON()?.call ?? '') : ''));

const logRows = async () => (await app.json('/api/log/qsos/page?offset=0&limit=200')).rows;

const shows = (page, fn, arg, what) => logEntryShows(page, fn, arg, what, LONG);

const statusIs = (page, text) => shows(page, (t) => document.getElementById('le-status')?.textContent === t, text, `the status "${text}"`);

// Twenty contacts: members and stations that are no members, names typed
// over the members' names, and now and then a member number typed over
// "NONE". `lookups` says when the window's lookups of the call answer:
// at once, after Tab, halfway through the name, or only after Enter (then
// into the next contact's typing). Every seventh save is held until the
// next contact but one is typed.
const NAMES = ['ann', 'bob', 'cy', 'dee', 'eve', 'fay', 'gus', 'hal', 'ida', 'jo', 'kay', 'lu', 'max', 'ned', 'oz', 'pia', 'quin', 'rex', 'sue', 'ty'];
const WHEN = ['at once', 'after Tab', 'in the name', 'after Enter'];
function contacts(prefix) {
  const members = Object.keys(MEMBERS);
  return NAMES.map((name, i) => {
    const call = i % 3 === 0 ? members[(i / 3) % members.length] : i === 10 ? 'KL7CC' : `${prefix}${String.fromCharCode(65 + i)}${String.fromCharCode(90 - i)}`;
    const vorq = !MEMBERS[call] && i % 4 === 1 ? String(4300 + i) : '';
    return { call, name, vorq, lookups: WHEN[i % 4], holdSave: i % 7 === 3 };
  });
}

// Types the contacts through, keys only and without waiting; the held
// answers are let go at their keys. Answers once every save was let go.
async function typeThrough(page, list) {
  const lookups = await lookupGate(page);
  const saves = await saveGate(page);
  const kb = page.keyboard;
  const lateLookups = [];
  const lateSaves = [];
  for (const c of list) {
    if (c.lookups !== 'at once') lookups.hold(c.call);
    if (c.holdSave) saves.hold(c.call);
    await kb.type(c.call.toLowerCase());
    // The answers held past the last Enter land while this call is typed.
    for (const call of lateLookups.splice(0)) lookups.release(call);
    await kb.press('Tab');
    if (c.lookups === 'after Tab') lookups.release(c.call);
    if (c.vorq) {
      await kb.press('F2');
      await kb.type(c.vorq);
    }
    await kb.press('F4');
    const half = Math.ceil(c.name.length / 2);
    await kb.type(c.name.slice(0, half));
    if (c.lookups === 'in the name') lookups.release(c.call);
    await kb.type(c.name.slice(half));
    await kb.press('Enter');
    if (c.lookups === 'after Enter') lateLookups.push(c.call);
    // A held save goes on once two more contacts are under way.
    if (lateSaves.length && lateSaves[0].until === c) saves.release(lateSaves.shift().call);
    if (c.holdSave) lateSaves.push({ call: c.call, until: list[list.indexOf(c) + 2] ?? null });
  }
  for (const call of lateLookups) lookups.release(call);
  for (const { call } of lateSaves) saves.release(call);
  return { lookups, saves };
}

// The log rows after `skip` rows hold the contacts as typed, in order: the
// call and the name exactly; the member number as typed, or else the
// lookup's (also when it answered after Enter), "NONE" for a station that
// is no member; what the lookup fills comes with its member number, never
// from another contact.
function assertLogged(rows, list, layout) {
  assert.deepEqual(rows.map((r) => r.call), list.map((c) => c.call), `${layout}: the calls in the order typed`);
  list.forEach((c, i) => {
    const r = rows[i];
    const where = `${layout}, contact ${i + 1} (${c.call}, lookups ${c.lookups})`;
    assert.equal(r.name, c.name[0].toUpperCase() + c.name.slice(1), `${where}: the name typed`);
    const m = MEMBERS[c.call];
    if (c.vorq) assert.equal(r.vorq, c.vorq, `${where}: the member number typed over the lookup's`);
    else assert.equal(r.vorq, m ? m.vorq : 'NONE', `${where}: the member number found`);
    if (m) assert.deepEqual([r.qth, r.spc], [m.qth, m.spc], `${where}: the member's place`);
    else if (!m && c.call !== 'KL7CC') assert.deepEqual([r.qth, r.grid], ['', ''], `${where}: nothing of another station`);
    else if (!m) assert.ok(['', 'Anchorage'].includes(r.qth), `${where}: QTH ${r.qth}`);
  });
}

// The full layout's window, opened once from the main window.
let full = null;
async function logEntry() {
  if (full) return full;
  const { le } = await openLogEntry(run, LONG);
  await shows(le, () => document.activeElement?.id === 'qso-freq', null, 'the frequency to take the first key');
  await le.keyboard.type('14060');
  await le.keyboard.press('Tab');
  full = le;
  return le;
}

test('a key that jumps to a field the lookups filled replaces their text; a field typed in keeps its caret', { skip, timeout: 300000 }, async () => {
  const le = await logEntry();
  const kb = le.keyboard;
  const before = (await logRows()).length;
  const filled = (want) => shows(le, (w) => Object.entries(w).every(([k, v]) => document.getElementById(`qso-${k}`).value === v), want, JSON.stringify(want));

  // A station that is no member: "NONE" is in the number before F2. Back
  // in fields typed in, the caret stays where the typing left it.
  await kb.type('qx9ab');
  await kb.press('Tab');
  await filled({ vorq: 'NONE' });
  await kb.press('F2');
  await kb.type('4321');
  await kb.press('F4');
  await kb.type('al');
  await kb.press('F2');
  await kb.type('9');
  await kb.press('F4');
  await kb.type('f');
  await kb.press('Enter');
  await statusIs(le, 'Added QSO with QX9AB');

  // A member: name and state are filled before F4 and F3.
  await kb.type('qx4jg');
  await kb.press('Tab');
  await filled({ vorq: '4002', name: 'Joe', state: 'TX' });
  await kb.press('F4');
  await kb.type('joseph');
  await kb.press('F3');
  await kb.type('NM');
  await kb.press('Enter');
  await statusIs(le, 'Added QSO with QX4JG');

  const rows = (await logRows()).slice(before);
  assert.deepEqual(rows.map((r) => [r.call, r.vorq, r.name, r.state]), [
    ['QX9AB', '43219', 'Alf', ''],
    ['QX4JG', '4002', 'Joseph', 'NM'],
  ]);
});

test('a contact the program cannot save comes back, and what was typed since stays', { skip, timeout: 300000 }, async () => {
  const le = await logEntry();
  const kb = le.keyboard;
  const saves = await saveGate(le);
  const before = (await logRows()).length;
  const refused = { json: { success: false, message: 'the log file is locked' } };
  const refusedShown = (call) => shows(le, (c) => [...document.querySelectorAll('.notification')]
    .some((n) => n.textContent.includes('the log file is locked') && n.textContent.startsWith(c)), call, 'the refusal told');

  // 1. Refused, nothing typed since: the contact is back in the form as
  //    typed, and Enter logs it.
  saves.hold('QX6AA');
  await kb.type('qx6aa');
  await kb.press('Tab');
  await kb.type('449');
  await kb.press('F4');
  await kb.type('ann');
  await kb.press('Enter');
  await run.until(() => saves.isHeld('QX6AA'), 'the save of QX6AA');
  saves.release('QX6AA', refused);
  await refusedShown('Error: ');
  await shows(le, () => document.getElementById('qso-call').value === 'QX6AA', null, 'QX6AA back in the form');
  assert.deepEqual([await le.inputValue('#qso-name'), await le.inputValue('#qso-rst-rcvd')], ['Ann', '449']);
  assert.equal(await le.evaluate(() => document.activeElement?.id), 'qso-call');
  await kb.press('Enter');
  await statusIs(le, 'Added QSO with QX6AA');

  // 2. Refused while the next contact is typed: that contact is logged as
  //    typed; the refused one waits on the status bar and comes back into
  //    the empty form. So too after an answer the window does not expect
  //    (a warning that is no text): the contact waits there once, and the
  //    contacts after it are logged.
  const unexpected = { json: { success: false, message: 'the log file is locked', warning: { code: 7 } } };
  for (const [call, name, next, nextName, answer] of [['QX6BB', 'bob', 'QX6CC', 'cy', refused], ['QX6EE', 'eve', 'QX6FF', 'fay', unexpected]]) {
    saves.hold(call);
    await kb.type(call.toLowerCase());
    await kb.press('Tab');
    await kb.press('F4');
    await kb.type(name);
    await kb.press('Enter');
    await kb.type(next.slice(0, -1).toLowerCase());
    await run.until(() => saves.isHeld(call), `the save of ${call}`);
    saves.release(call, answer);
    await refusedShown(`${call} not logged`);
    await kb.type(next.slice(-1).toLowerCase());
    await kb.press('Tab');
    await kb.press('F4');
    await kb.type(nextName);
    await kb.press('Enter');
    await statusIs(le, `Added QSO with ${next}`);
    assert.equal(await le.textContent('#le-unlogged'), `Not logged: ${call}`);
    await le.click('#le-unlogged');
    await shows(le, (c) => document.getElementById('qso-call').value === c, call, `${call} back in the form`);
    assert.equal(await le.inputValue('#qso-name'), name[0].toUpperCase() + name.slice(1));
    assert.equal(await le.isHidden('#le-unlogged'), true);
    await kb.press('Enter');
    await statusIs(le, `Added QSO with ${call}`);
  }

  // 3. Found invalid after Enter: back with what is wrong; mended, logged.
  await kb.type('qx6dd');
  await kb.press('Tab');
  await kb.press('F4');
  await kb.type('dee');
  await kb.press('Tab');
  await kb.type('zz');
  await kb.press('Enter');
  await statusIs(le, 'Cannot log: Grid Square is invalid');
  assert.equal(await le.inputValue('#qso-call'), 'QX6DD');
  await kb.press('F4');
  await kb.press('Tab');
  await kb.type('fn42');
  await kb.press('Enter');
  await statusIs(le, 'Added QSO with QX6DD');

  const rows = (await logRows()).slice(before);
  rows.sort((a, b) => a.call.localeCompare(b.call));
  // The report typed first carries over to the contacts after it.
  assert.deepEqual(rows.map((r) => [r.call, r.name, r.grid, r.rstRcvd]), [
    ['QX6AA', 'Ann', '', '449'], ['QX6BB', 'Bob', '', '449'], ['QX6CC', 'Cy', '', '449'], ['QX6DD', 'Dee', 'FN42', '449'],
    ['QX6EE', 'Eve', '', '449'], ['QX6FF', 'Fay', '', '449'],
  ]);
});

test('member contacts typed through Enter while the member lookup answers slowly are stored with what it found; typed fields stay', { skip, timeout: 300000 }, async () => {
  const le = await logEntry();
  const kb = le.keyboard;
  const before = (await logRows()).length;
  const memberPath = '/api/membership/lookup/call/';
  const lookups = await gate(le, (u) => u.pathname.startsWith(memberPath),
    (req) => decodeURIComponent(new URL(req.url()).pathname.slice(memberPath.length)).toUpperCase());
  // Each contact's member lookup answers only once the next contact has
  // been typed through Enter: every contact leaves the form before its
  // answer comes.
  const list = [
    { call: 'QX3MX', name: 'zed' },
    { call: 'QX4JG', name: 'joe', state: 'NM' },
    { call: 'QX9ZZ', name: 'amy' },
    { call: 'QX5ON', name: 'ona', vorq: '77' },
    { call: 'QX2HDH', name: 'hed' },
  ];
  let late = null;
  for (const c of list) {
    lookups.hold(c.call);
    await kb.type(c.call.toLowerCase());
    await kb.press('Tab');
    if (c.vorq) {
      await kb.press('F2');
      await kb.type(c.vorq);
    }
    if (c.state) {
      await kb.press('F3');
      await kb.type(c.state);
    }
    await kb.press('F4');
    await kb.type(c.name);
    await kb.press('Enter');
    if (late) lookups.release(late);
    late = c.call;
  }
  lookups.release(late);
  await statusIs(le, 'Added QSO with QX2HDH');
  // Each contact is in the log at its Enter; its member lookup's answer
  // completes it when it comes.
  const completed = async () => {
    const rows = (await logRows()).slice(before);
    return rows.length === list.length && rows.every((r) => r.vorq !== '') && rows;
  };
  const rows = Object.fromEntries((await run.until(completed, 'every contact completed by its member lookup'))
    .map((r) => [r.call, [r.vorq, r.name, r.qth, r.state, r.spc]]));
  assert.deepEqual(rows, {
    QX3MX: ['3001', 'Zed', 'Denver', 'CO', 'CO'],
    QX4JG: ['4002', 'Joe', 'Austin', 'NM', 'NM'],
    QX9ZZ: ['NONE', 'Amy', '', '', 'UNK'],
    QX5ON: ['77', 'Ona', 'Toronto', 'ON', 'ON'],
    QX2HDH: ['2004', 'Hed', 'Boise', 'ID', 'ID'],
  }, 'the member lookup completed every contact; the state and number typed stay');
  assert.deepEqual(lookups.seen, list.map((c) => c.call), 'each call asked once');
  assert.equal(await le.inputValue('#qso-call'), '');
  assert.equal(await le.isHidden('#le-unlogged'), true);
});

test('twenty contacts typed through Enter without a pause are logged as typed, in order, in both layouts', { skip, timeout: 900000 }, async () => {
  const le = await logEntry();
  const before = (await logRows()).length;
  const inFull = contacts('QX7');
  const fullGates = await typeThrough(le, inFull);
  // In the log, and completed by the lookups that answered after Enter.
  const logged = async (from, n) => {
    const rows = (await logRows()).slice(from);
    return rows.length >= n && rows.every((r) => r.vorq !== '');
  };
  await run.until(() => logged(before, inFull.length), 'the full layout\'s contacts in the log');
  await statusIs(le, `Added QSO with ${inFull.at(-1).call}`);
  assert.equal(await le.inputValue('#qso-call'), '', 'the form is ready for the next contact');
  assert.equal(await le.isHidden('#le-unlogged'), true, 'every contact was logged');
  assert.deepEqual(fullGates.saves.seen.filter(Boolean), inFull.map((c) => c.call), 'saved once each, in the order typed');
  assertLogged((await logRows()).slice(before), inFull, 'full layout');
  await screenshot(le, 'logentry-typeahead-full');

  await le.keyboard.press('Alt+KeyV');
  const compact = await run.attach('logentry-compact', '/logentry-compact.html');
  await switchedLogEntryReady(le, compact, '14060', LONG);
  const inCompact = contacts('QX8');
  const compactGates = await typeThrough(compact, inCompact);
  const all = before + inFull.length + inCompact.length;
  await run.until(() => logged(before + inFull.length, inCompact.length), 'the compact layout\'s contacts in the log');
  await statusIs(compact, `Added QSO with ${inCompact.at(-1).call}`);
  assert.deepEqual(compactGates.saves.seen.filter(Boolean), inCompact.map((c) => c.call), 'saved once each, in the order typed');
  const rows = await logRows();
  assert.equal(rows.length, all);
  assertLogged(rows.slice(before + inFull.length), inCompact, 'compact layout');
  await screenshot(compact, 'logentry-typeahead-compact');
});
