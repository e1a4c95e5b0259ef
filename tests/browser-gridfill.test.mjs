// The main window's grid fill from QRZ, in a browser against the real
// program and a stand-in of QRZ's XML service: the question before a run,
// the progress view, a cancel during a lookup, the resume question and the
// end of the run.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, screenshot } from './support/browser.mjs';
import { seededDataDir, startApp, tempDir } from './support/app.mjs';
import { startStandIn } from './support/http-standin.mjs';
import { chooseByMouse } from './support/menus.mjs';

const WAIT = { timeout: 60000 };
const xml = (inner) => `<?xml version="1.0" encoding="utf-8" ?><QRZDatabase version="1.34">${inner}</QRZDatabase>\n`;
const session = (extra = '', error = '') =>
  xml(`${extra}<Session><Key>KEY1</Key>${error ? `<Error>${error}</Error>` : ''}</Session>`);
const station = (call, grid) => session(`<Callsign><call>${call}</call><grid>${grid}</grid></Callsign>`);
const CALLS = ['QX1AA', 'QX1AA', 'QX2BB', 'QX1AA', 'QX3CC', 'QX2BB'];
const ITEM = 'Tools > Update Logs > Fill Grid Squares from QRZ...';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

test('grid fill dialog: ask, progress, cancel during a lookup, resume, done', { timeout: 300000 }, async (t) => {
  const qrz = await startStandIn({
    routes: [{
      method: 'GET', path: '/xml/current/', answers: [
        { body: session() },
        { body: station('QX1AA', 'FN31pr') },
        { body: station('QX2BB', 'EM10'), delayMs: 60000 }, // held until the cancel
        { body: station('QX2BB', 'EM10') },
        { body: session('', 'Not found: QX3CC') },
      ],
    }],
  });
  t.after(() => qrz.stop());
  const app = await startApp({ dataDir: seededDataDir(), env: { VORQLOGGER_QRZ_URL: qrz.url } });
  t.after(() => app.stop());
  await app.api('POST', '/settings', { myCallsign: 'QX9ZZQ', qrzEnabled: true, qrzUsername: 'op1', qrzPassword: 'pw-Secret-1' });
  const logPath = path.join(tempDir('vorq-fill-'), 'fill.adi');
  writeFileSync(logPath, `log\n<EOH>\n${CALLS.map((c, i) =>
    `<CALL:5>${c} <QSO_DATE:8>20240301 <TIME_ON:6>12${String(i).padStart(2, '0')}00 <BAND:3>20m <MODE:2>CW <EOR>\n`).join('')}`);
  assert.equal((await app.api('POST', '/files/load', { path: logPath })).success, true);

  await app.admit(browser);
  const page = await browser.newPage();
  await page.goto(`${app.url}/`);
  await page.waitForSelector('body[data-ready="1"]', WAIT);

  await chooseByMouse(page, '#menu-bar', ITEM);
  await page.waitForSelector('#accessible-confirm-modal.active', WAIT);
  assert.equal(await page.textContent('#accessible-confirm-title'), 'Fill Grid Squares from QRZ?');
  assert.match(await page.textContent('#accessible-confirm-modal .modal-body'), /1 request per second/);
  // The answer that starts the run is held until the run is under way, so
  // the progress heard meanwhile must not be painted over by it.
  await page.route('**/api/qrz/fill-grids/start', async (route) => {
    const response = await route.fetch();
    await qrz.waitForRequests(3);
    await route.fulfill({ response });
  });
  await page.click('#accessible-confirm-modal button:has-text("Yes, Replace All Grids")');

  await page.waitForSelector('#grid-fill-modal.active', WAIT);
  assert.equal(await page.textContent('#gf-title'), 'Filling Grid Squares from QRZ');
  // The held lookup of the third contact: two are done.
  await qrz.waitForRequests(3);
  await page.waitForFunction(() => document.getElementById('gf-qsos').textContent === '2 of 6', null, WAIT);
  assert.equal(await page.textContent('#gf-call'), 'QX1AA');
  assert.equal(await page.textContent('#gf-unique'), '1 of 3 (33%)');
  assert.equal(await page.textContent('#gf-updated'), '2');
  assert.equal(await page.textContent('#gf-eta'), 'Estimated time remaining: about 1 minute');
  await screenshot(page, 'gridfill-progress');

  await page.unroute('**/api/qrz/fill-grids/start');
  await page.click('#gf-cancel');
  await page.waitForSelector('#accessible-confirm-modal.active', WAIT);
  assert.equal(await page.textContent('#accessible-confirm-title'), 'Cancel Grid Fill?');
  assert.match(await page.textContent('#accessible-confirm-modal .modal-body'),
    /Cancel grid fill\? Progress so far is saved\. You can resume later\./);
  await page.click('#accessible-confirm-modal button:has-text("Yes, Cancel")');
  await page.waitForFunction(() => document.getElementById('gf-result').textContent.startsWith('Canceled.'), null, WAIT);
  assert.match(await page.textContent('#gf-result'),
    /^Canceled\. You can resume later from Tools → Fill Grid Squares from QRZ\. 2 updated, 0 not found, 0 errors\.$/);
  await page.click('#gf-close');
  await page.waitForFunction(() => !document.querySelector('.modal-overlay.active'), null, WAIT);

  await chooseByMouse(page, '#menu-bar', ITEM);
  await page.waitForSelector('#accessible-confirm3-modal.active', WAIT);
  const body = await page.textContent('#accessible-confirm3-modal .modal-body');
  assert.match(body, /A previous grid fill from .* was interrupted\./);
  assert.match(body, /Resume where it left off, start over, or cancel\?/);
  assert.equal(await page.textContent('#accessible-confirm3-title'), 'Resume Grid Fill?');
  await page.click('#accessible-confirm3-modal button:has-text("Yes, Resume")');
  await page.waitForFunction(() => document.getElementById('gf-result').textContent.startsWith('Done.'), null, WAIT);
  assert.equal(await page.textContent('#gf-result'), 'Done. 5 updated, 1 not found, 0 errors.');
  await page.waitForSelector('text=Grid fill complete: 5 grids updated', WAIT);
  await screenshot(page, 'gridfill-done');
  const saved = readFileSync(logPath, 'utf8');
  assert.equal((saved.match(/<GRIDSQUARE:6>FN31pr/g) ?? []).length, 3);
  assert.equal((saved.match(/<GRIDSQUARE:4>EM10/g) ?? []).length, 2);
});
