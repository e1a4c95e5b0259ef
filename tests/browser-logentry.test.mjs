// The log-entry windows: a contact typed and logged reaches the log and the
// main table; the validation status names what is missing; the own call
// asks first; a layout switch carries the half-typed contact; the
// frequency follows scripted radio status messages.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openFrom, openLogEntry, screenshot } from './support/browser.mjs';
import { seededDataDir, startApp } from './support/app.mjs';


let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const WAIT = { timeout: 60000 };
const ready = (page) => page.waitForSelector('body[data-ready="1"]', WAIT);

async function readyMs(page) {
  return page.evaluate(() => Math.round(performance.getEntriesByName('logentry-typing')[0]?.startTime ?? -1));
}

// On a timeout the error names the status line and the notices shown, so
// that a failure says what the window told the operator instead.
async function statusIs(page, text) {
  try {
    await page.waitForFunction((t) => document.getElementById('le-status')?.textContent === t, text, WAIT);
  } catch (err) {
    const shown = await page.evaluate(() => ({
      status: document.getElementById('le-status')?.textContent,
      notices: [...document.querySelectorAll('.toast, .notification, dialog[open]')].map((n) => n.textContent.trim()),
      focus: document.activeElement?.id,
    })).catch((e) => ({ unreadable: String(e) }));
    err.message += `\nthe window shows: ${JSON.stringify(shown)}; page errors: ${JSON.stringify(browser.errors)}`;
    throw err;
  }
}

test('a contact logged in the log-entry window reaches the log and the main table', async (t) => {
  const app = await startApp({ dataDir: seededDataDir({ immediateSaveQso: false }) });
  await app.admit(browser);
  try {
    const { main, le } = await openLogEntry(browser, app);
    t.diagnostic(`log entry ready for typing after ${await readyMs(le)} ms`);
    assert.equal(await le.title(), 'Add Log Entry - QX9ZZQ');
    assert.equal(await le.evaluate(() => document.activeElement.id), 'qso-freq', 'typing starts in the frequency');
    assert.match(await le.inputValue('#qso-time-on'), /^\d\d:\d\d:\d\dZ$/);

    // The band waits for the frequency to be finished: "2" on the way to
    // 21.0 is no 160 m contact. Then Tab: the band follows and the call
    // takes the focus.
    const bandBefore = await le.inputValue('#qso-band');
    await le.keyboard.type('2');
    assert.equal(await le.inputValue('#qso-band'), bandBefore);
    await le.keyboard.press('Backspace');
    await le.keyboard.type('14060');
    await le.keyboard.press('Tab');
    assert.equal(await le.inputValue('#qso-band'), '20M');
    assert.equal(await le.evaluate(() => document.activeElement.id), 'qso-call');

    // Nothing typed but a bad grid: the status names both on submit.
    await le.fill('#qso-grid', 'ZZ');
    await le.keyboard.press('Alt+KeyS');
    await statusIs(le, 'Cannot log: Call Sign is required, Grid Square is invalid');
    assert.equal(await le.getAttribute('#qso-grid', 'aria-invalid'), 'true');
    await le.fill('#qso-grid', '');

    // A call, a begin time typed short, then Enter logs.
    await le.click('#qso-call');
    await le.keyboard.type('qx1abc');
    await le.keyboard.press('Tab');
    assert.equal(await le.inputValue('#qso-call'), 'QX1ABC');
    // The begin time froze when the call was entered; "Now" moves it again.
    const frozen = await le.inputValue('#qso-time-on');
    await le.waitForFunction((f) => `${new Date().toISOString().slice(11, 19)}Z` !== f, frozen, WAIT);
    assert.equal(await le.inputValue('#qso-time-on'), frozen);
    await le.keyboard.press('Alt+KeyT');
    assert.notEqual(await le.inputValue('#qso-time-on'), frozen);
    assert.equal(await le.title(), '*Add Log Entry - QX9ZZQ');
    await le.fill('#qso-time-on', '930');
    await le.focus('#qso-name');
    assert.equal(await le.inputValue('#qso-time-on'), '09:30:00Z');
    await le.keyboard.type('ann');
    // Run mode: the first report field is the report sent.
    await le.click('#le-run-btn');
    assert.equal(await le.textContent('#qso-rst-rcvd-label'), 'RST Tx:');
    assert.equal(await le.textContent('#le-run-btn'), 'Run');
    await le.fill('#qso-rst-rcvd', '579');
    await le.fill('#qso-rst-sent', '559');
    await le.focus('#qso-name');
    await le.waitForFunction(() => !document.getElementById('btn-log-it').disabled, null, WAIT);
    await le.keyboard.press('Enter');
    await statusIs(le, 'Added QSO with QX1ABC');
    assert.equal(await le.inputValue('#qso-call'), '', 'the contact fields are cleared');
    assert.equal(await le.inputValue('#qso-band'), '20M', 'the band carries over');

    const qsos = await app.api('GET', '/log/qsos/page?offset=0&limit=10');
    const logged = qsos.rows.find((q) => q.call === 'QX1ABC');
    assert.ok(logged, `logged contact in ${JSON.stringify(qsos).slice(0, 300)}`);
    assert.equal(logged.name, 'Ann');
    assert.equal(logged.timeOn, '09:30:00');
    assert.equal(logged.band.toLowerCase(), '20m');
    assert.deepEqual([logged.rstSent, logged.rstRcvd], ['579', '559']);
    assert.equal((await app.api('GET', '/settings')).leRunMode, true);
    await main.waitForFunction(() => [...document.querySelectorAll('#qso-tbody tr[data-pos] td[data-col="call"]')]
      .some((td) => td.textContent === 'QX1ABC'), null, WAIT);

    // The own call asks first; "No, Cancel" leaves the form as it was.
    await le.fill('#qso-call', 'QX9ZZQ');
    await le.keyboard.press('Alt+KeyS');
    await le.waitForSelector('#accessible-confirm-modal.active', WAIT);
    assert.match(await le.textContent('#accessible-confirm-modal .modal-title'), /^Warning$/);
    await le.click('#accessible-confirm-modal button:has-text("No, Cancel")');
    await le.waitForFunction(() => !document.querySelector('#accessible-confirm-modal.active'), null, WAIT);
    assert.equal(await le.inputValue('#qso-call'), 'QX9ZZQ');

    // A station handed over from another window replaces the half-typed one.
    await main.route('**/api/window/open', (route) => route.fulfill({ json: { success: true, alreadyOpen: true } }));
    await main.evaluate(async () => (await import('/shared/logentry-launch.js'))
      .launchLogEntry({ call: 'qx4jkl', freq: '7.0305', tgmMarker: 'TGM-7' }));
    await le.waitForFunction(() => document.getElementById('qso-call').value === 'QX4JKL', null, WAIT);
    assert.equal(await le.inputValue('#qso-freq'), '7.030.500');
    assert.equal(await le.inputValue('#qso-band'), '40M');
    await le.waitForFunction(() => document.getElementById('qso-comment').value === 'TGM-7', null, WAIT);
    await screenshot(le, 'logentry-after-log');

    // The menu bar works from the keyboard: the second menu opens and its
    // first item takes the focus.
    await le.focus('#le-m-1');
    await le.keyboard.press('ArrowDown');
    await le.waitForFunction(() => document.getElementById('le-m-1').getAttribute('aria-expanded') === 'true', null, WAIT);
    await le.waitForFunction(() => document.activeElement?.dataset.cmd === 'f-call', null, WAIT);
    await le.keyboard.press('Escape');

    // Close with a call typed asks first; "No, Cancel" keeps the window.
    await le.click('#le-close');
    await le.waitForSelector('#accessible-confirm-modal.active', WAIT);
    assert.equal(await le.textContent('#accessible-confirm-modal .modal-title'), 'Unsaved Entry');
    await le.click('#accessible-confirm-modal button:has-text("No, Cancel")');
    await le.waitForFunction(() => !document.querySelector('#accessible-confirm-modal.active'), null, WAIT);
    assert.ok(!le.isClosed());
    assert.deepEqual(browser.errors, []);
  } finally {
    await app.stop();
  }
});

test('switching the layout carries the half-typed contact into the other window', async () => {
  const app = await startApp({ dataDir: seededDataDir({ copyVORQToComment: true, dateFormat: 'dmy' }) });
  await app.admit(browser);
  try {
    const opener = await browser.newPage();
    await opener.goto(`${app.url}/favicon.ico`);
    const full = await openFrom(browser, opener, `${app.url}/logentry.html`);
    // No browser is started here: the test opens the other layout itself.
    await full.route('**/api/window/open', (route) => route.fulfill({ json: { success: true } }));
    await ready(full);
    assert.equal(await full.getAttribute('#qso-date', 'placeholder'), 'DDMMYYYY');
    await full.fill('#qso-freq', '7.030.500');
    await full.click('#qso-call');
    await full.keyboard.type('qx2def');
    await full.keyboard.press('Tab');
    // No member list is loaded: the station is logged as no member.
    await full.waitForFunction(() => document.getElementById('qso-vorq').value === 'NONE', null, WAIT);
    await full.fill('#qso-name', 'bob');
    await full.focus('#qso-comment');
    await full.waitForFunction(() => document.getElementById('qso-comment').value === 'VORQ: NONE - Bob - ', null, WAIT);
    await full.fill('#qso-comment', 'VORQ: NONE - Bob -  nice fist');
    const typed = await full.$$eval('input[id^="qso-"]:not([type=checkbox])', (els) => Object.fromEntries(els.map((e) => [e.id, e.value])));

    const closed = new Promise((resolve) => full.once('close', resolve));
    await full.keyboard.press('Alt+KeyV');
    const compact = await openFrom(browser, opener, `${app.url}/logentry-compact.html`);
    await ready(compact);
    await compact.waitForFunction(() => document.getElementById('qso-call').value === 'QX2DEF', null, WAIT);
    for (const id of ['qso-freq', 'qso-name', 'qso-comment', 'qso-date', 'qso-time-on', 'qso-band', 'qso-rst-sent', 'qso-rst-rcvd']) {
      assert.equal(await compact.inputValue(`#${id}`), typed[id], id);
    }
    await closed;
    assert.equal((await app.api('GET', '/settings')).leLoggingMode, 'compact');
    // The automatic comment is still known as such: a new name rewrites it in place.
    await compact.fill('#qso-name', 'Rob');
    await compact.focus('#qso-comment');
    await compact.waitForFunction(() => document.getElementById('qso-comment').value === 'VORQ: NONE - Rob -  nice fist', null, WAIT);
    assert.equal(await compact.title(), '*Compact Log Entry - QX9ZZQ');
    await screenshot(compact, 'logentry-compact-after-switch');
    assert.deepEqual(browser.errors, []);
  } finally {
    await app.stop();
  }
});

test('frequency and band follow radio status messages and unlock when the radio stops answering', async () => {
  const app = await startApp({ dataDir: seededDataDir({ leReadVfo: true }) });
  await app.admit(browser);
  try {
    const page = await browser.newPage();
    let socket = null;
    const fromPage = [];
    await page.routeWebSocket('**/api/ws', (ws) => {
      const server = ws.connectToServer();
      ws.onMessage((m) => { fromPage.push(JSON.parse(m)); server.send(m); });
      server.onMessage((m) => ws.send(m));
      socket = ws;
    });
    const tuned = [];
    await page.route('**/api/radio/frequency', async (route) => {
      tuned.push(JSON.parse(route.request().postData()).freqHz);
      await route.fulfill({ json: { success: true } });
    });
    await page.goto(`${app.url}/logentry.html`);
    await ready(page);
    assert.ok(await page.isChecked('#qso-read-vfo'));
    const push = (data) => socket.send(JSON.stringify({ type: 'radio_status', data }));
    const good = { connected: true, model: 'test', freqHz: 7030500, band: '40m' };
    const announced = (text) => page.waitForFunction((t) => document.getElementById('sr-announcer')?.textContent === t, text, WAIT);

    push(good);
    await page.waitForFunction(() => document.getElementById('qso-freq').value === '7.030.500', null, WAIT);
    assert.equal(await page.inputValue('#qso-band'), '40M');
    assert.equal(await page.inputValue('#qso-qsy'), '7.030500');
    assert.ok(await page.$eval('#qso-freq', (e) => e.readOnly), 'locked while following the radio');
    await announced('Frequency and band locked, reading from radio');

    for (let i = 0; i < 5; i++) push({ ...good, lastError: 'no answer' });
    await page.waitForFunction(() => !document.getElementById('qso-freq').readOnly, null, WAIT);
    assert.equal(await page.inputValue('#qso-freq'), '', 'the stale radio frequency is emptied');
    assert.ok(await page.isVisible('#le-no-response'));

    push({ ...good, freqHz: 14060000, band: '20m' });
    await page.waitForFunction(() => document.getElementById('qso-freq').value === '14.060', null, WAIT);
    assert.ok(await page.$eval('#qso-freq', (e) => e.readOnly));
    assert.ok(!(await page.isVisible('#le-no-response')));
    assert.equal(await page.inputValue('#qso-band'), '20M');
    await announced('Radio connection restored. Frequency and band locked, reading from radio');

    // The QSO timer asks for the begin instant: null until a call is typed.
    const timerAnswer = async (id) => {
      socket.send(JSON.stringify({ type: 'qsotimer-begin-request', data: { id } }));
      await page.waitForFunction(() => true);
      for (const until = Date.now() + 60000; Date.now() < until;) {
        const hit = fromPage.find((m) => m.type === 'qsotimer-begin' && m.data?.id === id);
        if (hit) return hit.data;
        await new Promise((r) => setTimeout(r, 20));
      }
      throw new Error('no qsotimer-begin answer');
    };
    assert.equal((await timerAnswer(1)).beginMs, null);

    // Enter in the QSY field tunes the radio and never logs.
    await page.fill('#qso-call', 'QX3GHI');
    await page.fill('#qso-qsy', '7.0355');
    await page.press('#qso-qsy', 'Enter');
    await new Promise((r) => { const poll = () => (tuned.length ? r() : setTimeout(poll, 20)); poll(); });
    assert.deepEqual(tuned, [7035500]);
    assert.equal(await page.inputValue('#qso-call'), 'QX3GHI', 'nothing was logged');
    await page.fill('#qso-date', '01052024');
    await page.fill('#qso-time-on', '0930');
    await page.focus('#qso-band');
    const answer = await timerAnswer(2);
    assert.deepEqual([answer.call, answer.begin, answer.beginMs], ['QX3GHI', '09:30:00Z', Date.UTC(2024, 0, 5, 9, 30)]);
    assert.equal((await app.api('GET', '/log/qsos/page?offset=0&limit=10')).total, 0);
    assert.deepEqual(browser.errors, []);
  } finally {
    await app.stop();
  }
});

test('keyboard only: call, Tab, received report, Tab, sent report, Enter logs; Tab follows the fields as shown', async () => {
  const app = await startApp({ dataDir: seededDataDir() });
  await app.admit(browser);
  try {
    const { le } = await openLogEntry(browser, app);
    const focused = () => le.evaluate(() => document.activeElement?.id || document.activeElement?.tagName);
    assert.equal(await focused(), 'qso-freq');
    await le.keyboard.type('7030');
    await le.keyboard.press('Tab');
    assert.equal(await focused(), 'qso-call');
    await le.keyboard.type('qx1abc');
    await le.keyboard.press('Tab');
    assert.equal(await focused(), 'qso-rst-rcvd', 'after the call the received report');
    await le.keyboard.type('579');
    await le.keyboard.press('Tab');
    assert.equal(await focused(), 'qso-rst-sent');
    await le.keyboard.type('559');
    await le.keyboard.press('Enter');
    await statusIs(le, 'Added QSO with QX1ABC');
    const rows = (await app.api('GET', '/log/qsos/page?offset=0&limit=10')).rows;
    assert.equal(rows.length, 1);
    assert.deepEqual([rows[0].call, rows[0].rstRcvd, rows[0].rstSent], ['QX1ABC', '579', '559']);
    assert.notEqual(rows[0].vorq, '579', 'the member number is not where the report went');

    // From the member number on, Tab visits the fields in the order the
    // form shows them; the buttons beside them are no stops (they keep
    // their keys and the mouse).
    await le.keyboard.press('F2');
    assert.equal(await focused(), 'qso-vorq');
    const order = [];
    for (let i = 0; i < 13; i++) {
      await le.keyboard.press('Tab');
      order.push(await focused());
    }
    assert.deepEqual(order, ['qso-rst-rcvd', 'qso-rst-sent', 'qso-qth', 'qso-state', 'qso-country', 'qso-name', 'qso-grid',
      'qso-dxcc', 'qso-tx-pwr', 'qso-rx-pwr', 'qso-key', 'qso-comment', order[12]]);
    const beside = ['le-begin-now', 'le-timer', 'le-end-now', 'le-check-call', 'qso-qrz-btn', 'le-check-vorq', 'le-run-btn', 'le-notes-btn', 'le-dxcc-list'];
    assert.ok(!beside.includes(order[12]), `after the comment: ${order[12]}`);
    assert.deepEqual(await le.$$eval(beside.map((b) => `#${b}`).join(','), (bs) => bs.map((b) => b.tabIndex)), beside.map(() => -1));
    await le.keyboard.press('Shift+Tab');
    await le.keyboard.press('Shift+Tab');
    assert.equal(await focused(), 'qso-key');
    assert.deepEqual(browser.errors, []);
  } finally {
    await app.stop();
  }
});

test('the automatic comment is built from the form as logged: a name typed last, then Enter', async () => {
  const app = await startApp({ dataDir: seededDataDir({ copyVORQToComment: true }) });
  await app.admit(browser);
  try {
    const { le } = await openLogEntry(browser, app);
    await le.keyboard.type('7030');
    await le.keyboard.press('Tab');
    await le.keyboard.type('qx2def');
    await le.keyboard.press('Tab');
    // The member lookup answers first (no member list is loaded: no member).
    await le.waitForFunction(() => document.getElementById('qso-vorq').value === 'NONE', null, WAIT);
    // Through the member number: the comment gets its first template, with
    // no name yet.
    await le.keyboard.press('F2');
    await le.keyboard.press('Tab');
    await le.waitForFunction(() => document.getElementById('qso-comment').value.includes('NoName'), null, WAIT);
    await le.keyboard.press('F4');
    await le.keyboard.type('bob');
    await le.keyboard.press('Enter');
    await statusIs(le, 'Added QSO with QX2DEF');
    const [row] = (await app.api('GET', '/log/qsos/page?offset=0&limit=10')).rows;
    assert.equal(row.name, 'Bob');
    assert.match(row.comment, /^VORQ: \S+ - Bob -/);
    assert.doesNotMatch(row.comment, /NoName/);
    assert.deepEqual(browser.errors, []);
  } finally {
    await app.stop();
  }
});
