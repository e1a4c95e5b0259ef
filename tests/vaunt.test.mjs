// The Vaunt count in the running program: the month's sprint windows, the
// last 24 months, the month's summary, and the counts pushed to the windows
// after the log changes. The application clock is anchored in January 2026.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { startApp } from './support/harness.mjs';

async function addContact(app, c) {
  const res = await app.fetch('/api/qsos', { method: 'POST', headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ band: '40m', freq: '7.030', mode: 'CW', rstSent: '599', rstRcvd: '599', ...c }) });
  const text = await res.text();
  assert.equal(res.status, 200, text);
  return JSON.parse(text);
}

test('Vaunt windows, counts, summary and the push after a change', async (t) => {
  const app = await startApp({ args: ['--time-anchor', '2026-01-20T12:00:00Z'] });
  t.after(() => app.cleanup());

  // The calendar windows of January 2026, the evening sprint without the
  // quarter hours it is tagged by.
  const jan = await app.json('/api/tools/vaunt-report/dates?month=1&year=2026');
  assert.deepEqual(jan, {
    success: true,
    qdre: { startDate: '2026-01-01', startTime: '20:00', endDate: '2026-01-01', endTime: '22:00' },
    qdra: { startDate: '2026-01-09', startTime: '22:00', endDate: '2026-01-10', endTime: '00:00' },
    grm: { startDate: '2026-01-10', startTime: '12:00', endDate: '2026-01-12', endTime: '00:00' },
    qdr: { startDate: '2026-01-28', startTime: '00:00', endDate: '2026-01-28', endTime: '02:00' },
  });
  // No month, half a month or no month at all: the month before now.
  for (const q of ['', '?month=1', '?year=2026', '?month=0&year=2026', '?month=13&year=2026']) {
    const d = await app.json(`/api/tools/vaunt-report/dates${q}`);
    assert.equal(d.qdre.startDate, '2025-12-04', q);
  }
  for (const q of ['?month=x', '?year=1.5']) {
    const res = await app.fetch(`/api/tools/vaunt-report/dates${q}`);
    assert.equal(res.status, 400, q);
    assert.match(await res.text(), /^Invalid query parameters/);
  }

  // Nothing open yet.
  assert.deepEqual(await app.json('/api/tools/vaunt-report/counts'), { success: true, counts: [] });
  const none = await app.postJSON('/api/tools/vaunt-report/generate', { monthParam: 'previous' });
  assert.equal(none.success, false);
  assert.equal(none.message, 'No log file loaded');
  for (const body of ['{"monthParam": 5}', '{"otherEvents": "x"}', '{"qdre": [1]}', 'not json']) {
    const res = await app.fetch('/api/tools/vaunt-report/generate', { method: 'POST',
      headers: { 'content-type': 'application/json' }, body });
    assert.equal(res.status, 400, body);
  }

  const logPath = path.join(app.root, 'vaunt.adi');
  writeFileSync(logPath, 'Vaunt\n<ADIF_VER:5>3.1.4 <EOH>\n');
  assert.equal((await app.postJSON('/api/files/load', { path: logPath })).success, true);
  const main = await app.ws({ register: 'main' });

  // 19:50 on the 1st is tagged for the evening sprint, yet lies outside its
  // Vaunt window; 20:30 is inside. The member logged as 1234Hx8 and as 1234
  // is one member; a contact without a number counts only in the totals.
  const early = await addContact(app, { call: 'QX1AA', date: '2026-01-01', timeOn: '19:50', vorq: '11' });
  assert.equal(early.qso.vorqEvent, 'VORQ-QDRE');
  await addContact(app, { call: 'QX1AB', date: '2026-01-01', timeOn: '20:30', vorq: '12' });
  await addContact(app, { call: 'QX1AC', date: '2026-01-15', timeOn: '10:00', vorq: '1234Hx8' });
  await addContact(app, { call: 'QX1AD', date: '2026-01-16', timeOn: '10:00', vorq: '1234' });
  await addContact(app, { call: 'QX1AE', date: '2026-01-16', timeOn: '11:00', vorq: '' });
  await addContact(app, { call: 'QX1AF', date: '2025-12-16', timeOn: '11:00', vorq: '40' });
  const want = { yearMonth: '2026-01', totalQsos: 5, nonMemberQsos: 1, grmQsos: 0, qdrQsos: 0, qdraQsos: 0,
    qdreQsos: 1, nonEventQsos: 3, vauntCount: 2, isCurrent: true };

  // Pushes come after bursts of changes: wait for the one that saw all six.
  let pushed;
  do pushed = (await main.next('vaunt-counts-changed')).data;
  while (pushed.counts[1]?.totalQsos !== 1 || pushed.counts[0].totalQsos !== 5);
  assert.equal(pushed.success, true);
  assert.equal(pushed.counts.length, 24);
  assert.deepEqual(pushed.counts[0], want);
  assert.equal(pushed.counts[1].yearMonth, '2025-12');
  assert.equal(pushed.counts[23].yearMonth, '2024-02');

  const counts = await app.json('/api/tools/vaunt-report/counts');
  assert.deepEqual(counts, pushed);
  // The log statistics carry this month's count.
  const stats = await app.json('/api/stats');
  assert.equal(stats.vauntCount, 2);
  assert.equal(stats.vauntLabel, 'January Vaunt:');

  const report = await app.postJSON('/api/tools/vaunt-report/generate', { monthParam: '' });
  assert.deepEqual(report, {
    success: true,
    message: 'Your Monthly Vaunt Results Summary:\n\n     QSOs in the Vaunt Month: 5\n     Non-Member QSOs: 1\n'
      + '     QDRE Member QSOs: 1\n\nTotal Member QSOs outside of the Sprints: 3\n'
      + 'Distinct Members QSOs outside of the Sprints: 2\n\nYour Monthly Vaunt Count: 2',
    totalQsos: 5, nonMemberQsos: 1, qdreQsos: 1, qdraQsos: 0, grmQsos: 0, qdrQsos: 0, nonEventQsos: 3, vauntCount: 2,
  });
  // The periods a window sends along are read and change nothing.
  const period = { startDate: '2026-01-15', startTime: '00:00', endDate: '2026-01-17', endTime: '00:00' };
  assert.deepEqual(await app.postJSON('/api/tools/vaunt-report/generate', { monthParam: 'current', qdre: period,
    qdra: period, grm: period, qdr: period, otherEvents: [{ ...period, excludeWARC: true }] }), report);
  const december = await app.postJSON('/api/tools/vaunt-report/generate', { monthParam: 'previous' });
  assert.equal(december.vauntCount, 1);
  await main.close();
});

test('Vaunt counts of a log with contacts lacking a date or a readable time, or far from now', async (t) => {
  const app = await startApp({ args: ['--time-anchor', '2026-01-20T12:00:00Z'] });
  t.after(() => app.cleanup());
  const rec = (f) => `${Object.entries(f).map(([k, v]) => `<${k}:${v.length}>${v}`).join(' ')} <EOR>\n`;
  const contact = (call, vorq, fields) => rec({ CALL: call, BAND: '40m', MODE: 'CW', VORQ: vorq, ...fields });
  const logPath = path.join(app.root, 'odd.adi');
  writeFileSync(logPath, `Odd\n<ADIF_VER:5>3.1.4 <EOH>\n${[
    contact('QX1A', '5', { QSO_DATE: '20260115', TIME_ON: '99xx' }),  // a time that does not read
    contact('QX1B', '6', { TIME_ON: '1200' }),                         // no date: no month
    contact('QX1C', '7', { QSO_DATE: '20261345', TIME_ON: '1200' }),  // a date that does not read
    contact('QX1D', '8', { QSO_DATE: '00010101', TIME_ON: '1200' }),
    contact('QX1E', '9', { QSO_DATE: '99991231', TIME_ON: '1200' }),
    contact('QX1F', '10', { QSO_DATE: '20260116' }),                   // no time
  ].join('')}`);
  const load = await app.postJSON('/api/files/load', { path: logPath });
  assert.equal(load.qsoCount, 6, JSON.stringify(load));

  const { counts } = await app.json('/api/tools/vaunt-report/counts');
  assert.equal(counts.length, 24);
  assert.deepEqual(counts.map((m) => m.totalQsos), [2, ...Array(23).fill(0)]);
  assert.equal(counts[0].vauntCount, 2);
  const report = await app.postJSON('/api/tools/vaunt-report/generate', { monthParam: 'current' });
  assert.equal(report.success, true);
  assert.equal(report.vauntCount, 2);
  assert.equal((await app.json('/api/stats')).vauntCount, 2);
});
