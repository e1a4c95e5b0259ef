// The Telegraph Month live slots end to end: the program started at an
// anchored time in January, a window registered as "tgm" (which connects
// the scripted feed and starts the sked poller), the club site stand-in's
// member list and sked page. Spots of the QZ5V placeholder, a sked claim,
// members of the wanted continent and of the United States, spots off the
// event bands, the message pace of one slot, a sked member moving bands,
// the snapshot in the progress answer after the slots aged, the clear from
// the skimmer window, then September's sections and nothing in March.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './support/harness.mjs';
import { startStandIn } from './support/http-standin.mjs';
import { startTelnetFeed, spotLine } from './support/telnet-feed.mjs';
import { waitUntil } from './support/menus.mjs';

// 1,200 members (a download refuses a list below 1,000) in the United
// States, and a few abroad: QX2EU in Germany, QX3ON in Ontario, QX4NC
// without a DXCC code and QX6XX with "abc" as one. The operator is QX1AB.
function memberList(n) {
  let out = 'VORQNR|CALL|NAME|QTH|SPC|OTHERCALLS|NR|DXCODE|JOINED|DOVR|HALV|HX8|JORV|ENTITY|STATUS|LAST\n';
  const special = {
    2: ['QX2EU', 'DL', '230', 'Germany'], 3: ['VE3ON', 'ON', '1', 'Canada'], 4: ['QX4NC', 'DL', '', ''],
    6: ['QX6XX', 'DL', 'abc', ''],
  };
  for (let k = 1; k <= n; k++) {
    const [call, spc, dx, entity] = special[k] ?? [`QX${k}AB`, 'MA', '291', 'United States'];
    out += `${k}|${call}|Name${k}|Town|${spc}||${k}|${dx}|05 Mar 2010|||||${entity}|A|Last${k}\n`;
  }
  return out;
}

const SPOTTERS = JSON.stringify({ ts: 1, spotters: [{ c: 'QX7NN', g: 'FN31' }] });
// The sked page: QX5AB claims area 4 and the European member sits on 40m,
// then on 20m.
const PAGE_40 = JSON.stringify([['QX5AB', 'QZ5V/4 14.047', 'FN42'], ['QX2EU', 'CQ 7.040', 'JO31'],
  ['QZ5V/4', 'QZ5V/4 21.040', ''], ['QX9AB', 'x'.repeat(10000), '']]);
const PAGE_20 = JSON.stringify([['QX5AB', 'QZ5V/4 14.047', 'FN42'], ['QX2EU', 'now 14.050', 'JO31']]);

const SETTINGS = {
  myCallsign: 'QX1AB', skimmerGoals: ['D', 'CTGM'], skimmerTargets: [],
  skimmerConfig: { sked: { enabled: false, checkSeconds: 600 } },
};

let site;
let feed;
let app;
let tgm;

const until = (pred, what, ms = 30000) => waitUntil(pred, ms, `never: ${what}`);
const live = () => tgm.messages.filter((m) => m.type.startsWith('tgm-live'));
const slotsOf = (list, type = 'tgm-live') => list.filter((m) => m.type === type).map((m) => m.data);
const key = (s) => `${s.event}/${s.area}/${s.band}`;
const patch = async (body) => {
  const r = await app.fetch('/api/settings', { method: 'PATCH', headers: { 'content-type': 'application/json' },
    body: JSON.stringify(body) });
  assert.equal(r.status, 200, await r.text());
};
const anchor = async (iso) => assert.equal((await app.fetch('/api/dev/time-anchor', {
  method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ anchor: iso }) })).status, 200);
const snapshot = async () => (await app.json('/api/tgm/progress')).live;
// Sends spots and waits until the feed's raw lines show the last one read.
async function spots(lines) {
  await feed.send(lines);
  await until(async () => (await app.json('/api/rbn/status')).connected, 'still connected');
}
// The slot messages the spots of a step sent, once the program read a
// marker spot after them: spots are handled one at a time in arrival order.
// A sked read the program makes meanwhile (after a clock move, say) may
// send its own reports; they are told apart by their source. The marker
// reaches the skimmer window and the reports the tgm window, each over its
// own connection, so the `want` reports a step expects are waited for too.
async function step(lines, want = 0) {
  const from = live().length;
  const marker = `QX${Math.floor(Math.random() * 900) + 100}AB`;  // a US member: never a slot
  await spots([...lines, spotLine('QX7NN-#', 7031.0, marker, 10, 20)]);
  await until(() => skimmerRaw().some((l) => l.includes(marker)), `the marker ${marker} read`);
  const got = () => live().slice(from).filter((m) => m.type !== 'tgm-live' || m.data.source === 'rbn');
  await until(() => slotsOf(got()).length >= want, `${want} slot report(s)`);
  return got();
}
let skimmer;
const skimmerRaw = () => skimmer.messages.filter((m) => m.type === 'rbn-raw').flatMap((m) => m.data);

before(async () => {
  site = await startStandIn({ routes: [
    { method: 'GET', path: '/checker', answers: [{ status: 200, body: memberList(1200) }] },
    { method: 'GET', path: '/api/spotters.php', answers: [{ status: 200, body: SPOTTERS }] },
    { method: 'GET', path: '/get-status-gridsquare.php', answers: [{ status: 200, body: PAGE_40 }, { status: 200, body: PAGE_20 }] },
    { method: 'GET', path: '/get-gridsquare.php', answers: [{ status: 200, body: '{"callsign":"X","gridSquare":""}' }] },
  ] });
  feed = await startTelnetFeed({ sessions: [{ expectCall: 'QX1AB' }] });
  app = await startApp({ args: ['--verbose', '--time-anchor', '2027-01-10T12:00:00Z'], env: {
    VORQLOGGER_CLUB_URL: site.url, VORQLOGGER_RBN_URL: site.url, VORQLOGGER_RBN_TELNET_URL: feed.url,
    VORQLOGGER_SKED_URL: site.url } });
  assert.equal((await app.postJSON('/api/membership/download')).success, true);
  await patch(SETTINGS);
  // The raw lines tell when the program has read a spot.
  skimmer = await app.ws({ register: 'skimmer' });
});

after(async () => {
  tgm?.close();
  skimmer?.close();
  await app?.cleanup();
  await feed?.stop();
  await site?.stop();
});

test('a Telegraph Month window connects the feed; spots and sked logins light slots in January', async () => {
  tgm = await app.ws({ register: 'tgm' });
  await until(async () => (await app.json('/api/rbn/status')).connected, 'the feed connected by the tgm window');
  assert.equal(feed.calls[0], 'QX1AB\r\n');

  // The placeholder of an unclaimed area.
  let got = await step([spotLine('QX7NN-#', 14045.0, 'QZ5V/4', 12, 22)], 1);
  assert.deepEqual(slotsOf(got), [{ event: 'qz5v', area: '4', band: '20m', freqKHz: 14045, call: 'QZ5V/4',
    realCall: false, source: 'rbn', ageSec: 0 }]);

  // Sked checking on: the page's claim gives the slot QX5AB, the European
  // member fills EU on 40m; the station's own login and a long status do
  // nothing.
  const from = live().length;
  await patch({ skimmerConfig: { sked: { enabled: true, checkSeconds: 600 } } });
  await until(() => slotsOf(live().slice(from)).some((s) => s.area === 'EU' && s.band === '40m'), 'the EU 40m slot');
  got = live().slice(from);
  const claimed = slotsOf(got).find((s) => key(s) === 'qz5v/4/20m' && s.call === 'QX5AB');
  assert.ok(claimed, JSON.stringify(got));
  assert.equal(claimed.realCall, true);
  assert.ok(!slotsOf(got).some((s) => s.band === '15m'), 'the QZ5V/4 login itself makes no slot');

  // The next spot of area 4 keeps the claimant's call.
  await step([spotLine('QX7NN-#', 14045.2, 'QZ5V/4', 12, 22)]);
  let snap = await snapshot();
  assert.equal(snap.qz5vYear, 2027);
  assert.equal(snap.ttlSec, 900);
  assert.equal(snap.connected, true);
  const four = snap.slots.find((s) => key(s) === 'qz5v/4/20m');
  assert.equal(four.call, 'QX5AB');
  assert.equal(four.realCall, true);

  // The member moves to 20m: the 20m slot comes, the 40m one goes.
  const before20 = live().length;
  assert.deepEqual(await app.postJSON('/api/sked/refresh'), { success: true, message: 'Refreshing...' });
  await until(() => slotsOf(live().slice(before20), 'tgm-live-retired').length > 0, 'the 40m slot retired');
  got = live().slice(before20);
  assert.ok(slotsOf(got).some((s) => key(s) === 'qz5v/EU/20m' && s.call === 'QX2EU' && s.source === 'sked'));
  assert.deepEqual(slotsOf(got, 'tgm-live-retired').map(key), ['qz5v/EU/40m']);

  // A US member, members without a usable DXCC code, 60m and out-of-band
  // spots, and calls that only look like the event's make nothing.
  got = await step([
    spotLine('QX7NN-#', 7030.0, 'QX10AB', 10, 20), spotLine('QX7NN-#', 7030.0, 'QX4NC', 10, 20),
    spotLine('QX7NN-#', 7030.0, 'QX6XX', 10, 20), spotLine('QX7NN-#', 5357.0, 'QX2EU', 10, 20),
    spotLine('QX7NN-#', 1000.0, 'QX2EU', 10, 20), spotLine('QX7NN-#', 7030.0, 'QZ5V/XX', 10, 20),
    spotLine('QX7NN-#', 7030.0, 'QZ5V/', 10, 20), spotLine('QX7NN-#', 7030.0, 'TGM-EU', 10, 20),
  ]);
  assert.deepEqual(got, []);
  snap = await snapshot();
  assert.deepEqual(snap.slots.map(key).sort(), ['qz5v/4/20m', 'qz5v/EU/20m']);
});

test('one slot sends on change at once and otherwise every 15 seconds', async () => {
  await anchor('2027-01-11T12:00:00Z');  // a new day: the earlier slots are stale
  // The placeholder of an area nobody claims: a sked read meanwhile (it
  // retires a sked member's other bands) cannot touch this slot.
  let got = await step([spotLine('QX7NN-#', 3530.0, 'QZ5V/7', 10, 20), spotLine('QX7NN-#', 3530.3, 'QZ5V/7', 11, 20)], 1);
  assert.deepEqual(slotsOf(got).map((s) => [key(s), s.freqKHz]), [['qz5v/7/80m', 3530]]);
  await anchor('2027-01-11T12:00:30Z');  // at least 15 seconds after the message
  got = await step([spotLine('QX7NN-#', 3530.3, 'QZ5V/7', 10, 20)], 1);
  assert.deepEqual(slotsOf(got).map((s) => s.freqKHz), [3530.3]);
  got = await step([spotLine('QX7NN-#', 3531.3, 'QZ5V/7', 10, 20)], 1);
  assert.deepEqual(slotsOf(got).map((s) => s.freqKHz), [3531.3]);
  // A burst of reports for the slot within 15 seconds of the last message:
  // no message. The program's clock is set back to the whole second it
  // reads now, after that message, so that a slow machine's burst still
  // comes within those 15 seconds.
  await anchor((await app.json('/api/dev/time-anchor')).appNow);
  const burst = [];
  for (let i = 0; i < 200; i++) burst.push(spotLine('QX7NN-#', 3531.3, 'QZ5V/7', 10, 20));
  got = await step(burst);
  assert.deepEqual(got, []);

  // Twenty minutes later the snapshot lists the slot no more.
  assert.ok((await snapshot()).slots.some((s) => key(s) === 'qz5v/7/80m'));
  await anchor('2027-01-11T12:21:00Z');
  assert.ok(!(await snapshot()).slots.some((s) => key(s) === 'qz5v/7/80m'));
});

test('the skimmer window\'s clear empties the slots; the claim stays', async () => {
  await anchor('2027-01-12T12:00:00Z');
  assert.deepEqual(await app.postJSON('/api/sked/refresh'), { success: true, message: 'Refreshing...' });
  await until(async () => (await snapshot()).slots.length > 0, 'the sked slots again');
  const from = live().length;
  skimmer.send('skimmer-spots-cleared', null);
  await until(() => live().slice(from).some((m) => m.type === 'tgm-live-cleared'), 'tgm-live-cleared');
  assert.deepEqual((await snapshot()).slots, []);
  const got = await step([spotLine('QX7NN-#', 7045.0, 'QZ5V/4', 12, 22)], 1);
  assert.deepEqual(slotsOf(got).map((s) => [key(s), s.call, s.realCall]), [['qz5v/4/40m', 'QX5AB', true]]);
});

test('September fills sections; March fills nothing', async () => {
  await anchor('2027-09-05T12:00:00Z');
  // Near the club's 20m calling frequency, which the default filter asks.
  let got = await step([spotLine('QX7NN-#', 14050.0, 'VE3ON', 10, 20), spotLine('QX7NN-#', 14051.0, 'QX10AB/VY1', 10, 20),
    spotLine('QX7NN-#', 14052.0, 'QX2EU', 10, 20)], 2);
  assert.deepEqual(slotsOf(got).map((s) => [key(s), s.call]), [['ctgm/VE3/20m', 'VE3ON'], ['ctgm/VY1/20m', 'QX10AB/VY1']]);
  // The spot marks know the season: the section is still needed on 20m.
  await until(() => skimmer.messages.some((m) => m.type === 'rbn-spot' && m.data.callsign === 'VE3ON'), 'the VE3ON spot');
  const marked = skimmer.messages.find((m) => m.type === 'rbn-spot' && m.data.callsign === 'VE3ON').data;
  assert.match(marked.goals, /CTGM/);
  const snap = await snapshot();
  assert.equal(snap.ctgmYear, 2027);
  assert.equal(snap.qz5vYear, undefined);

  await anchor('2027-03-10T12:00:00Z');
  got = await step([spotLine('QX7NN-#', 14050.0, 'VE3ON', 10, 20), spotLine('QX7NN-#', 14045.0, 'QZ5V/4', 10, 20)]);
  assert.deepEqual(got, []);
  assert.equal(await snapshot(), undefined);
});
