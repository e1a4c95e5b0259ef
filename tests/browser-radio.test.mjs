// Radio control as an operator meets it, in the program's own windows on a
// private X desktop: the Radio Setup window opened from the main window's
// status bar configures a rigctld profile against Hamlib's dummy rig and
// connects; the main window's Radio button shows the rig's frequency; the
// log-entry window's QSY field tunes the rig; the main window's Radio menu
// disconnects. Each window is looked at at its default size.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createConnection } from 'node:net';
import { rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { seededDataDir } from './support/app.mjs';
import { desktopMissing, startDesktop } from './support/desktop.mjs';
import { screenshot } from './support/browser.mjs';
import { closedBy, startProgramOnDesktop, stopProgram } from './support/program-windows.mjs';
import { startDummyRigctld } from './support/radio.mjs';

const skip = desktopMissing();
const LONG = 120000;
const WAIT = { timeout: LONG };

let desk;
let app;
let rig;
let dataDir;
let w;

before(async () => {
  if (skip) return;
  // Both start side by side; whichever started is stopped by after() even
  // when the other failed, so a failed start never leaves a peer running.
  const started = await Promise.allSettled([startDesktop(), startDummyRigctld()]);
  [desk, rig] = started.map((s) => s.value);
  const failed = started.find((s) => s.status === 'rejected');
  if (failed) throw failed.reason;
  // The log-entry window reads its frequency from the radio.
  dataDir = seededDataDir({ leReadVfo: true });
  // A log that opens with the program, so logging can start.
  const logPath = path.join(dataDir, 'club.adi');
  writeFileSync(logPath, 'club log\n<EOH>\n'
    + '<CALL:5>QX1AA <QSO_DATE:8>20240301 <TIME_ON:6>120000 <BAND:3>20m <MODE:2>CW <FREQ:9>14.030000 <EOR>\n');
  writeFileSync(path.join(dataDir, 'vorqlogger-recent.json'), JSON.stringify([logPath]));
  ({ app, ...w } = await startProgramOnDesktop(desk, dataDir, LONG));
});

after(async () => {
  await stopProgram(app, w);
  await desk?.stop();
  await rig?.stop();
  if (dataDir) rmSync(dataDir, { recursive: true, force: true });
});

// What rigctld's dummy rig is tuned to, asked of rigctld directly.
function rigFrequency() {
  return new Promise((resolve, reject) => {
    let got = '';
    const s = createConnection({ host: '127.0.0.1', port: rig.port }, () => s.write('f\n'));
    s.on('data', (d) => { got += d; if (got.includes('\n')) { s.end(); resolve(Number(got.trim().split('\n')[0])); } });
    s.on('error', reject);
  });
}

// Every control of the page can be reached: inside the window or reachable
// by scrolling its own scroll box.
const unreachable = (page) => page.evaluate(() => {
  const out = [];
  for (const c of document.querySelectorAll('button, input, select, summary, [tabindex="0"]')) {
    if (c.closest('.hidden') || c.closest('details:not([open])') && c.tagName !== 'SUMMARY') continue;
    const r = c.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) continue;
    const sc = document.scrollingElement;
    const box = c.closest('main') ?? sc;
    const right = Math.max(window.innerWidth, box.scrollWidth);
    if (r.left < 0 || r.left + r.width > right + 1) out.push(`${c.id || c.textContent.trim()}: outside horizontally`);
  }
  return out;
});

test('configure, connect, follow, tune and disconnect a rigctld radio', { skip, timeout: 600000 }, async () => {
  const main = await w.attach('main', '/');
  await main.waitForSelector('body[data-ready="1"]', WAIT);
  await main.waitForFunction(() => !document.getElementById('btn-start-logging').disabled, null, WAIT);
  // No profile yet: a grey dot and no text.
  await main.waitForFunction(() => document.getElementById('radio-dot').classList.contains('none'), null, WAIT);
  await screenshot(main, 'radio-main-unconfigured');

  // Radio Setup from the status bar.
  await main.click('#btn-radio');
  const setup = await w.attach('radiosetup', '/radiosetup.html');
  await setup.waitForSelector('body[data-ready="1"]', WAIT);
  assert.equal(await setup.title(), 'Radio Setup');
  assert.equal(await setup.locator('#rs-type option[value="omnirig"]').count(), 0, 'no Omni-Rig off Windows');
  await screenshot(setup, 'radio-setup-default');
  assert.deepEqual(await unreachable(setup), []);

  await setup.selectOption('#rs-type', 'rigctld');
  assert.equal(await setup.inputValue('#rs-host'), 'localhost');
  assert.equal(await setup.inputValue('#rs-tcp-port'), '4532');
  await setup.fill('#rs-host', '127.0.0.1');
  await setup.fill('#rs-tcp-port', String(rig.port));
  await setup.fill('#rs-poll', '200');
  assert.equal(await setup.title(), '*Radio Setup', 'unsaved changes show in the title');
  // Connect without a profile: the name first, then save and connect.
  await setup.click('#rs-connect');
  await setup.waitForSelector('#accessible-prompt-modal.active', WAIT);
  await setup.fill('#accessible-prompt-input', 'Dummy rig');
  await setup.keyboard.press('Enter');
  await setup.waitForFunction(() => document.getElementById('rs-status-text').textContent.startsWith('Connected'), null, WAIT);
  await setup.waitForFunction(() => /MHz$/.test(document.getElementById('rs-display').textContent), null, WAIT);
  assert.equal(await setup.isDisabled('#rs-type'), true, 'the settings are locked while connected');
  assert.equal(await setup.isHidden('#rs-locked-hint'), false);
  const stored = await app.json('/api/radio/configs');
  assert.equal(stored.configs.length, 1);
  assert.deepEqual([stored.configs[0].name, stored.configs[0].transportType, stored.configs[0].tcpPort, stored.configs[0].pollMs],
    ['Dummy rig', 'rigctld', rig.port, 200]);
  await setup.waitForSelector('#rs-traffic div', WAIT);
  await screenshot(setup, 'radio-setup-connected');

  // Tune from the setup window, then see it in the main window.
  await setup.fill('#rs-freq', '7.0305');
  await setup.keyboard.press('Enter');
  await w.until(async () => (await rigFrequency()) === 7030500, 'the rig at 7.030500 MHz');
  await main.waitForFunction(() => /^Connected\s+7\.030\.5\d* \(40m\)$/.test(document.getElementById('radio-state').textContent), null, WAIT);
  assert.equal(await main.getAttribute('#radio-dot', 'class'), 'radio-dot connected');
  await screenshot(main, 'radio-main-connected');

  // The log-entry window follows the radio, and its QSY field tunes it.
  await main.click('#btn-start-logging');
  const le = await w.attach('logentry', '/logentry.html');
  await le.waitForSelector('body[data-ready="1"]', WAIT);
  await le.waitForFunction(() => /^7\.030/.test(document.getElementById('qso-freq').value), null, WAIT);
  await le.fill('#qso-qsy', '14.0605');
  await le.focus('#qso-qsy');
  await le.keyboard.press('Enter');
  await w.until(async () => (await rigFrequency()) === 14060500, 'the rig at 14.060500 MHz');
  await le.waitForFunction(() => /^14\.060/.test(document.getElementById('qso-freq').value), null, WAIT);
  await main.waitForFunction(() => /\(20m\)$/.test(document.getElementById('radio-state').textContent), null, WAIT);
  await setup.waitForFunction(() => /14\.060/.test(document.getElementById('rs-display').textContent), null, WAIT);

  // The Radio menu: the profile is checked; Disconnect ends the connection.
  await main.click('#m-radio');
  await main.waitForSelector('#menu-radio-list .radio-item', WAIT);
  assert.equal(await main.textContent('#menu-radio-connect'), 'Disconnect');
  assert.match(await main.getAttribute('#menu-radio-list .radio-profile', 'aria-label'), /^Dummy rig, active$/);
  await screenshot(main, 'radio-main-menu');
  await main.click('#menu-radio-connect');
  await main.waitForFunction(() => document.getElementById('radio-state').textContent === 'Disconnected', null, WAIT);
  assert.equal(await main.getAttribute('#radio-dot', 'class'), 'radio-dot disconnected');
  await setup.waitForFunction(() => document.getElementById('rs-status-text').textContent === 'Disconnected', null, WAIT);
  assert.equal(await setup.isDisabled('#rs-type'), false, 'the settings unlock');
  assert.equal((await app.json('/api/radio/status')).connected, false);
});

// Radio Setup from the main window's status bar: the window already open, or
// a new one. Until a closed window's browser has ended the program counts the
// window as open and the main window says so: each click is followed to the
// program's answer, a notice it brings is put away, and the button is tried
// again, so that no notice is left in the main window.
async function openSetup(main) {
  const isSetup = (x) => /^\*?Radio Setup$/.test(x.title);
  if (!(await desk.windows()).some(isSetup)) {
    w.forgetDevTools('radiosetup');
    await w.until(async () => {
      const [answer] = await Promise.all([
        main.waitForResponse((r) => new URL(r.url()).pathname === '/api/window/open'),
        main.click('#btn-radio'),
      ]);
      const { alreadyOpen, raised } = await answer.json();
      if (!alreadyOpen) return true;
      if (!raised) {
        const notice = '#accessible-confirm-modal.active';
        await main.waitForSelector(notice, WAIT);
        assert.equal(await main.textContent('#accessible-confirm-message'), 'The Radio Setup window is already open.');
        await main.click('#accessible-confirm-ok');
        await main.waitForFunction((q) => !document.querySelector(q), notice, WAIT);
      }
      return false;
    }, 'Radio Setup to open');
  }
  const page = await w.attach('radiosetup', '/radiosetup.html');
  await page.waitForSelector('body[data-ready="1"]', WAIT);
  return page;
}

test('Radio Setup closed with unsaved changes offers them when it opens next', { skip, timeout: 600000 }, async () => {
  const main = await w.attach('main', '/');
  await main.waitForSelector('body[data-ready="1"]', WAIT);
  const stored = async () => (await app.json('/api/radio/configs')).configs[0];
  const before = await stored();
  assert.deepEqual([before.name, before.pollMs, before.autoConnect], ['Dummy rig', 200, false]);

  // Edits, then the window's own close: no leave-page prompt of the browser,
  // nothing saved, the window gone.
  const closeWithEdits = async (poll) => {
    const setup = await openSetup(main);
    await setup.waitForFunction(() => !document.getElementById('rs-save').disabled, null, WAIT);
    await setup.fill('#rs-poll', poll);
    await setup.check('#rs-auto');
    assert.equal(await setup.title(), '*Radio Setup');
    const prompts = [];
    setup.on('dialog', (d) => { prompts.push(d.type()); d.accept().catch(() => {}); });
    await closedBy(setup, () => setup.close({ runBeforeUnload: true }));
    assert.deepEqual(prompts, [], 'the browser asked nothing');
    assert.deepEqual(await stored(), before, 'the close saved nothing');
    await w.until(async () => !(await desk.windows()).some((x) => /Radio Setup$/.test(x.title)), 'the window to close');
  };
  // Opened again: the edits are in the form and the question is asked.
  const reopenAsked = async (poll) => {
    const setup = await openSetup(main);
    await setup.waitForSelector('#accessible-confirm3-modal.active', WAIT);
    assert.equal(await setup.textContent('#accessible-confirm3-modal .modal-title'), 'Unsaved Settings');
    assert.equal(await setup.textContent('#accessible-confirm3-modal .modal-body'),
      'You have unsaved radio settings. What would you like to do?');
    assert.deepEqual(await setup.locator('#accessible-confirm3-modal .modal-footer button').allTextContents(),
      ['Cancel', 'Discard', 'Save & Close']);
    assert.equal(await setup.inputValue('#rs-poll'), poll);
    assert.equal(await setup.isChecked('#rs-auto'), true);
    assert.equal(await setup.title(), '*Radio Setup');
    return setup;
  };

  await closeWithEdits('750');
  let setup = await reopenAsked('750');
  await screenshot(setup, 'radio-setup-unsaved-offered');
  // Discard: the stored profile is shown again and stays as it was.
  await setup.click('#accessible-confirm3-modal button[data-choice="alternate"]');
  await setup.waitForFunction(() => document.title === 'Radio Setup', null, WAIT);
  assert.equal(await setup.inputValue('#rs-poll'), '200');
  assert.equal(await setup.isChecked('#rs-auto'), false);
  assert.deepEqual(await stored(), before);

  // Save & Close: the kept edits are stored and the window closes.
  await closeWithEdits('650');
  setup = await reopenAsked('650');
  await closedBy(setup, () => setup.click('#accessible-confirm3-modal button[data-choice="action"]'));
  assert.deepEqual(await stored(), { ...before, pollMs: 650, autoConnect: true });
});

// Types into a field as a fast operator does: the old text selected and
// replaced, no pause between the keys.
async function retype(page, selector, text) {
  await page.click(selector, { clickCount: 3 });
  await page.keyboard.type(text);
}

test('Radio Setup keeps the newest edits through File > Exit and offers them after a restart', { skip, timeout: 600000 }, async () => {
  let main = await w.attach('main', '/');
  await main.waitForSelector('body[data-ready="1"]', WAIT);
  const stored = async () => (await app.json('/api/radio/configs')).configs[0];
  const before = await stored();
  assert.equal(before.pollMs, 650);
  const question = '#accessible-confirm3-modal.active';

  // Edits of an earlier opening are offered; the operator cancels the
  // question and goes on typing, then ends the program from the main window
  // at once.
  let setup = await openSetup(main);
  await setup.waitForFunction(() => !document.getElementById('rs-save').disabled, null, WAIT);
  await retype(setup, '#rs-poll', '750');
  await closedBy(setup, () => setup.close({ runBeforeUnload: true }));
  await w.until(async () => !(await desk.windows()).some((x) => /Radio Setup$/.test(x.title)), 'the window to close');
  setup = await openSetup(main);
  await setup.waitForSelector(question, WAIT);
  assert.equal(await setup.inputValue('#rs-poll'), '750');
  await setup.click('#accessible-confirm3-modal button[data-choice="cancel"]');
  await setup.waitForFunction((q) => !document.querySelector(q), question, WAIT);
  await retype(setup, '#rs-poll', '850');
  // Nothing stands between the operator and the main window's menu (the
  // data folder tracks no events, so no sprint asks to be joined); File
  // opens its menu, and Exit is chosen from it once it shows.
  assert.deepEqual(await main.$$eval('.modal-overlay.active', (open) => open.map((d) => d.textContent.trim())), [],
    'no dialog open in the main window');
  await main.click('#m-file');
  await main.waitForSelector('#m-file[aria-expanded="true"]', WAIT);
  await main.click('[data-cmd="exit"]');
  assert.equal((await app.waitExit(LONG)).code, 0);
  await w.until(async () => !(await desk.windows()).some((x) => /Radio Setup$/.test(x.title)), 'the exit to end the Radio Setup window');

  // Started again on the same data folder (another port, another browser
  // profile): the newest edits are offered, nothing having been saved.
  await stopProgram(app, w);
  ({ app, ...w } = await startProgramOnDesktop(desk, dataDir, LONG));
  assert.deepEqual(await stored(), before);
  main = await w.attach('main', '/');
  await main.waitForSelector('body[data-ready="1"]', WAIT);
  setup = await openSetup(main);
  await setup.waitForSelector(question, WAIT);
  assert.equal(await setup.inputValue('#rs-poll'), '850');
  assert.equal(await setup.title(), '*Radio Setup');
  // Discard: the stored profile shows again, and nothing is offered after.
  await setup.click('#accessible-confirm3-modal button[data-choice="alternate"]');
  await setup.waitForFunction(() => document.title === 'Radio Setup', null, WAIT);
  assert.equal(await setup.inputValue('#rs-poll'), '650');
  await w.until(async () => (await app.json('/api/radio/draft')) === null, 'the kept edits to be dropped');
  assert.deepEqual(await stored(), before);
});

// The edits kept are the last typed, whatever order the windows' writes
// arrive in: a late write of a window that was open before the newest one
// changes nothing, and once the edits were saved no late write brings them
// back. A form over the size limit is refused with 413 and the reason.
test('Radio Setup\'s kept edits: a late write of an earlier window, or one after Save, never wins', { skip, timeout: 600000 }, async () => {
  const main = await w.attach('main', '/');
  await main.waitForSelector('body[data-ready="1"]', WAIT);
  const stored = async () => (await app.json('/api/radio/configs')).configs[0];
  const draft = () => app.json('/api/radio/draft');
  const question = '#accessible-confirm3-modal.active';

  // A form as the window keeps it, typed in the real window.
  let setup = await openSetup(main);
  await setup.waitForFunction(() => !document.getElementById('rs-save').disabled, null, WAIT);
  await retype(setup, '#rs-poll', '700');
  await w.until(async () => (await draft())?.form?.pollMs === '700', 'the typed edits to be kept');
  const { profileId, form } = await draft();
  await closedBy(setup, () => setup.close({ runBeforeUnload: true }));
  await w.until(async () => !(await desk.windows()).some((x) => /Radio Setup$/.test(x.title)), 'the window to close');

  const put = async (window, seq, pollMs, extra = {}) => {
    const res = await app.fetch('/api/radio/draft', {
      method: 'PUT',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ window, seq, profileId, form: pollMs === null ? null : { ...form, ...extra, pollMs } }),
    });
    return [res.status, res.status === 200 ? (await res.json()).kept : (await res.text()).trim()];
  };
  // Window one, then window two, then window one's request that was late.
  assert.deepEqual(await put('one', 5, '710'), [200, true]);
  assert.deepEqual(await put('two', 1, '800'), [200, true]);
  assert.deepEqual(await put('one', 4, '650'), [200, false]);
  assert.equal((await draft()).form.pollMs, '800');

  // The next opening offers 800; Save & Close stores it and nothing is kept.
  setup = await openSetup(main);
  await setup.waitForSelector(question, WAIT);
  assert.equal(await setup.inputValue('#rs-poll'), '800');
  await closedBy(setup, () => setup.click('#accessible-confirm3-modal button[data-choice="action"]'));
  assert.equal((await stored()).pollMs, 800);
  await w.until(async () => (await draft()) === null, 'the saved edits to be dropped');
  // Late writes of the windows from before the save change nothing.
  assert.deepEqual(await put('two', 2, '850'), [200, false]);
  assert.deepEqual(await put('one', 9, '600'), [200, false]);
  assert.equal(await draft(), null);

  const [status, text] = await put('three', 1, '900', { tcpHost: 'x'.repeat(17000) });
  assert.equal(status, 413);
  assert.match(text, /^the unsaved radio settings are too large to keep: \d+ bytes, at most 16384$/);
  assert.equal(await draft(), null);
  assert.equal((await stored()).pollMs, 800);
});
