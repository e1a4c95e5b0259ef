// The recovery windows after a killed process: contacts logged but never
// saved are found in the journal, restored into the reopened log from
// "Recover Missing/Deleted QSOs", and a whole session replaces the log from
// "Recover from Session". Names read from disk show as text.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, openFrom, screenshot } from './support/browser.mjs';
import { seededDataDir, startApp, tempDir } from './support/app.mjs';


let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// Opens a page by script from the program's origin, as the launcher does,
// so that the page may close itself.
async function openWindow(app, page) {
  const opener = await browser.newPage();
  await opener.goto(`${app.url}/base.css`);
  const win = await openFrom(browser, opener, `${app.url}/${page}`);
  await opener.close();
  return win;
}

async function confirm(page) {
  await page.waitForSelector('#accessible-confirm-modal.active', { timeout: 60000 });
  const message = await page.textContent('#accessible-confirm-message');
  await page.click('#accessible-confirm-ok');
  return message;
}

// The program with session folders made on disk by hand ([folder name, call]
// of its one contact) and no log open, and the recovery window showing its
// session list.
async function handMadeSessions(list) {
  const home = tempDir('vorq-home-');
  for (const [dir, call] of list) {
    const folder = path.join(home, '.vorqlogger', 'sessions', dir);
    mkdirSync(folder, { recursive: true });
    writeFileSync(path.join(folder, 'snapshot.adi'),
      `x\r\n<EOH>\r\n<CALL:5>${call}<QSO_DATE:8>20260102<TIME_ON:6>030405<BAND:3>20m<MODE:2>CW<EOR>\r\n\r\n`);
  }
  const app = await startApp({ dataDir: seededDataDir(), home });
  await app.admit(browser);
  const main = await app.harness.ws({ register: 'main' });
  const page = await openWindow(app, 'recover.html');
  await page.waitForSelector('#recover-picker:not(.hidden)', { timeout: 60000 });
  return { home, app, main, page };
}

const callsInLog = async (app) => {
  const text = JSON.stringify(await app.api('GET', '/log/qsos/page?offset=0&limit=100'));
  return ['QX1AA', 'QX2BB', 'QX3CC', 'QX4DD'].filter((c) => text.includes(`"${c}"`));
};

test('contacts of a killed process come back through the recovery windows', { timeout: 400000 }, async () => {
  const dataDir = seededDataDir({ immediateSaveQso: false });
  const home = tempDir('vorq-home-');
  const logPath = path.join(tempDir('vorq-logs-'), '<i>field-day.adi');
  writeFileSync(logPath, 'field day\r\n<EOH>\r\n<CALL:5>QX1AA<QSO_DATE:8>20260314<TIME_ON:6>160000<BAND:3>20m<MODE:2>CW<EOR>\r\n\r\n');

  // First run: three contacts logged, nothing saved, then the process dies.
  let app = await startApp({ dataDir, home });
  await app.api('POST', '/files/load', { path: logPath });
  for (const [i, call] of ['QX2BB', 'QX3CC', 'QX4DD'].entries()) {
    const r = await app.api('POST', '/qsos', {
      date: '2026-03-14', timeOn: `13:0${i}`, call, band: '20m', mode: 'CW', rstSent: '599', rstRcvd: '599',
    });
    assert.equal(r.success, true, JSON.stringify(r));
  }
  await app.harness.kill('SIGKILL');

  app = await startApp({ dataDir, home });
  await app.admit(browser);
  const main = await app.harness.ws({ register: 'main' });
  const firstSessions = new Set(((await app.api('GET', '/journal/sessions')).sessions ?? []).map((s) => s.dirName));
  assert.equal(firstSessions.size, 1);
  try {
    await app.api('POST', '/files/load', { path: logPath });
    assert.deepEqual(await callsInLog(app), ['QX1AA']);

    // Restore two of the three missing contacts.
    const page = await openWindow(app, 'recover.html');
    await page.waitForFunction(() => document.getElementById('recover-status')?.textContent.endsWith('found in safety journal:'),
      null, { timeout: 60000 });
    assert.equal(await page.textContent('#recover-status'), '3 missing or deleted QSOs found in safety journal:');
    const calls = await page.$$eval('#recover-missing tbody tr', (rows) => rows.map((r) => r.children[4].textContent));
    assert.deepEqual([...calls].sort(), ['QX2BB', 'QX3CC', 'QX4DD']);
    assert.deepEqual(await page.$$eval('#recover-missing tbody tr', (rows) => rows.map((r) => r.children[1].textContent)),
      ['', '', ''], 'lost, not removed');
    await page.check('#recover-missing-all');
    await page.uncheck('#recover-missing tbody input[aria-label="Select QSO with QX4DD"]');
    await screenshot(page, 'recover-missing');
    await page.click('#recover-restore');
    assert.equal(await confirm(page), 'Restore 2 QSOs to the current log?');
    const closed = page.waitForEvent('close', { timeout: 60000 });
    assert.deepEqual((await main.next('recover-done', 60000)).data, { restored: 2 });
    await closed;
    assert.deepEqual(await callsInLog(app), ['QX1AA', 'QX2BB', 'QX3CC']);

    // Replace the log by the first run's whole session.
    const win = await openWindow(app, 'recoversession.html');
    await win.waitForFunction(() => document.getElementById('recoversession-status')?.textContent === 'Select a session to recover:',
      null, { timeout: 60000 });
    const rows = await win.$$eval('#recoversession-sessions tbody tr', (trs) => trs.map((tr) => ({
      dir: tr.querySelector('input').dataset.dirName, name: tr.children[3].textContent, qsos: tr.children[4].textContent,
    })));
    assert.ok(rows.length >= 1, JSON.stringify(rows));
    const first = rows.find((r) => firstSessions.has(r.dir));
    assert.ok(first, JSON.stringify(rows));
    assert.equal(first.name, '_i_field-day');
    await screenshot(win, 'recover-session-list');
    await win.click(`#recoversession-sessions tbody tr:nth-child(${rows.indexOf(first) + 1}) .session-recover`);
    assert.equal(await confirm(win),
      'This will replace the current log with the session "_i_field-day". Any unsaved changes will be lost.\n\nRecover?');
    const recovered = (await main.next('session-recovered', 60000)).data;
    assert.equal(recovered.qsoCount, 4);
    assert.equal(recovered.logName, '_i_field-day');
    assert.ok(recovered.logGen > 0);
    assert.deepEqual(await callsInLog(app), ['QX1AA', 'QX2BB', 'QX3CC', 'QX4DD']);
    assert.deepEqual(browser.errors, []);
  } finally {
    await main.close();
    await app.stop();
  }
});

test('without a session of the open log the recovery window lists sessions as text; deletion asks first', { timeout: 160000 }, async () => {
  // A session folder with markup in its name.
  const odd = '2026-01-02T03-04-05_<img src=x onerror=window.__hit=1>~00000000';
  const { home, app, main, page } = await handMadeSessions([[odd, 'QX1AA']]);
  const folder = path.join(home, '.vorqlogger', 'sessions', odd);
  try {
    assert.equal(await page.textContent('#recover-status'), 'No sessions match your current log. You can recover from a previous session:');
    const cells = await page.$$eval('#recover-sessions tbody td', (tds) => tds.slice(1, 5).map((td) => td.textContent));
    assert.deepEqual(cells, ['2026-01-02', '03:04:05', '<img src=x onerror=window.__hit=1>', '1']);
    assert.equal(await page.locator('#recover-sessions img').count(), 0, 'names from disk are text');

    // Older-than with 0 warns and sends nothing; none is older than 4000 days.
    await page.fill('#recover-older-days', '0');
    await page.click('#recover-delete-older');
    await page.waitForFunction(() => document.querySelector('.notification')?.textContent === 'Enter a valid number of days (1 or more)',
      null, { timeout: 60000 });
    await page.click('#recover-delete-selected');
    await page.waitForFunction(() => document.querySelector('.notification')?.textContent === 'No sessions selected', null, { timeout: 60000 });

    await page.fill('#recover-older-days', '4000');
    await page.click('#recover-delete-older');
    assert.equal(await confirm(page), 'No sessions are older than 4,000 days.');
    await page.waitForFunction(() => !document.querySelector('#accessible-confirm-modal.active'), null, { timeout: 60000 });

    await page.check('#recover-sessions-all');
    await page.click('#recover-delete-selected');
    assert.equal(await confirm(page), 'Delete 1 selected session?');
    await page.waitForFunction(() => document.getElementById('recover-status')?.textContent.startsWith('No sessions available.'),
      null, { timeout: 60000 });
    assert.equal(await page.textContent('#recover-status'), 'No sessions available. Sessions are created each time you open a log file.');
    assert.ok(!existsSync(folder));
    assert.equal(await page.evaluate(() => window.__hit), undefined);
    assert.deepEqual(browser.errors, []);
    await page.close();
  } finally {
    await main.close();
    await app.stop();
  }
});

test('a session scanned from the list: only the last click\'s answer shows, and the restore names that session', { timeout: 160000 }, async () => {
  const sessions = { alpha: ['2026-02-01T10-00-00_alpha~00000001', 'QX1AA'], bravo: ['2026-01-01T10-00-00_bravo~00000002', 'QX2BB'] };
  const { app, main, page } = await handMadeSessions(Object.values(sessions));
  try {
    // The first session's answer comes late, once the second click's has
    // reached the page; the second click's answer wins.
    const early = page.waitForResponse((r) => r.url().includes('bravo'), { timeout: 60000 }).then((r) => r.finished());
    await page.route(`**/api/journal/missing?session=${encodeURIComponent(sessions.alpha[0])}`, async (route) => {
      await early.catch(() => {});
      await route.continue();
    });
    const recoverButton = (dir) => `#recover-sessions tbody tr:has(input[data-dir-name="${dir}"]) .session-recover`;
    const late = page.waitForResponse((r) => r.url().includes('alpha'), { timeout: 60000 });
    await page.click(recoverButton(sessions.alpha[0]));
    await page.click(recoverButton(sessions.bravo[0]));
    await early;
    await page.waitForFunction(() => document.getElementById('recover-status').textContent.endsWith('found in safety journal:'),
      null, { timeout: 60000 });
    // Read the list only once the late answer has reached the page and had its turn.
    await (await late).finished();
    await page.evaluate(() => new Promise((r) => { setTimeout(() => setTimeout(r, 0), 0); }));
    assert.deepEqual(await page.$$eval('#recover-missing tbody tr', (rows) => rows.map((r) => r.children[4].textContent)), ['QX2BB']);

    await page.check('#recover-missing-all');
    const restoreRequest = page.waitForRequest('**/api/journal/restore', { timeout: 60000 });
    await page.click('#recover-restore');
    assert.equal(await confirm(page), 'Restore 1 QSO to the current log?');
    assert.equal(JSON.parse((await restoreRequest).postData()).session, sessions.bravo[0]);
    assert.deepEqual((await main.next('recover-done', 60000)).data, { restored: 1 });
    assert.deepEqual(await callsInLog(app), ['QX2BB']);
    assert.deepEqual(browser.errors, []);
  } finally {
    await main.close();
    await app.stop();
  }
});
