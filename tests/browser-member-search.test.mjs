// The member search window against the real member list (served by the
// stand-in of the club web site): Ctrl+M opens it from the main window,
// typing searches, a member is handed to the log-entry window and to the
// main window's log search, the main window's table steers it unless the
// user is typing, and member data full of markup shows as text.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { expectText, launchBrowser, screenshot } from './support/browser.mjs';
import { seededDataDir, startApp } from './support/app.mjs';
import { startStandIn } from './support/http-standin.mjs';

const WAIT = { timeout: 60000 };
const HEADER = 'VORQNR|CALL|NAME|QTH|SPC|OTHERCALLS|NR|DXCODE|JOINED|DOVR|HALV|HX8|JORV|ENTITY|STATUS|LAST\n';

// 1,200 members QX<k>AB in Town<k>; one whose every text is markup, quotes,
// ampersands and letters outside ASCII; one silent key.
function memberList() {
  let out = HEADER;
  for (let k = 1; k <= 1200; k++) {
    out += `${k}H|QX${k}AB|Name${k}|Town${k}|${k % 2 ? 'MA' : 'ON'}|QX${k}OLD|${k}|291|05 Mar 2010||2012-01-02|||United States|A|Last${k}\n`;
  }
  out += `1201|QX9XSS|<script>window.pwned=1</script>|Zürich & "Co" <b>|WA|<img src=x onerror="window.pwned=2">|1201|291|05 Mar 2010|||||United States|A|O'Brien & Søn\n`;
  out += '1202|QX9SK/SK|Silent|Quiet|VT||1202|291|05 Mar 2010|||||United States|SK|Key\n';
  return out;
}

let browser;
let club;
before(async () => {
  browser = await launchBrowser();
  club = await startStandIn({ routes: [{ method: 'GET', path: '/checker', answers: [{ body: memberList() }] }] });
});
after(async () => {
  await browser?.close();
  await club?.stop();
});

// The main window; the windows it asks the process for open in this browser.
async function mainWindow(app) {
  const main = await browser.newPage();
  await main.route('**/api/window/open', async (route) => {
    const { path: page } = JSON.parse(route.request().postData());
    await main.evaluate((u) => { window.open(u, '_blank', 'popup'); }, page);
    await route.fulfill({ contentType: 'application/json', body: JSON.stringify({ success: true }) });
  });
  await main.goto(`${app.url}/`);
  await main.waitForSelector('body[data-ready="1"]', WAIT);
  return main;
}

async function openSearch(main) {
  const [ms] = await Promise.all([browser.context.waitForEvent('page'), main.keyboard.press('Control+m')]);
  await ms.waitForSelector('body[data-ready="1"]', WAIT);
  await ms.setViewportSize({ width: 700, height: 500 });
  return ms;
}

const rows = (page) => page.$$eval('#ms-tbody tr', (trs) => trs.map((tr) => [...tr.cells].map((td) => td.textContent)));

test('search a member, log a contact with it and search the log for it', { timeout: 300000 }, async () => {
  const app = await startApp({ dataDir: seededDataDir(), env: { VORQLOGGER_CLUB_URL: club.url } });
  try {
    await app.admit(browser);
    const dl = await app.api('POST', '/membership/download', {});
    assert.equal(dl.memberCount, 1202, JSON.stringify(dl));
    const main = await mainWindow(app);
    const ms = await openSearch(main);
    assert.equal(await ms.title(), 'VORQ Member Search');
    assert.equal(await ms.textContent('#ms-status'), 'Type to search members.');

    // Typing searches incrementally once the keys stop: the last request is
    // for the whole word, every occurrence marked. (A starved machine may
    // leave a pause between two keys longer than the wait, so an earlier
    // prefix may be asked too; its answer must not be what shows.)
    const asked = [];
    ms.on('request', (r) => { if (r.url().includes('/api/membership/search')) asked.push(new URL(r.url()).search); });
    await ms.click('#ms-input');
    await ms.keyboard.type('qx17');
    await expectText(ms, '#ms-status', 'Found 11 members');
    assert.equal(asked.at(-1), '?q=qx17');
    for (const q of asked) assert.ok('?q=qx17'.startsWith(q), q);
    assert.deepEqual((await rows(ms))[0].slice(0, 3), ['17H', 'QX17AB', 'Name17']);
    assert.deepEqual(await ms.$$eval('#ms-tbody tr:first-child mark', (m) => m.map((x) => x.textContent)), ['QX17', 'QX17']);
    assert.equal(await ms.isHidden('#ms-detail'), true);

    // Enter on one word searches exactly; the single member is selected and
    // the focus goes to "Log QSO".
    await ms.fill('#ms-input', 'qx170ab');
    await ms.keyboard.press('Enter');
    await expectText(ms, '#ms-status', 'Found 1 member (exact match)');
    await ms.waitForSelector('#ms-detail:not(.hidden)');
    assert.equal(await ms.evaluate(() => document.activeElement.id), 'ms-log-qso');
    assert.match(await ms.textContent('#ms-detail-fields'), /VORQ #170H.*CallQX170AB.*NameName170 Last170.*QTHTown170, ON/);
    await screenshot(ms, 'member-search');

    // "Log QSO" fills the log-entry window that the main window opens.
    const [le] = await Promise.all([browser.context.waitForEvent('page'), ms.click('#ms-log-qso')]);
    await le.waitForFunction(() => document.getElementById('qso-call')?.value === 'QX170AB', null, WAIT);
    assert.equal(await le.inputValue('#qso-vorq'), '170H');
    assert.equal(await le.inputValue('#qso-name'), 'Name170');

    // "Search Log" opens the main window's text search for the call.
    await ms.click('#ms-search-log');
    await main.waitForSelector('#text-search-modal.active', WAIT);
    assert.equal(await main.inputValue('#ts-text'), 'QX170AB');
    await main.click('#ts-close');

    // No exact match says so in the status and in the table.
    await ms.fill('#ms-input', 'qx17');
    await ms.keyboard.press('Enter');
    await expectText(ms, '#ms-status', 'No exact match for "QX17"');
    assert.deepEqual(await rows(ms), [['No exact match for "QX17"']]);

    // An exact search may match half the list (a state): the window asks
    // for as many rows as an incremental answer holds and says so. Up
    // selects the last of them at once, drawn or not yet.
    await ms.fill('#ms-input', 'ma');
    await ms.keyboard.press('Enter');
    await expectText(ms, '#ms-status', 'Found 600 members (exact match) (showing first 500)');
    assert.equal(asked.at(-1), '?q=ma&exact=1&limit=500');
    await ms.focus('#ms-input');
    await ms.keyboard.press('ArrowUp');
    assert.deepEqual(await ms.$eval('#ms-tbody tr.selected', (tr) => [tr.dataset.index, tr.cells[1].textContent]), ['499', 'QX999AB']);
    await ms.waitForFunction(() => document.querySelectorAll('#ms-tbody tr').length === 500, null, WAIT);
    assert.deepEqual(await ms.$$eval('#ms-tbody tr', (trs) => trs.map((tr) => tr.dataset.index).filter((x, i) => x !== String(i))), []);

    // A row clicked in the main window's table steers the search, but not
    // while the user types here: for three seconds of the window's clock
    // after a key. The page notes when a key went down (before the window
    // sees it), when the input took it (after) and how long after the first
    // each steer came; a steer that a busy machine brought later than three
    // seconds is steered again after new typing.
    const steer = (call) => main.evaluate(async (c) => (await import('/shared/ws.js')).wsSend({ type: 'member-search-update', data: { call: c } }), call);
    await ms.evaluate(async () => {
      window.keyDown = 0;
      window.keyTaken = 0;
      window.steers = [];
      window.addEventListener('keydown', () => { window.keyDown = Date.now(); }, true);
      document.getElementById('ms-input').addEventListener('input', () => { window.keyTaken = Date.now(); });
      (await import('/shared/ws.js')).wsOn('member-search-update', () => window.steers.push(Date.now() - window.keyDown));
    });
    for (;;) {
      await ms.fill('#ms-input', '');
      await ms.keyboard.type('name4');
      const n = await ms.evaluate(() => window.steers.length);
      await steer('QX42AB');
      const { after } = await (await ms.waitForFunction((k) => window.steers.length > k && { after: window.steers[k] }, n, WAIT)).jsonValue();
      if (after < 3000) break;
    }
    await expectText(ms, '#ms-status', 'Found 111 members');
    assert.equal(await ms.inputValue('#ms-input'), 'name4');
    await ms.waitForFunction(() => Date.now() - window.keyTaken > 3000, null, WAIT);
    await steer('QX42AB');
    await expectText(ms, '#ms-status', 'Found 1 member (exact match)');
    assert.equal(await ms.inputValue('#ms-input'), 'QX42AB');

    // Escape clears the window and puts the focus back in the input.
    await ms.focus('#ms-tbody tr');
    await ms.keyboard.press('Escape');
    await expectText(ms, '#ms-status', 'Type to search members.');
    assert.equal(await ms.inputValue('#ms-input'), '');
    assert.equal(await ms.evaluate(() => document.activeElement.id), 'ms-input');
    assert.deepEqual(browser.errors, []);
  } finally {
    await app.stop();
  }
});

test('member data with markup shows as text; keys reach every control', { timeout: 300000 }, async () => {
  const app = await startApp({ dataDir: seededDataDir(), env: { VORQLOGGER_CLUB_URL: club.url } });
  try {
    await app.admit(browser);
    await app.api('POST', '/membership/download', {});
    const main = await mainWindow(app);
    const ms = await openSearch(main);
    const opened = [];
    await ms.route('**/api/window/open-url', async (route) => {
      opened.push(JSON.parse(route.request().postData()));
      await route.fulfill({ contentType: 'application/json', body: JSON.stringify({ success: true }) });
    });

    // Query words with regex characters and markup are searched as text.
    await ms.click('#ms-input');
    await ms.keyboard.type('zürich & "co');
    await expectText(ms, '#ms-status', 'Found 1 member');
    // The search of a word typed earlier finds the same member: the marks
    // tell when the whole query's answer is in.
    const marks = ['&', 'Zürich', '&', '"Co'];
    await ms.waitForFunction((want) => [...document.querySelectorAll('#ms-tbody mark')].map((x) => x.textContent).join('\n') === want,
      marks.join('\n'), { timeout: 60000 }).catch(() => {});
    const [row] = await rows(ms);
    assert.deepEqual(row.slice(1, 5), ['QX9XSS', '<script>window.pwned=1</script>', "O'Brien & Søn", 'Zürich & "Co" <b>']);
    assert.equal(row[8], '<IMG SRC=X ONERROR="WINDOW.PWNED=2">');
    assert.equal(await ms.$$eval('#ms-table script, #ms-table img, #ms-table b, #ms-detail script', (x) => x.length), 0);
    assert.deepEqual(await ms.$$eval('#ms-tbody mark', (m) => m.map((x) => x.textContent)), marks);
    assert.equal(await ms.evaluate(() => window.pwned), undefined);
    assert.match(await ms.textContent('#ms-detail-fields'), /Name<script>window\.pwned=1<\/script> O'Brien & Søn/);

    // Tab like a person: input (searches at once), the row, the three
    // detail buttons (arrows move among them too), Clear, Close.
    await ms.focus('#ms-input');
    await ms.keyboard.press('Tab');
    await ms.waitForFunction(() => document.activeElement.id === 'ms-log-qso');
    await ms.keyboard.press('Shift+Tab');
    await ms.keyboard.press('Shift+Tab');
    assert.equal(await ms.evaluate(() => document.activeElement.closest('tr')?.dataset.index), '0');
    const order = [];
    for (let i = 0; i < 5; i++) {
      await ms.keyboard.press('Tab');
      order.push(await ms.evaluate(() => document.activeElement.id));
    }
    assert.deepEqual(order, ['ms-qrz', 'ms-log-qso', 'ms-search-log', 'ms-clear', 'ms-close']);
    await ms.focus('#ms-search-log');
    await ms.keyboard.press('ArrowRight');
    assert.equal(await ms.evaluate(() => document.activeElement.id), 'ms-qrz');

    // Down and Up move the selection from the input.
    await ms.fill('#ms-input', 'qx29');
    await ms.keyboard.press('Enter');
    await ms.fill('#ms-input', 'qx29a');
    await ms.keyboard.press('Backspace');
    await expectText(ms, '#ms-status', 'Found 11 members');
    for (const key of ['ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowUp']) await ms.keyboard.press(key);
    assert.equal(await ms.textContent('#ms-tbody tr.selected td:nth-child(2)'), 'QX290AB');
    assert.equal(await ms.evaluate(() => document.activeElement.id), 'ms-input');

    // A silent key is marked; QRZ opens the page of the call without /SK.
    await ms.fill('#ms-input', 'qx9sk');
    await expectText(ms, '#ms-status', 'Found 1 member');
    assert.equal(await ms.$eval('#ms-tbody tr.selected', (tr) => tr.classList.contains('sk')), true);
    assert.match(await ms.textContent('#ms-detail-fields'), /StatusSilent Key/);
    await ms.click('#ms-qrz');
    for (const until = Date.now() + 60000; Date.now() < until && opened.length === 0;) await new Promise((r) => setTimeout(r, 100));
    assert.deepEqual(opened, [{ url: 'https://www.qrz.com/db/QX9SK', system: true }]);
    assert.deepEqual(browser.errors, []);
  } finally {
    await app.stop();
  }
});
