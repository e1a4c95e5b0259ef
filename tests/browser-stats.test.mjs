// The statistics windows against the real program: QSO Stats and SPC
// Details show the open log's figures and follow each change; the SPC
// column field is kept within 1 to 10 and stored.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, screenshot } from './support/browser.mjs';
import { seededDataDir, startApp } from './support/app.mjs';


let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const QSO = (call, extra) => ({
  date: '2026-12-01', timeOn: '15:00', call, band: '20m', freq: '14.032', mode: 'CW', rstSent: '599', rstRcvd: '599', ...extra,
});

const texts = (page, ids) => page.evaluate((list) => Object.fromEntries(list.map((id) => [id, document.getElementById(id).textContent])), ids);
async function waitTexts(page, want, timeout = 60000) {
  await page.waitForFunction((w) => Object.entries(w).every(([id, t]) => document.getElementById(id)?.textContent === t), want, { timeout })
    .catch(async (e) => { throw new Error(`${JSON.stringify(await texts(page, Object.keys(want)))} != ${JSON.stringify(want)}: ${e.message}`); });
}
const bandRows = (page) => page.$$eval('#stats-band-body tr', (trs) => trs.map((tr) => [...tr.children].map((c) => `${c.textContent}${c.classList.contains('zero') ? '~' : ''}`)));

test('QSO Stats shows the log\'s figures and follows each change', { timeout: 300000 }, async () => {
  const app = await startApp({ dataDir: seededDataDir() });
  await app.admit(browser);
  try {
    const page = await browser.newPage();
    await page.goto(`${app.url}/qsostats.html`);
    await page.waitForSelector('body[data-loaded]');
    // An empty log: zeros and the message in place of the table.
    await waitTexts(page, { 'stats-qso-count': '0', 'stats-spc-count': '0', 'stats-key-blank': '0' });
    assert.ok(await page.isHidden('#stats-band-table'));
    assert.equal(await page.textContent('#stats-band-empty'), 'No band data. Load a log with QSOs to see a breakdown.');
    assert.ok(await page.isHidden('#stats-scope'));

    for (const q of [
      QSO('QX1AA', { vorq: '12345H', state: 'CA', keyType: 'BUG' }),
      QSO('QX2BB', { vorq: '12345H', state: 'CA', band: '40m', freq: '7.030', keyType: 'SK' }),
      QSO('QX3CC', { vorq: '777D', state: 'NY', keyType: 'SS' }),
      QSO('QX4DD', { vorq: '', state: '', country: '' }),
    ]) assert.ok((await app.api('POST', '/qsos', q)).success);

    await waitTexts(page, {
      'stats-qso-count': '4', 'stats-unique-members': '2', 'stats-non-member': '1', 'stats-ds-logged': '1',
      'stats-hs-logged': '1', 'stats-js-logged': '0', 'stats-spc-count': '3',
      'stats-key-sk': '1', 'stats-key-bug': '1', 'stats-key-ss': '1', 'stats-key-blank': '1',
    });
    assert.ok(await page.isVisible('#stats-band-table'));
    assert.ok(await page.isHidden('#stats-band-empty'));
    // 40m before 20m, zero cells muted
    assert.deepEqual(await bandRows(page), [['40m', '1', '0~', '1', '0~', '1'], ['20m', '3', '1', '1', '0~', '3']]);
    await screenshot(page, 'qsostats');

    // A deletion is followed as well.
    const del = await app.api('DELETE', '/qsos/0');
    assert.ok(del.success, JSON.stringify(del));
    await waitTexts(page, { 'stats-qso-count': '3' });
    await page.close();
    assert.deepEqual(browser.errors, []);
  } finally {
    await app.stop();
  }
});

test('SPC Details shows the worked SPCs, follows changes and stores the column count', { timeout: 300000 }, async () => {
  const app = await startApp({ dataDir: seededDataDir({ spcDetailsColumns: 3 }) });
  await app.admit(browser);
  try {
    assert.ok((await app.api('POST', '/qsos', QSO('QX1AA', { state: 'CA' }))).success);
    const page = await browser.newPage();
    await page.goto(`${app.url}/spcdetails.html`);
    await waitTexts(page, {
      'spc-summary': '1 SPC Worked', 'spc-us-title': 'US States & Possessions (1 of 54)',
      'spc-ca-title': 'Canadian Provinces & Territories (0 of 13)', 'spc-dx-title': 'Non-US/Canadian (worked 0 of 331)',
    });
    assert.equal(await page.locator('#spc-us-grid input').count(), 54);
    assert.equal(await page.locator('#spc-ca-grid input').count(), 13);
    assert.equal(await page.isChecked('#spc-us-grid input[aria-label="CA worked"]'), true);
    assert.equal(await page.locator('#spc-us-grid input[aria-label="NY not worked"]').count(), 1);
    assert.equal(await page.inputValue('#spc-dx-columns'), '3');
    await page.waitForFunction(() => document.getElementById('sr-announcer')?.textContent
      === 'SPC Details: 1 SPCs worked. 1 of 54 US, 0 of 13 Canadian, 0 of 331 Non-US/Canadian.');

    // Pushed changes: a province and a DX country.
    assert.ok((await app.api('POST', '/qsos', QSO('VE3XX', { state: 'ON' }))).success);
    assert.ok((await app.api('POST', '/qsos', QSO('DL1XX', { state: '', country: 'Germany', dxcc: '230' }))).success);
    await waitTexts(page, { 'spc-summary': '3 SPCs Worked', 'spc-ca-title': 'Canadian Provinces & Territories (1 of 13)' });
    const dx = await page.$$eval('#spc-dx-list .cell', (cells) => cells.map((c) => c.textContent));
    assert.equal(dx.length, 1);
    assert.equal(await page.textContent('#spc-dx-title'), `Non-US/Canadian (worked 1 of 331)`);
    await screenshot(page, 'spcdetails');

    // The column field: 15 becomes 10, 0 becomes 1; each is stored.
    for (const [typed, want] of [['15', 10], ['0', 1]]) {
      await page.fill('#spc-dx-columns', typed);
      await page.press('#spc-dx-columns', 'Enter');
      await page.waitForFunction((w) => document.getElementById('spc-dx-columns').value === w, String(want));
      const deadline = Date.now() + 60000;
      let stored;
      while (Date.now() < deadline && (stored = (await app.api('GET', '/settings')).spcDetailsColumns) !== want) await new Promise((r) => setTimeout(r, 100));
      assert.equal(stored, want, `stored after ${typed}`);
    }
    await page.close();
    assert.deepEqual(browser.errors, []);
  } finally {
    await app.stop();
  }
});
