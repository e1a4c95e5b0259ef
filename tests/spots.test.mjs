// The spot feed in the running program against the scripted telnet feed,
// with the member list from a stand-in of the club web site and the spotter
// list from a stand-in of the network's site: what a window registered as
// "skimmer" receives after a connect through the route (marked spots,
// dropped ones, a friend, three reports merged into one, the marks after a
// contact with reports waiting in their windows, raw lines and
// counts in batches), the nearby spotters found at connect, on request and
// after a new radius, the station lookup over the live award state (the
// grid from a stand-in of the sked page's profile), the disconnect reasons,
// a disconnect during a slow connect, a burst of radius changes while
// the spotter list's site never answers, and a radius change while it holds
// the answer of a requested refresh.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { startApp } from './support/harness.mjs';
import { memberList } from './support/club-members.mjs';
import { startSpotRig } from './support/spot-rig.mjs';
import { startStandIn } from './support/http-standin.mjs';
import { startTelnetFeed, spotLine } from './support/telnet-feed.mjs';
import { waitUntil } from './support/menus.mjs';

// Three spotters around FN31pr and one across the ocean.
const SPOTTERS = JSON.stringify({ ts: 1, spotters: [
  { c: 'QX7NN', g: 'FN31' }, { c: 'QX6NB', g: 'FN32' }, { c: 'QX5NC', g: 'FN42' }, { c: 'QX8FF', g: 'JO01' },
] });

function record(fields) {
  return Object.entries(fields).map(([n, v]) => `<${n}:${Buffer.byteLength(v)}>${v}`).join('') + '<EOR>\r\n';
}
// The operator has worked member 3.
const LOG = 'spots test\r\n<EOH>\r\n' + record({ CALL: 'QX3AB', QSO_DATE: '20240305', TIME_ON: '1200', BAND: '40m',
  MODE: 'CW', VORQ: '3', STATION_CALLSIGN: 'QX1AB' });

// The sked page is not checked: its poller, started by the "skimmer"
// window, prepares a spot processor of its own before any connect, and the
// lookup would then answer before the feed is connected.
const SETTINGS = {
  myCallsign: 'QX1AB', myGridsquare: 'FN31pr', skimmerGoals: ['D'], skimmerTargets: [],
  skimmerConfig: { friends: ['QX9FR'], spotWindow: { enabled: true, seconds: 1 }, sked: { enabled: false } },
};

let site;
let feed;
let app;
let win;

const until = (pred, what, ms = 30000) => waitUntil(pred, ms, `never: ${what}`);
const of = (type) => win.messages.filter((m) => m.type === type).map((m) => m.data);

let rig;
before(async () => {
  rig = await startSpotRig({
    routes: [
      // 1,200 members (a download refuses a list below 1,000): member k
      // holds QX<k>AB and joined in 2010. The operator is member 1.
      { method: 'GET', path: '/checker', answers: [{ status: 200, body: memberList(1200) }] },
      { method: 'GET', path: '/api/spotters.php', answers: [{ status: 200, body: SPOTTERS }] },
      { method: 'GET', path: '/get-gridsquare.php', answers: [{ body: JSON.stringify({ callsign: 'QX5AB', gridSquare: 'FN42AB' }) }] },
    ],
    feedSessions: [{ expectCall: 'QX1AB' }],
    // Verbose: the log lines tell when the marks were recomputed.
    args: ['--verbose'],
    settings: SETTINGS,
    logName: 'spots.adi',
    log: LOG,
  });
  ({ site, feed, app, win } = rig);
});

after(() => rig?.stop());

test('a connected feed marks the spots that matter and merges reports', async () => {
  assert.deepEqual(await app.json('/api/rbn/status'), { connected: false });
  assert.deepEqual(await app.json('/api/skimmer/lookup?q=QX2AB'),
    { ready: false, message: 'Connect to RBN first — lookup uses the live award state.' });
  assert.deepEqual(await app.postJSON('/api/rbn/connect'), { success: true, message: 'Connecting...' });
  await until(async () => (await app.json('/api/rbn/status')).connected, 'connected');
  assert.deepEqual(await app.postJSON('/api/rbn/connect'), { success: true, message: 'Already connected' });
  assert.equal(feed.calls[0], 'QX1AB\r\n');

  // The nearby spotters: the three around the operator, nearest first.
  const nearby = await app.json('/api/rbn/nearby-spotters');
  assert.equal(nearby.hasGrid, true);
  assert.equal(nearby.units, 'mi');
  assert.equal(nearby.radiusValue, 2000);
  assert.equal(nearby.totalRbnSpotters, 4);
  assert.deepEqual(nearby.spotters.map((s) => s.callsign), ['QX7NN', 'QX6NB', 'QX5NC']);

  await feed.send([
    spotLine('QX8FF-#', 7038.0, 'QX2AB', 20, 22),  // needed, heard only far away
    spotLine('QX7NN-#', 7038.0, 'QX3AB', 20, 22),  // worked
    spotLine('QX7NN-#', 7038.1, 'QX2AB', 15, 22),  // needed, heard nearby
    spotLine('QX7NN-#', 7055.0, 'QX4AB', 10, 22),  // three reports within the window
    spotLine('QX6NB-#', 7055.0, 'QX4AB', 11, 22),
    spotLine('QX5NC-#', 7055.0, 'QX4AB', 12, 22),
    spotLine('QX8FF-#', 14050.0, 'QX9FR', 9, 22),  // a friend, heard far away
  ]);
  await until(() => of('rbn-spot').length >= 3, 'three spots');
  const spots = of('rbn-spot');
  const by = Object.fromEntries(spots.map((s) => [s.callsign, s]));
  assert.deepEqual(Object.keys(by).sort(), ['QX2AB', 'QX4AB', 'QX9FR']);
  assert.equal(by.QX2AB.goals, 'D');
  assert.equal(by.QX2AB.spotter, 'QX7NN');
  assert.equal(by.QX2AB.vorq, '2');
  assert.equal(by.QX2AB.freq, '7.0381');
  assert.equal(by.QX2AB.band, '40m');
  assert.equal(by.QX2AB.source, 'LIVE');
  assert.equal(by.QX4AB.spotter, 'MULTIPLE(3)');
  assert.deepEqual(by.QX4AB.spotters.map((s) => [s.call, s.db]), [['QX7NN', 10], ['QX6NB', 11], ['QX5NC', 12]]);
  const nearest = by.QX4AB.spotters[0];
  assert.equal(by.QX4AB.miles, nearest.miles);
  assert.equal(by.QX4AB.db, 10);
  assert.equal(by.QX9FR.spotter, 'QX8FF');

  // Raw lines and counts arrive in batches, every line in order.
  const lines = [];
  for (let i = 0; i < 300; i++) lines.push(spotLine('QX7NN-#', 7000.0 + (i % 100) / 10, `QX${i}ZZ`, 10, 20));
  const rawBefore = of('rbn-raw').length;
  const tickBefore = of('rbn-tick').length;
  await feed.send(lines);
  await until(() => of('rbn-raw').slice(rawBefore).flat().includes(lines[299]), 'the last raw line');
  const raw = of('rbn-raw').slice(rawBefore);
  const got = raw.flat();
  const first = got.indexOf(lines[0]);
  assert.deepEqual(got.slice(first, first + 300), lines);
  assert.ok(raw.length < 100, `${raw.length} raw messages for 300 lines`);
  await until(() => of('rbn-tick').slice(tickBefore).reduce((n, t) => n + t.count, 0) >= 300, 'every spot counted');
  assert.ok(of('rbn-tick').slice(tickBefore).every((t) => t.count > 0));

  // A skimmer window that opens while the feed runs hears of it at once.
  await win.close();
  let again;
  await until(async () => {
    again = await app.ws({ register: 'skimmer' });
    if (!again.messages.some((m) => m.type === 'duplicate-window')) return true;
    await again.close();
    return false;
  }, 'the old window gone');
  win = again;
  assert.deepEqual((await win.next('sprint-workedspcs-changed')).data,
    { active: false, spcs: [], sprintType: '', seed: true });
  assert.deepEqual((await win.next('skimmer-notice')).data, { message: '' });
  assert.deepEqual((await win.next('rbn-status')).data, { connected: true, message: 'Connected to RBN' });
  assert.deepEqual((await win.next('rbn-nearby-spotters')).data.spotters.map((x) => x.callsign),
    ['QX7NN', 'QX6NB', 'QX5NC']);
});

test('after a contact the next spot carries no mark, and a friend\'s spot still arrives', async () => {
  await until(async () => (await app.json('/api/rbn/status')).connected, 'connected');
  const from = of('rbn-spot').length;
  // The contact comes while these reports wait in their windows: the marks
  // recomputed from the log must not lose them.
  await feed.send([
    spotLine('QX7NN-#', 7038.1, 'QX2AB', 15, 22),  // needed until the contact
    spotLine('QX8FF-#', 14050.0, 'QX9FR', 9, 22),  // a friend, heard far away
  ]);
  const add = await app.postJSON('/api/qsos', { date: '2024-03-06', timeOn: '12:00', call: 'QX2AB', band: '40m',
    mode: 'CW', vorq: '2', rstSent: '599', rstRcvd: '599' });
  assert.equal(add.success, true, JSON.stringify(add));
  await until(() => app.stderr.includes('RBN: skimmer refreshed from memory (2 QSOs, 2 qualifying)'),
    'the marks recomputed from the log');
  await until(() => of('rbn-spot').slice(from).some((s) => s.callsign === 'QX9FR'), "the friend's spot");
  assert.equal(of('rbn-spot').slice(from).find((s) => s.callsign === 'QX9FR').goals, '');

  // The worked station heard nearby again brings no spot; a station still
  // needed, sent after it, comes with its mark.
  await feed.send([spotLine('QX7NN-#', 7039.5, 'QX2AB', 15, 22)]);
  await feed.send([spotLine('QX6NB-#', 7040.0, 'QX5AB', 12, 22)]);
  await until(() => of('rbn-spot').slice(from).some((s) => s.callsign === 'QX5AB'), 'a needed station');
  const later = of('rbn-spot').slice(from);
  assert.ok(!later.some((s) => s.callsign === 'QX2AB' && s.freq === '7.0395'), JSON.stringify(later));
  assert.equal(later.find((s) => s.callsign === 'QX5AB').goals, 'D');
});

test('the station lookup answers from the live award state with distance, bearing and frequency', async () => {
  await until(async () => (await app.json('/api/rbn/status')).connected, 'connected');
  const look = async (query) => {
    const r = await app.fetch(`/api/skimmer/lookup${query}`);
    assert.equal(r.status, 200, query.slice(0, 40));
    return r.json();
  };
  // QX5AB was heard nearby on 7040.0 and is still needed; its grid comes
  // from the sked page's profile.
  const found = await look('?q=qx5ab');
  assert.equal(found.ready, true);
  assert.equal(found.result.found, true);
  assert.equal(found.result.callsign, 'QX5AB');
  assert.deepEqual(found.result.youNeed, ['D']);
  assert.equal(found.result.freq, '7.0400');
  // The distance and bearing the lookups room announced for the same grid.
  await until(() => of('spot-grid-resolved').some((g) => g.callsign === 'QX5AB'), 'the grid resolved');
  const resolved = of('spot-grid-resolved').find((g) => g.callsign === 'QX5AB');
  assert.equal(found.result.miles, resolved.miles);
  assert.equal(found.result.bearing, resolved.bearing);
  assert.ok(found.result.miles > 0 && found.result.bearing > 0, JSON.stringify(found.result));

  // The member number finds the station; only the first q counts.
  assert.equal((await look('?q=5')).result.callsign, 'QX5AB');
  assert.equal((await look('?q=QX5AB&q=QX1AB')).result.callsign, 'QX5AB');
  // The operator: no distance, bearing or frequency.
  const me = (await look('?q=QX1AB')).result;
  assert.equal(me.isYou, true);
  assert.ok(!('miles' in me) && !('bearing' in me) && !('freq' in me), JSON.stringify(me));
  // Nothing found for a missing, endless or odd query.
  for (const q of ['', '?q=', `?q=${'Q'.repeat(10000)}`, '?q=%00', '?q=QX5AB%00']) {
    const r = await look(q);
    assert.equal(r.ready, true);
    assert.equal(r.result.found, false, q.slice(0, 20));
  }
});

test('the nearby spotters are found again on request and after a new radius', async () => {
  await until(async () => (await app.json('/api/rbn/status')).connected, 'connected');
  const asked = () => site.requests.filter((r) => r.target.startsWith('/api/spotters.php')).length;
  const before = asked();
  const sent = of('rbn-nearby-spotters').length;
  assert.deepEqual(await app.postJSON('/api/rbn/refresh-spotters'), { success: true, message: 'Refreshing...' });
  await until(() => of('rbn-nearby-spotters').length > sent, 'the spotters sent again');
  assert.equal(asked(), before + 1);
  assert.deepEqual(of('rbn-nearby-spotters').at(-1).spotters.map((x) => x.callsign), ['QX7NN', 'QX6NB', 'QX5NC']);

  // A radius of 30 miles keeps only the spotter in the operator's square.
  const radius = async (spotterRadius) => {
    const r = await app.fetch('/api/settings', { method: 'PATCH', headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ skimmerConfig: { ...SETTINGS.skimmerConfig, spotterRadius } }) });
    assert.equal(r.status, 200, await r.text());
  };
  await radius(30);
  await until(() => of('rbn-nearby-spotters').at(-1).spotters.length === 1, 'the spotters within 30 miles');
  assert.equal(of('rbn-nearby-spotters').at(-1).radiusValue, 30);
  assert.deepEqual((await app.json('/api/rbn/nearby-spotters')).spotters.map((x) => x.callsign), ['QX7NN']);
  await radius(0);
  await until(() => of('rbn-nearby-spotters').at(-1).spotters.length === 3, 'the spotters of the default radius');
  assert.ok(!of('rbn-nearby-spotters-error').some((e) => e.message.startsWith('RBN discovery failed')));
});

test('a feed line without end costs no memory: it is cut, and the lines behind it arrive', async () => {
  await until(async () => (await app.json('/api/rbn/status')).connected, 'connected');
  // The peak of the program's resident memory, in KiB.
  const peakKiB = () => Number(/VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${app.proc.pid}/status`, 'utf8'))[1]);
  const before = peakKiB();
  const rawBefore = of('rbn-raw').length;
  // A gigabyte without a line end, then a line end and a spot.
  await feed.sendLongLine(1 << 30);
  const spot = spotLine('QX7NN-#', 7038.0, 'QX77ZZ', 10, 20);
  await feed.send([spot]);
  await until(() => of('rbn-raw').slice(rawBefore).flat().includes(spot), 'the spot behind the long line');
  const raw = of('rbn-raw').slice(rawBefore).flat();
  // The raw line the windows get is the line as kept: its first 4096 bytes.
  assert.deepEqual(raw.slice(-2), ['x'.repeat(4096), spot]);
  const grown = peakKiB() - before;
  assert.ok(grown < 64 * 1024, `the peak grew by ${grown} KiB`);
  assert.equal((await app.json('/api/rbn/status')).connected, true);
});

test('the disconnect keeps the feed for the other consumer and drops it otherwise', async () => {
  await until(async () => (await app.json('/api/rbn/status')).connected, 'connected');
  // A skimmer window is open: the Telegraph Month window's goodbye keeps it.
  assert.deepEqual(await app.postJSON('/api/rbn/disconnect?reason=tgm-window-close'),
    { success: true, message: 'Feed kept alive for Skimmer window' });
  assert.equal((await app.json('/api/rbn/status')).connected, true);
  // No Telegraph Month season in the program yet: the skimmer's goodbye in
  // any case, or any other reason, disconnects.
  for (const reason of ['Window-Close', 'x'.repeat(10000), 'tgm-window-close&reason=window-close']) {
    const r = await app.postJSON(`/api/rbn/disconnect?reason=${encodeURIComponent(reason)}`);
    assert.deepEqual(r, { success: true, message: 'Disconnected' });
  }
  assert.deepEqual(await app.json('/api/rbn/status'), { connected: false });
  const statuses = of('rbn-status');
  assert.deepEqual(statuses.at(-1), { connected: false, message: 'Disconnected from RBN' });
  await feed.waitFor(() => feed.closed[0]);
});

test('a disconnect during a slow connect leaves the feed idle', async () => {
  // No member list: the connect waits five seconds for one.
  const slowFeed = await startTelnetFeed({ sessions: [{ expectCall: 'QX1AB' }] });
  const slow = await startApp({ env: { VORQLOGGER_CLUB_URL: site.url, VORQLOGGER_RBN_URL: site.url,
    VORQLOGGER_RBN_TELNET_URL: slowFeed.url } });
  try {
    const patch = await slow.fetch('/api/settings', { method: 'PATCH', headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ myCallsign: 'QX1AB' }) });
    assert.equal(patch.status, 200);
    const w = await slow.ws({ register: 'skimmer' });
    assert.deepEqual(await slow.postJSON('/api/rbn/connect'), { success: true, message: 'Connecting...' });
    assert.deepEqual(await slow.postJSON('/api/rbn/disconnect'), { success: true, message: 'Disconnected' });
    // The attempt goes on, logs in, and closes its own connection again.
    await slowFeed.waitFor(() => slowFeed.closed[0], 30000);
    assert.deepEqual(await slow.json('/api/rbn/status'), { connected: false });
    assert.ok(!w.messages.some((m) => m.type === 'rbn-status' && m.data.connected), JSON.stringify(w.messages));
    assert.deepEqual(w.messages.filter((m) => m.type === 'rbn-status').at(-1)?.data,
      { connected: false, message: 'Disconnected from RBN' });
    w.close();
  } finally {
    await slow.cleanup();
    await slowFeed.stop();
  }
});

test('300 radius changes while the spotter list never answers: one fetch at a time, every save kept', async () => {
  const stalled = await startStandIn({ routes: [
    { method: 'GET', path: '/api/spotters.php', answers: [{ status: 200, body: SPOTTERS, delayMs: 600000 }] },
  ] });
  const own = await startApp({ env: { VORQLOGGER_RBN_URL: stalled.url } });
  try {
    const patch = (body) => own.fetch('/api/settings', { method: 'PATCH', headers: { 'content-type': 'application/json' },
      body: JSON.stringify(body) });
    const first = await patch({ myCallsign: 'QX1AB', myGridsquare: 'FN31pr' });
    assert.equal(first.status, 200, await first.text());
    // The new home grid's rediscovery now waits on the site.
    await stalled.waitForRequests(1);
    const counts = () => ({
      threads: readdirSync(`/proc/${own.proc.pid}/task`).length,
      files: readdirSync(`/proc/${own.proc.pid}/fd`).length,
    });
    const base = counts();
    const peak = { ...base };
    const failed = [];
    for (let i = 1; i <= 300; i++) {
      const r = await patch({ skimmerConfig: { spotterRadius: 10 * i } });
      const text = await r.text();
      if (r.status !== 200) failed.push(`${i}: ${r.status} ${text}`);
      const now = counts();
      peak.threads = Math.max(peak.threads, now.threads);
      peak.files = Math.max(peak.files, now.files);
    }
    assert.deepEqual(failed, []);
    // A few threads and files of the settings saves' own short work come
    // and go; one per change would be hundreds.
    assert.ok(peak.threads <= base.threads + 6, `threads ${base.threads} -> ${peak.threads}`);
    assert.ok(peak.files <= base.files + 10, `open files ${base.files} -> ${peak.files}`);
    assert.equal((await own.json('/api/settings')).skimmerConfig.spotterRadius, 3000);
  } finally {
    await own.cleanup();
    await stalled.stop();
  }
});

test('a radius changed while the spotter list holds a refresh\'s answer: the list committed is the new radius\'s', async () => {
  // The first answer (for the new home grid) comes at once, the refresh's is
  // held eight seconds, and later ones come at once.
  const held = await startStandIn({ routes: [
    { method: 'GET', path: '/api/spotters.php', answers: [
      { status: 200, body: SPOTTERS }, { status: 200, body: SPOTTERS, delayMs: 8000 }, { status: 200, body: SPOTTERS }] },
  ] });
  const own = await startApp({ args: ['--verbose'], env: { VORQLOGGER_RBN_URL: held.url } });
  try {
    const patch = async (body) => {
      const r = await own.fetch('/api/settings', { method: 'PATCH', headers: { 'content-type': 'application/json' },
        body: JSON.stringify(body) });
      assert.equal(r.status, 200, await r.text());
    };
    const w = await own.ws({ register: 'skimmer' });
    // What the program did with each answer of the list.
    const outcomes = () => own.stderr.match(/RBN: (refreshed nearby spotters: .*|nearby spotters within .* dropped.*)/g) ?? [];
    await patch({ myCallsign: 'QX1AB', myGridsquare: 'FN31pr', skimmerConfig: { sked: { enabled: false } } });
    await waitUntil(() => outcomes().length === 1, 30000, 'never: the spotters of the new home grid');
    assert.match(outcomes()[0], /: 3 within 2000 miles/);
    const sent = w.messages.length;

    assert.deepEqual(await own.postJSON('/api/rbn/refresh-spotters'), { success: true, message: 'Refreshing...' });
    await held.waitForRequests(2);
    await patch({ skimmerConfig: { spotterRadius: 30, sked: { enabled: false } } });
    // The held answer, then whatever followed it.
    await waitUntil(() => outcomes().length === 3, 60000, () => `never: both answers handled; ${outcomes().join(' | ')}`);

    const now = await own.json('/api/rbn/nearby-spotters');
    assert.equal(now.radiusValue, 30);
    assert.deepEqual(now.spotters.map((s) => s.callsign), ['QX7NN'], JSON.stringify(now));
    assert.match(outcomes().at(-1), /: 1 within 30 miles/);
    // No list the skimmer window was told is one of another radius.
    const told = w.messages.slice(sent).filter((m) => m.type === 'rbn-nearby-spotters').map((m) => m.data);
    assert.ok(told.length > 0);
    for (const t of told) {
      assert.deepEqual(t.spotters.map((s) => s.callsign), t.radiusValue === 30 ? ['QX7NN'] : ['QX7NN', 'QX6NB', 'QX5NC'],
        JSON.stringify(t));
    }
    assert.deepEqual(told.at(-1).spotters.map((s) => s.callsign), ['QX7NN']);
    w.close();
  } finally {
    await own.cleanup();
    await held.stop();
  }
});
