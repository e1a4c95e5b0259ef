// The main window under a stream of a teammate's contacts. The operator
// QX1AA is a real program with its own windows on a private X desktop; the
// teammate QX2BB is a second real program that adds contacts several a
// second through the relay stand-in (over TLS) while both clocks sit inside
// a QDR window (Wednesday 25 March 2026, 00:00-02:00 UTC). Every drawing of
// the main window's table meanwhile shows contacts in the rows in view, across
// the table's first page boundary; the view stays at the newest contact; and
// the contact the operator selected, deleted by the teammate mid-stream,
// leaves the selection with the status saying so, so that Delete then asks
// about nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  joinTeammatesEvent, letGoOfDeleted, pairForTests, recordStatuses, streamCall as callOf, streamContact as contact, teamWindowsMissing,
} from './support/team-windows.mjs';
import { waitUntil } from './support/menus.mjs';

const skip = teamWindowsMissing();
const LONG = 120000;
// (Polled rather than at each frame: a busy desktop paints seldom.)
const WAIT = { timeout: LONG, polling: 100 };
const IN_QDR = '2026-03-25T00:10:00Z';
const BEFORE = 185; // contacts in the log when the stream starts
const STREAM = 60; // added by the stream at the least, two at a time
const MOST = 340; // the teammate's contacts at the most (inside the QDR window)

// The operator QX1AA with its windows and the teammate QX2BB.
const pair = pairForTests({ skip, at: IN_QDR, long: LONG, logName: 'browser-teams-stream-program.log' });
const { mine, theirs } = pair;

async function addTheirs(n) {
  const r = await theirs.ok('POST', '/api/qsos', contact(n));
  assert.equal(r.success, true, JSON.stringify(r));
}
const rows = async (calls) => (await calls.ok('GET', '/api/log/qsos/page?offset=0&limit=1000')).rows;

// Looks at the table after every drawing of its rows, every scroll and
// every tenth of a second, and counts the looks that found no row in view
// (below the sticky header, within the table's box) or rows in view
// without a call. The first such look is kept, with where the table stood.
function startSampling() {
  const s = { looks: 0, emptyViews: 0, blankViews: 0, first: null };
  window.testSampling = s;
  const c = document.getElementById('table-container');
  const look = () => {
    const box = c.getBoundingClientRect();
    const top = document.getElementById('qso-thead').getBoundingClientRect().bottom;
    const bottom = box.top + c.clientHeight;
    const inView = [];
    const blank = [];
    for (const tr of document.querySelectorAll('#qso-tbody tr[data-pos]')) {
      const r = tr.getBoundingClientRect();
      const mid = (r.top + r.bottom) / 2;
      if (mid < top || mid > bottom) continue;
      inView.push(tr.dataset.pos);
      if (!tr.querySelector('td[data-col="call"]')?.textContent) blank.push(tr.dataset.pos);
    }
    s.looks++;
    if (inView.length === 0) s.emptyViews++;
    if (blank.length > 0) s.blankViews++;
    if ((inView.length === 0 || blank.length > 0) && !s.first) {
      const drawn = [...document.querySelectorAll('#qso-tbody tr[data-pos]')].map((tr) => Number(tr.dataset.pos));
      s.first = {
        look: s.looks, inView: `${inView[0]}..${inView.at(-1)}`, blank: blank.join(' '), drawn: `${drawn[0]}..${drawn.at(-1)}`,
        count: document.getElementById('qso-count').textContent, scrollTop: c.scrollTop, scrollHeight: c.scrollHeight, clientHeight: c.clientHeight,
      };
    }
  };
  const observer = new MutationObserver(look);
  observer.observe(document.getElementById('qso-tbody'), { childList: true });
  c.addEventListener('scroll', look);
  const timer = setInterval(look, 100);
  s.end = () => {
    observer.disconnect();
    c.removeEventListener('scroll', look);
    clearInterval(timer);
    return { ...s };
  };
}

test('the table shows contacts while a teammate adds several a second, and lets go of a selected contact the teammate deletes', { skip, timeout: 900000 }, async () => {
  const { until } = pair.prog;
  // The teammate's team and event; the operator joins, and the team log
  // opens with its notice.
  const { main, errors } = await joinTeammatesEvent(pair, LONG);

  // The teammate's contacts before the stream, shown up to the newest.
  for (let n = 0; n < BEFORE; n++) await addTheirs(n);
  const newestShown = (call) => main.evaluate((c) => {
    const box = document.getElementById('table-container').getBoundingClientRect();
    return [...document.querySelectorAll('#qso-tbody tr[data-pos]')].some((tr) => {
      const r = tr.getBoundingClientRect();
      return tr.querySelector('td[data-col="call"]')?.textContent === c && r.top >= box.top && r.bottom <= box.bottom + 1;
    });
  }, call);
  await until(() => newestShown(callOf(BEFORE - 1)), `the table to show ${callOf(BEFORE - 1)} in view`);

  // The stream: two at a time, as fast as the teammate's program takes them.
  await main.evaluate(startSampling);
  const statusShown = await recordStatuses(main, LONG);
  // It runs on until the deletion below has been seen through.
  let next = BEFORE;
  let seenThrough = false;
  const streamed = Promise.all([0, 1].map(async () => {
    while ((next < BEFORE + STREAM || !seenThrough) && next < MOST) await addTheirs(next++);
  }));

  // Mid-stream the operator selects one of the teammate's contacts in view,
  // and the teammate deletes it.
  await until(() => next >= BEFORE + 10, 'the stream to be under way');
  // (Clicked where the middle of the view is, as the operator does: the row
  // there is drawn anew with every merge.)
  const middle = await main.evaluate(() => {
    const box = document.getElementById('table-container').getBoundingClientRect();
    return { x: box.left + 120, y: (box.top + box.bottom) / 2 };
  });
  await main.mouse.click(middle.x, middle.y);
  const chosen = await main.waitForFunction(() => {
    const sel = document.querySelectorAll('#qso-tbody tr.selected');
    return sel.length === 1 && sel[0].querySelector('td[data-col="call"]').textContent;
  }, null, WAIT).then((h) => h.jsonValue());
  await statusShown('1 selected');
  const theirCopy = (await rows(theirs)).find((r) => r.call === chosen);
  assert.ok(theirCopy, `the teammate holds ${chosen}`);
  assert.equal((await theirs.ok('DELETE', `/api/qsos/${theirCopy.masterIndex}?uid=${theirCopy.uid}`)).success, true);
  // (The delete reaches the operator behind the contacts the teammate added
  // before it.)
  await waitUntil(async () => !(await rows(mine)).some((r) => r.call === chosen), LONG, `the teammate's delete of ${chosen} to reach the operator's log`);
  await letGoOfDeleted(main, statusShown, LONG);
  seenThrough = true;

  await streamed;
  const added = next;
  const last = callOf(added - 1);
  await until(() => newestShown(last), `the table to show ${last} in view`);
  const sampled = await main.evaluate(() => window.testSampling.end());
  assert.equal(sampled.emptyViews + sampled.blankViews, 0,
    `of ${sampled.looks} looks, ${sampled.emptyViews} found no rows and ${sampled.blankViews} rows without contacts; first: ${JSON.stringify(sampled.first)}`);

  // The log, shown and saved, without the deleted contact.
  await waitUntil(async () => (await rows(mine)).length === added - 1, LONG, 'the operator\'s log to hold every contact but the deleted one');
  assert.ok(!(await rows(mine)).some((r) => r.call === chosen));
  assert.deepEqual(errors, []);
});
