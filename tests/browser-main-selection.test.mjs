// Save Selected As writes the contacts the operator chose, however many and
// wherever the log has moved them meanwhile. The real program opens its own
// windows on a private X desktop over a log of 3,000 contacts; its file
// dialog is a stand-in of the desktop's dialog program that answers the
// path the test chose.
//
// 1. Rows 5 to 64 chosen by a click and a Shift+click, the view scrolled
//    to the end, and a contact that sorts first logged (as the Log Entry
//    window logs it): every chosen contact now stands one row further down,
//    and the export holds exactly the 60 chosen ones.
// 2. Select All (Ctrl+A), then another contact that sorts first: the export
//    holds the 3,001 contacts chosen and not the one logged after, and the
//    table asked for no page of rows to make it.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { seededDataDir } from './support/app.mjs';
import { desktopMissing } from './support/desktop.mjs';
import { tempDir } from './support/harness.mjs';
import { chooseByMouse } from './support/menus.mjs';
import { startWithWindows } from './support/program-windows.mjs';

const skip = desktopMissing();
// Generous: a starved machine starts a browser slowly. Every wait is for a
// condition.
const LONG = 120000;
const WAIT = { timeout: LONG };
const CONTACTS = 3000;

const callOf = (i) => `QX${String(i).padStart(6, '0')}`;
function adif(count) {
  const f = (n, v) => `<${n}:${v.length}>${v}`;
  const parts = ['generated log\n<ADIF_VER:5>3.1.4\n<EOH>\n'];
  for (let i = 0; i < count; i++) {
    const t = new Date(Date.UTC(2024, 0, 1) + i * 60000).toISOString();
    parts.push(`${f('CALL', callOf(i))}${f('QSO_DATE', t.slice(0, 10).replaceAll('-', ''))}${f('TIME_ON', t.slice(11, 19).replaceAll(':', ''))}`
      + `${f('BAND', '20m')}${f('MODE', 'CW')}${f('FREQ', '14.030000')}<EOR>\n`);
  }
  return parts.join('');
}
const callsIn = (file) => [...readFileSync(file, 'utf8').matchAll(/<CALL:\d+>([^<\s]+)/g)].map((m) => m[1]);
const earlier = (call, date) => ({ date, timeOn: '12:00', call, band: '20m', freq: '14.030', mode: 'CW', rstSent: '599', rstRcvd: '599' });

const cleanups = [];
after(async () => { for (const c of cleanups.reverse()) await c().catch(() => {}); });

test('Save Selected As writes the contacts chosen: 60 while the log moves under them, and all of several thousand', { skip, timeout: 900000 }, async () => {
  const dataDir = seededDataDir();
  const files = tempDir('vorq-selection-files-');
  mkdirSync(files, { recursive: true });
  const log = path.join(dataDir, 'big.adi');
  writeFileSync(log, adif(CONTACTS));
  writeFileSync(path.join(dataDir, 'vorqlogger-recent.json'), JSON.stringify([log]));
  // The desktop's file dialog: answers the path the test put in `answer`.
  const bin = path.join(files, 'bin');
  mkdirSync(bin);
  const answer = path.join(files, 'answer');
  writeFileSync(path.join(bin, 'zenity'), `#!/bin/sh\ncat '${answer}'\n`);
  chmodSync(path.join(bin, 'zenity'), 0o755);
  const run = await startWithWindows({
    dataDir, env: { PATH: `${bin}:${process.env.PATH}` }, long: LONG, logName: 'browser-main-selection-program.log',
  });
  cleanups.push(async () => {
    await run.stop();
    rmSync(dataDir, { recursive: true, force: true });
    rmSync(files, { recursive: true, force: true });
  });
  const { app } = run;
  const main = await run.attach('main', '/');
  // Waits until the row at `pos` is drawn with `call`; says what it shows
  // when it is not.
  const rowShows = (pos, call) => main.waitForFunction(([p, c]) => document.querySelector(`#qso-tbody tr[data-pos="${p}"] td[data-col="call"]`)?.textContent === c,
    [pos, call], WAIT).catch(async (err) => {
    const shown = await main.evaluate(() => [...document.querySelectorAll('#qso-tbody tr[data-pos]')].slice(0, 5)
      .map((tr) => `${tr.dataset.pos}:${tr.querySelector('td[data-col="call"]')?.textContent}`).join(' ')).catch(String);
    throw new Error(`${err.message}\nrow ${pos} should show ${call}; the table shows ${shown}`);
  });
  await main.waitForSelector('body[data-ready="1"]', WAIT);
  // The log opens at its end; the operator scrolls to its top.
  await main.waitForFunction(() => document.title.endsWith('big.adi'), null, WAIT);
  await main.waitForSelector(`#qso-tbody tr[data-pos="${CONTACTS - 1}"] td[data-col="call"]`, WAIT);
  await main.evaluate(() => { document.getElementById('table-container').scrollTop = 0; });
  await rowShows(5, callOf(5));

  // What the table asks for while the test acts.
  const pages = [];
  main.on('request', (r) => { if (/\/api\/log\/qsos\/page\?/.test(r.url())) pages.push(r.url()); });
  const statusIs = (text) => main.waitForFunction((t) => document.getElementById('status-text').textContent === t, text, WAIT);
  const totalIs = (n) => main.waitForFunction((t) => document.getElementById('qso-count').textContent === t, n.toLocaleString('en-US'), WAIT);
  const logged = async (call, date) => {
    const r = await app.postJSON('/api/qsos', earlier(call, date));
    assert.equal(r.success, true, JSON.stringify(r));
  };
  const saveSelectedAs = async (name) => {
    const file = path.join(files, name);
    writeFileSync(answer, `${file}\n`);
    await chooseByMouse(main, '#menu-bar', 'File > Save Selected As...');
    await run.until(() => existsSync(file) && readFileSync(file, 'utf8').includes('<EOR>'), `${name} written`);
    return callsIn(file);
  };

  // 1. Rows 5 to 64: a click, the view moved down, a Shift+click.
  await main.click('#qso-tbody tr[data-pos="5"] td[data-col="call"]');
  await main.evaluate(() => {
    const c = document.getElementById('table-container');
    const row = document.querySelector('#qso-tbody tr[data-pos="5"]').offsetHeight;
    c.scrollTop = 40 * row;
  });
  const last = '#qso-tbody tr[data-pos="64"] td[data-col="call"]';
  await rowShows(64, callOf(64));
  await main.click(last, { modifiers: ['Shift'] });
  await statusIs('60 selected');
  // To the end of the log, and a contact that sorts first comes.
  await main.evaluate(() => {
    const c = document.getElementById('table-container');
    c.scrollTop = c.scrollHeight;
  });
  await logged('QX9FIRST', '2023-12-31');
  await totalIs(CONTACTS + 1);
  const chosen = await saveSelectedAs('sixty.adi');
  assert.deepEqual(chosen, Array.from({ length: 60 }, (_, k) => callOf(5 + k)));

  // 2. Select All over rows never loaded, then another contact that sorts
  // first: the export holds what was chosen, and no page was asked for it.
  await main.click(`#qso-tbody tr[data-pos="${CONTACTS}"] td[data-col="call"]`);
  await main.keyboard.press('Control+KeyA');
  await statusIs(`Selected ${(CONTACTS + 1).toLocaleString('en-US')} QSOs`);
  const asked = pages.length;
  await logged('QX9EARLIER', '2023-12-30');
  await totalIs(CONTACTS + 2);
  const all = await saveSelectedAs('all.adi');
  assert.equal(all.length, CONTACTS + 1);
  assert.ok(!all.includes('QX9EARLIER'), 'the contact logged after Select All is not in the export');
  assert.deepEqual(new Set(all), new Set(['QX9FIRST', ...Array.from({ length: CONTACTS }, (_, k) => callOf(k))]));
  // The view at the end follows the new contact (its last pages); the
  // selection and its export load none of the log's other pages.
  const offsets = pages.slice(asked).map((u) => Number(new URL(u).searchParams.get('offset')));
  assert.ok(offsets.every((o) => o >= CONTACTS - 400), `pages asked for from offsets ${offsets.join(' ')}`);
});
