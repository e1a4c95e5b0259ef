// The log-edit window against the real program. The main window's part
// (handing the contact over, hearing "logedit-done") is played by a
// scripted WebSocket client registered as the main window.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openFrom, screenshot } from './support/browser.mjs';
import { seededDataDir, startApp } from './support/app.mjs';
import { connectWS } from './support/harness.mjs';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { tempDir } from './support/app.mjs';


let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const QSO = (call, date, extra) => ({
  date, timeOn: '15:00', call, band: '20m', freq: '14.032', mode: 'CW', rstSent: '579', rstRcvd: '559', name: 'Al', ...extra,
});

// The program with three contacts, a page of its origin to open windows
// from, and the scripted main window.
async function setup() {
  const app = await startApp({ dataDir: seededDataDir({ dateFormat: 'dmy' }) });
  await app.admit(browser);
  for (const q of [QSO('QX1AA', '2024-03-01'), QSO('QX2BB', '2024-03-02', { contestId: 'CQ-WW-CW' }), QSO('QX3CC', '2024-03-03')]) {
    assert.ok((await app.api('POST', '/qsos', q)).success);
  }
  const opener = await browser.newPage();
  await opener.goto(`${app.url}/manifest.json`);
  const main = await connectWS(app.harness, { register: 'main' });
  return { app, opener, main };
}

// Opens the log-edit window and hands it the contact at `index`, as the
// main window does: 100 ms after the window says it is ready.
async function openEdit({ app, opener, main }, index) {
  const page = await openFrom(browser, opener, '/logedit.html');
  await main.next('window-ready');
  await handOver({ app, main }, index);
  await page.waitForFunction((i) => document.getElementById('qso-index').value === String(i), index, { timeout: 120000 });
  return page;
}
async function handOver({ app, main }, index) {
  const qso = await app.api('GET', `/qsos/${index}`);
  main.send('logedit-load', { index, qso });
}

const saveEnabled = (page) => page.waitForSelector('#btn-save-changes:not([disabled])', { timeout: 120000 });

// Two contacts as an ADIF file holds them, and a log file of such records
// in a folder of its own.
const QX1AA = '<CALL:5>QX1AA <QSO_DATE:8>20240301 <TIME_ON:6>120000 <BAND:3>20m <MODE:2>CW <FREQ:9>14.030000 <NAME:2>Al <EOR>\n';
const QX2BB = '<CALL:5>QX2BB <QSO_DATE:8>20240302 <TIME_ON:6>130000 <BAND:3>40m <MODE:2>CW <FREQ:8>7.030000 <NAME:3>Bea <EOR>\n';
function logWith(name, records) {
  const logPath = path.join(tempDir('vorq-le-'), name);
  writeFileSync(logPath, `log\n<EOH>\n${records.join('')}`);
  return logPath;
}

// The main window with the log at `logPath` opened through its empty state.
// No browser of the process's own here: the page opens the windows itself.
async function mainWithLog(app, logPath) {
  const main = await browser.newPage();
  await main.route('**/api/files/dialog', (route) => route.fulfill({ contentType: 'application/json', body: JSON.stringify({ success: true, path: logPath }) }));
  await main.route('**/api/window/open', async (route) => {
    const { path: page } = JSON.parse(route.request().postData());
    await main.evaluate((u) => { window.open(u, '_blank', 'popup'); }, page);
    await route.fulfill({ contentType: 'application/json', body: JSON.stringify({ success: true }) });
  });
  await main.goto(`${app.url}/`);
  await main.waitForSelector('body[data-ready="1"]', { timeout: 120000 });
  await main.click('#empty-open');
  return main;
}

test('edit a contact: nothing changed closes without a request; QSL, name and swapped reports are stored', { timeout: 300000 }, async () => {
  const ctx = await setup();
  const { app, main } = ctx;
  try {
    let page = await openEdit(ctx, 0);
    assert.equal(await page.inputValue('#qso-call'), 'QX1AA');
    assert.equal(await page.inputValue('#qso-date'), '01-03-2024');
    assert.equal(await page.inputValue('#qso-time-on'), '15:00:00Z');
    assert.equal(await page.inputValue('#qso-freq'), '14.032');
    assert.equal(await page.title(), 'Edit Log Entry - QX1AA');
    await page.waitForFunction(() => document.activeElement?.id === 'qso-call');
    assert.ok(await page.isDisabled('#btn-save-changes'), 'nothing changed yet');

    // Saving without a change: no request, "cancelled", the window closes.
    const puts = [];
    page.on('request', (r) => { if (r.method() === 'PUT') puts.push(r.url()); });
    const closed = new Promise((r) => page.once('close', r));
    // The window may close before the key is released.
    await page.keyboard.press('Alt+KeyS').catch((e) => { if (!/closed/.test(e.message)) throw e; });
    const done = await main.next('logedit-done');
    assert.deepEqual(done.data, { action: 'cancelled', index: 0 });
    await closed;
    assert.deepEqual(puts, []);

    // Only the QSL "Received" box enables the save; then a name and the
    // swapped reports.
    page = await openEdit(ctx, 0);
    await page.check('#qso-qsl-rcvd');
    await saveEnabled(page);
    await page.fill('#qso-name', 'Alfred');
    await page.click('#btn-swap-rst');
    assert.equal(await page.textContent('#btn-swap-rst'), 'Run');
    await page.waitForFunction(() => !document.getElementById('btn-save-changes').disabled);
    await screenshot(page, 'logedit-changed');
    const closed2 = new Promise((r) => page.once('close', r));
    await page.click('#btn-save-changes');
    const saved = await main.next('logedit-done');
    assert.deepEqual(saved.data, { action: 'saved', index: 0 });
    await closed2;
    const q = await app.api('GET', '/qsos/0');
    assert.equal(q.qslRcvd, 'Y');
    assert.equal(q.name, 'Alfred');
    assert.equal(q.comment, '', 'editing the name leaves the comment alone');
    assert.equal(q.rstSent, '559');
    assert.equal(q.rstRcvd, '579');
    assert.equal(q.date, '2024-03-01');
    assert.equal(q.timeOn, '15:00:00');
    assert.deepEqual(browser.errors, []);
  } finally {
    await main.close();
    await app.stop();
  }
});

test('custom event kept, a second contact asks first, a deletion empties the form, the position follows other changes', { timeout: 300000 }, async () => {
  const ctx = await setup();
  const { app, main } = ctx;
  try {
    const page = await openEdit(ctx, 1);
    assert.equal(await page.inputValue('#qso-contest-id'), 'CQ-WW-CW');
    const labels = await page.$$eval('#qso-contest-id option', (os) => os.map((o) => o.textContent));
    assert.deepEqual(labels.slice(0, 3), ['(none)', 'CQ-WW-CW (custom)', 'VORQ-GRM']);

    // Unsaved changes, then another contact: "Cancel" keeps the first.
    await page.fill('#qso-comment', 'edited');
    await saveEnabled(page);
    await handOver(ctx, 2);
    await page.waitForSelector('#accessible-confirm3-modal.active');
    assert.match(await page.textContent('#accessible-confirm3-modal'), /You have unsaved changes\./);
    await page.waitForFunction(() => document.getElementById('accessible-confirm3-modal').contains(document.activeElement));
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('#accessible-confirm3-modal.active'));
    assert.equal(await page.inputValue('#qso-call'), 'QX2BB');
    assert.equal(await page.inputValue('#qso-comment'), 'edited');

    // A contact added before it moves it down; the save still reaches it.
    assert.ok((await app.api('POST', '/qsos', QSO('QX0ZZ', '2024-02-01'))).success);
    await page.waitForFunction(() => document.getElementById('qso-index').value === '2', null, { timeout: 120000 });
    await saveEnabled(page);
    const closed = new Promise((r) => page.once('close', r));
    await page.click('#btn-save-changes');
    assert.deepEqual((await main.next('logedit-done')).data, { action: 'saved', index: 2 });
    await closed;
    const edited = await app.api('GET', '/qsos/2');
    assert.equal(edited.call, 'QX2BB');
    assert.equal(edited.comment, 'edited');
    assert.equal(edited.contestId, 'CQ-WW-CW', 'the custom event is kept');
    assert.equal((await app.api('GET', '/qsos/1')).comment ?? '', '', 'the contact now at the old position is untouched');

    // Deleting the edited contact empties the form.
    const page2 = await openEdit(ctx, 3);
    assert.equal(await page2.inputValue('#qso-call'), 'QX3CC');
    assert.ok((await app.api('DELETE', '/qsos/3')).success);
    await page2.waitForFunction(() => document.getElementById('status-bar-text').textContent === 'The QSO being edited was deleted', null, { timeout: 120000 });
    assert.equal(await page2.inputValue('#qso-call'), '');
    assert.equal(await page2.inputValue('#qso-index'), '-1');
    assert.ok(await page2.isDisabled('#btn-save-changes'));
    assert.equal(await page2.title(), 'Edit Log Entry');
    await page2.close();
    assert.deepEqual(browser.errors, []);
  } finally {
    await main.close();
    await app.stop();
  }
});

test('from the main window: a double click opens the contact, the saved edit shows in the table', { timeout: 300000 }, async () => {
  const app = await startApp({ dataDir: seededDataDir({ columnOrder: ['lineNum', 'date', 'call', 'name'] }) });
  await app.admit(browser);
  try {
    const main = await mainWithLog(app, logWith('edit.adi', [QX1AA, QX2BB]));
    const cell = '#qso-tbody tr[data-pos="1"] td[data-col="name"]';
    await main.waitForFunction((c) => document.querySelector(c)?.textContent === 'Bea', cell, { timeout: 120000 });

    const [edit] = await Promise.all([browser.context.waitForEvent('page'), main.dblclick('#qso-tbody tr[data-pos="1"] td[data-col="call"]')]);
    await edit.waitForFunction(() => document.getElementById('qso-call')?.value === 'QX2BB', null, { timeout: 120000 });
    assert.equal(await edit.inputValue('#qso-freq'), '7.030');
    await edit.fill('#qso-name', 'Beatrix');
    await saveEnabled(edit);
    const closed = new Promise((r) => edit.once('close', r));
    await edit.click('#btn-save-changes');
    await closed;
    await main.waitForFunction((c) => document.querySelector(c)?.textContent === 'Beatrix', cell, { timeout: 120000 });
    assert.equal((await app.api('GET', '/qsos/1')).name, 'Beatrix');

    // Keys only, without a pause: a change typed and Enter at once is
    // saved (the save waits for the check of the last keys); a change that
    // cannot be saved is named and the window stays.
    const opened = async () => {
      const [page] = await Promise.all([browser.context.waitForEvent('page'), main.dblclick('#qso-tbody tr[data-pos="0"] td[data-col="call"]')]);
      await page.waitForFunction(() => document.getElementById('qso-call')?.value === 'QX1AA' && document.activeElement?.id === 'qso-call', null, { timeout: 120000 });
      return page;
    };
    const typed = await opened();
    const closedTyped = typed.waitForEvent('close', { timeout: 120000 });
    await typed.keyboard.press('F4');
    await typed.keyboard.type('cyrus');
    await typed.keyboard.press('Enter').catch((e) => { if (!/closed/.test(e.message)) throw e; });
    await closedTyped;
    const first = '#qso-tbody tr[data-pos="0"] td[data-col="name"]';
    await main.waitForFunction((c) => document.querySelector(c)?.textContent === 'cyrus', first, { timeout: 120000 });
    assert.equal((await app.api('GET', '/qsos/0')).name, 'cyrus');

    const invalid = await opened();
    await invalid.keyboard.press('F5');
    await invalid.keyboard.type('gl');
    for (let i = 0; i < 5; i++) await invalid.keyboard.press('Shift+Tab');
    assert.equal(await invalid.evaluate(() => document.activeElement?.id), 'qso-grid');
    await invalid.keyboard.type('zz');
    await invalid.keyboard.press('Enter');
    await invalid.waitForFunction(() => document.getElementById('status-bar-text').textContent === 'Cannot log: Grid Square is invalid', null, { timeout: 120000 });
    assert.equal((await app.api('GET', '/qsos/0')).comment ?? '', '', 'nothing saved');
    assert.deepEqual(browser.errors, []);
  } finally {
    await app.stop();
  }
});

test('a double click at the desktop\'s own pace, slower than a fast one, opens the contact', { timeout: 300000 }, async () => {
  const app = await startApp({ dataDir: seededDataDir({ columnOrder: ['lineNum', 'date', 'call', 'name'] }) });
  await app.admit(browser);
  try {
    const main = await mainWithLog(app, logWith('slow.adi', [QX1AA]));
    const cell = '#qso-tbody tr[data-pos="0"] td[data-col="call"]';
    await main.waitForFunction((c) => document.querySelector(c)?.textContent === 'QX1AA', cell, { timeout: 120000 });
    const box = await main.locator(cell).boundingBox();
    const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
    // The second click 400 ms after the first: a double click for the
    // desktop (it counts the clicks), as an unhurried operator makes it.
    const opened = browser.context.waitForEvent('page', { timeout: 120000 });
    await main.mouse.click(x, y);
    await delay(400);
    await main.mouse.down({ clickCount: 2 });
    await main.mouse.up({ clickCount: 2 });
    const edit = await opened;
    await edit.waitForFunction(() => document.getElementById('qso-call')?.value === 'QX1AA', null, { timeout: 120000 });
    await edit.close();
  } finally {
    await app.stop();
  }
});

test('a contact deleted after the edit window loaded it, before the window could hear of changes, empties the form', { timeout: 300000 }, async () => {
  const ctx = await setup();
  const { app, opener } = ctx;
  let page;
  try {
    const { uid, call } = await app.api('GET', '/qsos/2');
    assert.equal(call, 'QX3CC');
    // The window's connection to the process waits until the deletion is
    // made: its load comes first, as on a loaded machine.
    let release;
    const released = new Promise((r) => { release = r; });
    // Only this program's address: the other tests' programs have their own.
    await browser.context.routeWebSocket(`${app.url.replace(/^http/, 'ws')}/api/ws`, async (ws) => {
      const early = [];
      let server = null;
      ws.onMessage((m) => (server ? server.send(m) : early.push(m)));
      await released;
      server = ws.connectToServer();
      server.onMessage((m) => ws.send(m));
      for (const m of early) server.send(m);
    });
    page = await openFrom(browser, opener, `/logedit.html?index=2&uid=${uid}`);
    await page.waitForFunction(() => document.getElementById('qso-call').value === 'QX3CC', null, { timeout: 120000 });
    assert.ok((await app.api('DELETE', '/qsos/2')).success);
    release();
    await page.waitForFunction(() => document.getElementById('status-bar-text').textContent === 'The QSO being edited was deleted', null, { timeout: 120000 });
    assert.equal(await page.inputValue('#qso-index'), '-1');
    assert.ok(await page.isDisabled('#btn-save-changes'));
  } finally {
    // Closed whatever failed: left open with its program gone, its errors
    // would be counted against the tests after it.
    await page?.close();
    await ctx.main.close();
    await app.stop();
  }
});

test('an edit window whose contact does not come says so, takes no keys meanwhile, and loads it when tried again', { timeout: 300000 }, async () => {
  const dir = tempDir('vorq-le-');
  const logPath = path.join(dir, 'held.adi');
  writeFileSync(logPath, 'log\n<EOH>\n'
    + '<CALL:5>QX1AA <QSO_DATE:8>20240301 <TIME_ON:6>120000 <BAND:3>20m <MODE:2>CW <FREQ:9>14.030000 <NAME:2>Al <EOR>\n'
    + '<CALL:5>QX2BB <QSO_DATE:8>20240302 <TIME_ON:6>130000 <BAND:3>40m <MODE:2>CW <FREQ:8>7.030000 <NAME:3>Bea <EOR>\n');
  const app = await startApp({ dataDir: seededDataDir({ columnOrder: ['lineNum', 'date', 'call', 'name'] }) });
  await app.admit(browser);
  // The edit window's request for its contact never answers (a stalled
  // request on a loaded machine).
  const contactAsk = /\/api\/qsos\/\d+\?uid=\d+$/;
  const held = [];
  await browser.context.route(contactAsk, (route) => { held.push(route); });
  try {
    const main = await mainWithLog(app, logPath);
    await main.waitForFunction(() => document.querySelector('#qso-tbody tr[data-pos="1"] td[data-col="name"]')?.textContent === 'Bea', null, { timeout: 10000 });
    const [edit] = await Promise.all([browser.context.waitForEvent('page'), main.dblclick('#qso-tbody tr[data-pos="1"] td[data-col="call"]')]);
    await edit.waitForSelector('body[data-ready="1"]', { timeout: 15000 });
    const puts = [];
    edit.on('request', (r) => { if (r.method() === 'PUT') puts.push(r.url()); });
    // Keys as an operator types them into the window meanwhile: none goes
    // into the empty form, Enter does nothing. (Once the window offers to
    // try again, Enter is that button's.)
    const typeAway = async (enter) => {
      for (const key of ['F1', 'F4']) {
        await edit.keyboard.press(key);
        await edit.keyboard.type('qx9zz');
        if (enter) await edit.keyboard.press('Enter');
      }
      const values = await edit.$$eval('#qso-form input:not([type="hidden"]):not([type="checkbox"])', (fs) => fs.filter((f) => f.value).map((f) => f.id));
      assert.deepEqual(values, [], 'no field took the keys');
    };
    await typeAway(true);
    await edit.waitForSelector('#load-problem:not(.hidden)', { timeout: 60000 });
    assert.equal(await edit.textContent('#load-problem-text'), 'The QSO could not be loaded: no answer within 10 seconds.');
    assert.equal(await edit.textContent('#status-bar-text'), 'The QSO could not be loaded: no answer within 10 seconds.');
    assert.ok(held.length > 0, 'the window asked for its contact');
    assert.ok(await edit.isVisible('#btn-load-retry'));
    await typeAway(false);
    assert.deepEqual(puts, []);

    // Tried again with the answers flowing: the contact comes, and the
    // form takes keys.
    await browser.context.unroute(contactAsk);
    await edit.click('#btn-load-retry');
    await edit.waitForFunction(() => document.getElementById('qso-call').value === 'QX2BB' && document.activeElement?.id === 'qso-call', null, { timeout: 15000 });
    assert.ok(await edit.isHidden('#load-problem'));
    assert.equal(await edit.inputValue('#qso-index'), '1');
    const closed = edit.waitForEvent('close', { timeout: 30000 });
    await edit.keyboard.press('F4');
    await edit.keyboard.type('bettina');
    await edit.keyboard.press('Enter').catch((e) => { if (!/closed/.test(e.message)) throw e; });
    await closed;
    assert.equal((await app.api('GET', '/qsos/1')).name, 'bettina');
    assert.deepEqual(browser.errors, []);
  } finally {
    await browser.context.unroute(contactAsk).catch(() => {});
    await app.stop();
  }
});

test('a batch edit goes on after a save without changes and ends when the edit window is closed', { timeout: 300000 }, async () => {
  const dir = tempDir('vorq-le-');
  const logPath = path.join(dir, 'batch.adi');
  writeFileSync(logPath, 'log\n<EOH>\n'
    + '<CALL:5>QX1AA <QSO_DATE:8>20240301 <TIME_ON:6>120000 <BAND:3>20m <MODE:2>CW <EOR>\n'
    + '<CALL:5>QX2BB <QSO_DATE:8>20240302 <TIME_ON:6>130000 <BAND:3>40m <MODE:2>CW <EOR>\n'
    + '<CALL:5>QX3CC <QSO_DATE:8>20240303 <TIME_ON:6>140000 <BAND:3>40m <MODE:2>CW <EOR>\n');
  const app = await startApp({ dataDir: seededDataDir({ columnOrder: ['lineNum', 'date', 'call'] }) });
  await app.admit(browser);
  try {
    const main = await mainWithLog(app, logPath);
    await main.waitForSelector('#qso-tbody tr[data-pos="2"]', { timeout: 120000 });
    await main.click('#qso-tbody tr[data-pos="0"]');
    await main.keyboard.press('Control+A');
    await main.keyboard.press('Enter');

    // Row by row: the question, then "Edit" opens the edit window.
    const editRow = async (call, k) => {
      await main.waitForFunction(([c, n]) => {
        const m = document.querySelector('#accessible-confirm3-modal.active');
        return m && m.textContent.includes(`QSO with ${c}`) && m.textContent.includes(`(${n} of 3)`);
      }, [call, k], { timeout: 120000 });
      const [edit] = await Promise.all([browser.context.waitForEvent('page'), main.click('#accessible-confirm3-modal [data-choice="action"]')]);
      await edit.waitForFunction((c) => document.getElementById('qso-call')?.value === c, call, { timeout: 120000 });
      return edit;
    };
    // Saving without a change closes the window and goes on to the next row.
    const first = await editRow('QX1AA', 1);
    const closed1 = new Promise((r) => first.once('close', r));
    await first.keyboard.press('Alt+KeyS').catch((e) => { if (!/closed/.test(e.message)) throw e; });
    await closed1;
    // Closing the next one with its Close button ends the batch.
    const second = await editRow('QX2BB', 2);
    const closed2 = new Promise((r) => second.once('close', r));
    await second.click('#btn-close').catch((e) => { if (!/closed/.test(e.message)) throw e; });
    await closed2;
    await main.waitForFunction(() => document.getElementById('status-text').textContent === 'Batch edit cancelled; edit window closed', null, { timeout: 120000 })
      .catch(async (e) => { throw new Error(`${e.message}: status "${await main.textContent('#status-text')}"`); });
    // The page's timers of the moment have had their turn.
    await main.evaluate(() => new Promise((r) => setTimeout(r, 500)));
    assert.equal(await main.$('#accessible-confirm3-modal.active'), null, 'no question for the third row');
    assert.deepEqual(browser.errors, []);
  } finally {
    await app.stop();
  }
});

test('saving an edit writes no state the user never entered', { timeout: 300000 }, async () => {
  const app = await startApp({ dataDir: seededDataDir() });
  await app.admit(browser);
  const opener = await browser.newPage();
  await opener.goto(`${app.url}/manifest.json`);
  const main = await connectWS(app.harness, { register: 'main' });
  try {
    for (const q of [QSO('QX5EE', '2024-03-05', { spc: 'UNK' }), QSO('QX6FF', '2024-03-06', { spc: 'United States', country: 'United States' })]) {
      assert.ok((await app.api('POST', '/qsos', q)).success);
    }
    for (const index of [0, 1]) {
      assert.equal((await app.api('GET', `/qsos/${index}`)).state ?? '', '');
      const page = await openEdit({ app, opener, main }, index);
      assert.equal(await page.inputValue('#qso-state'), '', 'no state shown from a SPC that names none');
      await page.fill('#qso-name', 'Edited');
      await saveEnabled(page);
      const closed = new Promise((r) => page.once('close', r));
      await page.click('#btn-save-changes');
      assert.equal((await main.next('logedit-done')).data.action, 'saved');
      await closed;
      const q = await app.api('GET', `/qsos/${index}`);
      assert.equal(q.name, 'Edited');
      assert.equal(q.state ?? '', '', `contact ${index} keeps its empty state`);
    }
    assert.deepEqual(browser.errors, []);
  } finally {
    await main.close();
    await app.stop();
  }
});

// The log-entry window's keyboard order: Tab from the call goes to the
// received report, then through the fields as shown; the buttons beside
// the fields are no Tab stops; both reports are edited by keyboard alone.
test('keyboard: Tab from the call reaches both reports and the fields in the order shown', { timeout: 300000 }, async () => {
  const { app, opener, main } = await setup();
  try {
    const page = await openEdit({ app, opener, main }, 0);
    await page.focus('#qso-call');
    const walk = [];
    for (let i = 0; i < 16; i++) {
      await page.keyboard.press('Tab');
      walk.push(await page.evaluate(() => document.activeElement?.id));
    }
    assert.deepEqual(walk, ['qso-rst-rcvd', 'qso-rst-sent', 'qso-contest-id', 'qso-qth', 'qso-state', 'qso-country', 'qso-name',
      'qso-grid', 'qso-dxcc', 'qso-tx-pwr', 'qso-rx-pwr', 'qso-key', 'qso-comment', 'qso-station', 'qso-operator', 'qso-my-grid']);
    // Shift+Tab from the received report goes back to the member number.
    await page.focus('#qso-rst-rcvd');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'qso-vorq');
    // Both reports by keyboard: from the call, type over each in turn.
    await page.focus('#qso-call');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Control+A');
    await page.keyboard.type('449');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Control+A');
    await page.keyboard.type('339');
    assert.deepEqual([await page.inputValue('#qso-rst-rcvd'), await page.inputValue('#qso-rst-sent')], ['449', '339']);
    await saveEnabled(page);
    // With a change to save, Save Changes follows the last field.
    await page.focus('#qso-my-grid');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'btn-save-changes');
    const closed = new Promise((r) => page.once('close', r));
    // The save closes the window, which may come before the key is let go.
    await page.keyboard.press('Alt+S').catch((e) => { if (!/closed/.test(e.message)) throw e; });
    assert.equal((await main.next('logedit-done')).data.action, 'saved');
    await closed;
    const q = await app.api('GET', '/qsos/0');
    assert.deepEqual([q.rstRcvd, q.rstSent], ['449', '339']);
  } finally {
    await main.close();
    await app.stop();
  }
});
