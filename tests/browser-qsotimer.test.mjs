// The QSO timer window against the real program: it asks the log-entry
// window (played here by a scripted WebSocket client) for the begin time,
// runs from it, stops when the contact is logged and resets.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, screenshot } from './support/browser.mjs';
import { seededDataDir, startApp } from './support/app.mjs';
import { connectWS } from './support/harness.mjs';


let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const text = (page, id) => page.textContent(`#${id}`);
const waitText = (page, id, want, timeout = 10000) => page.waitForFunction(
  ([i, w]) => document.getElementById(i)?.textContent === w, [id, want], { timeout },
).catch(async (e) => { throw new Error(`#${id} shows ${JSON.stringify(await text(page, id))}, want ${JSON.stringify(want)}: ${e.message}`); });

test('time a contact: runs from the log entry\'s begin time, stops when logged, resets', { timeout: 300000 }, async () => {
  const app = await startApp({ dataDir: seededDataDir() });
  await app.admit(browser);
  const logEntry = await connectWS(app.harness, { register: 'logentry' });
  try {
    const beginMs = Date.now() - 125 * 1000;
    const page = await browser.newPage();
    await page.goto(`${app.url}/qsotimer.html`);
    const ask = await logEntry.next('qsotimer-begin-request', 10000);
    logEntry.send('qsotimer-begin', { id: ask.data.id, beginMs, call: 'QX1ABC', begin: '14:02:10Z' });

    await waitText(page, 'qso-timer-qso', 'QX1ABC');
    assert.equal(await text(page, 'qso-timer-began'), '14:02:10Z');
    await waitText(page, 'qso-timer-start-stop', 'Stop');
    assert.equal(await text(page, 'status-bar-text'), 'Running from the QSO begin time');
    const elapsed = await text(page, 'qso-timer-elapsed');
    assert.match(elapsed, /^02:[0-5]\d$/, `counted from the begin time: ${elapsed}`);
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
    await page.click('#qso-timer-start-stop');
    await waitText(page, 'status-bar-text', 'Running');
    const ask2 = await logEntry.next('qsotimer-begin-request', 10000);
    logEntry.send('qsotimer-begin', { id: ask2.data.id, call: '', begin: '' });
    await page.waitForFunction(() => /^00:0[1-9]$/.test(document.getElementById('qso-timer-elapsed').textContent), null, { timeout: 10000 });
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
    await page.waitForSelector('#qso-timer-start-stop[aria-busy="false"]', { timeout: 10000 });
    assert.ok(await page.evaluate(() => performance.now()) >= 1500, 'the request was given up after 1.5 s');
    assert.equal(await text(page, 'qso-timer-qso'), 'No QSO');
    assert.equal(await text(page, 'qso-timer-began'), '--');
    assert.equal(await text(page, 'qso-timer-elapsed'), '00:00');
    assert.equal(await text(page, 'qso-timer-start-stop'), 'Start');
    assert.equal(await text(page, 'status-bar-text'), 'Ready');
    // Start then counts from zero.
    await page.click('#qso-timer-start-stop');
    await page.waitForFunction(() => /^00:0[1-9]$/.test(document.getElementById('qso-timer-elapsed').textContent), null, { timeout: 10000 });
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
    const open = async (url) => (await Promise.all([
      browser.context.waitForEvent('page'),
      opener.evaluate((u) => { window.open(u, '_blank', 'popup'); }, url),
    ]))[0];
    const le = await open('/logentry.html');
    await le.waitForSelector('body[data-ready="1"]', { timeout: 15000 });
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
    assert.match(await text(timer, 'qso-timer-elapsed'), /^02:\d\d$/);

    await le.focus('#qso-rst-sent');
    await le.keyboard.press('Alt+KeyS');
    await waitText(timer, 'status-bar-text', 'Stopped, QSO logged', 15000);
    assert.equal((await app.api('GET', '/log/qsos')).qsoCount, 1);
    assert.deepEqual(browser.errors, []);
  } finally {
    await app.stop();
  }
});
