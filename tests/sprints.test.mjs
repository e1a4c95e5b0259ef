// The sprint room end to end, as a new user meets it: the program started at
// an anchored time during January 2026's weekend sprint, a log with contacts
// in and out of its window, a join over HTTP with the main window listening,
// the live score, the tags in the saved file, the sprint view and a leave.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { startApp, jsonCalls } from './support/harness.mjs';

let app;
let logPath;

const { call, ok } = jsonCalls(() => app);

const rec = (call, date, time, band, extra = '') =>
  `<CALL:${call.length}>${call} <QSO_DATE:8>${date} <TIME_ON:4>${time} <BAND:${band.length}>${band} <MODE:2>CW ` +
  `<STATE:2>MA ${extra}<EOR>\n`;

before(async () => {
  app = await startApp({ args: ['--time-anchor', '2026-01-10T13:00:00Z'] });
  logPath = path.join(app.root, 'sprint.adi');
  writeFileSync(logPath, 'Sprint\n<ADIF_VER:5>3.1.4 <EOH>\n' +
    rec('QX1AA', '20260110', '1230', '40m') +                               // in the window
    rec('QX1AB', '20260109', '1000', '40m') +                               // before it
    rec('QX1AC', '20260110', '1240', '20m', '<APP_VORQLOGGER_EVENT:8>VORQ-QDR '));  // another event's
  const load = await ok('POST', '/api/files/load', { path: logPath });
  assert.equal(load.success, true, JSON.stringify(load));
});

after(async () => {
  await app?.cleanup();
});

test('join, score, save, view and leave a running sprint', async () => {
  const main = await app.ws({ register: 'main' });

  const before = await ok('GET', '/api/sprint/state');
  assert.equal(before.active, null);
  assert.equal(before.windowOpen, 'GRM');
  assert.equal(before.joinableSprintType, 'GRM');
  assert.equal(before.themeName, 'Winter Bands');
  assert.equal('scoreboard' in before, false);

  // Requests the room refuses, nothing changed by any of them.
  const refused = [
    [{ sprintType: 5 }, 400, /^Invalid request/],
    [{}, 400, /^unknown sprint type$/],
    [{ sprintType: 'relay' }, 400, /^unknown sprint type$/],
    ['{"sprintType":"GRM"} {}', 400, /^Invalid request/],
    [{ sprintType: 'QDR' }, 409, /^sprint "QDR" is not currently open$/],
  ];
  for (const [body, status, text] of refused) {
    const r = await call('POST', '/api/sprint/join', body);
    assert.equal(r.status, status, `${JSON.stringify(body)}: ${r.text}`);
    assert.match(r.text.trim(), text);
  }
  assert.equal((await ok('GET', '/api/sprint/state')).active, null);

  const joined = await ok('POST', '/api/sprint/join', { sprintType: 'grm' });
  assert.equal(joined.active.sprintType, 'GRM');
  assert.equal(joined.active.startUtc, '2026-01-10T12:00:00Z');
  assert.equal(joined.scoreboard.qsoCount, 1);
  assert.ok(joined.scoreboard.timeRemainingSec > 30 * 3600);
  const state = await main.next('sprint-state-changed');
  assert.deepEqual(state.data, { participating: true, sprintType: 'GRM', contestId: 'VORQ-GRM' });
  const banner = await main.next('sprint-active-changed');
  assert.equal(banner.data.active, true);
  assert.equal(banner.data.themeName, 'Winter Bands');

  // The core's banner route asks the sprint room.
  const active = await ok('GET', '/api/sprint/active');
  assert.equal(active.sprintType, 'GRM');

  const qsos = await ok('GET', '/api/sprint/qsos');
  assert.deepEqual(qsos.qsos.map((q) => [q.call, q.rowNum, q.masterIndex]), [['QX1AA', 1, 1]]);  // the log keeps its contacts in time order
  assert.equal((await ok('GET', '/api/sprint/qsos?operator=ME')).qsos.length, 1);

  // File > Save Log writes the new tag; the other contacts keep theirs.
  const saved = await ok('POST', '/api/files/save', {});
  assert.equal(saved.success, true, JSON.stringify(saved));
  const records = readFileSync(logPath, 'utf8').split(/<EOR>/i);
  const tagOf = (c) => {
    const r = records.find((x) => new RegExp(`<CALL:\\d+>${c}\\b`, 'i').test(x));
    const m = r.match(/<APP_VORQLOGGER_EVENT:\d+>([^<\s]*)/i);
    return m ? m[1] : '';
  };
  assert.deepEqual(['QX1AA', 'QX1AB', 'QX1AC'].map(tagOf), ['VORQ-GRM', '', 'VORQ-QDR']);

  // The sprint view flag: memory only, told to every window.
  assert.deepEqual(await ok('GET', '/api/sprint/view-state'), { active: false });
  assert.deepEqual(await ok('POST', '/api/sprint/view-state', { active: true }), { active: true });
  assert.equal((await main.next('sprint-view-changed')).data.active, true);
  assert.equal((await call('POST', '/api/sprint/view-state', { active: 'yes' })).status, 400);

  const left = await ok('POST', '/api/sprint/leave');
  assert.equal(left.active, null);
  assert.equal((await main.next('sprint-state-changed')).data.participating, false);
  assert.equal((await ok('POST', '/api/sprint/leave')).active, null);
  await main.close();
});

test('the development clock anchor', async () => {
  for (const anchor of ['tomorrow', '2026-02-01T10:00:00', '2026-02-01']) {
    const bad = await call('POST', '/api/dev/time-anchor', { anchor });
    assert.equal(bad.status, 400, anchor);
    assert.match(bad.text, /^invalid anchor \(expected RFC3339\): /);
  }
  const set = await ok('POST', '/api/dev/time-anchor', { anchor: '2026-02-01T10:00:00Z' });
  assert.ok(set.appNow.startsWith('2026-02-01T10:00:0'), set.appNow);
  assert.equal((await ok('GET', '/api/sprint/state')).lpwActive, true);
  const cleared = await ok('POST', '/api/dev/time-anchor', { anchor: '' });
  assert.equal(cleared.skewSec, 0);
  assert.ok(Math.abs(Date.parse(cleared.appNow) - Date.parse(cleared.wallNow)) <= 1000, JSON.stringify(cleared));
});
