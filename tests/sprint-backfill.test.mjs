// "Add VORQ Event Tags to Log" end to end: the backfill route over a log of
// older and imported contacts tags them by their time, saves the log and
// tells the windows (a club contest id became the event tag when the file
// was read, so only the time tags are left to the pass); a
// second pass changes, saves and sends nothing; a log file another program
// changed is never overwritten: the tags stay in memory and File > Save Log
// asks as it does for any changed file.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, statSync, utimesSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { startApp } from './support/harness.mjs';

let app;

function record(fields) {
  return Object.entries(fields).map(([n, v]) => `<${n}:${Buffer.byteLength(v)}>${v}`).join('') + '<EOR>\r\n';
}
const cw = (call, date, time, extra = {}) =>
  ({ CALL: call, QSO_DATE: date, TIME_ON: time, BAND: '40m', MODE: 'CW', ...extra });
const CONTACTS = [
  cw('QX1AA', '20260101', '2030'),                              // the evening sprint of the 1st
  cw('QX1AB', '20260301', '1000'),                              // the slow-speed day
  cw('QX1AC', '20260320', '1000'),                              // no event
  cw('QX1AD', '20260110', '1300', { CONTEST_ID: 'vorq-grm' }),  // tagged when read
  cw('QX1AE', '20260110', '1300', { CONTEST_ID: 'VORQ-GRM', APP_VORQLOGGER_EVENT: 'VORQ-QDR' }),
  cw('QX1AF', '19990620', '1300'),                              // before the tags
  cw('QX1AG', '20260110', '1300', { CONTEST_ID: 'NAQP-CW' }),   // another contest's id stays
];

async function send(method, p, body) {
  const res = await app.fetch(p, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: res.status, text: await res.text() };
}
async function ok(method, p, body) {
  const r = await send(method, p, body);
  assert.equal(r.status, 200, `${method} ${p}: ${r.text}`);
  return JSON.parse(r.text);
}

async function openLog(name) {
  const file = path.join(app.root, name);
  writeFileSync(file, 'older contacts\r\n<EOH>\r\n' + CONTACTS.map(record).join(''));
  assert.equal((await ok('POST', '/api/files/load', { path: file })).success, true);
  return file;
}

// Each contact's event tag and contest id as the file holds them.
function tagsIn(file) {
  return readFileSync(file, 'utf8').split(/<EOR>/i).filter((r) => /<CALL:/i.test(r)).map((r) => {
    const field = (name) => r.match(new RegExp(`<${name}:\\d+>([^<\\r\\n]*)`, 'i'))?.[1] ?? '';
    return [field('CALL'), field('APP_VORQLOGGER_EVENT'), field('CONTEST_ID')];
  });
}

// [call, event tag, contest id]: the file carries a contact's event as its
// contest id unless it has one of its own.
const TAGGED = [
  ['QX1AA', 'VORQ-QDRE', 'VORQ-QDRE'], ['QX1AB', 'VORQ-LPW', 'VORQ-LPW'], ['QX1AC', '', ''],
  ['QX1AD', 'VORQ-GRM', 'VORQ-GRM'], ['QX1AE', 'VORQ-QDR', 'VORQ-QDR'], ['QX1AF', '', ''],
  ['QX1AG', 'VORQ-GRM', 'NAQP-CW'],
];

before(async () => {
  app = await startApp({ args: ['--time-anchor', '2026-03-20T10:00:00Z'] });
});
after(async () => {
  await app?.cleanup();
});

test('the backfill tags, saves and tells every window; a second pass does nothing', async () => {
  const file = await openLog('older.adi');
  const main = await app.ws({ register: 'main' });
  const other = await app.ws({ register: 'logentry' });

  assert.deepEqual(await ok('POST', '/api/sprint/backfill'), { tagged: 3, total: 7 });
  assert.deepEqual((await main.next('sprint-tags-backfilled')).data, { tagged: 3 });
  assert.deepEqual((await main.next('sprint-state-changed')).data, { participating: false });
  assert.deepEqual((await other.next('sprint-tags-backfilled')).data, { tagged: 3 });
  assert.deepEqual(tagsIn(file).sort(), TAGGED);
  const savedAt = statSync(file).mtimeMs;


  assert.deepEqual(await ok('POST', '/api/sprint/backfill'), { tagged: 0, total: 7 });
  // Nothing went out for the second pass: the next message is a later one.
  await ok('POST', '/api/sprint/view-state', { active: false });
  await other.next('sprint-view-changed');
  assert.equal(other.messages.filter((m) => m.type === 'sprint-tags-backfilled').length, 1);
  assert.equal(statSync(file).mtimeMs, savedAt);
  await main.close();
  await other.close();
});

test('a log file changed by another program is not overwritten by the backfill', async () => {
  const file = await openLog('shared.adi');
  const outside = readFileSync(file, 'utf8') + record(cw('QX9ZZ', '20260320', '0900'));
  writeFileSync(file, outside);
  const later = new Date(Date.now() + 5000);
  utimesSync(file, later, later);

  const r = await send('POST', '/api/sprint/backfill');
  assert.equal(r.status, 500);
  assert.equal(r.text.trim(), 'Updated the log in memory, but the log save failed: File has been modified ' +
    'outside VORQLogger v2 since it was last loaded or saved. Use File > Save Log to retry.');
  assert.equal(readFileSync(file, 'utf8'), outside);

  // The tags stay in memory, each an edit of the open log that the table
  // marks; the save asks before it overwrites.
  const rows = (await ok('GET', '/api/log/qsos/page?limit=100')).rows;
  assert.deepEqual(rows.filter((x) => x.modified).map((x) => x.call).sort(), ['QX1AA', 'QX1AB', 'QX1AG']);
  const asked = await ok('POST', '/api/files/save', {});
  assert.equal(asked.success, false);
  assert.equal(asked.staleFile, true);
  assert.equal((await ok('POST', '/api/files/save', { force: true })).success, true);
  assert.deepEqual(tagsIn(file).sort(), TAGGED);
});
