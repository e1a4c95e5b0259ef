// The log-entry window as a fast operator works it: the real program opens
// the window itself, and the test types with the keyboard, without a pause
// between keys, contact after contact: the call, Tab, F4 and the name at
// once. The window's own requests for the member, station, grid and
// previous-contact answers are held where a contact needs it and let go
// before, while or after the name is typed, so that each answer lands at a
// known point of the typing (the program answers them itself; callook is a
// stand-in). Every contact must be logged with exactly what was typed, and
// the fields not typed must still be filled by the answers; then the same
// in the compact layout for its QTH and the member number.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { seededDataDir } from './support/app.mjs';
import { desktopMissing } from './support/desktop.mjs';
import { screenshot, switchedLogEntryReady } from './support/browser.mjs';
import { startStandIn } from './support/http-standin.mjs';
import { startWithWindows } from './support/program-windows.mjs';
import { openLogEntry } from './support/logentry-window.mjs';

const skip = desktopMissing();
// Generous: a starved machine starts a browser slowly. Every wait is for a
// condition.
const LONG = 120000;
const WAIT = { timeout: LONG };

const CLUB = 'VORQNR|CALL|NAME|QTH|SPC|OTHERCALLS|NR|DXCODE|JOINED|DOVR|HALV|HX8|JORV|ENTITY|STATUS|LAST\n'
  + '3001|QX3MX|Maxine|Denver|CO||3001|291|2009-01-01|||||United States|A|Mx\n'
  + '4002|QX4JG|Joe|Austin|TX||4002|291|2009-01-01|||||United States|A|Jg\n'
  + '5003|QX5ON|Ona|Toronto|ON||5003|1|2009-01-01|||||Canada|A|On\n';

// callook's answers for two stations that are no members.
const station = (name, line2, grid) => JSON.stringify({ status: 'VALID', name, address: { line1: '1 MAIN ST', line2 }, location: { gridsquare: grid } });
const CALLOOK = [
  { method: 'GET', path: '/KP4AA/json', answers: [{ body: station('JOHN Q PUBLIC', 'SAN JUAN, PR 00901', 'FK68') }] },
  { method: 'GET', path: '/KL7CC/json', answers: [{ body: station('JANE DOE', 'ANCHORAGE, AK 99501', 'BP51') }] },
  { method: 'GET', path: '/KH6DD/json', answers: [{ body: station('DAN DOE', 'HONOLULU, HI 96801', 'BL11') }] },
];

let run;
let app;
let dataDir;
let callook;

before(async () => {
  if (skip) return;
  callook = await startStandIn({ routes: CALLOOK });
  dataDir = seededDataDir({ immediateSaveQso: false });
  const log = path.join(dataDir, 'typing.adi');
  writeFileSync(log, 'typing log\n<EOH>\n');
  writeFileSync(path.join(dataDir, 'vorqlogger-recent.json'), JSON.stringify([log]));
  writeFileSync(path.join(dataDir, 'club.txt'), CLUB);
  run = await startWithWindows({
    dataDir, env: { VORQLOGGER_CALLOOK_URL: callook.url }, long: LONG, logName: 'browser-logentry-typing-program.log',
  });
  ({ app } = run);
});

after(async () => {
  await run?.stop();
  await callook?.stop();
  if (dataDir) rmSync(dataDir, { recursive: true, force: true });
});

// The answers the window asks for about a call: while held, each request
// waits until `release`.
async function lookupGate(page) {
  let holding = false;
  let held = [];
  const asked = (url) => /^\/api\/(membership\/lookup\/call|qrz\/lookup|qsos\/previous)\/|^\/api\/grid\/(?!bearing)/
    .test(new URL(url).pathname);
  await page.route(asked, (route) => {
    if (holding) held.push(route);
    else route.continue().catch(() => {});
  });
  return {
    hold() { holding = true; },
    // The member lookup's answer comes first; the station and grid lookups
    // it leads to are asked after it and pass at once.
    release() {
      holding = false;
      const go = held;
      held = [];
      for (const r of go) r.continue().catch(() => {});
    },
    // Waits until the member lookup of the call is held (the others it
    // leads to come only after its answer).
    asked: (call) => run.until(() => held.some((r) => r.request().url().includes(`/membership/lookup/call/${call}`)),
      `the member lookup of ${call}`),
  };
}

// Waits until the answers show in the form, or a question covers it (which
// no answer to a call being typed may bring up).
async function answered(page, want) {
  await page.waitForFunction((w) => document.querySelector('.modal-overlay.active')
    || Object.entries(w).every(([k, v]) => document.getElementById(`qso-${k}`).value === v), want, WAIT);
  const question = await page.evaluate(() => document.querySelector('.modal-overlay.active')?.textContent ?? '');
  assert.equal(question, '', 'no question interrupts the typing');
}

test('a fast typist keeps every key while the lookups answer before, during and after the typing', { skip, timeout: 900000 }, async () => {
  assert.equal((await app.postJSON('/api/membership/load', { path: path.join(dataDir, 'club.txt') })).success, true);
  const { le } = await openLogEntry(run, LONG);
  const gate = await lookupGate(le);
  const kb = le.keyboard;

  // The frequency first; Tab sets the band and moves to the call.
  await le.waitForFunction(() => document.activeElement?.id === 'qso-freq', null, WAIT);
  await kb.type('14060');
  await kb.press('Tab');

  const logged = async (call) => {
    await kb.press('Enter');
    await le.waitForFunction((c) => document.getElementById('le-status')?.textContent === `Added QSO with ${c}`, call, WAIT);
    await le.waitForFunction(() => document.activeElement?.id === 'qso-call' && document.getElementById('qso-call').value === '', null, WAIT);
  };
  const callTab = async (call) => {
    await kb.type(call.toLowerCase());
    await kb.press('Tab');
  };

  // 1. The answers come before the name: a station that is no member and
  //    unknown to callook.
  gate.hold();
  await callTab('QX7AA');
  await gate.asked('QX7AA');
  gate.release();
  await answered(le, { vorq: 'NONE' });
  await kb.press('F4');
  await kb.type('ann');
  await logged('QX7AA');

  // 2-4. The answers come while the name is half typed: what was typed
  //      stays, and the fields not typed fill.
  const halfTyped = [
    // No member holds the call.
    ['QX7BB', 'an', 'n', { vorq: 'NONE' }],
    // A member whose name is not the one typed.
    ['QX3MX', 'maxi', 'milian', { vorq: '3001', qth: 'Denver', state: 'CO' }],
    // callook's station.
    ['KP4AA', 'jü', 'rgen', { vorq: 'NONE', qth: 'San Juan', grid: 'FK68' }],
  ];
  for (const [call, first, rest, filled] of halfTyped) {
    gate.hold();
    await callTab(call);
    await kb.press('F4');
    await kb.type(first);
    await gate.asked(call);
    gate.release();
    await answered(le, filled);
    assert.equal(await le.inputValue('#qso-name'), first, `${call}: the name as typed so far`);
    await kb.type(rest);
    assert.equal(await le.inputValue('#qso-name'), first + rest, `${call}: the name as typed`);
    await logged(call);
  }

  // 5. The answers come once the name field has the focus but before its
  //    first key: what they wrote there is replaced by the typing.
  gate.hold();
  await callTab('KL7CC');
  await kb.press('F4');
  await gate.asked('KL7CC');
  gate.release();
  await answered(le, { name: 'Jane Doe', qth: 'Anchorage', grid: 'BP51' });
  await kb.type('ann');
  await logged('KL7CC');

  // 6. Everything typed before any answer: the reports, the name and the
  //    grid; the member's answer comes after and fills only the rest.
  gate.hold();
  await callTab('QX4JG');
  await kb.type('559');
  await kb.press('Tab');
  await kb.type('579');
  await kb.press('F4');
  await kb.type('joseph');
  await kb.press('Tab');
  await kb.type('FN42ab');
  await gate.asked('QX4JG');
  gate.release();
  await answered(le, { vorq: '4002', qth: 'Austin', state: 'TX' });
  await logged('QX4JG');

  // 7. No answer held: call, name and Enter at full speed, whenever the
  //    answers come.
  await callTab('QX7DD');
  await kb.press('F4');
  await kb.type('maximilian');
  await logged('QX7DD');
  await screenshot(le, 'logentry-typing');

  // The compact layout, with its own fields the lookups fill: the QTH
  // (SPC) and the member number typed while the answers are on their way.
  await kb.press('Alt+KeyV');
  const compact = await run.attach('logentry-compact', '/logentry-compact.html');
  await switchedLogEntryReady(le, compact, '14060', LONG);
  const cgate = await lookupGate(compact);
  const ckb = compact.keyboard;
  const compactTyped = [
    // A member whose place is not the one typed.
    ['QX5ON', 'F3', 'q', 'c', { vorq: '5003', name: 'Ona' }],
    // callook's station, given a member number by the operator.
    ['KH6DD', 'F2', '1', '2', { name: 'Dan Doe', spc: 'HI' }],
  ];
  for (const [call, key, first, rest, filled] of compactTyped) {
    const typed = key === 'F3' ? 'spc' : 'vorq';
    cgate.hold();
    await ckb.type(call.toLowerCase());
    await ckb.press('Tab');
    await ckb.press(key);
    await ckb.type(first);
    await cgate.asked(call);
    cgate.release();
    await answered(compact, filled);
    assert.equal(await compact.inputValue(`#qso-${typed}`), first, `${call}: the ${typed} as typed so far`);
    await ckb.type(rest);
    await ckb.press('Enter');
    await compact.waitForFunction((c) => document.getElementById('le-status')?.textContent === `Added QSO with ${c}`, call, WAIT);
  }

  const rows = (await app.json('/api/log/qsos/page?offset=0&limit=50')).rows;
  const got = Object.fromEntries(rows.map((q) => [q.call, { name: q.name, vorq: q.vorq, qth: q.qth, state: q.state, grid: q.grid }]));
  assert.deepEqual(got, {
    QX7AA: { name: 'Ann', vorq: 'NONE', qth: '', state: '', grid: '' },
    QX7BB: { name: 'Ann', vorq: 'NONE', qth: '', state: '', grid: '' },
    QX3MX: { name: 'Maximilian', vorq: '3001', qth: 'Denver', state: 'CO', grid: '' },
    // The log keeps names in plain letters.
    KP4AA: { name: 'Jurgen', vorq: 'NONE', qth: 'San Juan', state: 'PR', grid: 'FK68' },
    KL7CC: { name: 'Ann', vorq: 'NONE', qth: 'Anchorage', state: 'AK', grid: 'BP51' },
    QX4JG: { name: 'Joseph', vorq: '4002', qth: 'Austin', state: 'TX', grid: 'FN42ab' },
    QX7DD: { name: 'Maximilian', vorq: got.QX7DD?.vorq, qth: '', state: '', grid: '' },
    // The compact form has no state: the log takes it from the QTH typed.
    QX5ON: { name: 'Ona', vorq: '5003', qth: 'Toronto', state: 'QC', grid: '' },
    KH6DD: { name: 'Dan Doe', vorq: '12', qth: 'Honolulu', state: 'HI', grid: 'BL11' },
  });
  assert.deepEqual(['QX5ON', 'KH6DD'].map((c) => rows.find((q) => q.call === c).spc), ['QC', 'HI']);
  const reports = rows.find((q) => q.call === 'QX4JG');
  assert.deepEqual([reports.rstRcvd, reports.rstSent], ['559', '579']);
  assert.ok(['', 'NONE'].includes(got.QX7DD.vorq), `the last contact's number is the lookup's or none: ${got.QX7DD.vorq}`);
});
