// Edits and deletes of a team log land on the contact the operator chose,
// however a teammate's contacts move the positions under it. The operator
// QX1AA is a real program with its own windows on a private X desktop; the
// teammate QX2BB is a second real program; the relay stand-in carries the
// team over TLS; both clocks sit inside a QDR window (Wednesday 25 March
// 2026, 00:00-02:00 UTC). The operator deletes from the main table while a
// teammate's earlier contact is merged in ahead of the chosen row, and
// saves in the edit window while another one moves the edited contact;
// a teammate's contact shown in the edit window and deleted by the teammate
// leaves the window; a change naming a contact that is gone is refused.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { closedBy } from './support/program-windows.mjs';
import { joinTeammatesEvent, pairForTests, teamWindowsMissing } from './support/team-windows.mjs';
import { waitUntil } from './support/menus.mjs';

const skip = teamWindowsMissing();
const LONG = 120000;
const WAIT = { timeout: LONG };
const IN_QDR = '2026-03-25T00:10:00Z';
const GONE = 'This QSO is no longer in the log: it was deleted, or another log was opened. Nothing was changed.';

// The operator QX1AA with its windows and the teammate QX2BB.
const pair = pairForTests({ skip, at: IN_QDR, long: LONG, logName: 'browser-teams-edits-program.log' });
const { mine, theirs } = pair;

const contact = (call, timeOn, extra = {}) => ({
  date: '2026-03-25', timeOn, call, band: '40m', freq: '7.030', mode: 'CW', rstSent: '599', rstRcvd: '599', ...extra,
});
const rows = async (calls) => (await calls.ok('GET', '/api/log/qsos/page?offset=0&limit=1000')).rows;
const callsOf = async (calls) => (await rows(calls)).map((r) => r.call);
const sameList = (a, b) => a.length === b.length && a.every((x, i) => x === b[i]);

// Both logs hold exactly these calls, in date order, with these comments.
async function bothHold(expected, what) {
  let last = '';
  await waitUntil(async () => {
    for (const [who, calls] of [['QX1AA', mine], ['QX2BB', theirs]]) {
      const got = (await rows(calls)).map((r) => `${r.call}:${r.comment}`);
      if (!sameList(got, expected)) { last = `${who} holds ${got.join(', ')}`; return false; }
    }
    return true;
  }, LONG, () => `${what}: ${last}`);
}

// Opens the edit window on the table's row `pos`, showing `call`, by a
// double click. Until the browser of an edit window closed before has ended
// the program takes the window for open: the row is tried again. A browser
// that starts more slowly than the main window waits to hand the contact
// over finds the window open at the next double click, which hands it over
// at once.
async function editRow(main, pos, call) {
  const row = `#qso-tbody tr[data-pos="${pos}"]`;
  const port = path.join(pair.prog.profileOf('logedit'), 'DevToolsActivePort');
  await pair.prog.until(async () => !(await pair.prog.desk.windows()).some((w) => String(w.title).includes('Edit Log Entry')), 'the last edit window to go');
  pair.prog.forgetDevTools('logedit');
  await pair.prog.until(async () => {
    if (await main.locator('#accessible-confirm-modal.active').count()) await main.keyboard.press('Escape');
    await main.dblclick(row);
    return pair.prog.until(() => existsSync(port), 'the edit window\'s browser', 60000).then(() => true, () => false);
  }, 'the edit window to open', 300000);
  const page = await pair.prog.attach('logedit', '/logedit.html');
  await page.waitForSelector('body[data-ready="1"]', WAIT);
  await pair.prog.until(async () => {
    if ((await page.inputValue('#qso-call')) === call) return true;
    await main.dblclick(row);
    return page.waitForFunction((c) => document.getElementById('qso-call').value === c, call, { timeout: 15000 }).then(() => true, () => false);
  }, `the edit window to show ${call}`);
  return page;
}

test('a delete from the main table and a save in the edit window act on the chosen contact while a teammate\'s contacts move it', { skip, timeout: 900000 }, async () => {
  const { until } = pair.prog;
  // The teammate's team and event; the operator joins, and the team log
  // opens with its notice.
  const { main, errors } = await joinTeammatesEvent(pair, LONG);

  // The operator logs two contacts and chooses the later one in the table.
  for (const [call, at] of [['QX3XXA', '00:05'], ['QX3XXB', '00:06']]) {
    assert.equal((await mine.ok('POST', '/api/qsos', contact(call, at))).success, true);
  }
  const tableCalls = () => main.$$eval('#qso-tbody tr[data-pos]', (trs) => trs.map((tr) => tr.querySelector('td[data-col="call"]')?.textContent ?? ''));
  await until(async () => sameList(await tableCalls(), ['QX3XXA', 'QX3XXB']), 'the table to show both contacts');
  const chosen = (await rows(mine)).find((r) => r.call === 'QX3XXB');
  await main.click('#qso-tbody tr[data-pos="1"]');
  await main.waitForSelector('#qso-tbody tr[data-pos="1"].selected', WAIT);

  // The teammate's earlier contact reaches the operator's log before the
  // table has its rows again: its page requests wait until the delete is
  // confirmed.
  // (The table in sprint view reads the sprint's rows instead.)
  const rowRequests = /\/api\/(log\/qsos\/page|sprint\/qsos)/;
  const held = [];
  await main.route(rowRequests, (route) => { held.push(route); });
  assert.equal((await theirs.ok('POST', '/api/qsos', contact('QX2EARLY', '00:02'))).success, true);
  await waitUntil(async () => sameList(await callsOf(mine), ['QX2EARLY', 'QX3XXA', 'QX3XXB']), LONG, 'the teammate\'s contact merged');
  await until(() => held.length > 0, 'the table to ask for its rows again');
  await main.keyboard.press('Delete');
  await main.waitForFunction(() => document.querySelector('#accessible-confirm-modal.active .modal-title')?.textContent === 'Delete QSO', null, WAIT);
  assert.equal(await main.textContent('#accessible-confirm-message'), 'Delete QSO with QX3XXB?');
  await main.click('#accessible-confirm-modal.active .modal-footer button:has-text("Yes, Delete")');
  await main.unroute(rowRequests);
  for (const r of held) await r.continue().catch(() => {});
  await bothHold(['QX2EARLY:', 'QX3XXA:'], 'QX3XXB deleted in both logs');
  await until(async () => sameList(await tableCalls(), ['QX2EARLY', 'QX3XXA']), 'the table without QX3XXB');

  // The deleted contact named again: refused, nothing changed.
  const again = await mine.ok('DELETE', `/api/qsos/1?uid=${chosen.uid}`);
  assert.deepEqual(again, { success: false, message: GONE });
  assert.equal((await mine.ok('PUT', `/api/qsos/1?uid=${chosen.uid}`, contact('QX3XXB', '00:06'))).message, GONE);
  assert.equal((await mine.call('GET', `/api/qsos/1?uid=${chosen.uid}`)).status, 404);

  // The edit window on QX3XXA; a second teammate's contact moves it while
  // the operator types, and the window follows it.
  const edit = await editRow(main, 1, 'QX3XXA');
  assert.equal(await edit.inputValue('#qso-index'), '1');
  await edit.click('#qso-comment');
  await edit.keyboard.type('worked twice');
  assert.equal((await theirs.ok('POST', '/api/qsos', contact('QX2EARLIER', '00:01'))).success, true);
  await edit.waitForFunction(() => document.getElementById('qso-index').value === '2', null, WAIT);
  await edit.waitForSelector('#btn-save-changes:not([disabled])', WAIT);
  await closedBy(edit, () => edit.keyboard.press('Alt+KeyS'));
  await bothHold(['QX2EARLIER:', 'QX2EARLY:', 'QX3XXA:worked twice'], 'the edit on QX3XXA in both logs');

  // The teammate's contact in the edit window, deleted by the teammate: the
  // window lets it go.
  await until(async () => sameList(await tableCalls(), ['QX2EARLIER', 'QX2EARLY', 'QX3XXA']), 'the table with the edit');
  const view = await editRow(main, 1, 'QX2EARLY');
  const theirEarly = (await rows(theirs)).find((r) => r.call === 'QX2EARLY');
  assert.equal((await theirs.ok('DELETE', `/api/qsos/${theirEarly.masterIndex}?uid=${theirEarly.uid}`)).success, true);
  await view.waitForFunction(() => document.getElementById('qso-index').value === '-1'
    && document.getElementById('status-bar-text').textContent === 'The QSO being edited was deleted', null, WAIT);
  assert.equal(await view.inputValue('#qso-call'), '');
  assert.ok(await view.isDisabled('#btn-save-changes'));
  await bothHold(['QX2EARLIER:', 'QX3XXA:worked twice'], 'the teammate\'s delete in both logs');
  assert.deepEqual(errors, []);
});
