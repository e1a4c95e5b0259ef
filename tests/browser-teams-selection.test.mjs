// The main table's selection holds the contacts the operator chose while a
// teammate's contacts move the rows under it. The operator QX1AA is a real
// program with its own windows on a private X desktop; the teammate QX2BB is
// a second real program on the relay stand-in (over TLS); both clocks sit
// inside a QDR window (Wednesday 25 March 2026, 00:00-02:00 UTC).
//
// The table shows the end of a log of two pages. A teammate's earlier
// contact moves every row down by one; the table has the fresh first page
// while the second is still on its way (held here, as a loaded machine
// holds it), so the rows drawn are the earlier ones. The operator clicks a
// teammate's contact as drawn, and the teammate deletes that contact: the
// selection held that contact, lets go of it, says so, and Delete then asks
// about nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  joinTeammatesEvent, letGoOfDeleted, pairForTests, recordStatuses, streamCall, streamContact, teamWindowsMissing,
} from './support/team-windows.mjs';
import { waitUntil } from './support/menus.mjs';

const skip = teamWindowsMissing();
const LONG = 120000;
const WAIT = { timeout: LONG, polling: 100 };
const IN_QDR = '2026-03-25T00:10:00Z';
const COUNT = 205; // the teammate's contacts: the end of the log spans the table's first two pages

const pair = pairForTests({ skip, at: IN_QDR, long: LONG, logName: 'browser-teams-selection-program.log' });
const { mine, theirs } = pair;

const rows = async (calls) => (await calls.ok('GET', '/api/log/qsos/page?offset=0&limit=1000')).rows;

test('a contact clicked while the table waits for its rows stays the chosen one, and leaves the selection when the teammate deletes it', { skip, timeout: 900000 }, async () => {
  const { until } = pair.prog;
  const { main, errors } = await joinTeammatesEvent(pair, LONG);
  // The table's page requests under way.
  const asking = new Set();
  main.on('request', (r) => { if (/\/api\/log\/qsos\/page\?/.test(r.url())) asking.add(r); });
  for (const done of ['requestfinished', 'requestfailed']) main.on(done, (r) => asking.delete(r));
  for (let n = 0; n < COUNT; n++) {
    const r = await theirs.ok('POST', '/api/qsos', streamContact(n));
    assert.equal(r.success, true, JSON.stringify(r));
  }
  // The table at rest: every contact merged and shown, no page asked for.
  const newest = streamCall(COUNT - 1);
  const shows = (call) => main.evaluate((c) => [...document.querySelectorAll('#qso-tbody tr[data-pos] td[data-col="call"]')]
    .some((td) => td.textContent === c), call);
  await until(async () => (await rows(mine)).length === COUNT && (await shows(newest)) && asking.size === 0, `the table to show ${newest} and rest`);

  // The second page's requests wait; the teammate's earlier contact comes.
  const secondPage = /\/api\/log\/qsos\/page\?offset=200&/;
  const held = [];
  await main.route(secondPage, (route) => { held.push(route); });
  assert.equal((await theirs.ok('POST', '/api/qsos', { ...streamContact(0), call: 'QX2EARLY', timeOn: '00:00' })).success, true);
  await waitUntil(async () => (await rows(mine))[0]?.call === 'QX2EARLY', LONG, 'the teammate\'s earlier contact merged');
  // The table holds the fresh first page and still draws its rows as they
  // were: the row of the first page nearest its end in view shows another
  // contact than the one standing there now.
  // Polled from here: the page's waitForFunction takes a promise for a
  // truthy answer and would not wait for the module's rows.
  const target = await waitUntil(() => main.evaluate(async () => {
    const { rowAt } = await import('/main-table.js');
    const box = document.getElementById('table-container').getBoundingClientRect();
    const top = document.getElementById('qso-thead').getBoundingClientRect().bottom;
    const tr = [...document.querySelectorAll('#qso-tbody tr[data-pos]')].filter((x) => {
      const r = x.getBoundingClientRect();
      return Number(x.dataset.pos) < 199 && r.top >= top && r.bottom <= box.bottom;
    }).at(-1);
    const pos = Number(tr?.dataset.pos);
    const call = tr?.querySelector('td[data-col="call"]').textContent;
    const fresh = tr && rowAt(pos);
    return !!fresh && fresh.call !== call && { pos, call };
  }), LONG, 'a row of the first page drawn as it was before the fresh page came');
  assert.ok(held.length > 0, 'the table asked for its second page');
  const cell = `#qso-tbody tr[data-pos="${target.pos}"] td[data-col="call"]`;

  const statusShown = await recordStatuses(main, LONG);

  // The operator clicks the contact drawn there: it is the one selected.
  await main.click(cell);
  const selected = await main.waitForFunction(() => {
    const sel = document.querySelectorAll('#qso-tbody tr.selected');
    return sel.length === 1 && sel[0].querySelector('td[data-col="call"]').textContent;
  }, null, WAIT).then((h) => h.jsonValue());
  assert.equal(selected, target.call, 'the selection holds the contact clicked');
  await statusShown('1 selected');

  // The teammate deletes it; the table's rows come.
  const theirCopy = (await rows(theirs)).find((r) => r.call === target.call);
  assert.equal((await theirs.ok('DELETE', `/api/qsos/${theirCopy.masterIndex}?uid=${theirCopy.uid}`)).success, true);
  await waitUntil(async () => !(await rows(mine)).some((r) => r.call === target.call), LONG, `the delete of ${target.call} to reach the operator's log`);
  await main.unroute(secondPage);
  for (const r of held) await r.continue().catch(() => {});

  await letGoOfDeleted(main, statusShown, LONG);
  assert.equal((await rows(mine)).length, COUNT, 'every other contact is still in the log');
  assert.deepEqual(errors, []);
});
