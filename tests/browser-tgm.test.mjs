// The Telegraph Month window as the operator gets it: the real program on a
// private X desktop opens the window itself from the main window's Tools
// menu, by keyboard and by mouse; the test attaches to it, reads the grids
// at the window's default size and at 120 % zoom, works the tabs and the
// year selectors with the keyboard alone, and follows "Official Results"
// to the desktop's opener.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { seededDataDir } from './support/app.mjs';
import { desktopMissing } from './support/desktop.mjs';
import { screenshot } from './support/browser.mjs';
import { closedBy, startWithWindows } from './support/program-windows.mjs';
import { chooseByMouse, recordingOpener } from './support/menus.mjs';
import { windowOf } from '../frontend/shared/windows.js';

const skip = desktopMissing();
// Generous: a starved machine starts a browser slowly. Every wait is for a
// condition.
const LONG = 120000;
const WAIT = { timeout: LONG };

const rec = (call, date, band, comment = '') => `<CALL:${call.length}>${call} <QSO_DATE:8>${date} <TIME_ON:4>1200 `
  + `<BAND:${band.length}>${band} <MODE:2>CW ${comment ? `<COMMENT:${comment.length}>${comment} ` : ''}<EOR>\n`;
const LOG = 'tgm\n<EOH>\n'
  + rec('QZ5V', '20260110', '40m', 'QZ5V/4') + rec('QX1AB', '20260111', '20m', 'op at TGM-EU')
  + rec('VE3AAA', '20260902', '20m') + rec('VE3BBB', '20260903', '20m') + rec('VE3AAA', '20260904', '20m')
  + rec('VE7ZZ', '20250910', '30m');

let dataDir;
let opener;
let run = null;
let app;
let desk;
let until;
let attach;
let forgetDevTools;
let profileOf;

before(async () => {
  if (skip) return;
  dataDir = seededDataDir();
  const logPath = path.join(dataDir, 'tgm.adi');
  writeFileSync(logPath, LOG);
  writeFileSync(path.join(dataDir, 'vorqlogger-recent.json'), JSON.stringify([logPath]));
  const bin = path.join(dataDir, 'bin');
  mkdirSync(bin);
  opener = recordingOpener(bin);
  run = await startWithWindows({
    dataDir,
    args: ['--time-anchor', '2026-12-15T20:00:00Z'],
    env: { PATH: `${opener.dir}:${process.env.PATH}` },
    long: LONG,
    logName: 'browser-tgm-program.log',
  });
  ({ app, desk, until, attach, forgetDevTools, profileOf } = run);
});

after(async () => {
  await run?.stop();
  if (dataDir) rmSync(dataDir, { recursive: true, force: true });
});

// What is cut off: a cell or text wider than its box, anything reaching
// past the window's right edge, a control that cannot be reached.
const clipped = (page) => page.evaluate(() => {
  const out = [];
  const name = (e) => e.id || `${e.tagName} "${e.textContent.trim().slice(0, 20)}"`;
  for (const e of document.querySelectorAll('h1, [role="tab"], label, select, p, th, td, button')) {
    if (!e.checkVisibility()) continue;
    if (e.scrollWidth > e.clientWidth + 1) out.push(`${name(e)} overflows its box (${e.scrollWidth} > ${e.clientWidth})`);
    e.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    const r = e.getBoundingClientRect();
    if (r.left < 0 || r.right > innerWidth + 0.5 || r.top < 0 || r.bottom > innerHeight + 0.5) {
      out.push(`${name(e)} out of the window: ${Math.round(r.left)},${Math.round(r.top)}-${Math.round(r.right)},${Math.round(r.bottom)} in ${innerWidth}x${innerHeight}`);
    }
  }
  return out;
});

const gridCell = (page, event, label, band) => page.evaluate(([ev, l, b]) => {
  const row = [...document.querySelectorAll(`#tgm-grid-${ev} tbody tr`)].find((tr) => tr.querySelector('th')?.textContent === l);
  const td = row?.querySelector(`td[data-band="${b}"]`);
  return td ? [td.textContent, td.title] : null;
}, [event, label, band]);

const announced = (page, text) => page.waitForFunction((t) => document.getElementById('sr-announcer')?.textContent === t, text, WAIT);
const focusedId = (page) => page.evaluate(() => document.activeElement?.id);

test('Telegraph Month: opened from the Tools menu, read, worked by keyboard, official results', { skip, timeout: 900000 }, async () => {
  const main = await attach('main', '/');
  await main.waitForSelector('body[data-ready="1"]', WAIT);
  await main.waitForFunction(() => document.querySelectorAll('#qso-tbody tr[data-pos]').length === 6, null, WAIT);
  // The log's station call, which the official results carry.
  const { logGen } = await app.json('/api/log/station-identity');
  await app.postJSON('/api/log/station-identity', { station: 'QX1AB/VE3', operator: '', logGen });

  // By keyboard: Alt+T opens Tools at its first item.
  forgetDevTools('tgm');
  await main.focus('#table-container');
  await main.keyboard.press('Alt+KeyT');
  assert.equal(await main.evaluate(() => document.activeElement?.textContent.trim()), 'Telegraph Month...');
  await main.keyboard.press('Enter');
  let tgm = await attach('tgm', '/tgm.html');
  await tgm.waitForSelector('body[data-loaded]', WAIT);
  assert.equal(await tgm.title(), 'Telegraph Month');
  await until(() => app.stderr.includes('registered as windowType=tgm\n'), 'the window to register on the WebSocket');

  // At the size the registry gives it.
  const [w, h] = windowOf('tgm').size;
  const size = await until(async () => {
    const s = await tgm.evaluate(() => ({ outer: [outerWidth, outerHeight], inner: [innerWidth, innerHeight] }));
    return s.outer[0] > 0 ? s : null;
  }, 'the window to be mapped');
  assert.ok(Math.abs(size.outer[0] - w) <= 10 && Math.abs(size.outer[1] - h) <= 40, `window ${JSON.stringify(size)}, registry ${w}x${h}`);

  // The January tab first: it has worked slots.
  assert.equal(await tgm.getAttribute('#tgm-tab-qz5v', 'aria-selected'), 'true');
  assert.equal(await tgm.isVisible('#tgm-panel-ctgm'), false);
  assert.equal(await tgm.textContent('#tgm-summary-qz5v'), 'TGM 2026: 1 of 13 QZ5V areas worked, 2 slots');
  assert.equal(await tgm.textContent('#tgm-sweeps-qz5v'), 'US Sweep: 1 of 10   |   US Possessions Sweep: 0 of 3 (need KH6, KL7, KP4)'
    + '   |   DX Sweep: 1 of 6 (need AF, AS, NA, OC, SA)   |   US and Possessions Sweep: 1 of 13   |   Grand QZ5V Sweep: 2 of 19');
  assert.deepEqual(await gridCell(tgm, 'qz5v', 'QZ5V/4', '40m'), ['QZ5V/4', 'QZ5V/4 worked']);
  assert.deepEqual(await gridCell(tgm, 'qz5v', 'TGM-EU', '20m'), ['QX1AB', 'QX1AB worked']);
  assert.deepEqual(await gridCell(tgm, 'qz5v', 'QZ5V/KH6', '20m'), ['\u00b7', '']);
  assert.deepEqual(await tgm.$$eval('#tgm-grid-qz5v tr.tgm-group th', (ths) => ths.map((t) => t.textContent)),
    ['US Call Areas', 'US Possessions', 'DX']);
  assert.deepEqual(await tgm.$$eval('#tgm-grid-qz5v thead th', (ths) => ths.map((t) => t.textContent)),
    ['Area', '160m', '80m', '40m', '30m', '20m', '17m', '15m', '12m', '10m', '6m']);
  assert.deepEqual(await clipped(tgm), [], 'at the default size');
  await screenshot(tgm, 'tgm-window');

  // The keyboard alone: into the tabs, over to CTGM, down to its year.
  await tgm.evaluate(() => document.activeElement?.blur());
  await tgm.keyboard.press('Tab');
  assert.equal(await focusedId(tgm), 'tgm-tab-qz5v');
  await tgm.keyboard.press('ArrowRight');
  assert.equal(await focusedId(tgm), 'tgm-tab-ctgm');
  assert.equal(await tgm.getAttribute('#tgm-tab-ctgm', 'aria-selected'), 'true');
  assert.equal(await tgm.isVisible('#tgm-panel-qz5v'), false);
  assert.equal(await tgm.textContent('#tgm-summary-ctgm'), 'CTGM 2026: 1 of 16 sections worked, 1 slots');
  assert.deepEqual(await gridCell(tgm, 'ctgm', 'VE3', '20m'), ['VE3AAA', 'VE3AAA worked on 2026-09-04\nVE3BBB worked on 2026-09-03']);
  assert.deepEqual(await tgm.$$eval('#tgm-grid-ctgm tr.tgm-group th', (ths) => ths.map((t) => t.textContent)),
    ['Provinces', 'Territories', 'Bonus Sections']);
  await tgm.keyboard.press('Tab');
  assert.equal(await focusedId(tgm), 'tgm-year-ctgm');
  assert.deepEqual(await tgm.$$eval('#tgm-year-ctgm option', (os) => os.map((o) => o.value)), ['2026', '2025']);
  await tgm.keyboard.press('ArrowDown');
  await announced(tgm, 'Telegraph Month refreshed. CTGM 2025: 1 of 16 sections worked, 1 slots');
  assert.deepEqual(await gridCell(tgm, 'ctgm', 'VE7', '30m'), ['VE7ZZ', 'VE7ZZ worked on 2025-09-10']);
  assert.equal(await tgm.inputValue('#tgm-year-ctgm'), '2025');
  assert.equal(await focusedId(tgm), 'tgm-year-ctgm');

  // The main window's word that the open log changed brings both years
  // back to the default; a contact added shows after the burst of changes;
  // a failed request says so.
  await main.evaluate(async () => (await import('/shared/ws.js')).wsSend({ type: 'log-loaded', data: {} }));
  await tgm.waitForFunction(() => document.getElementById('tgm-year-ctgm').value === '2026', null, WAIT);
  assert.equal(await tgm.textContent('#tgm-summary-ctgm'), 'CTGM 2026: 1 of 16 sections worked, 1 slots');
  const add = await app.postJSON('/api/qsos', { date: '2026-09-10', timeOn: '12:00', call: 'VE1ABC', band: '20m', mode: 'CW',
    rstSent: '599', rstRcvd: '599' });
  assert.equal(add.success, true, JSON.stringify(add));
  await tgm.waitForFunction(() => document.getElementById('tgm-summary-ctgm').textContent === 'CTGM 2026: 2 of 16 sections worked, 2 slots', null, WAIT);
  await tgm.route('**/api/tgm/progress*', (route) => route.fulfill({ status: 500, body: 'broken' }));
  await tgm.focus('#tgm-year-ctgm');
  await tgm.keyboard.press('ArrowDown');
  await tgm.waitForFunction(() => document.getElementById('tgm-status').textContent === 'Error loading Telegraph Month progress.', null, WAIT);
  await tgm.unroute('**/api/tgm/progress*');

  await tgm.keyboard.press('Shift+Tab');
  await tgm.keyboard.press('Home');
  assert.equal(await focusedId(tgm), 'tgm-tab-qz5v');
  assert.equal(await tgm.isVisible('#tgm-panel-qz5v'), true);

  // Official results of the tab shown, in the system's browser.
  await tgm.click('#tgm-official');
  const want = 'https://vorqtelegraph.org/qz5v/qz5v-logsearch.php?callsign=QX1AB%2FVE3';
  await until(() => opener.opened().includes(want), `the opener to get ${want} (got ${opener.opened()})`);

  // Larger text: 120 % zoom, and still nothing cut off.
  await tgm.keyboard.press('Control+Equal');
  await tgm.keyboard.press('Control+Equal');
  await tgm.waitForFunction(() => document.documentElement.style.zoom === '1.2', null, WAIT);
  assert.deepEqual(await clipped(tgm), [], 'at 120 % zoom');
  await screenshot(tgm, 'tgm-window-120');

  // By mouse, once the window is closed: the program refuses a second copy
  // until the closed window's browser has ended, so it is asked again until
  // a new browser starts.
  await closedBy(tgm, () => tgm.click('#tgm-close'));
  await until(async () => !(await desk.windows()).some((x) => x.title === 'Telegraph Month'), 'the window to close');
  forgetDevTools('tgm');
  await until(async () => {
    await chooseByMouse(main, '#menu-bar', 'Tools > Telegraph Month...');
    for (let i = 0; i < 25; i++) {
      if (existsSync(path.join(profileOf('tgm'), 'DevToolsActivePort'))) return true;
      await new Promise((r) => setTimeout(r, 200));
    }
    return false;
  }, 'the window to open again');
  tgm = await attach('tgm', '/tgm.html');
  await tgm.waitForSelector('body[data-loaded]', WAIT);
  assert.equal(await tgm.textContent('#tgm-summary-qz5v'), 'TGM 2026: 1 of 13 QZ5V areas worked, 2 slots');
  const refused = app.stderr.split('\n').filter((l) => /" from \S+ - (401|403|5\d\d) /.test(l));
  assert.deepEqual(refused, [], 'the server refused requests');
});
