// Where the program's own windows open, on a private X desktop with a window
// manager: the first time near the main window, clear of its menu bar and
// apart from each other; once moved, where they were left.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { seededDataDir } from './support/app.mjs';
import { desktopMissing, startDesktop } from './support/desktop.mjs';
import { screenshot } from './support/browser.mjs';
import { closedBy, startProgramOnDesktop, stopProgram } from './support/program-windows.mjs';

const skip = desktopMissing();
// Generous: a starved machine starts a browser slowly. Every wait is for a
// condition.
const LONG = 120000;
const WAIT = { timeout: LONG };

let desk;
let app;
let dataDir;
let until;
let attach;
let forgetDevTools;
let profileOf;
let detachAll = async () => {};

before(async () => {
  if (skip) return;
  desk = await startDesktop();
  dataDir = seededDataDir();
  let w;
  ({ app, ...w } = await startProgramOnDesktop(desk, dataDir, LONG));
  ({ until, attach, forgetDevTools, profileOf, detachAll } = w);
});

after(async () => {
  await stopProgram(app, { detachAll });
  await desk?.stop();
  if (dataDir) rmSync(dataDir, { recursive: true, force: true });
});

const openThroughRoute = (page, type) => page.evaluate(async (t) => {
  const { openChildWindow } = await import('/shared/window.js');
  return openChildWindow(t, `/${t}.html`);
}, type);

// The window places the process keeps (the settings file's "windows").
const storedWindows = () => {
  try { return JSON.parse(readFileSync(path.join(dataDir, 'vorqlogger-settings.json'), 'utf8')).windows ?? {}; } catch { return {}; }
};

// The window's outer box on the screen.
const box = (page) => page.evaluate(() => ({ x: screenX, y: screenY, w: outerWidth, h: outerHeight }));

test('child windows open near the main window, clear of its menu bar, apart from each other; then where they were left', { skip, timeout: 600000 }, async () => {
  const main = await attach('main', '/');
  await main.waitForSelector('body[data-ready="1"]', WAIT);
  const m = await box(main);
  // The main window's menu bar on the screen: its bottom edge.
  const menuBottom = await main.evaluate(() => screenY + (outerHeight - innerHeight) + document.getElementById('menu-bar').getBoundingClientRect().bottom);
  // The process has heard where the main window is, without a move or a
  // resize.
  await until(() => storedWindows().main, 'the main window to report its place');

  const places = {};
  for (const id of ['qsostats', 'spcdetails']) {
    await openThroughRoute(main, id);
    const page = await attach(id, `/${id}.html`);
    await page.waitForLoadState('load', WAIT);
    // The desktop has mapped the window where it was asked to be.
    places[id] = await until(async () => { const b = await box(page); return b.x !== 0 || b.y !== 0 ? b : null; }, `the ${id} window to be placed`);
    await screenshot(page, `placement-${id}`);
  }
  await screenshot(main, 'placement-main');
  const [a, b] = [places.qsostats, places.spcdetails];
  for (const [id, p] of Object.entries(places)) {
    assert.ok(p.y >= menuBottom, `${id} at ${JSON.stringify(p)} covers the main window's menu bar (bottom ${menuBottom}, main ${JSON.stringify(m)})`);
    assert.ok(p.x >= m.x && p.x < m.x + m.w / 2, `${id} at ${JSON.stringify(p)} is not near the main window ${JSON.stringify(m)}`);
  }
  assert.ok(Math.abs(a.x - b.x) >= 20 && Math.abs(a.y - b.y) >= 20, `the two windows lie on each other: ${JSON.stringify(places)}`);

  // Moved by the operator and closed, the window opens again where it was left.
  const stats = await attach('qsostats', '/qsostats.html');
  await stats.evaluate(() => window.moveTo(screenX + 150, screenY + 60));
  const moved = await until(async () => { const p = await box(stats); return p.x !== a.x ? p : null; }, 'the window to move');
  await closedBy(stats, () => stats.click('#btn-close'));
  // The window stored its place as it closed.
  await until(() => storedWindows().qsostats, 'the place to be stored');
  await until(async () => !(await desk.windows()).some((w) => w.title === 'QSO Stats'), 'the window to close');
  forgetDevTools('qsostats');
  // The program refuses a second copy until the closed window's browser has
  // ended: asked again until a new browser starts.
  await until(async () => {
    await openThroughRoute(main, 'qsostats');
    for (let i = 0; i < 25; i++) {
      if (existsSync(path.join(profileOf('qsostats'), 'DevToolsActivePort'))) return true;
      await new Promise((r) => setTimeout(r, 200));
    }
    return false;
  }, 'the window to open again');
  const again = await attach('qsostats', '/qsostats.html');
  const back = await until(async () => { const p = await box(again); return p.x !== 0 || p.y !== 0 ? p : null; }, 'the window to be placed again');
  // Within the window decoration's measure (the place is stored less it).
  assert.ok(Math.abs(back.x - moved.x) <= 30 && Math.abs(back.y - moved.y) <= 60, `opened at ${JSON.stringify(back)}, left at ${JSON.stringify(moved)}`);
});
