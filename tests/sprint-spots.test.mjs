// The spot marks of a joined sprint end to end: the program started at an
// anchored time inside January 2026's QDR window, the scripted feed, the
// club site stand-in's member list and a window registered as "skimmer".
// Before the join a 30m spot arrives as any other; once QDR is joined, WARC
// spots are dropped, a band still open for a call is marked "QDR 20M", and a
// spot whose section was not yet worked in the sprint carries the
// multiplier flag that the chase highlighting reads.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSpotRig } from './support/spot-rig.mjs';
import { spotLine } from './support/telnet-feed.mjs';
import { memberList } from './support/club-members.mjs';
import { waitUntil } from './support/menus.mjs';

// Every member is in MA but member 4, who is in TX.
const MEMBERS = memberList(1200).replace('\n4|QX4AB|Name4|Town|MA|', '\n4|QX4AB|Name4|Town|TX|');
const SPOTTERS = JSON.stringify({ ts: 1, spotters: [{ c: 'QX7NN', g: 'FN31' }] });

const rec = (fields) => Object.entries(fields).map(([n, v]) => `<${n}:${Buffer.byteLength(v)}>${v}`).join(' ') + ' <EOR>\n';
// QX3AB (MA) worked on 40m inside the sprint; QX5AB worked on 20m the day
// before, which the sprint does not count.
const LOG = 'sprint spots\n<EOH>\n'
  + rec({ CALL: 'QX3AB', QSO_DATE: '20260128', TIME_ON: '0010', BAND: '40m', MODE: 'CW', STATE: 'MA', APP_VORQLOGGER_EVENT: 'VORQ-QDR' })
  + rec({ CALL: 'QX5AB', QSO_DATE: '20260127', TIME_ON: '1200', BAND: '20m', MODE: 'CW', STATE: 'MA' });

let feed;
let app;
let win;

const until = (pred, what, ms = 60000) => waitUntil(pred, ms, `never: ${what}`);
const refreshes = () => app.stderr.split('RBN: skimmer refreshed from memory').length - 1;
const spotsOf = () => win.messages.filter((m) => m.type === 'rbn-spot').map((m) => m.data);

// Sends spots, then a marker spot; answers the "rbn-spot" messages of the
// spots once the marker's has come (spots are handled in arrival order).
let markers = 0;
async function step(lines) {
  const from = spotsOf().length;
  const marker = `QX${1000 + ++markers}AB`;
  await feed.send([...lines, spotLine('QX7NN-#', 7055.0, marker, 10, 20)]);
  await until(() => spotsOf().slice(from).some((s) => s.callsign === marker), `the marker ${marker}`);
  return Object.fromEntries(spotsOf().slice(from).filter((s) => s.callsign !== marker).map((s) => [`${s.callsign} ${s.band}`, s]));
}

let rig;
before(async () => {
  rig = await startSpotRig({
    routes: [
      { method: 'GET', path: '/checker', answers: [{ status: 200, body: MEMBERS }] },
      { method: 'GET', path: '/api/spotters.php', answers: [{ status: 200, body: SPOTTERS }] },
    ],
    feedSessions: [{ expectCall: 'QX1AB', end: 'hold' }],
    args: ['--verbose', '--time-anchor', '2026-01-28T00:30:00Z'],
    settings: { myCallsign: 'QX1AB', skimmerGoals: ['D'], skimmerTargets: [] },
    logName: 'sprint-spots.adi',
    log: LOG,
  });
  ({ feed, app, win } = rig);
});

after(() => rig?.stop());

test('a joined QDR sprint drops WARC spots, marks open bands and flags a new multiplier', async () => {
  assert.equal((await app.json('/api/sprint/state')).windowOpen, 'QDR');
  assert.deepEqual(await app.postJSON('/api/rbn/connect'), { success: true, message: 'Connecting...' });
  await until(async () => (await app.json('/api/rbn/status')).connected, 'connected');

  // Not joined: a 30m spot arrives, and nothing speaks of the sprint.
  let got = await step([spotLine('QX7NN-#', 10120.0, 'QX6AB', 10, 20), spotLine('QX7NN-#', 14050.0, 'QX4AB', 10, 20)]);
  assert.deepEqual(Object.keys(got).sort(), ['QX4AB 20m', 'QX6AB 30m']);
  assert.doesNotMatch(got['QX4AB 20m'].goals, /QDR/);
  assert.equal(got['QX4AB 20m'].sprintSpcNeeded, undefined);

  // The join: the skimmer hears the sprint's worked sections, and the
  // marks are rebuilt with the sprint in them.
  const seen = refreshes();
  const joined = await app.postJSON('/api/sprint/join', { sprintType: 'QDR' });
  assert.equal(joined.active?.sprintType, 'QDR', JSON.stringify(joined));
  await until(() => win.messages.some((m) => m.type === 'sprint-workedspcs-changed' && m.data.active), 'the worked sections');
  assert.deepEqual(win.messages.findLast((m) => m.type === 'sprint-workedspcs-changed').data,
    { active: true, spcs: ['MA'], sprintType: 'QDR' });
  await until(() => refreshes() > seen, 'the marks rebuilt after the join');

  got = await step([
    spotLine('QX7NN-#', 10121.0, 'QX6AB', 10, 20),  // 30m: dropped
    spotLine('QX7NN-#', 18081.0, 'QX6AB', 10, 20),  // 17m: dropped
    spotLine('QX7NN-#', 7038.0, 'QX3AB', 10, 20),   // worked on 40m in the sprint, MA worked: no mark, not sent
    spotLine('QX7NN-#', 14051.0, 'QX3AB', 10, 20),  // 20m still open for the call: sent for the sprint alone
    spotLine('QX7NN-#', 14052.0, 'QX5AB', 10, 20),  // its 20m contact was before the sprint
    spotLine('QX7NN-#', 14053.0, 'QX4AB', 10, 20),  // TX not worked yet: a multiplier
  ]);
  assert.deepEqual(Object.keys(got).sort(), ['QX3AB 20m', 'QX4AB 20m', 'QX5AB 20m']);
  const sprintGoals = (s) => s.goals.split(',').filter((g) => g.startsWith('QDR'));
  assert.equal(got['QX3AB 20m'].goals, 'QDR 20M');
  assert.deepEqual(sprintGoals(got['QX5AB 20m']), ['QDR 20M']);
  assert.deepEqual(sprintGoals(got['QX4AB 20m']), ['QDR 20M']);
  assert.equal(got['QX4AB 20m'].sprintSpcNeeded, true);
  for (const k of ['QX3AB 20m', 'QX5AB 20m']) assert.equal(got[k].sprintSpcNeeded, undefined, k);

  // After the leave the sprint's marks and its WARC rule are gone again.
  const before = refreshes();
  assert.equal((await app.fetch('/api/sprint/leave', { method: 'POST' })).status, 200);
  await until(() => refreshes() > before, 'the marks rebuilt after the leave');
  got = await step([spotLine('QX7NN-#', 10122.0, 'QX6AB', 10, 20), spotLine('QX7NN-#', 14054.0, 'QX4AB', 10, 20)]);
  assert.deepEqual(Object.keys(got).sort(), ['QX4AB 20m', 'QX6AB 30m']);
  assert.doesNotMatch(got['QX4AB 20m'].goals, /QDR/);
  assert.equal(got['QX4AB 20m'].sprintSpcNeeded, undefined);
});
