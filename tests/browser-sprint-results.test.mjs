// The Sprint Results and Event History windows as an operator uses them
// after a sprint: the real program opens each window itself (the window-open
// route, as the pages call it) on a private X desktop, with the member list
// from a stand-in of the club site and the desktop's opener as a recording
// stand-in. The clock is anchored in early February 2026; the log holds
// tagged contacts of January's events. Keys only: Tab, arrows, Space, Enter.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startApp } from './support/harness.mjs';
import { seededDataDir } from './support/app.mjs';
import { desktopMissing, startDesktop } from './support/desktop.mjs';
import { screenshot } from './support/browser.mjs';
import { closedBy, programWindows } from './support/program-windows.mjs';
import { recordingOpener, waitUntil } from './support/menus.mjs';
import { startStandIn } from './support/http-standin.mjs';

const skip = desktopMissing();
const LONG = 120000;
const WAIT = { timeout: LONG };
const HERE = path.dirname(fileURLToPath(import.meta.url));

// 1,200 members (a download refuses a short list); QX2AB holds the first
// level, QX3AB the second, both since 2015.
function memberList(n) {
  let out = 'VORQNR|CALL|NAME|QTH|SPC|OTHERCALLS|NR|DXCODE|JOINED|DOVR|HALV|HX8|JORV|ENTITY|STATUS|LAST\n';
  for (let k = 1; k <= n; k++) {
    const dovr = k === 2 || k === 3 ? '01 Jan 2015' : '';
    const halv = k === 3 ? '01 Feb 2015' : '';
    out += `${k}|QX${k}AB|Name${k}|Town|MA||${k}|291|05 Mar 2010|${dovr}|${halv}|||United States|A|Last${k}\n`;
  }
  return out;
}

const rec = (f) => Object.entries(f).map(([n, v]) => `<${n}:${Buffer.byteLength(v)}>${v}`).join(' ') + ' <EOR>\n';
const qso = (call, date, time, band, extra = {}) => rec({ CALL: call, QSO_DATE: date, TIME_ON: time, BAND: band, MODE: 'CW', ...extra });

// January 2026: QDR on the 28th 00:00-02:00, QDR-A on the 9th 22:00-24:00.
const LOG = 'sprint results\n<EOH>\n'
  + qso('QX2AB', '20260128', '001000', '40m', { STATE: 'MA', SPC: 'MA', VORQ: '2', APP_VORQLOGGER_EVENT: 'VORQ-QDR' })
  + qso('QX3AB', '20260128', '002000', '40m', { STATE: 'MA', SPC: 'MA', VORQ: '3', APP_VORQLOGGER_EVENT: 'VORQ-QDR' })
  + qso('QX7BON', '20260128', '003000', '40m', { STATE: 'TX', SPC: 'TX', APP_VORQLOGGER_EVENT: 'VORQ-QDR' })
  + qso('QX7BON', '20260128', '004000', '20m', { STATE: 'TX', SPC: 'TX', APP_VORQLOGGER_EVENT: 'VORQ-QDR' })
  + qso('QX2AB', '20260128', '005000', '20m', { STATE: 'MA', SPC: 'MA', VORQ: '2', APP_VORQLOGGER_EVENT: 'VORQ-QDR' })
  + qso('QX2AB', '20260128', '005500', '20m', { STATE: 'MA', SPC: 'MA', VORQ: '2', APP_VORQLOGGER_EVENT: 'VORQ-QDR' }) // a duplicate
  + qso('QX9UN', '20260128', '010000', '40m', { STATE: 'OH', SPC: 'OH' }) // untagged in the window
  + qso('QX4AB', '20260109', '221000', '40m', { STATE: 'MA', SPC: 'MA', VORQ: '4', COMMENT: 'happy /bd <b>x</b>', APP_VORQLOGGER_EVENT: 'VORQ-QDRA' })
  + qso('<I>QX5', '20260109', '222000', '20m', { STATE: 'NH', SPC: 'NH', COMMENT: '/ BD "é"', APP_VORQLOGGER_EVENT: 'VORQ-QDRA' })
  + qso('QX6AB', '20260201', '101000', '40m', { APP_VORQLOGGER_EVENT: 'VORQ-LPW' })
  // The weekend sprints of August (count self-score) and November (flag).
  + qso('QX2AB', '20260808', '130000', '40m', { STATE: 'MA', SPC: 'MA', APP_VORQLOGGER_EVENT: 'VORQ-GRM' })
  + qso('QX8AB', '20260808', '140000', '40m', { STATE: 'NY', SPC: 'NY', APP_VORQLOGGER_EVENT: 'VORQ-GRM' })
  + qso('QX2AB', '20261114', '130000', '40m', { STATE: 'MA', SPC: 'MA', APP_VORQLOGGER_EVENT: 'VORQ-GRM' })
  + qso('QX8AB', '20261114', '140000', '20m', { STATE: 'NY', SPC: 'NY', APP_VORQLOGGER_EVENT: 'VORQ-GRM' })
  + qso('QX9AB', '20261114', '150000', '20m', { STATE: 'NY', SPC: 'NY', APP_VORQLOGGER_EVENT: 'VORQ-GRM' });

let desk;
let club;
let app;
let dataDir;
let logPath;
let opener;
let w;
let main;

async function api(method, p, body) {
  const res = await app.fetch(`/api${p}`, {
    method, headers: body === undefined ? {} : { 'content-type': 'application/json' }, body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  assert.equal(res.status, 200, `${method} ${p}: ${text}`);
  return JSON.parse(text);
}

before(async () => {
  if (skip) return;
  desk = await startDesktop();
  club = await startStandIn({ routes: [{ method: 'GET', path: '/checker', answers: [{ body: memberList(1200) }] }] });
  dataDir = seededDataDir({ myCallsign: 'QX1AB' });
  logPath = path.join(dataDir, 'sprints.adi');
  writeFileSync(logPath, LOG);
  writeFileSync(path.join(dataDir, 'vorqlogger-recent.json'), JSON.stringify([logPath]));
  opener = recordingOpener(dataDir);
  app = await startApp({
    dataDir,
    browser: 'chromium',
    args: ['--time-anchor', '2026-02-05T12:00:00Z'],
    env: { DISPLAY: desk.display, VORQLOGGER_TEST_DEVTOOLS: '1', VORQLOGGER_CLUB_URL: club.url, PATH: `${opener.dir}:${process.env.PATH}` },
  });
  w = programWindows(app, desk, LONG);
  assert.equal((await api('POST', '/membership/download', {})).success, true);
  main = await w.attach('main', '/');
  await main.waitForSelector('body[data-ready="1"]', WAIT);
});

after(async () => {
  await w?.detachAll();
  if (app) {
    await app.exit(30000).catch(() => app.kill());
    await app.cleanup();
  }
  await desk?.stop();
  await club?.stop();
  if (dataDir) rmSync(dataDir, { recursive: true, force: true });
});

const open = (type) => main.evaluate(async (t) => (await import('/shared/window.js')).openChildWindow(t, `/${t}.html`), type);
const pairs = (page, sel) => page.$$eval(`${sel} tr`, (trs) => trs.map((tr) => [tr.children[0].textContent, tr.children[1].textContent]));
const loadedOnce = (page, n) => page.waitForFunction((k) => Number(document.body.dataset.loaded || 0) >= k, n, WAIT);

// Every control of the window, in view and not covered, at the size it
// shows (the main part may scroll, never the buttons away).
function faults(page) {
  return page.evaluate(() => {
    const out = [];
    for (const e of document.querySelectorAll('input, select, button')) {
      if (!e.checkVisibility({ checkVisibilityCSS: true })) continue;
      if (!e.closest('main')) {
        const r = e.getBoundingClientRect();
        if (r.left < 0 || r.top < 0 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5) out.push(`${e.id} cut`);
      }
      e.scrollIntoView({ block: 'nearest' });
      const r = e.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      if (!hit || !(hit === e || e.contains(hit) || hit.closest('label')?.control === e)) out.push(`${e.id || e.textContent} covered`);
    }
    if (document.querySelector('main').scrollWidth > document.querySelector('main').clientWidth + 1) out.push('main scrolls sideways');
    return out;
  });
}

test('Sprint Results: the QDR entries and breakdown, the bonus station, export, folder and submission page', { skip, timeout: 600000 }, async () => {
  await open('sprint-submit');
  const page = await w.attach('sprint-submit', '/sprint-submit.html');
  await loadedOnce(page, 1);
  assert.equal(await page.title(), 'Sprint Results');
  // Newest first; the first is selected: the slow-speed day shows its count only.
  assert.deepEqual(await page.$$eval('#ss-event option', (os) => os.map((o) => o.value)),
    ['LPW-2026-02', 'QDR-2026-01', 'GRM-2026-01', 'QDR-A-2026-01', 'QDR-E-2026-01', 'VQP-2025-06']);
  assert.deepEqual(await pairs(page, '#ss-entries'), [['Total QSOs', '1']]);
  assert.equal(await page.isVisible('text=Leisure Pace Wander Scoring'), true);
  assert.deepEqual(await faults(page), []);
  await screenshot(page, 'sprint-results-lpw');

  // To the QDR with the keyboard alone: Tab to the list, one step down.
  await page.evaluate(() => document.activeElement?.blur());
  for (let i = 0; i < 10 && !(await page.evaluate(() => document.activeElement?.id === 'ss-event')); i++) await page.keyboard.press('Tab');
  await page.keyboard.press('ArrowDown');
  await page.waitForFunction(() => document.getElementById('ss-event').value === 'QDR-2026-01', null, WAIT);
  // Hand computed: 5 contacts (a duplicate dropped) × 2 SPCs (MA, TX) + a
  // first-level member 5 + a second-level member 10 = 25.
  assert.deepEqual(await pairs(page, '#ss-entries'), [['Total QSOs', '5'], ['Unique SPCs', '2'], ['Unique Dovranes', '1'],
    ['Unique Halverts', '1'], ['Unique Jorvaths', '0']]);
  assert.deepEqual(await pairs(page, '#ss-breakdown'), [['QSOs', '5'], ['Multipliers (SPCs)', '2'], ['QSOs times Multipliers', '10'],
    ['Dovrane bonus (1 x 5 pts)', '5'], ['Halvert bonus (1 x 10 pts)', '10'], ['Jorvath bonus (0 x 15 pts)', '0'],
    ['D/H/J + Bonus subtotal', '15'], ['Total', '25']]);
  assert.equal(await page.textContent('#ss-strip'), 'QDR (Quick Dash) January 2026 | 5 QSOs | 2 SPCs | 1 D | 1 H | 0 J | Raw Score: 25');
  assert.equal(await page.textContent('#ss-untagged'),
    "1 QSO in this window aren't tagged for QDR and aren't scored. Use Tools > Update Logs > Add VORQ Event Tags to Log to include them.");
  assert.equal(await page.textContent('#ss-bonus-readout'), 'Not worked on any band yet.');
  assert.match(await page.textContent('#ss-multipliers'), /US States & Possessions \(2 of 54\)[\s\S]*Canadian Provinces \(0 of 13\)[\s\S]*DX \(0\)/);

  // The bonus station typed quickly: one request, for the last value.
  const asked = [];
  let held = null;
  await page.route('**/api/sprint/bonus-station', (route) => {
    const body = route.request().postDataJSON();
    asked.push(body);
    if (body.call === 'QX3AB') held = route; // answered late, below
    else route.continue();
  });
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'ss-bonus');
  await page.keyboard.type('qx7bon', { delay: 30 });
  await page.waitForFunction(() => document.getElementById('ss-bonus-readout').textContent === 'Worked on 2 bands: 20M, 40M', null, WAIT);
  // The last request is for the whole call. A machine too busy to deliver
  // the keys within the type-ahead pause may ask for a part of it first.
  assert.deepEqual(asked.at(-1), { sprintKey: 'QDR-2026-01', call: 'QX7BON' });
  assert.ok(asked.every((a) => a.sprintKey === 'QDR-2026-01' && 'QX7BON'.startsWith(a.call)), JSON.stringify(asked));
  assert.equal(await page.inputValue('#ss-bonus'), 'QX7BON');
  assert.deepEqual((await pairs(page, '#ss-breakdown')).slice(-3), [['Bonus Station QX7BON (2 bands: 20M, 40M x 25 pts)', '50'],
    ['D/H/J + Bonus subtotal', '65'], ['Total', '75']]);
  // A late answer for an earlier call is dropped.
  const clear = async () => { await page.keyboard.press('Control+A'); await page.keyboard.press('Backspace'); };
  await clear();
  await page.keyboard.type('QX3AB');
  await waitUntil(() => held, LONG, 'the request for QX3AB');
  const before = asked.length;
  await clear();
  await page.keyboard.type('QX7BON');
  await waitUntil(() => asked.length > before && asked.at(-1).call === 'QX7BON', LONG, 'the request for QX7BON again');
  await page.waitForFunction(() => document.getElementById('ss-bonus-readout').textContent === 'Worked on 2 bands: 20M, 40M', null, WAIT);
  const late = page.waitForResponse((r) => r.url().endsWith('/api/sprint/bonus-station') && r.request().postDataJSON().call === 'QX3AB');
  await held.continue();
  await late;
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
  assert.equal(await page.textContent('#ss-bonus-readout'), 'Worked on 2 bands: 20M, 40M');
  assert.deepEqual((await pairs(page, '#ss-breakdown')).at(-1), ['Total', '75']);
  await page.unroute('**/api/sprint/bonus-station');

  // Escape does not close this window.
  await page.keyboard.press('Escape');
  assert.equal(page.isClosed(), false);

  // Export by keyboard: Tab round to the button, Enter.
  const focusButton = async (id) => {
    for (let i = 0; i < 40 && !(await page.evaluate((x) => document.activeElement?.id === x, id)); i++) await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement?.id), id);
  };
  await focusButton('ss-export');
  await page.keyboard.press('Enter');
  const file = path.join(dataDir, 'Sprints', 'QX1AB-VORQ-QDR-2026-01.adi');
  await page.waitForFunction((f) => document.getElementById('ss-status').textContent === `Exported 6 QSOs to ${f}`, file, WAIT);
  const written = readFileSync(file, 'utf8');
  const records = written.slice(written.indexOf('<EOH>'));
  assert.equal(records, readFileSync(path.join(HERE, 'data', 'sprint-export-qdr.adi'), 'utf8'));

  // The sprint folder and the submission page reach the desktop's opener.
  await focusButton('ss-folder');
  await page.keyboard.press('Space');
  await waitUntil(() => opener.opened().includes(path.join(dataDir, 'Sprints')), LONG, `the folder opened: ${opener.opened()}`);
  await focusButton('ss-submit');
  await page.keyboard.press('Enter');
  await waitUntil(() => opener.opened().includes('https://vorqtelegraph.org/operating_activities/weekday_sprint/submit-display.php'),
    LONG, `the submission page opened: ${opener.opened()}`);

  // The Asian sprint: its birthday members, markup shown as text.
  await page.focus('#ss-event');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  await page.waitForFunction(() => document.getElementById('ss-event').value === 'QDR-A-2026-01', null, WAIT);
  assert.deepEqual(await page.$$eval('#ss-birthday li', (lis) => lis.map((l) => l.textContent)), ['<I>QX5 /BD', 'QX4AB /BD']);
  assert.equal(await page.$('#ss-birthday i'), null);
  assert.equal(await page.textContent('#ss-birthday h2'), 'Birthday members worked (2)');
  assert.ok((await pairs(page, '#ss-breakdown')).some(([k, v]) => k === '/BD Bonus (2 members x 30 pts)' && v === '60'));
  assert.equal(await page.isVisible('#ss-bonus'), false, 'the bonus station is typed for QDR only');
  assert.deepEqual(await faults(page), []);
  await screenshot(page, 'sprint-results-qdra');
});

test('Sprint Results: the self-score of a count theme and of a flag theme', { skip, timeout: 600000 }, async () => {
  const page = await w.attach('sprint-submit', '/sprint-submit.html');
  const pick = async (key) => {
    await page.focus('#ss-event');
    for (let i = 0; i < 6 && (await page.inputValue('#ss-event')) !== key; i++) await page.keyboard.press('ArrowDown');
    for (let i = 0; i < 6 && (await page.inputValue('#ss-event')) !== key; i++) await page.keyboard.press('ArrowUp');
    assert.equal(await page.inputValue('#ss-event'), key);
  };
  // The window opened again after the clock moved (F5, as an operator would).
  const reload = async () => {
    await page.reload();
    await loadedOnce(page, 1);
  };

  // August: "Home Brew Key", counted by the operator, 5 points each.
  await api('POST', '/dev/time-anchor', { anchor: '2026-08-20T12:00:00Z' });
  await reload();
  await pick('GRM-2026-08');
  assert.equal((await pairs(page, '#ss-breakdown')).at(-1)[1], '4'); // 2 × 2
  await page.focus('#ss-self');
  await page.keyboard.type('3');
  await page.waitForFunction(() => [...document.querySelectorAll('#ss-breakdown tr')].at(-1)?.children[1].textContent === '19', null, WAIT);
  assert.ok((await pairs(page, '#ss-breakdown')).some(([k, v]) => k === 'Self-Score (QSOs made with a home-brew key)' && v === '15'));
  assert.deepEqual((await pairs(page, '#ss-entries')).at(-1), ['Theme bonus points', '15']);
  await screenshot(page, 'sprint-results-self-count');

  // November: "Veterans", a box worth 5 points per contact.
  await api('POST', '/dev/time-anchor', { anchor: '2026-11-20T12:00:00Z' });
  await reload();
  await pick('GRM-2026-11');
  const before = Number((await pairs(page, '#ss-breakdown')).at(-1)[1].replace(/,/g, ''));
  assert.equal(before, 3 * 2);
  await page.focus('#ss-self');
  await page.keyboard.press('Space');
  await page.waitForFunction((t) => [...document.querySelectorAll('#ss-breakdown tr')].at(-1)?.children[1].textContent === String(t), before + 15, WAIT);
  await page.keyboard.press('Space');
  await page.waitForFunction((t) => [...document.querySelectorAll('#ss-breakdown tr')].at(-1)?.children[1].textContent === String(t), before, WAIT);
  await api('POST', '/dev/time-anchor', { anchor: '2026-02-05T12:00:00Z' });
});

test('the shared scoreboard module draws a record, an empty one and a record with null lists', { skip, timeout: 600000 }, async () => {
  const page = await w.attach('sprint-submit', '/sprint-submit.html');
  const drawn = await page.evaluate(async () => {
    const { createSprintScoreboard } = await import('/sprints/sprint-scoreboard.js');
    const box = document.createElement('div');
    document.body.append(box);
    const seen = [];
    const board = createSprintScoreboard(box, {
      constants: () => ({ usStates: ['MA', 'NH', 'TX'], canadianProvinces: ['ON', 'QC'] }),
      onRender: (r) => seen.push(r ? r.total : null),
    });
    const out = { empty: box.textContent };
    board.render({
      qsoCount: 3, multiplierCount: 3, multipliers: ['MA', 'ON', '<b>DL</b>'], dCount: 1, dPoints: 5, bonusCall: 'QX1VQR',
      bonusBands: ['40M'], bonusStationPoints: 25, bdBonusMembers: 1, bdBonusPoints: 30, themeName: 'Birds', themeHint: 'Say <i>tweet</i>',
      themeContribs: [{ call: 'QX1<i>A', token: 'OWL', value: 1 }], themeChecklists: [{ label: 'Owls', targets: [{ name: 'Barn', worked: true }, { name: 'Snowy' }], points: 5 }],
      bandsByCall: { A: ['20M', '40M'], B: ['40M', '2M', '70CM'] }, total: 69,
    });
    out.full = [...box.querySelectorAll('h3, .sb-item, p, h4, legend')].map((e) => e.textContent);
    out.markup = box.querySelectorAll('b, i').length;
    board.render({ qsoCount: 0, multipliers: null, bandsByCall: null, themeName: 'Trees', themeContribs: null, themeChecklists: null });
    out.nulls = [...box.querySelectorAll('h3, .sb-item, p, legend')].map((e) => e.textContent);
    box.remove();
    return { ...out, seen };
  });
  assert.equal(drawn.empty, 'No sprint data yet.');
  assert.deepEqual(drawn.full, ['Award Level Bonuses', 'Dovrane1 QSOs · 5 pts', 'Halvert0 QSOs · 0 pts', 'Jorvath0 QSOs · 0 pts', 'QX1VQR40M · 25 pts',
    '/BD members: 1 × 30 pts = 30 pts', 'Theme Bonus', 'Owls1 of 2 · 5 pts', 'QSOs by Band', '40m2', '20m1', '2m1', '70cm1',
    'Multipliers', 'US States & Possessions (1 of 3)', 'Canadian Provinces (1 of 2)', 'DX (1): <b>DL</b>',
    'Theme Bonus Details (1)', 'QX1<i>A /OWL', 'Scoring Tip: Say <i>tweet</i>', 'Owls (1 of 2)', 'Worked: Barn. Needed: Snowy.']);
  assert.equal(drawn.markup, 0);
  assert.deepEqual(drawn.nulls, ['Award Level Bonuses', 'Dovrane0 QSOs · 0 pts', 'Halvert0 QSOs · 0 pts', 'Jorvath0 QSOs · 0 pts',
    'Theme Bonus', 'Trees0 QSOs · 0 pts', 'QSOs by Band', 'none', 'Multipliers', 'US States & Possessions (0 of 3)', 'Canadian Provinces (0 of 2)', 'DX (0)']);
  assert.deepEqual(drawn.seen, [null, 69, undefined]);
});

test('Event History: the occurrences of the log, newest first, and Escape closes it', { skip, timeout: 600000 }, async () => {
  await open('sprint-history');
  const page = await w.attach('sprint-history', '/sprint-history.html');
  await loadedOnce(page, 1);
  assert.equal(await page.title(), 'Event History');
  const rows = await page.$$eval('#sh-tbody tr', (trs) => trs.map((tr) => [...tr.children].map((c) => c.textContent)));
  assert.deepEqual(rows, [
    ['GRM (Grand Marathon)', 'November 2026', '3', '2', '--', '0', '6'],
    ['GRM (Grand Marathon)', 'August 2026', '2', '2', '--', '0', '4'],
    ['LPW (Leisure Pace Wander)', 'February 2026', '1', '--', '--', '--', '1'],
    ['QDR (Quick Dash)', 'January 2026', '5', '2', '1D 1H', '15', '25'],
    ['QDRA (Asia Dash)', 'January 2026', '2', '2', '--', '60', '64'],
  ]);
  assert.deepEqual(await faults(page), []);
  await screenshot(page, 'sprint-history');
  await page.focus('#sh-close');
  await closedBy(page, () => page.keyboard.press('Escape'));
});
