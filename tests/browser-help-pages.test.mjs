// The Help pages in the program's own windows on a private desktop: each
// opened from the Help menu by mouse (Config Details also from the status
// bar), read, used by keyboard, at its default size and at 120 % zoom.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { seededDataDir } from './support/app.mjs';
import { desktopMissing } from './support/desktop.mjs';
import { firstPaintMs, screenshot } from './support/browser.mjs';
import { closedBy, startWithWindows } from './support/program-windows.mjs';
import { chooseByMouse } from './support/menus.mjs';
import { windowOf } from '../frontend/shared/windows.js';

const skip = desktopMissing();
const LONG = 120000;
const WAIT = { timeout: LONG };

let dataDir;
let run = null;

before(async () => {
  if (skip) return;
  dataDir = seededDataDir();
  run = await startWithWindows({ dataDir, long: LONG, logName: 'browser-help-pages-program.log' });
});

after(async () => {
  await run?.stop();
  if (dataDir) rmSync(dataDir, { recursive: true, force: true });
});

// Controls that are not where a click would reach them: out of the window
// after scrolling to them, or covered at their own centre point.
const unreachable = (page, selector) => page.evaluate((sel) => {
  const out = [];
  for (const e of document.querySelectorAll(sel)) {
    if (!e.checkVisibility()) continue;
    e.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    const r = e.getBoundingClientRect();
    const x = r.left + r.width / 2;
    const y = r.top + r.height / 2;
    const name = e.id || `${e.tagName} "${e.textContent.trim().slice(0, 24)}"`;
    if (r.left < 0 || r.right > innerWidth + 0.5 || r.top < 0 || r.bottom > innerHeight + 0.5) out.push(`${name} out of the window`);
    else if (!e.contains(document.elementFromPoint(x, y))) out.push(`${name} covered at its centre`);
  }
  return out;
}, selector);

const CONTROLS = 'button, select, a[href], .cd-value';

async function sizeOf(page) {
  return run.until(async () => {
    const s = await page.evaluate(() => [outerWidth, outerHeight]);
    return s[0] > 0 ? s : null;
  }, 'the window to be mapped');
}

async function zoomTo120(page) {
  await page.keyboard.press('Control+Equal');
  await page.keyboard.press('Control+Equal');
  await page.waitForFunction(() => document.documentElement.style.zoom === '1.2', null, WAIT);
}

// Opens a Help page from the menu (or another way) and checks it at its size.
async function openHelp(main, type, how) {
  run.forgetDevTools(type);
  await how();
  const page = await run.attach(type, windowOf(type).page);
  await page.waitForSelector('body[data-loaded]', WAIT);
  assert.equal(await page.title(), windowOf(type).pageTitle);
  const [w, h] = windowOf(type).size;
  const [ow, oh] = await sizeOf(page);
  assert.ok(Math.abs(ow - w) <= 10 && Math.abs(oh - h) <= 40, `${type}: window ${ow}x${oh}, registry ${w}x${h}`);
  return page;
}

async function closedByEscape(page) {
  await closedBy(page, () => page.keyboard.press('Escape'));
}

test('Help pages: opened from the Help menu, read and used by keyboard, at their size and at 120 %', { skip, timeout: 900000 }, async (t) => {
  const main = await run.attach('main', '/');
  await main.waitForSelector('body[data-ready="1"]', WAIT);

  // What's New and Accessibility Features: read, reachable, closed by Escape.
  for (const [type, item, heading, check] of [
    ['whatsnew', "Help > What's New", /^What's New for v\S+$/, async (p) => {
      assert.match(await p.textContent('main > p'), /^Changes in this version, since v\S+\.$/);
      assert.ok((await p.$$('.issues-list li')).length >= 5);
    }],
    ['accessibility', 'Help > Accessibility Features', /^Accessibility Features$/, async (p) => {
      assert.equal((await p.$$('#quick-reference-table tbody tr')).length, 13);
      assert.deepEqual(await p.$$eval('main h3', (hs) => hs.map((x) => x.textContent)), ['Screen Reader Support',
        'Keyboard Navigation', 'Keyboard Shortcuts', 'Audible Feedback', 'Visual Accessibility',
        'Previous QSOs & Duplicate Detection', 'Modals & Dialogs', 'Zoom']);
    }],
  ]) {
    const page = await openHelp(main, type, () => chooseByMouse(main, '#menu-bar', item));
    assert.match((await page.textContent('h1')).trim(), heading);
    await check(page);
    assert.deepEqual(await unreachable(page, CONTROLS), [], `${type} at its size`);
    await zoomTo120(page);
    assert.deepEqual(await unreachable(page, CONTROLS), [], `${type} at 120 %`);
    await screenshot(page, `help-${type}-120`);
    await closedByEscape(page);
  }

  // The User's Guide: "Go to:" by keyboard, the licence viewer and back.
  const guide = await openHelp(main, 'userguide', () => chooseByMouse(main, '#menu-bar', "Help > User's Guide"));
  t.diagnostic(`User's Guide first paint ${await firstPaintMs(guide)} ms`);
  assert.equal(await guide.textContent('#search-key'), 'Ctrl+F');
  assert.equal((await guide.$$('#goto option')).length, 19);
  assert.deepEqual(await unreachable(guide, '.guide-header select, .window-footer button'), [], 'guide at its size');
  await zoomTo120(guide);
  assert.deepEqual(await unreachable(guide, '.guide-header select, .window-footer button'), [], 'guide at 120 %');
  await guide.focus('#goto');
  await guide.keyboard.type('9');
  await guide.waitForFunction(() => document.activeElement?.id === 'teams', null, WAIT);
  // In view once the smooth scroll has come to rest.
  await guide.waitForFunction(() => {
    const r = document.getElementById('teams').getBoundingClientRect();
    const m = document.querySelector('main').getBoundingClientRect();
    return r.top >= m.top - 1 && r.bottom <= m.bottom + 1 && r.top - m.top < 40;
  }, null, WAIT);
  assert.equal(await guide.inputValue('#goto'), '', 'the list is reset once it loses the focus');

  await guide.focus('a.licence-link[href="/licenses/THIRD-PARTY-NOTICES.txt"]');
  await guide.keyboard.press('Enter');
  await guide.waitForFunction(() => document.activeElement?.id === 'licence-title', null, WAIT);
  assert.equal(await guide.textContent('#licence-title'), 'Third-party notices');
  await guide.waitForFunction(() => document.getElementById('licence-text').textContent.includes('==== Leaflet 1.9.4'), null, WAIT);
  assert.equal(await guide.$eval('#licence-text', (e) => e.children.length), 0, 'the text is set as text');
  await guide.focus('#licence-viewer a[href="#licenses"]');
  await guide.keyboard.press('Enter');
  await guide.waitForFunction(() => document.activeElement?.id === 'licenses', null, WAIT);

  // A licence text that cannot be loaded says why.
  await guide.route('**/fonts/LICENSE.txt', (route) => route.fulfill({ status: 503, body: 'down' }));
  await guide.click('a.licence-link[href="/fonts/LICENSE.txt"]');
  await guide.waitForFunction(() => document.getElementById('licence-text').textContent === 'Could not load /fonts/LICENSE.txt: HTTP 503', null, WAIT);
  assert.equal(await guide.textContent('#licence-title'), 'Font license');
  await screenshot(guide, 'help-userguide-120');
  await closedByEscape(guide);

  // Config Details from the status bar: every value filled, the settings
  // file copied with its toast; Escape does not close it, Close does.
  const cd = await openHelp(main, 'config-details', () => main.click('#btn-config-details'));
  t.diagnostic(`Config Details settled ${await cd.evaluate(() => Math.round(performance.getEntriesByName('config-details-settled')[0]?.startTime ?? -1))} ms after navigation`);
  await cd.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: run.app.base });
  assert.deepEqual(await cd.$$eval('.cd-value', (vs) => vs.filter((v) => v.textContent === 'loading...').map((v) => v.id)), []);
  assert.equal(await cd.textContent('#cd-log'), 'None');
  assert.equal(await cd.textContent('#cd-watch'), 'Same as Logger');
  assert.equal(await cd.isVisible('#copy-cd-watch'), false);
  assert.equal(await cd.textContent('#cd-members'), 'No membership data loaded');
  assert.match(await cd.textContent('#cd-radio'), /^Disconnected/);
  assert.equal(await cd.isVisible('#btn-radio-setup'), true);
  assert.ok((await cd.textContent('#cd-settings')).startsWith(dataDir), await cd.textContent('#cd-settings'));
  assert.notEqual(await cd.textContent('#cd-version'), 'unknown');
  assert.deepEqual(await unreachable(cd, CONTROLS), [], 'Config Details at its size');
  await cd.keyboard.press('Escape');
  await zoomTo120(cd);
  assert.deepEqual(await unreachable(cd, CONTROLS), [], 'Config Details at 120 %');
  await cd.focus('#copy-cd-settings');
  await cd.keyboard.press('Enter');
  await cd.waitForFunction(() => document.querySelector('.notification.success')?.textContent === 'Settings file path copied to clipboard', null, WAIT);
  assert.equal(await cd.evaluate(() => navigator.clipboard.readText()), await cd.textContent('#cd-settings'));
  // A browser that refuses the clipboard: the copy says it failed.
  await cd.evaluate(() => { navigator.clipboard.writeText = () => Promise.reject(new DOMException('denied', 'NotAllowedError')); });
  await cd.click('#copy-cd-program');
  await cd.waitForFunction(() => document.querySelector('.notification.error')?.textContent === 'Failed to copy program file path', null, WAIT);
  await screenshot(cd, 'help-config-details-120');
  await closedBy(cd, () => cd.click('#btn-close'));
});
