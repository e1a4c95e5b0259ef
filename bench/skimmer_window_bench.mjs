// Browser benchmark of the skimmer window and its map, against the real
// program (member list, spotter list and sked page from the stand-in of the
// club's sites; the feed's port closed, as the spots are handed to the page
// directly):
//   - first draw: from the window's open (navigation start) to its first
//     paint, to its start-up done, and to the sked rows drawn from the
//     program's cached sked list;
//   - burst: 1,000 "rbn-spot" messages within one second, each parsed from
//     its text and handed to the page's handlers as the WebSocket hands it;
//     every one handled, the page's main-thread CPU time over that second,
//     and the rows left (500 kept);
//   - age pass: the one-second pass over the 500 rows (the timer's callback
//     and the style and layout it causes);
//   - map: the map window's redraw each second with 500 stations and 50
//     spotter dots (positions answered by the page's own stand-in of the
//     grid route, tiles from a closed port).
// Figures per run and overall, with the machine's load.
//
//   VORQ_BIN=build/vorqlogger node bench/skimmer_window_bench.mjs [runs] [map stations]
//
// Needs the stand-in from the unit-test build (build-test/) or
// VORQ_HTTP_STANDIN. Not run by `make test`; it reports figures and asserts
// nothing.
import { launchBrowser } from '../tests/support/browser.mjs';
import { seededDataDir, startApp } from '../tests/support/app.mjs';
import { startStandIn } from '../tests/support/http-standin.mjs';
import { cpuMeter, fmt, load, median } from './browser_bench.mjs';
import { memberList, SPOTTERS, waitFor } from './spots_support.mjs';

const RUNS = Math.max(1, Number(process.argv[2]) || 3);
// The map's stations: each position the map learns redraws the whole map,
// so filling it costs in the square of this number before the figure.
const STATIONS = Math.max(1, Number(process.argv[3]) || 500);
const CLOSED = 'http://127.0.0.1:9';
const SKED = JSON.stringify(Array.from({ length: 40 }, (_, i) => [`QX${i + 10}AB`, `CQ ${(7.030 + i / 1000).toFixed(3)}`, 'FN42']));

// In every page before its scripts: each one-second interval's callback
// timed with the style and layout it causes, by the callback's name or text.
function instrument() {
  const every = setInterval;
  window.__intervals = {};
  window.setInterval = function timedInterval(fn, ms, ...rest) {
    if (ms !== 1000 || typeof fn !== 'function') return every(fn, ms, ...rest);
    const key = fn.name || String(fn).slice(0, 80);
    const list = (window.__intervals[key] = []);
    return every(() => {
      const t0 = performance.now();
      fn();
      const t1 = performance.now();
      void document.body.offsetHeight;
      list.push([t1 - t0, performance.now() - t0]);
    }, ms, ...rest);
  };
  new MutationObserver(() => {
    if (window.__skedDrawnAt === undefined && document.querySelector('#sk-sked-rows tr')) window.__skedDrawnAt = performance.now();
  }).observe(document, { subtree: true, childList: true });
}

const intervalsOf = (page, part) => page.evaluate((p) => Object.entries(window.__intervals)
  .filter(([k]) => k.includes(p)).flatMap(([, v]) => v), part);

function spot(i, now) {
  const call = `QX${i + 1}AB`;
  const kHz = 14000 + (i % 100);
  return { type: 'rbn-spot', data: { timestamp: now, source: 'LIVE', freq: (kHz / 1000).toFixed(4), band: '20m', callsign: call,
    name: `Name${i + 1}`, vorq: String(i + 1), spc: 'MA', db: 10 + (i % 20), wpm: 22, goals: 'D', targets: '', spotter: 'QX7NN',
    output: `1234Z+${call} on ${kHz.toFixed(1)} by QX7NN(10dB); 22 WPM; YOU need them for D`, notificationFlag: '+' } };
}

// In the page: `texts` handed to the handlers one per millisecond; answers
// the wall time from the first to the table showing the last one on top
// (the page may draw a burst a few times a second rather than on every
// frame, so the figure covers its last draw) and the messages handled.
function burst(texts) {
  return import('/shared/ws.js').then(({ wsEmit }) => new Promise((resolve) => {
    let handled = 0;
    const t0 = performance.now();
    texts.forEach((text, i) => setTimeout(() => {
      const msg = JSON.parse(text);
      wsEmit(msg.type, msg.data);
      handled++;
      if (handled < texts.length) return;
      const newest = `#sk-rows > tr:first-child[data-call="${msg.data.callsign}"]`;
      const drawn = () => (document.querySelector(newest) ? resolve({ wall: performance.now() - t0, handled }) : requestAnimationFrame(drawn));
      requestAnimationFrame(drawn);
    }, i));
  }));
}

// A position for every call, spread over the map; the operator near FN31.
async function gridStandIn(page) {
  await page.route('**/api/grid/**', (route) => {
    const call = decodeURIComponent(new URL(route.request().url()).pathname.split('/').pop());
    if (call === 'QX1AB') return route.fulfill({ json: { grid: 'FN31pr', lat: 41.7, lon: -72.7 } });
    const n = Number(call.replace(/\D/g, '')) || 0;
    return route.fulfill({ json: { grid: 'EM10', lat: -50 + (n * 37) % 120, lon: -170 + (n * 53) % 340 } });
  });
}

// A window type is open once: a page opens after the last one's
// registration is gone.
async function newWindowPage(browser, app) {
  const count = (re) => (app.harness.stderr.match(re) ?? []).length;
  await waitFor(() => count(/ registered as windowType=/g) === count(/ unregistered, total=/g), 120000, 'the last window gone');
  return browser.newPage();
}

async function oneRun(browser, app, registered) {
  // First draw: a fresh window on the program's cached sked list.
  const before = registered();
  const sk = await newWindowPage(browser, app);
  await sk.goto(`${app.url}/skimmer.html`);
  await sk.waitForSelector('body[data-ready="1"]', { timeout: 120000 });
  await sk.waitForFunction(() => window.__skedDrawnAt !== undefined, null, { timeout: 120000 });
  await waitFor(() => registered() > before, 120000, 'the skimmer registered');
  const first = await sk.evaluate(() => ({
    paint: performance.getEntriesByName('first-contentful-paint')[0]?.startTime,
    ready: performance.getEntriesByType('mark').find((m) => m.name === 'vorq-ready')?.startTime,
    sked: window.__skedDrawnAt,
  }));
  first.ready ??= await sk.evaluate(() => performance.getEntriesByType('navigation')[0]?.loadEventEnd);

  // The burst, then the age pass over what it left.
  const cpu = await cpuMeter(sk);
  const now = Date.now();
  const texts = Array.from({ length: 1000 }, (_, i) => JSON.stringify(spot(i, now)));
  const c0 = await cpu();
  const b = await sk.evaluate(burst, texts);
  b.cpu = (await cpu()) - c0;
  b.rows = await sk.$$eval('#sk-rows tr', (trs) => trs.length);
  const agedFrom = (await intervalsOf(sk, 'agePass')).length;
  await sk.waitForFunction((n) => Object.entries(window.__intervals).filter(([k]) => k.includes('agePass'))
    .flatMap(([, v]) => v).length >= n + 10, agedFrom, { timeout: 120000 });
  const ages = (await intervalsOf(sk, 'agePass')).slice(agedFrom);
  await sk.close();
  console.log(`  first paint ${fmt(first.paint)} ms, sked rows ${fmt(first.sked)} ms; burst of 1,000 handled ${b.handled} in ${fmt(b.wall)} ms, `
    + `main-thread CPU ${fmt(b.cpu)} ms, ${b.rows} rows; age pass median ${median(ages.map((a) => a[0])).toFixed(2)} ms `
    + `(${median(ages.map((a) => a[1])).toFixed(2)} ms with its layout) (load ${load()})`);

  // The map, fed one snapshot of 500 stations and 50 spotters.
  const map = await newWindowPage(browser, app);
  await gridStandIn(map);
  await map.goto(`${app.url}/skimmer-map.html`);
  await map.waitForSelector('body[data-ready="1"]', { timeout: 120000 });
  const snapshot = {
    logLabel: 'bench',
    stations: Array.from({ length: STATIONS }, (_, i) => ({ callsign: `QX${i + 1001}AB`, freq: (14 + i / 10000).toFixed(4), name: `N${i}`,
      vorq: String(i + 1), source: 'LIVE', heardAt: now, nowUntil: now + 60000 })),
    yourSpots: Array.from({ length: 50 }, (_, i) => ({ spotter: `QX${i + 1}NN`, db: 10 + i % 20, miles: 100 + i * 90,
      bearing: (i * 7.3) % 360, heardAt: now - i * 1000 })),
  };
  const fill0 = Date.now();
  await map.evaluate(async (s) => (await import('/shared/ws.js')).wsEmit('skimmer-map-snapshot', s), snapshot);
  // Every position looked up (a few at once, each answer redrawn) first.
  await map.waitForFunction((n) => document.querySelectorAll('.sm-marker.sm-freq').length === n
    && document.querySelectorAll('.leaflet-smDots-pane path').length === 50, STATIONS, { timeout: 1800000 });
  const filled = Date.now() - fill0;
  const drawnFrom = (await intervalsOf(map, 'redraw')).length;
  await map.waitForFunction((n) => (window.__intervals.redraw ?? []).length >= n + 10, drawnFrom, { timeout: 120000 });
  const redraws = (await intervalsOf(map, 'redraw')).slice(drawnFrom);
  await map.close();
  return { first, burst: b, ages, redraws, filled };
}

const site = await startStandIn({ routes: [
  { method: 'GET', path: '/checker', answers: [{ status: 200, body: memberList(1200) }] },
  { method: 'GET', path: '/api/spotters.php', answers: [{ status: 200, body: SPOTTERS }] },
  { method: 'GET', path: '/get-status-gridsquare.php', answers: [{ status: 200, body: SKED }] },
  { method: 'GET', path: '/get-gridsquare.php', answers: [{ body: JSON.stringify({ callsign: 'X', gridSquare: 'FN42' }) }] },
] });
const app = await startApp({
  dataDir: seededDataDir({ myCallsign: 'QX1AB', myGridsquare: 'FN31pr', skimmerGoals: ['D'], skimmerTargets: [],
    skimmerConfig: { sked: { enabled: true, checkSeconds: 600 } } }),
  args: ['--verbose'],
  env: { VORQLOGGER_CLUB_URL: site.url, VORQLOGGER_RBN_URL: site.url, VORQLOGGER_SKED_URL: site.url,
    VORQLOGGER_RBN_TELNET_URL: 'telnet://127.0.0.1:9', VORQLOGGER_TILES_URL: CLOSED, VORQLOGGER_QRZ_URL: CLOSED,
    VORQLOGGER_CALLOOK_URL: CLOSED },
});
const registered = () => app.harness.stderr.split('registered as windowType=skimmer\n').length - 1;
const browser = await launchBrowser();
const runs = [];
try {
  await app.api('POST', '/membership/download', {});
  await app.admit(browser);
  await browser.context.addInitScript(instrument);
  // A first window fills the program's sked cache; the runs open on it.
  const warm = await browser.newPage();
  await warm.goto(`${app.url}/skimmer.html`);
  await warm.waitForFunction(() => window.__skedDrawnAt !== undefined, null, { timeout: 120000 });
  await warm.close();
  for (let i = 0; i < RUNS; i++) {
    const r = await oneRun(browser, app, registered);
    runs.push(r);
    console.log(`run ${i + 1}: first paint ${fmt(r.first.paint)} ms, sked rows ${fmt(r.first.sked)} ms; burst of 1,000 handled ${r.burst.handled} `
      + `in ${fmt(r.burst.wall)} ms, main-thread CPU ${fmt(r.burst.cpu)} ms, ${r.burst.rows} rows; age pass median ${median(r.ages.map((a) => a[0])).toFixed(2)} ms `
      + `(${median(r.ages.map((a) => a[1])).toFixed(2)} ms with its layout); map redraw median ${median(r.redraws.map((a) => a[0])).toFixed(2)} ms `
      + `(${median(r.redraws.map((a) => a[1])).toFixed(2)} ms with its layout), every position looked up and drawn after ${fmt(r.filled)} ms (load ${load()})`);
  }
} finally {
  await browser.close();
  await app.stop();
  await site.stop();
}
const all = (f) => runs.flatMap(f);
const worst = (xs) => Math.max(...xs).toFixed(2);
const pass = (name, xs, goal) => `${name}: script median ${median(xs.map((a) => a[0])).toFixed(2)} ms, worst ${worst(xs.map((a) => a[0]))} ms; `
  + `with the style and layout it causes median ${median(xs.map((a) => a[1])).toFixed(2)} ms, worst ${worst(xs.map((a) => a[1]))} ms; ${xs.length} passes (goal ${goal})`;
console.log(`runs: ${RUNS}, load ${load()}`);
console.log(`first draw: first paint median ${fmt(median(all((r) => [r.first.paint])))} ms, sked rows drawn median ${fmt(median(all((r) => [r.first.sked])))} ms, worst ${fmt(Math.max(...all((r) => [r.first.sked])))} ms (goal 300 ms)`);
console.log(`burst of 1,000 in one second: main-thread CPU median ${fmt(median(all((r) => [r.burst.cpu])))} ms, worst ${fmt(Math.max(...all((r) => [r.burst.cpu])))} ms, `
  + `wall median ${fmt(median(all((r) => [r.burst.wall])))} ms (goal: CPU under 400 ms of the second), rows ${all((r) => [r.burst.rows]).join(', ')}`);
console.log(pass('age pass over 500 rows', all((r) => r.ages), '2 ms'));
console.log(pass(`map redraw, ${STATIONS} stations and 50 spotters`, all((r) => r.redraws), '16 ms with 500'));
