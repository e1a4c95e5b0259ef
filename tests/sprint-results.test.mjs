// The sprint results routes over HTTP against the real program, its clock
// anchored in February 2026: the submission list with the club's own https
// pages (whatever address the member list comes from), the history, the
// bonus-station score, the export with its refusals, and the sprint folder
// opened by the desktop's opener.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { startApp, tempDir, jsonCalls } from './support/harness.mjs';
import { recordingOpener, waitUntil } from './support/menus.mjs';

let app;
let logPath;
let opener;

const { call } = jsonCalls(() => app);

const rec = (call, date, time, band, extra = '') =>
  `<CALL:${call.length}>${call} <QSO_DATE:8>${date} <TIME_ON:4>${time} <BAND:${band.length}>${band} <MODE:2>CW <STATE:2>MA ${extra}<EOR>\n`;

before(async () => {
  opener = recordingOpener(tempDir('vorq-opener-'));
  app = await startApp({
    args: ['--time-anchor', '2026-02-05T12:00:00Z'],
    env: { PATH: `${opener.dir}:${process.env.PATH}`, VORQLOGGER_CLUB_URL: 'http://127.0.0.1:9' },
  });
  logPath = path.join(app.root, 'results.adi');
  writeFileSync(logPath, 'Results\n<EOH>\n'
    + rec('QX1AA', '20260128', '0010', '40m', '<APP_VORQLOGGER_EVENT:8>VORQ-QDR ')
    + rec('QX1AB', '20260128', '0020', '20m', '<APP_VORQLOGGER_EVENT:8>VORQ-QDR ')
    + rec('QX1AC', '20260128', '0030', '20m'));
  const load = await call('POST', '/api/files/load', { path: logPath });
  assert.equal(load.json().success, true, load.text);
});

after(async () => {
  await app?.cleanup();
});

test('submission list and history', async () => {
  const list = (await call('GET', '/api/sprint/submitlist')).json();
  assert.deepEqual(list.events.map((e) => e.sprintKey),
    ['LPW-2026-02', 'QDR-2026-01', 'GRM-2026-01', 'QDR-A-2026-01', 'QDR-E-2026-01', 'VQP-2025-06']);
  const qdr = list.events[1];
  assert.equal(qdr.scoreboard.qsoCount, 2);
  assert.equal(qdr.scoreboard.total, 2);
  assert.equal(qdr.untaggedInWindow, 1);
  assert.equal(qdr.submitUrl, 'https://vorqtelegraph.org/operating_activities/weekday_sprint/submit-display.php');
  assert.equal(path.dirname(qdr.suggestedExportFilename), path.join(app.root, 'Sprints'));
  assert.match(path.basename(qdr.suggestedExportFilename), /^(CALL|[A-Z0-9-]+)-VORQ-QDR-2026-01\.adi$/);
  assert.equal('teamStation' in list, false);
  assert.equal('untaggedInWindow' in list.events[0], false);

  const history = (await call('GET', '/api/sprint/history')).json();
  assert.deepEqual(history.entries.map((e) => [e.sprintKey, e.sprintMonth, e.scoreboard.total]), [['QDR-2026-01', 'January 2026', 2]]);
});

test('bonus station, export and folder: answers and refusals', async () => {
  const refused = [
    ['POST', '/api/sprint/bonus-station', { sprintKey: '  ', call: 'QX1AA' }, 400, 'sprintKey required'],
    ['POST', '/api/sprint/bonus-station', { sprintKey: 'QDR-2023-12', call: 'QX1AA' }, 404, 'unknown sprint key'],
    ['POST', '/api/sprint/bonus-station', '{"sprintKey":"QDR-2026-01"} {}', 400, 'Invalid request: trailing data after JSON value'],
    ['POST', '/api/sprint/export', { sprintKey: '' }, 400, 'sprintKey is required'],
    ['POST', '/api/sprint/export', { sprintKey: 'QDR-2026-13' }, 400, 'unknown sprint key'],
    ['POST', '/api/sprint/export', { sprintKey: 'QDR-2026-01', path: '/tmp/evil.adi' }, 400, 'export path must be an .adi file in the Sprints folder'],
    ['POST', '/api/sprint/export', { sprintKey: 'QDR-2026-01', path: path.join(app.root, 'Sprints', '..', 'results.adi') }, 400,
      'export path must be an .adi file in the Sprints folder'],
  ];
  for (const [method, p, body, status, text] of refused) {
    const r = await call(method, p, body);
    assert.deepEqual([r.status, r.text.trim()], [status, text], `${p} ${JSON.stringify(body)}`);
  }
  const bonus = await call('POST', '/api/sprint/bonus-station', { sprintKey: 'QDR-2026-01', call: ' qx1ab ' });
  assert.equal(bonus.status, 200, bonus.text);
  assert.deepEqual([bonus.json().bonusCall, bonus.json().bonusBands, bonus.json().total], ['QX1AB', ['20M'], 27]);

  const exp = await call('POST', '/api/sprint/export', { sprintKey: 'QDR-2026-01' });
  assert.equal(exp.status, 200, exp.text);
  assert.deepEqual(exp.json(), { path: path.join(app.root, 'Sprints', 'QDR-2026-01.adi'), qsoCount: 2 });
  assert.deepEqual(readdirSync(path.join(app.root, 'Sprints')), ['QDR-2026-01.adi']);

  const folder = await call('POST', '/api/sprint/folder/open', {});
  assert.equal(folder.status, 200, folder.text);
  assert.deepEqual(folder.json(), { success: true, filePath: path.join(app.root, 'Sprints') });
  await waitUntil(() => opener.opened().includes(path.join(app.root, 'Sprints')), 30000, `opened: ${opener.opened()}`);
  assert.equal(existsSync(path.join(app.root, 'Sprints', 'QDR-2026-01.adi.tmp')), false);
});
