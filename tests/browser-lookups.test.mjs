// The log-entry window against the station lookups: a call typed that is no
// member's fills the grid square, name, QTH and SPC from the lookup routes
// (callook, since QRZ is not set up), served by a stand-in of callook.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openLogEntry } from './support/browser.mjs';
import { seededDataDir, startApp } from './support/app.mjs';
import { startStandIn } from './support/http-standin.mjs';

const WAIT = { timeout: 60000 };

let browser;
let callook;
before(async () => {
  browser = await launchBrowser();
  const answer = {
    status: 'VALID', name: 'JOHN Q PUBLIC',
    address: { line1: '1 MAIN ST', line2: 'SAN JUAN, PR 00901' },
    location: { gridsquare: 'FK68' },
  };
  callook = await startStandIn({ routes: [{ method: 'GET', path: '/KP4AA/json', answers: [{ body: JSON.stringify(answer) }] }] });
});
after(async () => {
  await browser?.close();
  await callook?.stop();
});

test('the log-entry window fills the grid square and the station of a call from the lookups', async (t) => {
  const app = await startApp({ dataDir: seededDataDir({ immediateSaveQso: false, myGridsquare: 'FN31pr' }),
    env: { VORQLOGGER_CALLOOK_URL: callook.url } });
  t.after(() => app.stop());
  await app.admit(browser);

  const { le } = await openLogEntry(browser, app);

  await le.click('#qso-call');
  await le.keyboard.type('kp4aa');
  await le.keyboard.press('Tab');
  await le.waitForFunction(() => document.getElementById('qso-grid').value !== '', null, WAIT);
  await le.waitForFunction(() => document.getElementById('qso-name').value !== '', null, WAIT);
  const values = await le.evaluate(() => Object.fromEntries(['call', 'grid', 'name', 'qth']
    .map((k) => [k, document.getElementById(`qso-${k}`).value])));
  assert.deepEqual(values, { call: 'KP4AA', grid: 'FK68', name: 'John Q Public', qth: 'San Juan' });
  assert.equal(await le.inputValue('#qso-spc'), 'PR');
  // The way to the station from the home grid shows beside the grid.
  await le.waitForFunction(() => !document.getElementById('qso-grid-bearing').classList.contains('hidden'), null, WAIT);
  assert.match(await le.textContent('#qso-grid-bearing'), /^\d+° • \d+ mi$/);
  assert.equal(await le.getAttribute('#qso-grid-bearing', 'title'), 'Initial great-circle bearing from FN31PR to FK68');
  assert.deepEqual(browser.errors, []);
});
