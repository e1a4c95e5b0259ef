// Typing on through a layout switch: the real program opens its own
// windows, and the test types on the desktop's keyboard (each key goes to
// whichever window the desktop gives it, as an operator's keys do) at a
// fast operator's pace: a contact and Enter, Alt+V, then at once (or after
// a pause) the next contact with Tab, F4 and a name, Enter, and one more
// contact. Every key from Alt+V on belongs to the form of the new window,
// in order: each contact is in the log as typed, none is lost, none is
// made of two, and the new window ends with an empty form that has the
// keyboard. The switch goes full to compact and back, at each pace.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { seededDataDir } from './support/app.mjs';
import { desktopMissing } from './support/desktop.mjs';
import { desktopKeysMissing, typeOnDesktop } from './support/desktop-keys.mjs';
import { logEntryShows, openLogEntry } from './support/logentry-window.mjs';
import { startWithWindows } from './support/program-windows.mjs';

const skip = desktopMissing() || desktopKeysMissing();
// Generous: a starved machine starts a browser slowly. Every wait is for a
// condition.
const LONG = Number(process.env.SWITCH_LONG) || 120000;
const WAIT = { timeout: LONG };

const PAGES = { logentry: '/logentry.html', 'logentry-compact': '/logentry-compact.html' };

// Each switch goes from the layout the one before opened; `pauseMs` is
// the operator's pause after Alt+V (the scenario, not a wait for anything).
const CASES = [
  { from: 'logentry', keyMs: 60, calls: ['qx0zaa', 'qx0zbb', 'qx0zcc'] },
  { from: 'logentry-compact', keyMs: 60, calls: ['qx1zaa', 'qx1zbb', 'qx1zcc'] },
  { from: 'logentry', keyMs: 150, calls: ['qx2zaa', 'qx2zbb', 'qx2zcc'] },
  { from: 'logentry-compact', keyMs: 150, calls: ['qx3zaa', 'qx3zbb', 'qx3zcc'] },
  { from: 'logentry', keyMs: 60, pauseMs: 1500, calls: ['qx4zaa', 'qx4zbb', 'qx4zcc'] },
  { from: 'logentry-compact', keyMs: 60, pauseMs: 1500, calls: ['qx5zaa', 'qx5zbb', 'qx5zcc'] },
];

let run;
let dataDir;

before(async () => {
  if (skip) return;
  dataDir = seededDataDir({ immediateSaveQso: false });
  const log = path.join(dataDir, 'switch.adi');
  writeFileSync(log, 'switch log\n<EOH>\n');
  writeFileSync(path.join(dataDir, 'vorqlogger-recent.json'), JSON.stringify([log]));
  run = await startWithWindows({ dataDir, long: LONG, logName: 'browser-logentry-switch-program.log' });
});

after(async () => {
  await run?.stop();
  if (dataDir) rmSync(dataDir, { recursive: true, force: true });
});

const rowsOf = async () => (await run.app.json('/api/log/qsos/page?offset=0&limit=1000')).rows;

// The window has the desktop's keyboard, an empty call with the caret in
// it and the contact's frequency.
const typingReady = (page, what) => logEntryShows(page, () => document.hasFocus()
  && document.body.dataset.ready === '1'
  && document.activeElement?.id === 'qso-call' && document.getElementById('qso-call').value === ''
  && document.getElementById('qso-band').value === '20M', null, what, LONG);

// Not yet reliable: a new browser window takes the desktop's keyboard the
// moment it appears, before its page can hold the keys typed into it, and
// those keys are lost (seen at 150 ms a key on a loaded machine, where the
// window appears while the operator still types).
const todo = 'a new window takes the keyboard before its page can hold the keys typed into it';

test('every key typed from Alt+V on goes into the new layout\'s form, in order, at any pace', { skip, todo, timeout: 1800000 }, async () => {
  let { le } = await openLogEntry(run, LONG);
  await le.waitForFunction(() => document.activeElement?.id === 'qso-freq', null, WAIT);
  await le.keyboard.type('14060');
  await le.keyboard.press('Tab');
  await typingReady(le, 'the full Log Entry ready for the first contact');

  const want = [];
  for (const c of CASES) {
    const label = `${c.from}, ${c.keyMs} ms a key${c.pauseMs ? `, ${c.pauseMs} ms pause after Alt+V` : ''}`;
    const to = c.from === 'logentry' ? 'logentry-compact' : 'logentry';
    const [first, second, third] = c.calls;
    assert.equal(new URL(le.url()).pathname, PAGES[c.from], label);
    // The window the switch opens is a new browser on that layout's profile.
    run.forgetDevTools(to);
    const closed = new Promise((resolve) => le.once('close', resolve));
    const after = [second, 'Tab', 'F4', 'steady', 'Enter', third, 'Enter'];
    if (c.pauseMs) {
      await typeOnDesktop(run.desk, [first, 'Enter', 'Alt+V'], c.keyMs);
      await delay(c.pauseMs);
      await typeOnDesktop(run.desk, after, c.keyMs);
    } else {
      await typeOnDesktop(run.desk, [first, 'Enter', 'Alt+V', ...after], c.keyMs);
    }
    want.push([first, ''], [second, 'Steady'], [third, '']);
    await run.until(() => Promise.race([closed.then(() => true), delay(100).then(() => false)]), `${label}: the old window closed`);
    le = await run.attach(to, PAGES[to]);
    try {
      await run.until(async () => (await rowsOf()).some((r) => r.call === third.toUpperCase()), `${label}: ${third} in the log`);
    } catch (err) {
      err.message = `${err.message.split('\n')[0]}\nthe log holds ${JSON.stringify((await rowsOf()).map((r) => [r.call, r.name]))}`;
      throw err;
    }
    await typingReady(le, `${label}: the new window ready for the next contact`);
    const got = (await rowsOf()).map((r) => [r.call, r.name]).sort();
    assert.deepEqual(got, want.map(([call, name]) => [call.toUpperCase(), name]).sort(), `${label}: the log holds the contacts as typed`);
  }
});
