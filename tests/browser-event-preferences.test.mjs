// The Event Preferences window as an operator uses it: the real program on a
// private X desktop opens it through its window-open route (as the main
// window asks for it); the test attaches and works it with the keyboard
// alone: the tracked events, the reminder switch, Save and its question, a
// declined reminder brought back, a save that the settings file refuses, and
// the load failures. Then at the registry's size and at 120 % zoom nothing is
// cut off or covered. The clock is anchored two days before January's Quick
// Dash; the program's zone is New York, so local times differ from UTC.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, renameSync, rmSync } from 'node:fs';
import path from 'node:path';
import { seededDataDir } from './support/app.mjs';
import { desktopMissing } from './support/desktop.mjs';
import { screenshot } from './support/browser.mjs';
import { jsonCalls } from './support/harness.mjs';
import { startWithWindows } from './support/program-windows.mjs';
import { windowOf } from '../frontend/shared/windows.js';

const skip = desktopMissing();
// Generous: a starved machine starts a browser slowly. Every wait is for a
// condition.
const LONG = 120000;
const WAIT = { timeout: LONG };

const CATALOG = [
  ['QZ5V Telegraph Month', 'QZ5V', 'Annual (January)'],
  ['Canadian Telegraph Month', 'CTGM', 'Annual'],
  ['Top Range Gathering', 'TRG', 'Periodic'],
  ['Quick Dash', 'QDR', 'Monthly'],
  ['Quick Dash Europe', 'QDR-E', 'Monthly'],
  ['Quick Dash Asia', 'QDR-A', 'Monthly'],
  ['VORQ QSO Party', 'VQP', 'Annual (June)'],
  ['Leisure Pace Wander', 'LPW', 'Monthly'],
  ['Grand Marathon', 'GRM', 'Monthly'],
];

let dataDir;
let settingsPath;
let run = null;
let app;
let attach;

before(async () => {
  if (skip) return;
  dataDir = seededDataDir({
    // An id the catalog lacks is ignored by the window.
    eventPreferences: ['QDR', 'GRM', 'XYZ'],
    eventRemindersEnabled: false,
    // January's Quick Dash (restorable), January's slow-speed day (past).
    dismissedSprintNotices: ['LPW-2026-01', 'QDR-2026-01'],
    // February's weekend marathon (restorable) and a key that resolves to nothing.
    dismissedEventReminders: ['GRM-20260214', 'not-a-key'],
  });
  settingsPath = path.join(dataDir, 'vorqlogger-settings.json');
  run = await startWithWindows({
    dataDir,
    args: ['--time-anchor', '2026-01-26T12:00:00Z'],
    env: { TZ: 'America/New_York', LANG: 'en_US.UTF-8' },
    long: LONG,
    logName: 'browser-event-preferences-program.log',
  });
  ({ app, attach } = run);
});

after(async () => {
  await run?.stop();
  if (dataDir) rmSync(dataDir, { recursive: true, force: true });
});

// Requests to the program, insisting on 200.
const { ok: okCall } = jsonCalls(() => app);
const api = (method, p, body) => okCall(method, `/api${p}`, body);

const focusedId = (page) => page.evaluate(() => document.activeElement?.id || document.activeElement?.getAttribute('aria-label'));
const settledAt = (page) => page.evaluate(() => Number(document.body.dataset.loaded || 0));
const settledPast = (page, n) => page.waitForFunction((k) => Number(document.body.dataset.loaded || 0) > k, n, WAIT);
const message = (page) => page.evaluate(() => {
  const m = document.getElementById('ep-message');
  return [m.textContent, m.className];
});
const rows = (page) => page.$$eval('#ep-tbody tr', (trs) => trs.map((tr) => [tr.querySelector('input').checked,
  ...[...tr.children].slice(1).map((c) => c.textContent)]));
const dismissedRows = (page) => page.$$eval('#ep-dismissed-tbody tr', (trs) => trs.map((tr) => [...tr.children].map((c) => c.textContent)));

// Tab from where the focus is until `id` (or a button named `label`) has it;
// answers the stops on the way.
async function tabTo(page, target) {
  const seen = [];
  for (let i = 0; i < 30; i++) {
    await page.keyboard.press('Tab');
    const id = await focusedId(page);
    seen.push(id);
    if (id === target) return seen;
  }
  throw new Error(`Tab never reached ${target}: ${seen.join(', ')}`);
}

// The confirm dialog's question once it shows.
async function question(page) {
  await page.waitForSelector('#accessible-confirm-modal.active', WAIT);
  // The question takes the focus once it shows.
  await page.waitForFunction(() => document.getElementById('accessible-confirm-modal').contains(document.activeElement), null, WAIT);
  return page.evaluate(() => [document.querySelector('#accessible-confirm-modal .modal-title').textContent,
    document.getElementById('accessible-confirm-message').textContent,
    [...document.querySelectorAll('#accessible-confirm-modal .modal-footer button')].map((b) => b.textContent),
    document.activeElement?.id]);
}

// Every control in view (scrolled to, as a person would) and not covered;
// nothing reaching past the window's edge; no text wider than its box.
function faults(page) {
  return page.evaluate(() => {
    const out = [];
    const main = document.querySelector('main');
    if (main.scrollWidth > main.clientWidth + 1) out.push(`main scrolls sideways (${main.scrollWidth} > ${main.clientWidth})`);
    for (const e of document.querySelectorAll('h1, h2, label, p, th, td, input, button')) {
      if (!e.checkVisibility({ checkVisibilityCSS: true })) continue;
      const name = e.id || `${e.tagName} "${e.textContent.trim().slice(0, 24)}"`;
      if (e.scrollWidth > e.clientWidth + 1 && !['INPUT', 'BUTTON'].includes(e.tagName)) out.push(`${name} overflows its box`);
      e.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      const r = e.getBoundingClientRect();
      if (r.left < 0 || r.top < 0 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5) {
        out.push(`${name} out of the window: ${Math.round(r.left)},${Math.round(r.top)}-${Math.round(r.right)},${Math.round(r.bottom)} in ${innerWidth}x${innerHeight}`);
        continue;
      }
      if (!['INPUT', 'BUTTON'].includes(e.tagName)) continue;
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      if (!hit || !(hit === e || e.contains(hit) || hit.closest('label')?.control === e)) out.push(`${name} covered by ${hit?.id || hit?.tagName}`);
    }
    return out;
  });
}

test('Event Preferences: tracked events, reminders, Save, restore and the failures, by keyboard', { skip, timeout: 900000 }, async () => {
  const main = await attach('main', '/');
  await main.waitForSelector('body[data-ready="1"]', WAIT);
  await main.evaluate(async () => (await import('/shared/window.js')).openChildWindow('event-preferences'));
  const page = await attach('event-preferences', '/event-preferences.html');
  await page.waitForFunction(() => Number(document.body.dataset.loaded || 0) >= 1, null, WAIT);
  assert.equal(await page.title(), 'Event Preferences');
  assert.equal(await page.textContent('h1'), 'Event Preferences');
  await run.until(() => app.stderr.includes('registered as windowType=event-preferences\n'), 'the window to register on the WebSocket');

  // The catalog in its order; the stored ids ticked, the unknown one ignored.
  const tracked = (ids) => CATALOG.map(([name, id, cadence]) => [ids.includes(id), name, id, cadence, ids.includes(id) ? 'Tracked' : 'Not Tracked']);
  const shown = await rows(page);
  assert.deepEqual(shown.map(([on, name, id, cadence, , state]) => [on, name, id, cadence, state]), tracked(['QDR', 'GRM']));
  assert.match(shown[3][4], /^Two-hour Quick Dash on the fourth Wednesday of each month starting at 0000 UTC\./);
  assert.equal(await page.isChecked('#ep-reminders'), false);
  assert.equal(await page.textContent('label:has(#ep-reminders)'), ' Show upcoming-event reminders at startup');
  assert.match(await page.textContent('#ep-reminders-help'), /popup at launch lists the tracked events that start in the next 7 days/);

  // The declined reminders still ahead, earliest first, in New York time;
  // the Quick Dash ends on its start's day, the weekend marathon the next.
  assert.deepEqual(await dismissedRows(page), [
    ['VORQ-QDR', 'Tue, Jan 27, 2026, 7:00 PM to 9:00 PM', 'Restore'],
    ['VORQ-GRM', 'Sat, Feb 14, 2026, 7:00 AM to Sun, Feb 15, 2026, 7:00 PM', 'Restore'],
  ]);
  assert.equal(await page.isVisible('#ep-dismissed-status'), false);

  // The keyboard's way through the window.
  await page.evaluate(() => document.activeElement?.blur());
  const stops = await tabTo(page, 'ep-close');
  assert.deepEqual(stops, ['ep-select-all', 'ep-unselect-all', ...CATALOG.map(([, id]) => `ep-event-${id}`), 'ep-reminders',
    'Restore VORQ-QDR, Tue, Jan 27, 2026, 7:00 PM to 9:00 PM', 'Restore VORQ-GRM, Sat, Feb 14, 2026, 7:00 AM to Sun, Feb 15, 2026, 7:00 PM',
    'ep-save', 'ep-close']);

  // Unselect All, then one box and the switch: nothing stored before Save.
  await page.evaluate(() => document.activeElement?.blur());
  await tabTo(page, 'ep-unselect-all');
  await page.keyboard.press('Space');
  assert.deepEqual((await rows(page)).map((r) => [r[0], r[5]]), tracked([]).map((r) => [r[0], r[4]]));
  await tabTo(page, 'ep-event-QDR-E');
  await page.keyboard.press('Space');
  await tabTo(page, 'ep-reminders');
  await page.keyboard.press('Space');
  assert.deepEqual((await rows(page)).map((r) => r[5]), tracked(['QDR-E']).map((r) => r[4]));
  assert.deepEqual(await api('GET', '/events/preferences').then((r) => [r.preferences, r.remindersEnabled]), [['QDR', 'GRM', 'XYZ'], false]);

  // Save asks first; the default answer, No, stores nothing and leaves the
  // window open and as it was (Escape in the question is No as well).
  await tabTo(page, 'ep-save');
  await page.keyboard.press('Enter');
  assert.deepEqual(await question(page), ['Save Event Preferences?', 'Track 1 event. Save?', ['No, Cancel', 'Yes, Save'], 'accessible-confirm-cancel']);
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('#accessible-confirm-modal.active'), null, WAIT);
  assert.deepEqual(await api('GET', '/events/preferences').then((r) => r.preferences), ['QDR', 'GRM', 'XYZ']);
  assert.deepEqual(await message(page), ['', 'ep-message']);

  // Yes: stored as the boxes show, the switch with them, and said so.
  let n = await settledAt(page);
  await page.focus('#ep-save');
  await page.keyboard.press('Enter');
  await question(page);
  await page.keyboard.press('Tab');
  assert.equal(await focusedId(page), 'accessible-confirm-ok');
  await page.keyboard.press('Enter');
  await settledPast(page, n);
  assert.deepEqual(await message(page), ['Event preferences saved.', 'ep-message ok']);
  assert.deepEqual(await api('GET', '/events/preferences').then((r) => [r.preferences, r.remindersEnabled]), [['QDR-E'], true]);

  // Select All counts every event in the question.
  await page.focus('#ep-select-all');
  await page.keyboard.press('Enter');
  await page.focus('#ep-save');
  await page.keyboard.press('Enter');
  assert.equal((await question(page))[1], 'Track 9 events. Save?');
  n = await settledAt(page);
  await page.keyboard.press('Tab');
  await page.keyboard.press('Enter');
  await settledPast(page, n);
  assert.deepEqual(await api('GET', '/events/preferences').then((r) => r.preferences), CATALOG.map(([, id]) => id));

  // Escape does not close the window: it answers what follows.
  await page.focus('#ep-event-QDR');
  await page.keyboard.press('Escape');
  await page.keyboard.press('Space');
  assert.equal(await page.isChecked('#ep-event-QDR'), false);
  assert.equal(await page.evaluate(() => document.getElementById('ep-event-QDR').closest('tr').lastChild.textContent), 'Not Tracked');
  await page.keyboard.press('Space');

  // Restore the Quick Dash: its row goes, the key leaves the settings, the
  // keyboard stays in the list.
  n = await settledAt(page);
  await page.focus('#ep-dismissed-tbody button');
  await page.keyboard.press('Enter');
  await settledPast(page, n);
  assert.deepEqual(await message(page),
    ['Reminder restored. It will reappear at the next app launch if the sprint window is still open.', 'ep-message ok']);
  assert.deepEqual((await dismissedRows(page)).map((r) => r[0]), ['VORQ-GRM']);
  assert.equal(await focusedId(page), 'Restore VORQ-GRM, Sat, Feb 14, 2026, 7:00 AM to Sun, Feb 15, 2026, 7:00 PM');
  const listed = await api('GET', '/sprint/dismissed-notices');
  assert.deepEqual(listed.restorable.map((v) => v.key), ['GRM-20260214']);
  assert.deepEqual(listed.past.map((v) => v.key), ['LPW-2026-01']);
  assert.equal(listed.unresolvedCount, 1);

  // The settings file cannot be written (a folder stands in its place): the
  // save and the restore say they failed and nothing changes.
  renameSync(settingsPath, `${settingsPath}.kept`);
  mkdirSync(path.join(settingsPath, 'blocker'), { recursive: true });
  try {
    n = await settledAt(page);
    await page.focus('#ep-unselect-all');
    await page.keyboard.press('Enter');
    await page.focus('#ep-save');
    await page.keyboard.press('Enter');
    assert.equal((await question(page))[1], 'Track 0 events. Save?');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    await settledPast(page, n);
    assert.deepEqual(await message(page), ['Failed to save preferences. Check the log for details.', 'ep-message error']);
    assert.equal(await page.isEnabled('#ep-save'), true);
    assert.deepEqual(await api('GET', '/events/preferences').then((r) => r.preferences), CATALOG.map(([, id]) => id));
    await run.until(() => app.stderr.includes('save event preferences: '), 'the failed save to be logged');

    n = await settledAt(page);
    await page.focus('#ep-dismissed-tbody button');
    await page.keyboard.press('Enter');
    await settledPast(page, n);
    assert.deepEqual(await message(page), ['Failed to restore reminder. Check the log for details.', 'ep-message error']);
    assert.deepEqual((await dismissedRows(page)).map((r) => r[0]), ['VORQ-GRM']);
    assert.equal(await page.isEnabled('#ep-dismissed-tbody button'), true);
  } finally {
    rmSync(settingsPath, { recursive: true, force: true });
    renameSync(`${settingsPath}.kept`, settingsPath);
  }

  // The last restore empties the list.
  n = await settledAt(page);
  await page.focus('#ep-dismissed-tbody button');
  await page.keyboard.press('Enter');
  await settledPast(page, n);
  assert.equal(await page.textContent('#ep-dismissed-status'), 'No restorable dismissed reminders.');
  assert.equal(await page.locator('#ep-dismissed-tbody tr').count(), 0);

  // Dark mode follows the setting while the window is open.
  await api('PATCH', '/settings', { darkMode: true });
  await page.waitForFunction(() => document.documentElement.classList.contains('theme-dark'), null, WAIT);
  await screenshot(page, 'event-preferences-dark');
  await api('PATCH', '/settings', { darkMode: false });
  await page.waitForFunction(() => !document.documentElement.classList.contains('theme-dark'), null, WAIT);

  // Loads that fail say so, and the window then stores nothing.
  await page.route('**/api/events/preferences', (route) => route.fulfill({ status: 500, body: 'broken' }));
  await page.route('**/api/sprint/dismissed-notices', (route) => route.fulfill({ status: 500, body: 'config not initialized' }));
  await page.reload();
  await page.waitForFunction(() => Number(document.body.dataset.loaded || 0) >= 1, null, WAIT);
  assert.equal(await page.textContent('#ep-events-status'), 'Failed to load event preferences.');
  assert.equal(await page.textContent('#ep-dismissed-status'), 'Failed to load dismissed reminders.');
  assert.equal(await page.locator('#ep-tbody tr').count(), 0);
  assert.deepEqual(await Promise.all(['#ep-select-all', '#ep-unselect-all', '#ep-save'].map((s) => page.isEnabled(s))), [false, false, false]);
  await page.unroute('**/api/events/preferences');
  await page.unroute('**/api/sprint/dismissed-notices');
  await page.reload();
  await page.waitForFunction(() => Number(document.body.dataset.loaded || 0) >= 1, null, WAIT);

  // With a reminder declined again the list has a row to lay out.
  await api('POST', '/sprint/dismiss-notice', { key: 'QDR-2026-01' });
  await page.reload();
  await page.waitForFunction(() => Number(document.body.dataset.loaded || 0) >= 1, null, WAIT);
  assert.equal(await page.locator('#ep-dismissed-tbody tr').count(), 1);

  // At the size the registry gives the window and at 120 % zoom.
  const [w, h] = windowOf('event-preferences').size;
  const size = await run.until(async () => {
    const s = await page.evaluate(() => [outerWidth, outerHeight]);
    return s[0] > 0 ? s : null;
  }, 'the window to be mapped');
  assert.ok(Math.abs(size[0] - w) <= 10 && Math.abs(size[1] - h) <= 40, `window ${size}, registry ${w}x${h}`);
  await page.evaluate(() => { document.querySelector('main').scrollTop = 0; });
  await screenshot(page, 'event-preferences');
  assert.deepEqual(await faults(page), [], 'at the default size');
  await page.focus('#ep-save');
  await page.keyboard.press('Control+Equal');
  await page.keyboard.press('Control+Equal');
  await page.waitForFunction(() => document.documentElement.style.zoom === '1.2', null, WAIT);
  await page.evaluate(() => { document.querySelector('main').scrollTop = 0; });
  await screenshot(page, 'event-preferences-120');
  assert.deepEqual(await faults(page), [], 'at 120 % zoom');
});
