// The QSO timer window against the real program: it asks the log-entry
// window (played here by a scripted WebSocket client) for the begin time,
// runs from it, stops when the contact is logged and resets.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openFrom, screenshot } from './support/browser.mjs';
import { seededDataDir, startApp } from './support/app.mjs';
import { connectWS } from './support/harness.mjs';


let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const text = (page, id) => page.textContent(`#${id}`);
const waitText = (page, id, want, timeout = 60000) => page.waitForFunction(
  ([i, w]) => document.getElementById(i)?.textContent === w, [id, want], { timeout },
).catch(async (e) => { throw new Error(`#${id} shows ${JSON.stringify(await text(page, id))}, want ${JSON.stringify(want)}: ${e.message}`); });

// The elapsed time the window shows against the clock it shows with it
// (both of one drawing; the clock to the second, near `near`): answers the
// seconds counted and the earliest and latest instant the clock stands for.
async function shownTimes(page, near) {
  const { elapsed, current } = await page.evaluate(() => ({
    elapsed: document.getElementById('qso-timer-elapsed').textContent,
    current: document.getElementById('qso-timer-current').textContent }));
  assert.match(elapsed, /^\d\d+:\d\d$/);
  assert.match(current, /^\d\d:\d\d:\d\dZ$/);
  const [mm, ss] = elapsed.split(':').map(Number);
  const [h, m, sec] = current.slice(0, 8).split(':').map(Number);
  const DAY = 86400000;
  let at = Math.floor(near / DAY) * DAY + ((h * 60 + m) * 60 + sec) * 1000;
  if (at + 999 < near) at += DAY;
  return { seconds: mm * 60 + ss, text: elapsed, earliest: at, latest: at + 999 };
}

// The elapsed time shown is counted from `fromMs` by the window's own clock
// (a second's leeway: the count and the clock are read a moment apart).
async function countedFrom(page, fromMs) {
  const t = await shownTimes(page, fromMs);
  const lo = Math.floor((t.earliest - fromMs) / 1000) - 1;
  const hi = Math.floor((t.latest - fromMs) / 1000);
  assert.ok(t.seconds >= lo && t.seconds <= hi, `${t.text} shown; ${lo} to ${hi} seconds by the window's clock`);
  return t;
}

// Start counts from zero: the window's clock as Start is pressed, then a
// count of a second or more that is no more than the time since.
async function startFromZero(page, press) {
  const pressedAt = await page.evaluate(() => Date.now());
  await press();
  await page.waitForFunction(() => /^\d\d+:\d\d$/.test(document.getElementById('qso-timer-elapsed').textContent)
    && document.getElementById('qso-timer-elapsed').textContent !== '00:00', null, { timeout: 120000 });
  const t = await shownTimes(page, pressedAt);
  assert.ok(t.seconds >= 1 && t.seconds <= Math.floor((t.latest - pressedAt) / 1000), `${t.text} shown, counted from Start`);
}

test('time a contact: runs from the log entry\'s begin time, stops when logged, resets', { timeout: 300000 }, async () => {
  const app = await startApp({ dataDir: seededDataDir() });
  await app.admit(browser);
  const logEntry = await connectWS(app.harness, { register: 'logentry' });
  try {
    const beginMs = Date.now() - 125 * 1000;
    const page = await browser.newPage();
    await page.goto(`${app.url}/qsotimer.html`);
    const ask = await logEntry.next('qsotimer-begin-request');
    logEntry.send('qsotimer-begin', { id: ask.data.id, beginMs, call: 'QX1ABC', begin: '14:02:10Z' });

    await waitText(page, 'qso-timer-qso', 'QX1ABC');
    assert.equal(await text(page, 'qso-timer-began'), '14:02:10Z');
    await waitText(page, 'qso-timer-start-stop', 'Stop');
    assert.equal(await text(page, 'status-bar-text'), 'Running from the QSO begin time');
    await countedFrom(page, beginMs);
    assert.match(await text(page, 'qso-timer-current'), /^\d\d:\d\d:\d\dZ$/);
    await screenshot(page, 'qsotimer-running');

    // Logging the contact stops the timer; the time stays until Reset.
    const add = await app.api('POST', '/qsos', { date: '2026-12-14', timeOn: '14:02:10', call: 'QX1ABC', band: '20m', freq: '14.032', mode: 'CW', rstSent: '599', rstRcvd: '599' });
    assert.ok(add.success, JSON.stringify(add));
    await waitText(page, 'status-bar-text', 'Stopped, QSO logged');
    assert.equal(await text(page, 'qso-timer-start-stop'), 'Start');
    const stopped = await text(page, 'qso-timer-elapsed');
    assert.notEqual(stopped, '00:00');

    await page.click('#qso-timer-reset');
    await waitText(page, 'qso-timer-elapsed', '00:00');
    assert.equal(await text(page, 'qso-timer-qso'), 'No QSO');
    assert.equal(await text(page, 'qso-timer-began'), '--');
    assert.equal(await text(page, 'status-bar-text'), 'Reset');

    // Unchecked reference: Start counts from zero at once; the reference
    // box is kept for the next opening.
    await page.uncheck('#qso-timer-use-qso-start');
    await startFromZero(page, async () => {
      await page.click('#qso-timer-start-stop');
      await waitText(page, 'status-bar-text', 'Running');
      const ask2 = await logEntry.next('qsotimer-begin-request');
      logEntry.send('qsotimer-begin', { id: ask2.data.id, call: '', begin: '' });
    });
    await page.click('#qso-timer-start-stop');
    await waitText(page, 'status-bar-text', 'Stopped');
    assert.equal(await page.evaluate(() => localStorage.getItem('qsoTimerReference')), '0');
    await page.reload();
    assert.equal(await page.isChecked('#qso-timer-use-qso-start'), false);
    await page.close();
    assert.deepEqual(browser.errors, []);
  } finally {
    await logEntry.close();
    await app.stop();
  }
});

test('with no log-entry window the timer shows No QSO and does not run', { timeout: 300000 }, async () => {
  const app = await startApp({ dataDir: seededDataDir() });
  await app.admit(browser);
  try {
    const page = await browser.newPage();
    await page.goto(`${app.url}/qsotimer.html`);
    await page.waitForSelector('body[data-ready="1"]');
    // The focus goes to Start/Stop; the unanswered request ends after 1.5 s.
    await page.waitForFunction(() => document.activeElement?.id === 'qso-timer-start-stop');
    await page.waitForSelector('#qso-timer-start-stop[aria-busy="false"]', { timeout: 120000 });
    assert.ok(await page.evaluate(() => performance.now()) >= 1500, 'the request was given up after 1.5 s');
    assert.equal(await text(page, 'qso-timer-qso'), 'No QSO');
    assert.equal(await text(page, 'qso-timer-began'), '--');
    assert.equal(await text(page, 'qso-timer-elapsed'), '00:00');
    assert.equal(await text(page, 'qso-timer-start-stop'), 'Start');
    assert.equal(await text(page, 'status-bar-text'), 'Ready');
    // Start then counts from zero.
    await startFromZero(page, () => page.click('#qso-timer-start-stop'));
    assert.equal(await text(page, 'status-bar-text'), 'Running');
    await page.close();
  } finally {
    await app.stop();
  }
});

test('the real log-entry window answers: its call and begin time, stopped when it logs the contact', { timeout: 300000 }, async () => {
  const app = await startApp({ dataDir: seededDataDir({ immediateSaveQso: false, dateFormat: 'ymd' }) });
  await app.admit(browser);
  try {
    const opener = await browser.newPage();
    await opener.goto(`${app.url}/manifest.json`);
    const open = (url) => openFrom(browser, opener, url);
    const le = await open('/logentry.html');
    await le.waitForSelector('body[data-ready="1"]', { timeout: 120000 });
    await le.fill('#qso-freq', '14.032');
    await le.fill('#qso-call', 'QX5EEE');
    await le.press('#qso-call', 'Tab');
    // A begin time two minutes ago (UTC), typed by hand.
    const begin = new Date(Date.now() - 120 * 1000).toISOString();
    await le.fill('#qso-date', begin.slice(0, 10));
    await le.fill('#qso-time-on', `${begin.slice(11, 19)}Z`);

    const timer = await open('/qsotimer.html');
    await waitText(timer, 'qso-timer-qso', 'QX5EEE');
    assert.equal(await text(timer, 'qso-timer-began'), `${begin.slice(11, 19)}Z`);
    await waitText(timer, 'status-bar-text', 'Running from the QSO begin time');
    await countedFrom(timer, Date.parse(`${begin.slice(0, 19)}Z`));

    await le.focus('#qso-rst-sent');
    await le.keyboard.press('Alt+KeyS');
    await waitText(timer, 'status-bar-text', 'Stopped, QSO logged');
    assert.equal((await app.api('GET', '/log/qsos')).qsoCount, 1);
    assert.deepEqual(browser.errors, []);
  } finally {
    await app.stop();
  }
});
