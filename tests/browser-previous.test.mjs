// The log-entry window against the real route of earlier contacts: a call
// worked before lists its contacts, marks the dupe on the band chosen and
// tells a band the station was never worked on from one it was. The
// member's line stays through a moment the contact was invalid (a
// frequency typed before the band followed it).
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, openLogEntry } from './support/browser.mjs';
import { seededDataDir, startApp } from './support/app.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const WAIT = { timeout: 60000 };
const CLUB = 'VORQNR|CALL|NAME|QTH|SPC|OTHERCALLS|NR|DXCODE|JOINED|DOVR|HALV|HX8|JORV|ENTITY|STATUS|LAST\n' +
  '1234H|QX5HH|Hal|Austin|TX|QX5OLD|1234|291|2009-01-01|2010-01-01|2012-01-01|||United States|A|Ma\n';

function record(call, date, band) {
  const f = (n, v) => `<${n}:${v.length}>${v}`;
  return `${f('CALL', call)}${f('QSO_DATE', date)}${f('TIME_ON', '1200')}${f('BAND', band)}${f('MODE', 'CW')}${f('VORQ', '1234D')}<EOR>\r\n`;
}

async function textIs(page, selector, want) {
  try {
    await page.waitForFunction(([s, w]) => document.querySelector(s)?.textContent === w, [selector, want], WAIT);
  } catch (err) {
    err.message += `\n${selector} shows ${JSON.stringify(await page.textContent(selector).catch(() => null))}`;
    throw err;
  }
}

async function textMatches(page, selector, re) {
  try {
    await page.waitForFunction(([s, src]) => new RegExp(src).test(document.querySelector(s)?.textContent ?? ''),
      [selector, re.source], WAIT);
  } catch (err) {
    err.message += `\n${selector} shows ${JSON.stringify(await page.textContent(selector).catch(() => null))}`;
    throw err;
  }
}

test('a call worked before: its contacts, the dupe on the band worked and a new band', async () => {
  const app = await startApp({ dataDir: seededDataDir({ immediateSaveQso: false }) });
  await app.admit(browser);
  // A request of the window that fails is named should the test fail.
  const failed = [];
  let le = null;
  try {
    const list = path.join(app.harness.root, 'club.txt');
    writeFileSync(list, CLUB);
    assert.equal((await app.api('POST', '/membership/load', { path: list })).success, true);
    const log = path.join(app.harness.root, 'log.adi');
    writeFileSync(log, 'log\r\n<EOH>\r\n' + record('QX5HH', '20110501', '20m') + record('QX5OLD', '20110601', '40m') +
      record('QX7ZZ', '20110701', '20m'));
    assert.equal((await app.api('POST', '/files/load', { path: log })).success, true);

    ({ le } = await openLogEntry(browser, app));
    le.on('requestfailed', (r) => failed.push(`${r.method()} ${r.url()}: ${r.failure()?.errorText}`));
    // And what the status line showed, in order.
    await le.evaluate(() => {
      const s = document.getElementById('le-status');
      window.statusLine = [];
      new MutationObserver(() => window.statusLine.push(s.textContent))
        .observe(s, { childList: true, subtree: true, characterData: true });
    });
    // The member's answer comes after the list's: its status must not
    // take the list's endings away. The member's question waits until the
    // list's answer reached the page.
    const listIn = le.waitForResponse((r) => r.url().includes('/api/qsos/previous/QX5HH'), WAIT).then((r) => r.finished());
    await le.route('**/api/membership/lookup/call/**', async (route) => {
      await listIn.catch(() => {});
      await route.continue();
    });
    await le.fill('#qso-freq', '14.030');
    await le.press('#qso-freq', 'Tab');
    assert.equal(await le.inputValue('#qso-band'), '20M');
    await le.fill('#qso-call', 'QX5HH');
    await le.press('#qso-call', 'Tab');

    // Both contacts of the member, the earlier call's too, newest first;
    // the one on the band chosen marked.
    await textIs(le, '#qso-previous-count', '(2)');
    const rows = await le.$$eval('#qso-previous-list tbody tr', (trs) => trs.map((tr) =>
      [...tr.children].map((td) => td.textContent)));
    assert.deepEqual(rows.map((r) => [r[0], r[3], r[5]]), [['', 'QX5OLD', '40m'], ['DUPE', 'QX5HH', '20m']]);
    await textMatches(le, '#le-status', /^Hal QX5HH - VORQ #\S+ - Potential Dupe/);
    const status = await le.textContent('#le-status');
    assert.doesNotMatch(status, /New Band/, status);
    assert.match(status, / - New Halvert/, 'became H after the last contact');

    // 15 m: never worked there, no dupe. Until the band follows the
    // frequency the contact is invalid, and the status line says so; then
    // the member's line is back, with the endings of the new band.
    await le.fill('#qso-freq', '21.030');
    await textIs(le, '#le-status', 'Band is invalid');
    await le.press('#qso-freq', 'Tab');
    assert.equal(await le.inputValue('#qso-band'), '15M');
    await textMatches(le, '#le-status', /^Hal QX5HH - VORQ #\S+ - New Halvert - New Band \(15m\)$/);
    assert.doesNotMatch(await le.textContent('#le-status'), /Potential Dupe/);
    assert.equal(await le.$$eval('#qso-previous-list tr.dupe', (r) => r.length), 0);
  } catch (err) {
    if (failed.length) err.message += `\nfailed requests of the window: ${failed.join('; ')}`;
    const shown = await le?.evaluate(() => window.statusLine).catch(() => null);
    if (shown) err.message += `\nthe status line showed, in order: ${JSON.stringify(shown)}`;
    throw err;
  } finally {
    await app.stop();
  }
});
