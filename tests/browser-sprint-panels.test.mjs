// The main window's sprint and event panels as an operator meets them in
// January 2026: the real program opens its own main window on a private X
// desktop, its clock anchored and moved through the month. The start-up
// reminder with a dismissed occurrence; the Sprint menu by Alt+S, arrows and
// mouse; the event-tag command on a fixture log; a notice answered No (not
// asked again in the page's life); "Join Sprint" and "Leave Sprint"; the
// weekend sprint's notice answered Yes by keyboard, its banner counting down,
// running with its theme, the pane, the divider and the sprint view, then
// "Has Ended." and the results window. The layout at the default size and at
// 120 %.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { seededDataDir } from './support/app.mjs';
import { desktopMissing } from './support/desktop.mjs';
import { screenshot } from './support/browser.mjs';
import { startWithWindows } from './support/program-windows.mjs';
import { chooseByMouse, chooseUntil, expectWindowOpen, nextRequest, recordWindowOpens, waitUntil } from './support/menus.mjs';

const skip = desktopMissing();
const LONG = 120000;
const WAIT = { timeout: LONG };
const BAR = '#menu-bar';

const rec = (f) => Object.entries(f).map(([n, v]) => `<${n}:${Buffer.byteLength(v)}>${v}`).join(' ') + ' <EOR>\n';
const qso = (call, date, time, extra = {}) => rec({ CALL: call, QSO_DATE: date, TIME_ON: time, BAND: '40m', MODE: 'CW', STATE: 'MA', ...extra });
// The weekend sprint of January 2026 runs 10th 12:00 to 12th 00:00 UTC.
const LOG = 'sprint panels\n<EOH>\n'
  + qso('QX1AA', '20260103', '120000')
  + qso('QX1AB', '20260110', '123000', { APP_VORQLOGGER_EVENT: 'VORQ-GRM' })
  + qso('<b>QX1AC', '20260110', '124000', { APP_VORQLOGGER_EVENT: 'VORQ-GRM' })
  + qso('QX1AD', '20260110', '125000') // in the window, untagged: the backfill tags it
  + qso('QX1AE', '20260113', '120000');

let prog;
let dataDir;
let main;
let opens;
const errors = [];

const api = async (method, p, body) => {
  const res = await prog.app.fetch(`/api${p}`, {
    method, headers: body === undefined ? {} : { 'content-type': 'application/json' }, body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  assert.equal(res.status, 200, `${method} ${p}: ${text}`);
  return JSON.parse(text);
};
const anchor = (iso) => api('POST', '/dev/time-anchor', { anchor: iso });
// Sets the program's clock and, once the main window has taken the new
// time, answers what `read` (run in the page) finds then: what the clock
// change itself did, before a timer of the page would run.
async function clockSetTo(iso, read) {
  const skew = () => main.evaluate(async () => (await import('/shared/ws.js')).appNow() - Date.now());
  const before = await skew();
  await anchor(iso);
  await main.evaluate(async () => { window.testWs = await import('/shared/ws.js'); });
  await main.waitForFunction((b) => Math.abs(window.testWs.appNow() - Date.now() - b) > 1000, before, WAIT);
  return main.evaluate(read);
}
const text = (sel) => main.$eval(sel, (e) => e.textContent.replace(/\s+/g, ' ').trim());
const shown = (sel) => main.$eval(sel, (e) => e.checkVisibility({ checkVisibilityCSS: true }));
const until = (fn, what) => waitUntil(fn, LONG, what);
const announced = (...ts) => main.waitForFunction((xs) => xs.includes(document.getElementById('sr-announcer')?.textContent), ts, WAIT);
const confirmOpen = (title) => main.waitForFunction((t) => document.querySelector('#accessible-confirm-modal.active .modal-title')?.textContent === t, title, WAIT);
// A menu command that asks a question: chosen again when nothing asked.
const chooseAndAsk = (name, title) => chooseUntil(main, BAR, name,
  () => main.evaluate((t) => document.querySelector('#accessible-confirm-modal.active .modal-title')?.textContent === t, title),
  `the question "${title}"`);
const confirmClosed = () => main.waitForFunction(() => !document.querySelector('#accessible-confirm-modal.active'), null, WAIT);
// Where the keyboard is and which dialogs are up, for a wait that failed.
const whereFocus = () => main.evaluate(() => JSON.stringify({
  focus: document.activeElement?.outerHTML?.slice(0, 160),
  dialogs: [...document.querySelectorAll('.modal-overlay.active')].map((m) => `${m.id}: ${m.querySelector('.modal-title')?.textContent ?? ''}`),
}));
const focusOn = (t) => main.waitForFunction((x) => document.activeElement?.textContent?.trim() === x, t, WAIT)
  .catch(async (err) => { throw new Error(`focus never reached "${t}": ${await whereFocus()}`, { cause: err }); });
const calls = () => main.evaluate(() => {
  const at = [...document.querySelectorAll('#qso-thead th')].findIndex((th) => th.dataset.col === 'call');
  return [...document.querySelectorAll('#qso-tbody tr[data-pos]')].map((tr) => tr.children[at]?.textContent ?? '');
});
const callsAre = (want, what) => until(async () => JSON.stringify(await calls()) === JSON.stringify(want), () => `${what}: ${want}`);
const itemEnabled = (cmd) => main.$eval(`[data-cmd="${cmd}"]`, (e) => e.getAttribute('aria-disabled') !== 'true');

// Controls of the main window's sprint parts that are shown but cut off by
// the window or covered by something else.
function layoutFaults() {
  return main.evaluate(() => {
    const out = [];
    const ids = ['sprint-banner', 'sprint-pane', 'sprint-divider', 'btn-sprint-view', 'btn-sprint-pane', 'btn-reset-sort', 'btn-exit',
      'sprint-view-strip', 'table-container'];
    for (const id of ids) {
      const e = document.getElementById(id);
      if (!e || !e.checkVisibility({ checkVisibilityCSS: true })) continue;
      const r = e.getBoundingClientRect();
      if (r.height < 4) out.push(`${id} squashed`);
      if (r.left < -0.5 || r.top < -0.5 || r.right > innerWidth + 1 || r.bottom > innerHeight + 1) out.push(`${id} cut`);
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + Math.min(r.height / 2, 3));
      if (!hit || !(hit === e || e.contains(hit))) out.push(`${id} covered by ${hit?.id || hit?.className}`);
    }
    return out;
  });
}

before(async () => {
  if (skip) return;
  dataDir = seededDataDir({ myCallsign: 'QX9ZZ', eventPreferences: ['GRM', 'QDR-A'], eventRemindersEnabled: true });
  const logPath = path.join(dataDir, 'panels.adi');
  writeFileSync(logPath, LOG);
  writeFileSync(path.join(dataDir, 'vorqlogger-recent.json'), JSON.stringify([logPath]));
  // Monday 5 January: the Asian dash (Friday 22:00) and the weekend sprint
  // come within the week.
  prog = await startWithWindows({ dataDir, args: ['--time-anchor', '2026-01-05T12:00:00Z'], long: LONG, logName: 'sprint-panels.log' });
  main = await prog.attach('main', '/');
  main.on('pageerror', (e) => errors.push(String(e)));
  main.on('console', (m) => { if (m.type() === 'error' && /Uncaught|TypeError|ReferenceError/.test(m.text())) errors.push(m.text()); });
  await main.waitForSelector('body[data-ready="1"]', WAIT);
  await main.waitForFunction(() => document.title.endsWith('panels.adi'), null, WAIT);
  opens = await recordWindowOpens(main);
});

after(async () => {
  await prog?.stop();
  if (dataDir) rmSync(dataDir, { recursive: true, force: true });
});

test('the sprint and event panels through a month of sprints', { skip, timeout: 900000 }, async () => {
  // The start-up reminder: both occurrences, a dismissed one dimmed.
  await main.waitForSelector('#event-reminders-modal.active', WAIT);
  assert.equal(await text('#event-reminders-modal-title'), 'Upcoming VORQ Events');
  const heads = await main.$$eval('#event-reminders-modal .event-name', (es) => es.map((e) => e.textContent));
  assert.equal(heads.length, 2, heads.join(' | '));
  assert.match(heads[0], /^.+ \(QDRA\) \(in 4 days\)$/);
  assert.match(heads[1], /^Grand Marathon \(GRM\) \(in [45] days\)$/); // five days less the moments since
  assert.match(await text('#event-reminders-modal .event-row:nth-child(2) .event-time'), /^Sat, Jan 10, 2026 12:00 UTC to Mon, Jan 12, 2026 00:00 UTC$/);
  // The relative starts follow the program's clock a minute at a time: a
  // day later they are shown at once; 50 s on, not yet (a refresh would
  // show "3 days" for the weekend sprint); 100 s on, they are.
  const rels = () => [...document.querySelectorAll('#event-reminders-modal .event-rel')].map((e) => e.textContent);
  assert.deepEqual(await clockSetTo('2026-01-06T11:59:50Z', rels), ['(in 3 days)', '(in 4 days)']);
  assert.deepEqual(await clockSetTo('2026-01-06T12:00:40Z', rels), ['(in 3 days)', '(in 4 days)']);
  assert.deepEqual(await clockSetTo('2026-01-06T12:01:30Z', rels), ['(in 3 days)', '(in 3 days)']);
  const dismissed = nextRequest(main, 'POST', '/api/events/reminders/dismiss', (b) => b?.occurrenceKey === 'GRM-20260110');
  await main.check('#event-reminders-modal .event-row:nth-child(2) .event-dismiss');
  await dismissed;
  await main.waitForSelector('#event-reminders-modal .event-row:nth-child(2).dismissed', WAIT);
  assert.deepEqual((await api('GET', '/events/upcoming')).map((e) => e.occurrenceKey), ['QDR-A-20260109']);
  await main.click('#event-reminders-modal-all');
  await announced('Showing the next upcoming occurrence of each event.');
  assert.equal(await text('#event-reminders-modal-title'), 'Upcoming VORQ Events (Next 12 Months)');
  const ids = await main.$$eval('#event-reminders-modal .event-name strong', (es) => es.map((e) => e.textContent));
  assert.equal(new Set(ids).size, ids.length, 'each event once');
  assert.equal(await main.$$eval('#event-reminders-modal .event-dismiss', (es) => es.length), 0);
  await main.keyboard.press('Escape');
  await main.waitForSelector('#event-reminders-modal.active', { state: 'detached', ...WAIT }).catch(() => {});
  await main.waitForFunction(() => !document.querySelector('#event-reminders-modal.active'), null, WAIT);

  // Messages with missing or wrong fields: shown as text or ignored, the
  // panels keep working. Handed to the window's own handlers.
  const emit = (type, data) => main.evaluate(async ([t, d]) => (await import('/shared/ws.js')).wsEmit(t, d), [type, data]);
  // The banner is loaded with the first record that shows something.
  const bannerShows = (re) => main.waitForFunction((r) => new RegExp(r).test(document.querySelector('#sprint-banner:not(.hidden) .sprint-banner-text')?.textContent ?? ''), re.source, WAIT);
  for (const bad of [null, 'x', { active: true }, { active: true, sprintType: 7 }, { preWindow: true, secondsToStart: 30 }]) {
    await emit('sprint-active-changed', bad);
    assert.equal(await shown('#sprint-banner'), false, JSON.stringify(bad));
  }
  await emit('sprint-active-changed', { active: true, sprintType: 'X<b>Y</b>', secondsRemaining: -5, endTime: 'soon', themeName: '<i>T</i>' });
  await bannerShows(/^X<b>Y<\/b> In Progress: <i>T<\/i>\. $/);
  await emit('sprint-active-changed', { active: true, sprintType: 'QDR', endTime: '2099-01-01T00:00:00Z' });
  await bannerShows(/^Quick Dash \(QDR\) In Progress\. \d+d \d+h \d+m \d+s Remaining\.$/);
  await emit('sprint-active-changed', { active: false });
  await main.waitForSelector('#sprint-banner.hidden', { state: 'attached', ...WAIT });
  // Notices: wrong ones ignored, one key asked once, two keys one after the other.
  for (const bad of [null, {}, { key: 5, sprintType: 'QDR' }, { key: 'T-1' }]) await emit('sprint-notice', bad);
  const hostile = { key: 'T-1', sprintType: 'Q<img src=x onerror=alert(1)>', phase: 'live', themeHint: '<b>hint</b>', themeName: 'x' };
  await emit('sprint-notice', hostile);
  await emit('sprint-notice', hostile);
  await emit('sprint-notice', { ...hostile, key: 'T-2', sprintType: 'QDR' });
  await confirmOpen('Join the Q<img src=x onerror=alert(1)> sprint?');
  assert.equal(await main.$$eval('#accessible-confirm-modal img, #accessible-confirm-modal b', (es) => es.length), 0);
  assert.match(await text('#accessible-confirm-message'), /^Scoring Tip: The theme is x\. <b>hint<\/b>After you join/);
  for (const [key, title] of [['T-1', null], ['T-2', 'Join the QDR sprint?']]) {
    if (title) await confirmOpen(title);
    await focusOn('Yes, Participate');
    const declined = nextRequest(main, 'POST', '/api/sprint/dismiss-notice', (b) => b?.key === key);
    await main.keyboard.press('Escape');
    await declined;
  }
  await confirmClosed();
  for (const key of ['T-1', 'T-2']) await api('POST', '/sprint/restore-notice', { key });

  // The Sprint menu by Alt+S and arrows: nobody has joined, nothing is
  // joinable yet; the windows open through the registry.
  await main.waitForFunction(() => document.querySelector('[data-cmd="sprint-history"]').getAttribute('aria-disabled') === 'false', null, WAIT);
  assert.deepEqual(await Promise.all(['sprint-join', 'sprint-leave', 'sprint-multi-op'].map(itemEnabled)), [false, false, true]);
  await main.keyboard.press('Alt+KeyS');
  await focusOn('Join Sprint');
  for (let k = 0; k < 4; k++) await main.keyboard.press('ArrowDown');
  await focusOn('View Previous Events');
  await main.keyboard.press('Enter');
  await expectWindowOpen(main, opens, prog.app.base, '/sprint-history.html');
  await chooseByMouse(main, BAR, 'Sprint > Manage Events...');
  await expectWindowOpen(main, opens, prog.app.base, '/event-preferences.html');
  // A disabled item is swallowed: the menu stays open, nothing runs.
  await main.click('#m-sprint');
  await main.click('[data-cmd="sprint-leave"]', { force: true });
  assert.equal(await main.getAttribute('#m-sprint', 'aria-expanded'), 'true');
  await main.keyboard.press('Escape');
  await chooseByMouse(main, BAR, 'Sprint > View Upcoming Events...');
  await main.waitForSelector('#event-reminders-modal.active', WAIT);
  assert.equal(await text('#event-reminders-modal-title'), 'Upcoming VORQ Events (Next 12 Months)');
  await main.click('#event-reminders-modal-close');

  // The event-tag command tags the untagged contact of the weekend sprint.
  await chooseAndAsk('Tools > Update Logs > Add VORQ Event Tags to Log...', 'Add VORQ Event Tags to Log');
  const backfill = nextRequest(main, 'POST', '/api/sprint/backfill');
  await main.click('#accessible-confirm-ok');
  await backfill;
  await main.waitForFunction(() => document.querySelector('.notification.success')?.textContent === 'tagged 1 QSO.', null, WAIT);
  // Again: nothing left to tag. Then a refused one.
  await chooseAndAsk('Tools > Update Logs > Add VORQ Event Tags to Log...', 'Add VORQ Event Tags to Log');
  await main.click('#accessible-confirm-ok');
  await main.waitForFunction(() => document.querySelector('.notification.info')?.textContent === 'No changes made to your log.', null, WAIT);
  await main.route('**/api/sprint/backfill', (route) => route.fulfill({ status: 500, contentType: 'text/plain', body: 'save failed\n' }));
  await chooseAndAsk('Tools > Update Logs > Add VORQ Event Tags to Log...', 'Add VORQ Event Tags to Log');
  await main.click('#accessible-confirm-ok');
  await main.waitForFunction(() => document.querySelector('.notification.error')?.textContent === 'Backfill failed. Check the log for details.', null, WAIT);
  await main.unroute('**/api/sprint/backfill');

  // Friday evening: the Asian dash's notice, answered No by keyboard.
  await anchor('2026-01-09T21:50:00Z');
  await confirmOpen('Join the QDR-A sprint?');
  const question = await text('#accessible-confirm-message');
  assert.match(question, /^QDR-A starts in (9|10) minutes \(.+\)\.(Scoring Tip:.*)?After you join, select Sprint > Multi Operator if you are operating with a team\.$/);
  await focusOn('Yes, Participate');
  await main.keyboard.press('Tab');
  await focusOn('No, Not This Time');
  const dismiss = nextRequest(main, 'POST', '/api/sprint/dismiss-notice', (b) => b?.key === 'QDR-A-2026-01');
  await main.keyboard.press('Enter');
  await dismiss;
  await main.waitForFunction(() => document.querySelector('.notification.info')?.textContent === 'Reminder dismissed. Open Sprint > Manage Events to restore.', null, WAIT);
  // Restored, the process offers it again; this page does not ask again.
  await api('POST', '/sprint/restore-notice', { key: 'QDR-A-2026-01' });
  const seen = await main.evaluate(() => new Promise((r) => {
    let n = 0;
    import('/shared/ws.js').then(({ wsOn }) => {
      const off = wsOn('sprint-notice', (d) => { if (d?.key === 'QDR-A-2026-01' && ++n >= 2) { off(); r(n); } });
    });
  }));
  assert.ok(seen >= 2);
  assert.equal(await main.$('#accessible-confirm-modal.active'), null, 'not asked twice in a page life');

  // Join Sprint asks even so; Leave Sprint leaves the joined dash.
  await until(() => itemEnabled('sprint-join'), 'Join Sprint enabled');
  await chooseByMouse(main, BAR, 'Sprint > Join Sprint');
  await confirmOpen('Join the QDR-A sprint?');
  const joined = nextRequest(main, 'POST', '/api/sprint/join', (b) => b?.sprintType === 'QDR-A');
  await focusOn('Yes, Participate');
  await main.keyboard.press('Enter');
  await joined;
  // The join and the banner's first words come together; the later one speaks.
  await announced('Joined QDR-A sprint', 'Asia Dash (QDRA) sprint starting soon');
  await main.waitForFunction(() => /^Asia Dash \(QDRA\) starting in: \d+m \d+s$/.test(document.querySelector('#sprint-banner .sprint-banner-text').textContent), null, WAIT);
  await until(() => itemEnabled('sprint-leave'), 'Leave Sprint enabled');
  await chooseByMouse(main, BAR, 'Sprint > Leave Sprint');
  await confirmOpen('Leave Sprint?');
  await focusOn('No, Cancel');
  const left = nextRequest(main, 'POST', '/api/sprint/leave');
  await main.click('#accessible-confirm-ok');
  await left;
  await main.waitForSelector('#sprint-banner.hidden', { state: 'attached', ...WAIT });

  // Saturday: the weekend sprint's notice, answered Yes with the keyboard.
  await anchor('2026-01-10T11:50:00Z');
  await confirmOpen('Join the GRM sprint?');
  if ((await api('GET', '/sprint/state')).themeHint) {
    assert.match(await text('#accessible-confirm-message'), /Scoring Tip: The January theme is Winter Bands\. /);
  }
  await main.keyboard.press('Tab');
  await main.keyboard.press('Tab');
  await focusOn('Yes, Participate');
  // The first join is refused on the way; Retry (the default) joins.
  let refusals = 1;
  await main.route('**/api/sprint/join', (route) => (refusals-- > 0
    ? route.fulfill({ status: 409, contentType: 'text/plain', body: 'busy <b>now</b>\n' }) : route.continue()));
  await main.keyboard.press('Enter');
  await confirmOpen('Could not join the GRM sprint');
  assert.equal(await text('#accessible-confirm-message'), 'busy <b>now</b>');
  await focusOn('Retry');
  const join = nextRequest(main, 'POST', '/api/sprint/join', (b) => b?.sprintType === 'GRM');
  await main.keyboard.press('Enter');
  await join;
  await main.unroute('**/api/sprint/join');
  await announced('Joined GRM sprint', 'Grand Marathon (GRM) sprint starting soon');
  // The banner counts down to the start, a second at a time.
  const countdown = () => text('#sprint-banner .sprint-banner-text');
  await main.waitForFunction(() => /^Grand Marathon \(GRM\) starting in: \d+m \d+s$/.test(document.querySelector('#sprint-banner .sprint-banner-text').textContent), null, WAIT);
  const first = await countdown();
  await until(async () => (await countdown()) !== first, 'the countdown to move');
  assert.equal(await main.getAttribute('#sprint-banner', 'aria-live'), null);

  // The start: running with its theme, the pane and the sprint view.
  await anchor('2026-01-10T11:59:57Z');
  await main.waitForFunction(() => /^Grand Marathon In Progress: Winter Bands\. 1d 11h 59m \d+s Remaining\.$/.test(document.querySelector('#sprint-banner .sprint-banner-text').textContent), null, WAIT);
  await main.waitForSelector('#sprint-pane:not(.hidden)', WAIT);
  assert.equal(await text('#btn-sprint-pane'), 'Sprint Progress ▲');
  // The summary comes with the pane's figures, a moment after the pane.
  await until(async () => /^Grand Marathon \(GRM\) \| 3 QSOs \| \d+ SPCs \| Score: [\d,]+$/.test(await text('#sprint-pane-summary')), 'the pane\'s summary');
  await main.waitForSelector('#sprint-pane-board .sprint-scoreboard .sb-section', WAIT);
  await main.waitForFunction(() => document.getElementById('qso-count-label').textContent === 'Sprint QSOs:', null, WAIT);
  assert.equal(await text('#sprint-view-strip'), 'Sprint View: VORQ-GRM');
  await callsAre(['QX1AB', '<b>QX1AC', 'QX1AD'], 'the sprint rows');
  assert.equal(await text('#qso-count'), '3');
  // The search looks at the sprint's contacts only.
  const searched = nextRequest(main, 'POST', '/api/log/search', (b) => b?.sprintOnly === true);
  await main.keyboard.press('Control+f');
  await main.fill('#ts-text', 'QX1AD');
  await main.keyboard.press('Enter');
  await searched;
  await main.waitForFunction(() => /^Match 1 of 1, row 3$/.test(document.getElementById('ts-status').textContent), null, WAIT);
  await main.click('#ts-close');

  // The view back to all contacts and again to the sprint's. A chosen
  // contact stays chosen through each switch, on its row of the new view;
  // one the sprint view leaves out leaves the selection.
  const chosenRows = () => main.$$eval('#qso-tbody tr.selected', (trs) => trs.map((tr) => `${tr.dataset.pos}:${tr.querySelector('td[data-col="call"]')?.textContent}`));
  const chosenAre = (want, what) => until(async () => JSON.stringify(await chosenRows()) === JSON.stringify(want) && (await text('#status-text')).startsWith(`${want.length} selected`), () => `${what}: ${want}`);
  await main.click('#qso-tbody tr[data-pos="2"]');
  await chosenAre(['2:QX1AD'], 'QX1AD chosen in the sprint view');
  let posted = nextRequest(main, 'POST', '/api/sprint/view-state', (b) => b?.active === false);
  assert.equal(await text('#btn-sprint-view'), 'All QSOs');
  await main.click('#btn-sprint-view');
  await posted;
  await announced('Main view: showing all QSOs.');
  await callsAre(['QX1AA', 'QX1AB', '<b>QX1AC', 'QX1AD', 'QX1AE'], 'all rows');
  assert.equal(await text('#qso-count-label'), 'All QSOs:');
  assert.equal(await shown('#sprint-view-strip'), false);
  await chosenAre(['3:QX1AD'], 'QX1AD still chosen in the main view');
  await main.click('#qso-tbody tr[data-pos="4"]', { modifiers: ['Control'] });
  await chosenAre(['3:QX1AD', '4:QX1AE'], 'QX1AE chosen too');
  posted = nextRequest(main, 'POST', '/api/sprint/view-state', (b) => b?.active === true);
  await main.click('#btn-sprint-view');
  await posted;
  await announced('Sprint view: showing only sprint QSOs.');
  await callsAre(['QX1AB', '<b>QX1AC', 'QX1AD'], 'the sprint rows again');
  await chosenAre(['2:QX1AD'], 'QX1AE, outside the sprint, no longer chosen');

  // The divider by keyboard, kept in local storage.
  await main.focus('#sprint-divider');
  const split = () => main.evaluate(() => [document.getElementById('sprint-divider').getAttribute('aria-valuenow'), localStorage.getItem('main-sprint-split')]);
  await main.keyboard.press('ArrowDown');
  assert.deepEqual(await split(), ['67', '0.67']);
  await main.keyboard.press('PageUp');
  assert.deepEqual(await split(), ['57', '0.57']);
  await main.keyboard.press('Home');
  assert.deepEqual(await split(), ['15', '0.15']);
  await main.keyboard.press('End');
  assert.deepEqual(await split(), ['85', '0.85']);
  await main.keyboard.press('PageDown');
  assert.deepEqual(await split(), ['85', '0.85']);
  for (let k = 0; k < 10; k++) await main.keyboard.press('PageUp');
  assert.deepEqual(await split(), ['15', '0.15']);
  for (let k = 0; k < 5; k++) await main.keyboard.press('PageDown');
  assert.deepEqual(await split(), ['65', '0.65']);

  // And by the mouse: the split follows the pointer.
  const box = await main.$eval('#sprint-divider', (e) => { const r = e.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; });
  const area = await main.$eval('#main-pane-wrapper', (e) => { const r = e.getBoundingClientRect(); return [r.top, r.height]; });
  await main.mouse.move(box[0], box[1]);
  await main.mouse.down();
  await main.mouse.move(box[0], area[0] + area[1] * 0.4, { steps: 4 });
  await main.mouse.up();
  assert.deepEqual(await split(), ['40', '0.4']);
  const table = await main.$eval('#main-log-area', (e) => e.getBoundingClientRect().height / e.parentElement.getBoundingClientRect().height);
  assert.ok(Math.abs(table - 0.4) < 0.02, `the table takes ${table}`);

  // Hidden and shown again from the status bar.
  await main.click('#btn-sprint-pane');
  await announced('Sprint pane hidden. Sprint is still active.');
  assert.equal(await text('#btn-sprint-pane'), 'Sprint Progress ▼');
  assert.equal(await shown('#sprint-pane'), false);
  await main.click('#btn-sprint-pane');
  await announced('Sprint pane shown.');
  assert.equal(await shown('#sprint-pane'), true);

  // The layout at the default size and at 120 %.
  // The window at its default size (less what the desktop's frame takes).
  const size = await main.evaluate(() => [outerWidth, outerHeight]);
  assert.ok(Math.abs(size[0] - 1200) <= 40 && Math.abs(size[1] - 800) <= 80, `window ${size}`);
  await screenshot(main, 'sprint-panels-100');
  assert.deepEqual(await layoutFaults(), []);
  await main.evaluate(() => { window.vorqZoomStep(1); window.vorqZoomStep(1); });
  await main.waitForFunction(() => Math.abs((Number(document.documentElement.style.zoom) || 1) - 1.2) < 0.01, null, WAIT);
  await screenshot(main, 'sprint-panels-120');
  assert.deepEqual(await layoutFaults(), []);
  await main.evaluate(() => window.vorqZoomStep(0));

  // The end: "Has Ended.", the results window, the view back to all.
  await anchor('2026-01-11T23:59:54Z');
  await main.waitForFunction(() => document.getElementById('sprint-banner').textContent === 'Grand Marathon (GRM) Has Ended.View Sprint Results →', null, WAIT);
  await announced('Grand Marathon (GRM) sprint has ended');
  assert.equal(await main.$eval('.sprint-banner-results span', (e) => e.getAttribute('aria-hidden')), 'true');
  await main.waitForSelector('#btn-sprint-view.hidden', { state: 'attached', ...WAIT });
  await callsAre(['QX1AA', 'QX1AB', '<b>QX1AC', 'QX1AD', 'QX1AE'], 'all rows after the end');
  assert.equal(await text('#qso-count-label'), 'All QSOs:');
  await main.unroute('**/api/window/open');
  await main.click('.sprint-banner-results');
  const results = await prog.attach('sprint-submit', '/sprint-submit.html');
  assert.equal(await results.title(), 'Sprint Results');
  // The ended banner stays for an hour of the program's clock, then goes.
  const bannerShown = () => !document.getElementById('sprint-banner').classList.contains('hidden')
    && document.getElementById('sprint-banner').textContent;
  assert.equal(await clockSetTo('2026-01-12T00:59:00Z', bannerShown), 'Grand Marathon (GRM) Has Ended.View Sprint Results →');
  await clockSetTo('2026-01-12T01:01:00Z', () => true);
  await main.waitForSelector('#sprint-banner.hidden', { state: 'attached', ...WAIT });
  assert.deepEqual(errors, []);
});
