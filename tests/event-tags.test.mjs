// Event tags on add, end to end: a contact added through HTTP is tagged with
// the club event whose window holds its own start time, and the saved file
// carries the tag.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { startApp } from './support/harness.mjs';

let app;
let logPath;

async function post(p, body) {
  const res = await app.fetch(p, {
    method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body),
  });
  const text = await res.text();
  assert.equal(res.status, 200, text);
  return JSON.parse(text);
}

before(async () => {
  app = await startApp();
  logPath = path.join(app.root, 'events.adi');
  writeFileSync(logPath, 'Events\n<ADIF_VER:5>3.1.4 <EOH>\n');
  const load = await post('/api/files/load', { path: logPath });
  assert.equal(load.success, true, JSON.stringify(load));
});

after(async () => {
  await app?.cleanup();
});

test('a new contact takes the tag of the event running at its own time', async () => {
  // January 2026: the evening sprint runs 20:00-22:00 on Thursday the 1st,
  // tagged from a quarter hour before to a quarter hour after; the rest of
  // the 1st is the slow-speed day.
  const cases = [
    { call: 'QX1AA', date: '2026-01-01', timeOn: '19:50', tag: 'VORQ-QDRE' },
    { call: 'QX1AB', date: '2026-01-01', timeOn: '22:15', tag: 'VORQ-LPW' },
    { call: 'QX1AC', date: '2026-01-10', timeOn: '13:00', tag: 'VORQ-GRM' },
    { call: 'QX1AD', date: '2026-01-12', timeOn: '00:00', tag: '' },
    // An event given with the contact stands.
    { call: 'QX1AE', date: '2026-01-01', timeOn: '20:30', contestId: 'VORQ-GRM', tag: 'VORQ-GRM' },
  ];
  for (const c of cases) {
    const r = await post('/api/qsos', {
      date: c.date, timeOn: c.timeOn, call: c.call, band: '40m', freq: '7.030', mode: 'CW',
      rstSent: '599', rstRcvd: '599', contestId: c.contestId ?? '',
    });
    assert.equal(r.success, true, JSON.stringify(r));
    assert.equal(r.qso.vorqEvent ?? '', c.tag, `${c.call} ${c.date} ${c.timeOn}`);
  }

  // Each record of the saved file carries its tag.
  const records = readFileSync(logPath, 'utf8').split(/<EOR>/i);
  for (const c of cases) {
    const rec = records.find((r) => new RegExp(`<CALL:\\d+>${c.call}\\b`, 'i').test(r));
    assert.ok(rec, `${c.call} not saved`);
    const m = rec.match(/<APP_VORQLOGGER_EVENT:\d+>([^<\s]*)/i);
    assert.equal(m ? m[1] : '', c.tag, `${c.call} in the file`);
  }
});
