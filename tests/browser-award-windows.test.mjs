// The award windows in a browser against the real program, with the member
// list and the award rosters from a stand-in of the club web site: the
// progress window redraws when a contact completes a level, the Vaunt
// window takes the pushed counts, and the applications window creates a
// three-level application whose file matches the one kept with the test.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, screenshot } from './support/browser.mjs';
import { seededDataDir, startApp } from './support/app.mjs';
import { startStandIn } from './support/http-standin.mjs';
import { chooseByMouse } from './support/menus.mjs';
import { ROSTERS, ROSTER_HEADER } from './support/rosters.mjs';
import { windowOf } from '../frontend/shared/windows.js';

const WAIT = { timeout: 60000 };
const HERE = path.dirname(fileURLToPath(import.meta.url));
// The window's page at the size the program opens it (less the frame).
const viewport = (type) => ({ width: windowOf(type).size[0] - 4, height: windowOf(type).size[1] - 40 });

// 1,200 members (a download refuses a list below 1,000); member k holds
// QX<k>AB, joined in 2010.
function memberList(n) {
  let out = 'VORQNR|CALL|NAME|QTH|SPC|OTHERCALLS|NR|DXCODE|JOINED|DOVR|HALV|HX8|JORV|ENTITY|STATUS|LAST\n';
  for (let k = 1; k <= n; k++) out += `${k}|QX${k}AB|Name${k}|Town|MA||${k}|291|05 Mar 2010|||||United States|A|Last${k}\n`;
  return out;
}

function record(fields) {
  return Object.entries(fields).map(([n, v]) => `<${n}:${Buffer.byteLength(v)}>${v}`).join('') + '<EOR>\r\n';
}

let browser;
let club;
let app;
let dataDir;
before(async () => {
  club = await startStandIn({
    routes: [
      ...ROSTERS.map(([, url]) => ({ method: 'GET', path: `/${url}`, answers: [{ body: `${ROSTER_HEADER}2|QX2AB|2|Bob\n` }] })),
      { method: 'GET', path: '/checker', answers: [{ body: memberList(1200) }] },
    ],
  });
  dataDir = seededDataDir({ myCallsign: 'QX1AB' });
  app = await startApp({ dataDir, env: { VORQLOGGER_CLUB_URL: club.url } });
  assert.equal((await app.api('POST', '/membership/download', {})).success, true);
  assert.equal((await app.api('POST', '/roster/refresh', {})).success, true);
  // 99 members worked: one short of the first level.
  const logPath = path.join(dataDir, 'main.adi');
  let text = 'award windows\r\n<EOH>\r\n';
  for (let k = 2; k <= 100; k++) {
    text += record({ CALL: `QX${k}AB`, QSO_DATE: '20240305', TIME_ON: '1200', BAND: '20m', MODE: 'CW', VORQ: String(k),
      STATION_CALLSIGN: 'QX1AB' });
  }
  writeFileSync(logPath, text);
  assert.equal((await app.api('POST', '/files/load', { path: logPath })).success, true);
  browser = await launchBrowser();
  await app.admit(browser);
});
after(async () => {
  await browser?.close();
  await app?.stop();
  await club?.stop();
});

const cell = (page, table, label, column) => page.evaluate(([t, l, c]) => {
  const tab = document.querySelector(`table[aria-label="${t}"]`);
  if (!tab) return null;
  const heads = [...tab.querySelectorAll('thead th')].map((th) => th.textContent);
  const row = [...tab.querySelectorAll('tbody tr')].find((tr) => tr.querySelector('th')?.textContent === l);
  return row ? row.children[heads.indexOf(c)]?.textContent ?? null : null;
}, [table, label, column]);

test('progress and Vaunt windows draw the records and redraw from the pushes', { timeout: 300000 }, async () => {
  const progress = await browser.newPage();
  await progress.setViewportSize(viewport('progress'));
  const asked = [];
  progress.on('request', (r) => { if (r.url().includes('/api/awards/full-progress')) asked.push(r.url()); });
  await progress.goto(`${app.url}/progress.html`);
  await progress.waitForFunction(() => document.querySelector('table[aria-label="Overall Awards"]'), null, WAIT);
  // The record asked for while the page loads is the one the window draws.
  assert.equal(asked.length, 1);
  assert.equal(await cell(progress, 'Overall Awards', 'D', 'Have'), '99');
  assert.equal(await cell(progress, 'Overall Awards', 'D', 'To Go'), '1');
  assert.equal(await progress.textContent('#progress-roster'), 'Roster: loaded');
  assert.match(await progress.textContent('#progress-content'), /only need 49 more/);
  await screenshot(progress, 'award-progress-window');

  const vaunt = await browser.newPage();
  await vaunt.setViewportSize(viewport('vaunt'));
  await vaunt.goto(`${app.url}/vaunt.html`);
  await vaunt.waitForFunction(() => document.querySelectorAll('#vaunt-tbody tr').length === 24, null, WAIT);
  assert.equal(await vaunt.textContent('#vaunt-status'), '');
  const current = await vaunt.$$eval('#vaunt-tbody tr.current td', (tds) => tds.map((td) => td.textContent));
  assert.deepEqual(current, ['0', '0', '0', '0']);

  // A member worked today, outside the sprints: the hundredth member.
  const today = new Date().toISOString().slice(0, 10);
  const add = await app.api('POST', '/qsos', { date: today, timeOn: '12:00', call: 'QX101AB', band: '20m', mode: 'CW',
    vorq: '101', rstSent: '599', rstRcvd: '599' });
  assert.equal(add.success, true, JSON.stringify(add));
  await progress.waitForFunction(() => [...document.querySelectorAll('table[aria-label="Overall Awards"] tbody tr')]
    .some((tr) => tr.querySelector('th')?.textContent === 'D' && tr.children[1].textContent === '100'), null, WAIT);
  assert.equal(await cell(progress, 'Overall Awards', 'D', 'Qualifies'), 'D');
  assert.equal(await cell(progress, 'Overall Awards', 'D', 'Next'), 'Dx2');
  assert.equal(await progress.isVisible('text=Awards you qualify for but have yet to claim.'), true);
  await vaunt.waitForFunction(() => document.querySelector('#vaunt-tbody tr.current td:last-child')?.textContent === '1', null, WAIT);
  assert.deepEqual(await vaunt.$$eval('#vaunt-tbody tr.current td', (tds) => tds.map((td) => td.textContent)), ['1', '1', '0', '1']);
  // Every column shows at the window's default size.
  assert.equal(await vaunt.evaluate(() => document.querySelector('#vaunt-table').getBoundingClientRect().right <= innerWidth), true);
  await screenshot(vaunt, 'vaunt-window');
  assert.deepEqual(browser.errors, []);
});

test('applications window: the applicant, the status per band and a three-level application file', { timeout: 300000 }, async () => {
  const page = await browser.newPage();
  await page.setViewportSize(viewport('awards'));
  await page.goto(`${app.url}/awards.html`);
  await page.waitForSelector('body[data-ready="1"]', WAIT);
  assert.equal(await page.inputValue('#aw-call'), 'QX1AB');
  assert.equal(await page.textContent('#aw-my-call'), 'QX1AB');
  await page.waitForFunction(() => /Current log: 100 QSOs/.test(document.getElementById('aw-log').textContent), null, WAIT);

  // Another call: its member line, the warning; back to the own call.
  await page.fill('#aw-call', 'qx7ab');
  await page.keyboard.press('Tab');
  await page.waitForFunction(() => document.getElementById('aw-member').textContent === 'Name7 Last7 - VORQ# 7', null, WAIT);
  assert.equal(await page.isVisible('#aw-warning'), true);
  await page.fill('#aw-call', 'QX1AB');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('aw-warning').classList.contains('hidden'), null, WAIT);

  await page.click('#aw-btn-dhj');
  await page.waitForSelector('#aw-dialog.active', WAIT);
  await page.waitForSelector('input[data-type="D"][data-band="ALL"]', WAIT);
  assert.equal(await page.textContent('#aw-dialog-title'), 'Dovrane / Halvert / Jorvath - QX1AB');
  // The all-band award is not held: band boxes stay closed.
  assert.equal(await page.isDisabled('input[data-type="D"][data-band="20m"]'), true);
  assert.equal(await page.isVisible('text=Band endorsements need the All Band Award first.'), true);
  assert.equal(await page.isDisabled('#aw-create'), true);
  await page.check('input[data-type="D"][data-band="ALL"]');
  await screenshot(page, 'award-applications-dhj');
  await page.click('#aw-create');
  // The reminder, then the note where the files are.
  await page.waitForSelector('#accessible-confirm-modal.active', WAIT);
  assert.match(await page.textContent('#accessible-confirm-message'), /^Reminder: You must send your award applications/);
  await page.click('#accessible-confirm-cancel'); // Don't Show Again
  await page.waitForFunction(() => /saved in the AwardApplications folder/.test(document.getElementById('accessible-confirm-message')?.textContent ?? ''), null, WAIT);
  await page.click('#accessible-confirm-ok');
  assert.equal(await page.textContent('#aw-result'), 'Successfully created 1 Dovrane/Halvert/Jorvath application');
  assert.equal((await app.api('GET', '/settings')).hideAwardEmailReminder, true);

  const folder = path.join(dataDir, 'AwardApplications');
  const files = readdirSync(folder);
  assert.equal(files.length, 1, files.join(', '));
  // The file as kept with the test, with the day it was made (also the
  // date of the contact logged today) and the program's version filled in.
  const now = new Date();
  const { version } = await app.api('GET', '/version');
  const golden = readFileSync(path.join(HERE, 'data', 'award-window-dovrane.txt'), 'utf8')
    .replaceAll('{TODAY}', now.toISOString().slice(0, 10))
    .replaceAll('{TODAY_LONG}', now.toLocaleDateString('en-US', { weekday: 'long', year: 'numeric', month: 'long', day: 'numeric', timeZone: 'UTC' }))
    .replaceAll('{VERSION}', version);
  assert.equal(readFileSync(path.join(folder, files[0]), 'utf8'), golden);
  assert.deepEqual(browser.errors, []);
});

test('Tri-Lever and rag-chew counts of the main window show the award log figures', { timeout: 300000 }, async () => {
  // An hour with member 2 on a bug, after the contacts above.
  const add = await app.api('POST', '/qsos', { date: '2024-03-06', timeOn: '12:00', timeOff: '13:00', call: 'QX2AB', band: '40m',
    mode: 'CW', vorq: '2', rstSent: '599', rstRcvd: '599', keyType: 'BUG' });
  assert.equal(add.success, true, JSON.stringify(add));
  const page = await browser.newPage();
  await page.setViewportSize({ width: 1196, height: 760 });
  await page.goto(`${app.url}/`);
  await page.waitForSelector('body[data-ready="1"]', WAIT);
  await chooseByMouse(page, '#menu-bar', 'Tools > Tri-Lever Counts...');
  await page.waitForFunction(() => document.getElementById('tlv-unique')?.textContent === '1 unique members logged with key type info', null, WAIT);
  assert.deepEqual(await page.$$eval('#tlv-counts dd', (dds) => dds.map((d) => d.textContent)), ['0', '1', '0', '1']);
  await page.keyboard.press('Escape');
  await chooseByMouse(page, '#menu-bar', 'Tools > Rag Chew Counts...');
  await page.waitForFunction(() => /^60 total minutes \(Level \d+\) across 1 QSO$/.test(document.getElementById('ragchew-summary')?.textContent ?? ''), null, WAIT);
  assert.deepEqual(await page.$$eval('#ragchew-table tbody td', (tds) => tds.map((d) => d.textContent)),
    ['2024-03-06', 'QX2AB', 'Name2', '40m', '12:00:00', '13:00:00', '60', '60']);
  await screenshot(page, 'ragchew-counts');
  assert.deepEqual(browser.errors, []);
});
