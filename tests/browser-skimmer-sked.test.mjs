// The sked pane of the skimmer window against the program's own sked
// poller: the real program opens its skimmer window on a private X desktop
// from the main window's Skimmer icon; the club's sked page, member list and
// spotter list are a stand-in. The pane shows the operator's own status,
// the count of active users and a row for each member needed for a goal,
// bearing and distance filled in; a refresh asked for keeps them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { seededDataDir } from './support/app.mjs';
import { memberList } from './support/club-members.mjs';
import { desktopMissing } from './support/desktop.mjs';
import { startWithWindows } from './support/program-windows.mjs';
import { startStandIn } from './support/http-standin.mjs';

const skip = desktopMissing();
const LONG = 120000;
const WAIT = { timeout: LONG };

// The operator, a member needed for D with a grid, and a stranger.
const PAGE = JSON.stringify([['QX2AB', 'QRV 14.052', 'FN42'], ['QX1AB', ' listening 7.040 ', 'FN31'], ['QZ7ZZ', 'hello', '']]);

let site;
let prog;

before(async () => {
  if (skip) return;
  site = await startStandIn({ routes: [
    { method: 'GET', path: '/checker', answers: [{ status: 200, body: memberList(1200) }] },
    { method: 'GET', path: '/api/spotters.php', answers: [{ status: 200, body: '{"ts": 1, "spotters": []}' }] },
    { method: 'GET', path: '/get-status-gridsquare.php', answers: [{ status: 200, body: PAGE }] },
    { method: 'GET', path: '/get-gridsquare.php', answers: [{ status: 200, body: '{"callsign":"X","gridSquare":""}' }] },
  ] });
  const dataDir = seededDataDir({
    myCallsign: 'QX1AB', myGridsquare: 'FN31pr', skimmerGoals: ['D'], skimmerTargets: [],
    skimmerConfig: { sked: { enabled: true, checkSeconds: 600 } },
  });
  prog = await startWithWindows({
    dataDir, long: LONG, logName: 'browser-skimmer-sked-program.log',
    env: { VORQLOGGER_CLUB_URL: site.url, VORQLOGGER_RBN_URL: site.url, VORQLOGGER_SKED_URL: site.url,
      VORQLOGGER_RBN_TELNET_URL: 'telnet://127.0.0.1:9', VORQLOGGER_QRZ_URL: site.url, VORQLOGGER_CALLOOK_URL: site.url },
  });
  assert.equal((await prog.app.postJSON('/api/membership/download')).success, true);
});

after(async () => {
  await prog?.stop();
  await site?.stop();
});

test('the sked pane shows the poller\'s rows, the operator\'s status and the user count', { skip, timeout: 600000 }, async () => {
  const { app, attach } = prog;
  const main = await attach('main', '/');
  await main.waitForSelector('body[data-ready="1"]', WAIT);
  await main.click('#btn-skimmer');
  const sk = await attach('skimmer', '/skimmer.html');
  const errors = [];
  sk.on('pageerror', (e) => errors.push(e.message));
  await sk.waitForSelector('body[data-ready="1"]', WAIT);
  // Sked checking is on: the SKED button shows; the pane opens with it.
  await sk.waitForSelector('#sk-sked:not(.hidden)', WAIT);
  if (await sk.isHidden('#sk-sked-pane')) await sk.click('#sk-sked');
  await sk.waitForSelector('#sk-sked-pane:not(.hidden)', WAIT);

  await sk.waitForSelector('#sk-sked-rows tr[data-call="QX2AB"]', WAIT);
  assert.equal(await sk.textContent('#sk-sked-users'), '3');
  assert.equal(await sk.textContent('#sk-sked-status'), 'Active - listening 7.040');
  assert.equal(await sk.isHidden('#sk-sked-status-wrap'), false);
  assert.match(await sk.textContent('#sk-sked-updated'), /^Updated /);
  assert.deepEqual(await sk.$$eval('#sk-sked-rows tr', (trs) => trs.map((t) => t.dataset.call)), ['QX2AB'],
    'only the needed member is a hit: not the operator, not the stranger');
  const row = await sk.$eval('#sk-sked-rows tr[data-call="QX2AB"]', (tr) => [...tr.cells].map((td) => td.textContent.trim()));
  assert.equal(row[1], '14.0520');
  assert.equal(row[5], 'QRV 14.052');
  // The grid from the page gives bearing and distance from FN31pr.
  assert.match(row[6], /\d/);
  assert.match(row[7], /\d/);

  // A refresh asked for: the same page, the rows kept and the time renewed.
  const fetches = site.requests.filter((r) => r.target === '/get-status-gridsquare.php').length;
  assert.deepEqual(await app.postJSON('/api/sked/refresh'), { success: true, message: 'Refreshing...' });
  await sk.waitForFunction(() => document.getElementById('sk-sked-updated').textContent.startsWith('Updated '), null, WAIT);
  const until = async (pred, what) => {
    const end = Date.now() + LONG;
    while (!pred()) {
      if (Date.now() > end) throw new Error(`never: ${what}`);
      await new Promise((r) => setTimeout(r, 50));
    }
  };
  await until(() => site.requests.filter((r) => r.target === '/get-status-gridsquare.php').length > fetches, 'the page fetched again');
  assert.deepEqual(await sk.$$eval('#sk-sked-rows tr', (trs) => trs.map((t) => t.dataset.call)), ['QX2AB']);
  assert.deepEqual(errors, []);
});
