// The log-entry window against the real member list: a call typed fills
// the member's number (with the level held on the contact's date), name,
// QTH and SPC; "Check" beside the number fills the station from a number.
// The list comes from a stand-in of the club web site.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openLogEntry } from './support/browser.mjs';
import { seededDataDir, startApp } from './support/app.mjs';
import { startStandIn } from './support/http-standin.mjs';

const WAIT = { timeout: 60000 };

// 1,200 members; member k holds QX<k>AB, lives in Town<k>, reached Halvert
// on 2012-01-02.
function memberList(n) {
  let out = 'VORQNR|CALL|NAME|QTH|SPC|OTHERCALLS|NR|DXCODE|JOINED|DOVR|HALV|HX8|JORV|ENTITY|STATUS|LAST\n';
  for (let k = 1; k <= n; k++) {
    out += `${k}H|QX${k}AB|Name${k}|Town${k}|${k % 2 ? 'MA' : 'ON'}||${k}|291|05 Mar 2010||2012-01-02|||United States|A|Last${k}\n`;
  }
  return out;
}

let browser;
let club;
before(async () => {
  browser = await launchBrowser();
  club = await startStandIn({ routes: [{ method: 'GET', path: '/checker', answers: [{ body: memberList(1200) }] }] });
});
after(async () => {
  await browser?.close();
  await club?.stop();
});

const values = (page) => page.evaluate(() => Object.fromEntries(['call', 'vorq', 'name', 'qth', 'spc']
  .map((k) => [k, document.getElementById(`qso-${k}`).value])));

test('the log-entry window fills the member from a call and from a number', async (t) => {
  const app = await startApp({ dataDir: seededDataDir({ immediateSaveQso: false }),
    env: { VORQLOGGER_CLUB_URL: club.url } });
  t.after(() => app.stop());
  await app.admit(browser);
  assert.equal((await app.api('POST', '/membership/download', {})).memberCount, 1200);

  const { le } = await openLogEntry(browser, app);

  // A call typed: the member as of today's contact.
  await le.click('#qso-call');
  await le.keyboard.type('qx17ab');
  await le.keyboard.press('Tab');
  await le.waitForFunction(() => document.getElementById('qso-vorq').value !== '', null, WAIT);
  assert.deepEqual(await values(le), { call: 'QX17AB', vorq: '17H', name: 'Name17', qth: 'Town17', spc: 'MA' });
  await le.waitForFunction(() => document.getElementById('le-status').textContent.includes('VORQ #17H'), null, WAIT);

  // A number checked: the station of that number, with the level held on
  // the contact's date (before the Halvert date: no suffix).
  await le.fill('#qso-call', '');
  for (const k of ['vorq', 'name', 'qth', 'state']) await le.fill(`#qso-${k}`, '');
  await le.evaluate(() => { document.getElementById('qso-spc').value = ''; });
  const date = await le.inputValue('#qso-date');
  await le.fill('#qso-date', date.replace(/\d{4}/, '2011'));
  await le.fill('#qso-vorq', '42');
  await le.click('#le-check-vorq');
  // The SPC follows the country while the state is empty, so the window
  // asks before it writes over it.
  await le.click('.modal-overlay.active button:has-text("Overwrite All")', WAIT);
  await le.waitForFunction(() => document.getElementById('qso-call').value !== '', null, WAIT);
  assert.deepEqual(await values(le), { call: 'QX42AB', vorq: '42', name: 'Name42', qth: 'Town42', spc: 'ON' });

  // A number nobody holds: the window says so.
  await le.fill('#qso-vorq', '99999');
  await le.click('#le-check-vorq');
  await le.waitForFunction(() => document.getElementById('le-status').textContent === 'VORQ# 99999 not found in membership database',
    null, WAIT);
});
