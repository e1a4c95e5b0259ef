// The shared contact-form controller with member and previous-contact
// answers supplied by the test (those routes belong to other areas): the
// fill-conflict question, a stale lookup answer, the call list, the
// previous-contacts list with its dupe ending, the automatic comment; and
// with the routes absent, nothing is filled or claimed.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, screenshot } from './support/browser.mjs';
import { seededDataDir, startApp } from './support/app.mjs';


let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const WAIT = { timeout: 60000 };
const valueIs = (page, id, want) => page.waitForFunction(([i, w]) => document.getElementById(i)?.value === w, [id, want], WAIT);
const statusIs = (page, text) => page.waitForFunction((t) => document.getElementById('le-status')?.textContent === t, text, WAIT);

const CARL = {
  call: 'QX5MNO', name: 'Carl', vorq: '1234H', qth: 'Boston', spc: 'MA', dxCode: '291', dxEntity: 'United States', isSK: false,
};

async function openForm(app) {
  const page = await browser.newPage();
  const released = [];
  await page.route('**/api/membership/lookup/call/*', async (route) => {
    const call = decodeURIComponent(new URL(route.request().url()).pathname.split('/').pop());
    if (call === 'QX5MNO') return route.fulfill({ json: { success: true, message: 'Member found', member: CARL } });
    if (call === 'QX6SLO') {
      // Answers only once the test lets it go.
      await new Promise((r) => released.push(r));
      return route.fulfill({ json: { success: true, message: 'Member found', member: { ...CARL, call: 'QX6SLO', name: 'Slow' } } });
    }
    if (call === 'QX8') return route.fulfill({ json: { success: false, message: 'Partial matches found', matches: ['QX8AA', 'QX8AB'] } });
    if (call === 'QX8AA') return route.fulfill({ json: { success: true, message: 'Member found', member: { ...CARL, call: 'QX8AA', name: 'Ada', vorq: '77' } } });
    return route.fulfill({ json: { success: false, message: 'Callsign not found in membership database' } });
  });
  await page.route('**/api/qsos/previous/*', (route) => route.fulfill({
    json: {
      success: true, count: 1, sprintActive: false, sprintWorkedBands: [], lifetimeBands: [{ band: '20m', latestDate: '2024-01-05' }],
      qsos: [{ index: 0, date: '2024-01-05', time: '09:30:00', call: 'QX5MNO', vorq: '1234H', band: '20M', keyType: 'SK', isDupe: true }],
    },
  }));
  await page.goto(`${app.url}/logentry.html`);
  await page.waitForSelector('body[data-ready="1"]', WAIT);
  return { page, release: () => released.splice(0).forEach((r) => r()) };
}

test('member fill: conflict question, stale answers, call list, previous contacts, automatic comment', async () => {
  const app = await startApp({ dataDir: seededDataDir({ copyVORQToComment: true }) });
  await app.admit(browser);
  try {
    const { page, release } = await openForm(app);
    await page.fill('#qso-band', '20M');
    await page.fill('#qso-freq', '14.030');

    // The name typed first conflicts with the member's: "Fill-In Blanks"
    // keeps it and fills the rest.
    await page.fill('#qso-name', 'Charles');
    await page.fill('#qso-call', 'qx5mno');
    await page.keyboard.press('Alt+KeyM');
    await page.waitForSelector('#accessible-confirm3-modal.active', WAIT);
    assert.equal(await page.textContent('#accessible-confirm3-modal .modal-title'), 'Auto-Fill Conflict');
    await page.click('#accessible-confirm3-modal button:has-text("Fill-In Blanks")');
    await valueIs(page, 'qso-vorq', '1234H');
    assert.equal(await page.inputValue('#qso-name'), 'Charles');
    assert.equal(await page.inputValue('#qso-qth'), 'Boston');
    assert.equal(await page.inputValue('#qso-state'), 'MA');
    assert.equal(await page.inputValue('#qso-country'), 'United States');
    assert.equal(await page.inputValue('#qso-comment'), 'VORQ: 1234H - Charles - MA');
    await page.waitForFunction(() => document.getElementById('le-status').textContent.startsWith('Carl QX5MNO - VORQ #1234H'), null, WAIT);

    // Previous contacts: the list and the dupe ending on the status line.
    await page.focus('#qso-name');
    await page.waitForSelector('#qso-previous-list tbody tr', WAIT);
    assert.equal(await page.textContent('#qso-previous-count'), '(1)');
    assert.deepEqual(await page.$$eval('#qso-previous-list tbody tr td', (tds) => tds.map((t) => t.textContent)),
      ['DUPE', '01-05-2024', '09:30:00', 'QX5MNO', '1234H', '20M', 'SK', '']);
    await statusIs(page, 'Carl QX5MNO - VORQ #1234H - Potential Dupe');
    assert.equal(await page.textContent('#le-status mark'), 'Potential Dupe');

    // The name changes: the automatic comment is rewritten in place and the
    // user's own words after it stay.
    await page.fill('#qso-comment', 'VORQ: 1234H - Charles - MA tnx fer call');
    await page.fill('#qso-name', 'Chuck');
    await page.focus('#qso-comment');
    await valueIs(page, 'qso-comment', 'VORQ: 1234H - Chuck - MA tnx fer call');

    // An older lookup that answers after the call changed changes nothing.
    await page.keyboard.press('Escape');
    await valueIs(page, 'qso-call', '');
    await page.fill('#qso-call', 'QX6SLO');
    await page.press('#qso-call', 'Tab');
    await page.fill('#qso-call', 'QX7NEW');
    release();
    await page.press('#qso-call', 'Tab');
    await valueIs(page, 'qso-vorq', 'NONE');
    assert.equal(await page.inputValue('#qso-name'), '', 'the slow answer for QX6SLO was dropped');

    // Several partial matches open the call list; Enter takes one and checks it.
    await page.keyboard.press('Escape');
    await page.fill('#qso-call', 'QX8');
    await page.keyboard.press('Alt+KeyM');
    await page.waitForSelector('#qso-partial-match-modal.active', WAIT);
    assert.equal(await page.textContent('#qso-partial-match-label'), "Matches for: 'QX8'");
    await page.waitForFunction(() => document.activeElement?.textContent === 'QX8AA', null, WAIT);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('Enter');
    await valueIs(page, 'qso-call', 'QX8AA');
    await valueIs(page, 'qso-name', 'Ada');
    assert.equal(await page.inputValue('#qso-vorq'), '77');
    await screenshot(page, 'qso-form-member-fill');
    assert.deepEqual(browser.errors, []);
  } finally {
    await app.stop();
  }
});

test('without member, QRZ and grid routes the form fills nothing and says so only when asked', async () => {
  const app = await startApp({ dataDir: seededDataDir({ copyVORQToComment: true }) });
  await app.admit(browser);
  try {
    const page = await browser.newPage();
    // The program serves the member lookups; this page is given a server
    // without them, as a program whose member list area is absent answers.
    await page.route('**/api/membership/**', (route) => route.fulfill({ status: 404, body: '404 page not found\n' }));
    await page.goto(`${app.url}/logentry.html`);
    await page.waitForSelector('body[data-ready="1"]', WAIT);
    await page.fill('#qso-call', 'qx9abc');
    await page.press('#qso-call', 'Tab');
    await page.waitForFunction(() => document.activeElement?.id === 'qso-rst-rcvd', null, WAIT);
    // The lookup was tried and answered 404: no "NONE", no "not found" claim.
    assert.equal(await page.inputValue('#qso-vorq'), '');
    assert.equal(await page.textContent('#le-status'), '');
    await page.keyboard.press('Alt+KeyM');
    await statusIs(page, 'Error checking call: member lookups are not available');
    assert.equal(await page.inputValue('#qso-vorq'), '');
  } finally {
    await app.stop();
  }
});
