// The skimmer window and the skimmer map as an operator meets them: the
// real program opens its own windows on a private X desktop; the spot feed
// is the scripted telnet feed, the member list and the spotter list come
// from a stand-in of the club's and the network's sites, grids from the sked
// page's profile stand-in, the map's tiles from a stand-in answering every
// path with one PNG, and the radio is rigctld's dummy rig. The operator
// presses the Skimmer icon, connects, watches a marked spot arrive, reaches
// it with the arrow keys, hands it to the log entry with Shift+Enter (the rig
// tuned), pauses and resumes, switches views, walks the settings dialog from
// the keyboard, imports an older settings file from the banner, and finds
// the spotted station on the map. Both windows keep every control in view at
// their default size and at 120 %.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { deflateSync } from 'node:zlib';
import { seededDataDir, tempDir } from './support/app.mjs';
import { memberList } from './support/club-members.mjs';
import { desktopMissing } from './support/desktop.mjs';
import { pageErrors, screenshot } from './support/browser.mjs';
import { checkZoomedLayout } from './support/layout.mjs';
import { startWithWindows } from './support/program-windows.mjs';
import { startStandIn } from './support/http-standin.mjs';
import { startTelnetFeed, spotLine } from './support/telnet-feed.mjs';
import { ageText } from '../frontend/spots/skimmer-text.js';
import { startDummyRigctld, apiCall } from './support/radio.mjs';

const skip = desktopMissing();
const LONG = 120000;
const WAIT = { timeout: LONG };

const SPOTTERS = JSON.stringify({ ts: 1, spotters: [{ c: 'QX7NN', g: 'FN31' }, { c: 'QX6NB', g: 'FN32' }, { c: 'QX8FF', g: 'JO01' }] });

// One grey 256 x 256 PNG: every tile of the map.
function tilePNG() {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => { let c = 0xffffffff; for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8); return (c ^ 0xffffffff) >>> 0; };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4); len.writeUInt32BE(data.length);
    const td = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const c = Buffer.alloc(4); c.writeUInt32BE(crc(td));
    return Buffer.concat([len, td, c]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(256, 0); ihdr.writeUInt32BE(256, 4); ihdr[8] = 8; ihdr[9] = 0;
  const raw = Buffer.alloc(257 * 256, 0xd0);
  for (let y = 0; y < 256; y++) raw[y * 257] = 0;
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', ihdr), chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

let site;
let tiles;
let feed;
let rig;
let prog;
let tmp;

before(async () => {
  if (skip) return;
  tmp = tempDir('vorq-skimmer-');
  const tileFile = path.join(tmp, 'tile.png');
  writeFileSync(tileFile, tilePNG());
  rig = await startDummyRigctld();
  site = await startStandIn({ routes: [
    { method: 'GET', path: '/checker', answers: [{ status: 200, body: memberList(1200) }] },
    { method: 'GET', path: '/api/spotters.php', answers: [{ status: 200, body: SPOTTERS }] },
    // Every station's grid, from the sked page's profile.
    { method: 'GET', path: '/get-gridsquare.php', answers: [{ body: JSON.stringify({ callsign: 'X', gridSquare: 'EM10' }) }] },
  ] });
  tiles = await startStandIn({ routes: [{ method: 'GET', path: '', answers: [{ headers: { 'Content-Type': 'image/png' }, bodyFile: tileFile }] }] });
  feed = await startTelnetFeed({ sessions: [{ expectCall: 'QX1AB', end: 'hold' }] });
  const dataDir = seededDataDir({
    myCallsign: 'QX1AB', myGridsquare: 'FN31pr', skimmerGoals: ['D'], skimmerTargets: [],
    skimmerConfig: { spotWindow: { enabled: true, seconds: 1 }, notification: { enabled: true, condition: ['goals'] } },
  });
  const logPath = path.join(dataDir, 'club.adi');
  writeFileSync(logPath, 'club log\n<EOH>\n<CALL:5>QX3AB <QSO_DATE:8>20240305 <TIME_ON:4>1200 <BAND:3>40m <MODE:2>CW <VORQ:1>3 <EOR>\n');
  writeFileSync(path.join(dataDir, 'vorqlogger-recent.json'), JSON.stringify([logPath]));
  prog = await startWithWindows({
    dataDir, long: LONG, logName: 'browser-skimmer-program.log',
    env: {
      VORQLOGGER_CLUB_URL: site.url, VORQLOGGER_RBN_URL: site.url, VORQLOGGER_RBN_TELNET_URL: feed.url,
      VORQLOGGER_SKED_URL: site.url, VORQLOGGER_CALLOOK_URL: site.url, VORQLOGGER_QRZ_URL: site.url, VORQLOGGER_TILES_URL: tiles.url,
    },
  });
  assert.equal((await prog.app.postJSON('/api/membership/download')).success, true);
  const made = await apiCall(prog.app, 'POST', '/radio/configs', { name: 'Dummy', transportType: 'rigctld', tcpHost: '127.0.0.1', tcpPort: rig.port, pollMs: 100 });
  assert.equal(made.status, 200, made.text);
  assert.equal((await apiCall(prog.app, 'POST', '/radio/connect', { configId: made.json.id })).status, 200);
});

after(async () => {
  await prog?.stop();
  await feed?.stop();
  await site?.stop();
  await tiles?.stop();
  await rig?.stop();
});

// Every control in view and uncovered at the window's default zoom and at 120 %.
async function checkLayout(page, name) {
  const shot = (zoom) => screenshot(page, `${name}-${Math.round(zoom * 100)}`);
  assert.deepEqual(await checkZoomedLayout(page, { shot }), {}, name);
}

test('the skimmer: connect, a marked spot, keyboard, Shift+Enter to log and tune, pause, views, settings, import, map', { skip, timeout: 900000 }, async () => {
  const { app, attach, until } = prog;
  // An older settings file where the older program keeps it.
  const cfgPath = path.join(app.home, 'vorq_skimmer.cfg');
  writeFileSync(cfgPath, "GOALS = 'd'\nVERBOSE = True\n");

  const main = await attach('main', '/');
  await main.waitForSelector('body[data-ready="1"]', WAIT);
  await main.click('#btn-skimmer');
  const sk = await attach('skimmer', '/skimmer.html');
  const errors = pageErrors(sk);
  await sk.waitForSelector('body[data-ready="1"]', WAIT);
  await until(() => app.stderr.includes('registered as windowType=skimmer\n'), 'the skimmer window to register');
  // Auto-connect, then the nearby spotters.
  await sk.waitForFunction(() => document.getElementById('sk-status').textContent === 'Connected', null, WAIT);
  assert.equal(await sk.textContent('#sk-placeholder'), 'Spot hits will appear here');
  await sk.waitForFunction(() => /^Nearby Spotters: 2$/.test(document.getElementById('sk-nearby').textContent), null, WAIT);
  assert.equal(await sk.textContent('#sk-nearby-within'), 'within 2000 mi');
  assert.equal(await sk.title(), 'VORQ Skimmer - Integrated Log - club.adi');
  // The older settings file is offered.
  await sk.waitForSelector('#sk-cfg-banner:not(.hidden)', WAIT);
  assert.equal(await sk.textContent('#sk-cfg-text'), `Existing skimmer config found at ${cfgPath}. Import its settings?`);

  // Two spots: member 5 (needed for D), then member 4.
  // A "+" spot with notifications on flashes, for ten seconds of the page's
  // clock: every row that ever flashed is noted from before the spot comes,
  // so a slow look cannot miss it.
  await sk.evaluate(() => {
    window.flashed = new Set();
    const note = () => { for (const tr of document.querySelectorAll('#sk-rows tr.sk-flash')) window.flashed.add(tr.dataset.call); };
    new MutationObserver(note).observe(document.getElementById('sk-rows'), { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] });
  });
  const sentAt = await sk.evaluate(() => Date.now());
  await feed.send([spotLine('QX7NN-#', 7030.5, 'QX5AB', 12, 22)]);
  await sk.waitForFunction(() => window.flashed.has('QX5AB'), null, WAIT);
  await feed.send([spotLine('QX7NN-#', 14050.0, 'QX4AB', 8, 18)]);
  await sk.waitForSelector('#sk-rows tr[data-call="QX4AB"]', WAIT);
  const marked = await sk.$eval('#sk-rows tr[data-call="QX5AB"]', (tr) => ({
    need: tr.querySelector('[data-col="you-need"]').textContent, at: Date.now(),
    age: tr.querySelector('.sk-age').textContent, freq: tr.querySelector('.sk-freq').textContent }));
  assert.equal(marked.need, 'D');
  // The spot's age by the page's clock: "now" (with its spoken words) for
  // its first ten seconds, and never more than the time since it was sent.
  const ages = Array.from({ length: Math.floor((marked.at - sentAt) / 1000) + 1 }, (_, s) => ageText(s * 1000))
    .map((a) => a.text + a.words);
  assert.equal(ages[0], 'nowjust now');
  assert.ok(ages.includes(marked.age), `the age "${marked.age}", ${marked.at - sentAt} ms after the spot was sent`);
  assert.equal(marked.freq, '7.0305');
  assert.equal(await sk.isHidden('#sk-placeholder'), true);
  assert.deepEqual(await sk.$$eval('#sk-rows tr', (trs) => trs.map((t) => t.dataset.call)), ['QX4AB', 'QX5AB'], 'newest first');
  await sk.waitForFunction(() => /^\d+ @ Rate of [\d.]+\/second$/.test(document.getElementById('sk-counter').textContent)
    && !document.getElementById('sk-counter').textContent.startsWith('0 '), null, WAIT);

  // Reach the marked spot from the keyboard and hand it over with Shift+Enter.
  await sk.focus('#sk-rows tr[data-call="QX4AB"]');
  await sk.keyboard.press('ArrowDown');
  assert.equal(await sk.evaluate(() => document.activeElement.dataset.call), 'QX5AB');
  await sk.keyboard.press('Shift+Enter');
  const le = await attach('logentry', '/logentry.html');
  await le.waitForSelector('body[data-ready="1"]', WAIT);
  // The hand-over waits 15 s for a new window; a machine that starts a
  // browser slower than that gets an empty form, and the operator presses
  // again: an open window gets the station at once.
  await until(() => app.stderr.includes('WS: window-ready from logentry\n'), 'the log entry to say it is ready');
  if (await le.inputValue('#qso-call') !== 'QX5AB') {
    await sk.bringToFront();
    await sk.focus('#sk-rows tr[data-call="QX5AB"]');
    await sk.keyboard.press('Shift+Enter');
  }
  await le.waitForFunction(() => document.getElementById('qso-call').value === 'QX5AB', null, WAIT);
  await until(async () => (await rig.frequency()) === 7030500, 'the dummy rig tuned to 7.030500 MHz');

  // The lookup: typed in lower case, shown upper-cased, answered with the
  // member and the frequency last spotted.
  await sk.bringToFront();
  await sk.click('#sk-lookup-toggle');
  await sk.type('#sk-lookup-input', 'qx5ab');
  assert.equal(await sk.inputValue('#sk-lookup-input'), 'QX5AB');
  await sk.press('#sk-lookup-input', 'Enter');
  await sk.waitForSelector('#sk-lookup-table:not(.hidden) tr[data-call="QX5AB"]', WAIT);
  assert.equal(await sk.textContent('#sk-lookup-table .sk-lookup-freq'), '7.0305');
  await sk.press('#sk-lookup-input', 'Escape');
  assert.equal(await sk.isHidden('#sk-lookup'), true);

  // Pause: new spots wait; resume adds them.
  await sk.click('#sk-pause');
  assert.equal(await sk.textContent('#sk-status'), 'Paused');
  await feed.send([spotLine('QX7NN-#', 7038.0, 'QX9AB', 10, 20)]);
  await sk.waitForFunction(() => document.getElementById('sk-live-header').textContent === 'Paused, 1 new', null, WAIT);
  assert.equal(await sk.$('#sk-rows tr[data-call="QX9AB"]'), null);
  await sk.click('#sk-pause');
  await sk.waitForSelector('#sk-rows tr[data-call="QX9AB"]', WAIT);
  await sk.waitForFunction(() => document.getElementById('sr-announcer')?.textContent === 'Live spots resumed, 1 new spot added', null, WAIT);

  // Views: classic lines with the frequency as a link, raw lines, back.
  await sk.click('#sk-view');
  assert.equal(await sk.textContent('#sk-view'), 'View: Classic');
  assert.equal(await sk.isVisible('#sk-classic'), true);
  assert.equal(await sk.locator('#sk-classic .sk-line').count(), 3);
  assert.equal(await sk.locator('#sk-classic .sk-line a.sk-freq').first().textContent(), '7030.5');
  await sk.click('#sk-view');
  assert.equal(await sk.textContent('#sk-view'), 'View: Raw');
  await sk.waitForFunction(() => document.querySelectorAll('#sk-raw .sk-raw-line').length >= 3, null, WAIT);
  assert.match(await sk.locator('#sk-raw .sk-raw-line').first().textContent(), /^DX de QX7NN-#:/);
  await sk.click('#sk-view');
  assert.equal(await sk.evaluate(() => localStorage.getItem('skimmer-display-mode')), 'tabular');

  await checkLayout(sk, 'skimmer');

  // The settings dialog from the keyboard: its six tabs with Tab, a poll
  // interval of 14 refused, 0 saved.
  await sk.focus('#sk-settings');
  await sk.keyboard.press('Enter');
  await sk.waitForSelector('#sk-settings-dialog.active', WAIT);
  // The dialog shows first and puts the focus on its first tab a moment
  // later; until then Enter would go to the Settings button behind it.
  await sk.waitForFunction(() => document.activeElement?.id === 'sk-tab-goals', null, WAIT);
  const tabs = [];
  for (let i = 0; i < 6; i++) {
    tabs.push(await sk.evaluate(() => document.activeElement.textContent));
    await sk.keyboard.press('Enter');
    assert.equal(await sk.evaluate(() => document.activeElement.getAttribute('aria-selected')), 'true');
    await sk.keyboard.press('Tab');
  }
  assert.deepEqual(tabs, ['Goals & Targets', 'Filters', 'People', 'Behavior', 'Columns', 'Skimmer Mode']);
  assert.equal(await sk.inputValue('#sk-f-radius'), '2000');
  assert.deepEqual(await sk.$$eval('#sk-exclusions li span', (s) => s.map((x) => x.textContent)), ['QX9BCN']);
  await sk.click('#sk-tab-behavior');
  await sk.fill('#sk-b-poll', '14');
  await sk.click('#sk-settings-save');
  assert.equal(await sk.textContent('#sk-b-poll-error'), 'Poll interval must be between 15 and 600 seconds.');
  assert.equal(await sk.isVisible('#sk-panel-behavior'), true);
  await sk.fill('#sk-b-poll', '0');
  await sk.click('#sk-settings-save');
  await sk.waitForSelector('#accessible-confirm-modal.active', WAIT);
  assert.equal(await sk.textContent('#accessible-confirm-ok'), 'Yes, Clear');
  await sk.click('#accessible-confirm-ok');
  await sk.waitForFunction(() => document.querySelectorAll('#sk-rows tr').length === 0, null, WAIT);
  const stored = JSON.parse(readFileSync(path.join(app.dataDir, 'vorqlogger-settings.json'), 'utf8'));
  assert.equal(stored.skimmerConfig.sked?.checkSeconds ?? 0, 0);
  assert.deepEqual(stored.skimmerGoals, ['D']);

  // The map: the next spot's station with its marker and arc.
  await sk.click('#sk-map');
  const map = await attach('skimmer-map', '/skimmer-map.html');
  const mapErrors = pageErrors(map);
  await map.waitForSelector('body[data-ready="1"]', WAIT);
  await feed.send([spotLine('QX7NN-#', 7055.0, 'QX5AB', 12, 22)]);
  await sk.waitForSelector('#sk-rows tr[data-call="QX5AB"]', WAIT);
  await map.waitForSelector('.sm-marker.sm-freq', WAIT);
  await map.waitForSelector('.sm-marker.sm-me', WAIT);
  // The station is the call in the log entry: its arc is the focused one, on top.
  await map.waitForSelector('.leaflet-smFocus-pane path.sm-focused', WAIT);
  await map.waitForFunction(() => /^1 station on the map/.test(document.getElementById('sm-count').textContent), null, WAIT);
  assert.equal(await map.textContent('#sm-skimmer'), 'Connected');
  assert.equal(await map.title(), 'VORQ Skimmer Map - Integrated Log - club.adi');
  await map.waitForSelector('.leaflet-tile-loaded', WAIT);
  await map.click('#sm-list-toggle');
  await map.waitForSelector('#sm-list-body .sm-row[data-call="QX5AB"]', WAIT);
  await checkLayout(map, 'skimmer-map');

  // Import from the banner: the notice, the settings stored, the banner gone.
  await sk.bringToFront();
  await sk.click('#sk-cfg-import');
  await sk.waitForFunction((p) => document.getElementById('sk-notice').textContent === `Imported from ${p}. Skipped: VERBOSE, PROGRESS_DOTS.`, cfgPath, WAIT);
  assert.equal(await sk.isHidden('#sk-cfg-banner'), true);
  const imported = JSON.parse(readFileSync(path.join(app.dataDir, 'vorqlogger-settings.json'), 'utf8'));
  assert.equal(imported.skimmerConfig.importedFromCfg, true);

  assert.deepEqual(errors, [], 'the skimmer window logged no error');
  assert.deepEqual(mapErrors, [], 'the map window logged no error');
});
