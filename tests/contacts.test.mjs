// Contacts over HTTP end to end: log, edit, delete and revert contacts while
// a WebSocket client watches the broadcasts, and read the saved file back.
// Then every contact and file route gets a table of malformed requests; none
// may answer 500 or change the log.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import WebSocket from 'ws';
import { PAGE_KEY_PROTOCOL, startApp } from './support/harness.mjs';

const FIXTURE = `Test log\n<ADIF_VER:5>3.1.4 <EOH>\n` +
  `<CALL:5>QX1AA <QSO_DATE:8>20240301 <TIME_ON:6>120000 <BAND:3>20m <MODE:2>CW <FREQ:9>14.030000 <EOR>\n` +
  `<CALL:5>QX2BB <QSO_DATE:8>20240302 <TIME_ON:6>130000 <BAND:3>40m <MODE:2>CW <FREQ:8>7.030000 <EOR>\n`;

let app;
let logPath;
let ws;
const messages = [];

function waitFor(type, pred = () => true, timeoutMs = 60000) {
  return new Promise((resolve, reject) => {
    const deadline = Date.now() + timeoutMs;
    const poll = () => {
      const i = messages.findIndex((m) => m.type === type && pred(m.data ?? {}));
      if (i >= 0) return resolve(messages.splice(i, 1)[0].data);
      if (Date.now() > deadline) return reject(new Error(`no ${type} message; got ${JSON.stringify(messages)}`));
      setTimeout(poll, 20);
    };
    poll();
  });
}

async function call(method, p, body) {
  const init = { method, headers: {} };
  if (body !== undefined) {
    init.body = typeof body === 'string' ? body : JSON.stringify(body);
    init.headers['content-type'] = 'application/json';
  }
  const res = await app.fetch(p, init);
  const text = await res.text();
  let json;
  try { json = JSON.parse(text); } catch { json = undefined; }
  return { status: res.status, text, json };
}

const contact = (over = {}) => ({
  date: '2024-03-03', timeOn: '14:00', call: 'QX3CC', band: '20m', freq: '14.031',
  mode: 'CW', rstSent: '599', rstRcvd: '579', name: 'Ann', ...over,
});

before(async () => {
  app = await startApp();
  logPath = path.join(app.root, 'field-day.adi');
  writeFileSync(logPath, FIXTURE);
  const load = await call('POST', '/api/files/load', { path: logPath });
  assert.equal(load.status, 200, load.text);
  assert.equal(load.json.success, true, load.text);
  ws = new WebSocket(app.base.replace('http', 'ws') + '/api/ws', [`${PAGE_KEY_PROTOCOL}${app.pageKey}`], {
    headers: { cookie: app.cookie, origin: app.base },
  });
  await new Promise((resolve, reject) => { ws.on('open', resolve); ws.on('error', reject); });
  ws.on('message', (raw) => messages.push(JSON.parse(String(raw))));
  ws.send(JSON.stringify({ type: 'register', data: { windowType: 'logger' } }));
});

after(async () => {
  ws?.close();
  await app?.cleanup();
});

test('add, edit, delete and revert through HTTP with broadcasts and saves', async () => {
  // Add: answered after the file was written; qso-added then log-saved.
  const add = await call('POST', '/api/qsos', contact());
  assert.equal(add.status, 200, add.text);
  assert.equal(add.json.success, true, add.text);
  assert.equal(add.json.message, 'QSO added');
  assert.equal(add.json.index, 2);
  assert.equal(add.json.qso.masterIndex, 2);
  assert.equal(add.json.qso.freq, '14.031000');
  assert.equal(add.json.qso.timeOn, '14:00:00');
  const added = await waitFor('qso-added');
  assert.equal(added.index, 2);
  assert.equal(added.qsoCount, 3);
  assert.equal(added.qso.call, 'QX3CC');
  const saved = await waitFor('log-saved');
  assert.equal(saved.silent, true);
  assert.equal(saved.qsoCount, 3);
  assert.match(readFileSync(logPath, 'utf8'), /<CALL:5>QX3CC/);

  // Edit the call: the saved file follows, the old call is gone.
  const edit = await call('PUT', '/api/qsos/2', contact({ call: 'QX4DD', name: 'Bo' }));
  assert.equal(edit.json.success, true, edit.text);
  assert.equal(edit.json.message, 'QSO updated');
  const updated = await waitFor('qso-updated');
  assert.equal(updated.index, 2);
  assert.equal(updated.qso.call, 'QX4DD');
  await waitFor('log-saved');
  const afterEdit = readFileSync(logPath, 'utf8');
  assert.match(afterEdit, /<CALL:5>QX4DD/);
  assert.doesNotMatch(afterEdit, /QX3CC/);

  // Edit a loaded contact, then revert it: restored, not saved.
  const e2 = await call('PUT', '/api/qsos/0', contact({ date: '2024-03-01', timeOn: '12:00:00', call: 'QX1AA', name: 'Changed' }));
  assert.equal(e2.json.success, true, e2.text);
  await waitFor('qso-updated');
  await waitFor('log-saved');
  // Immediate save cleared the unsaved mark; nothing left to revert.
  const nothing = await call('POST', '/api/qsos/0/revert');
  assert.equal(nothing.json.success, false);
  assert.equal(nothing.json.message, 'QSO has no unsaved changes');

  // Delete: qso-deleted and log-saved; the file loses the contact.
  const del = await call('DELETE', '/api/qsos/1');
  assert.deepEqual(del.json, { success: true, message: 'QSO deleted' });
  const deleted = await waitFor('qso-deleted');
  assert.equal(deleted.index, 1);
  assert.equal(deleted.qsoCount, 2);
  await waitFor('log-saved');
  assert.doesNotMatch(readFileSync(logPath, 'utf8'), /QX2BB/);

  // A refused add only answers.
  const refused = await call('POST', '/api/qsos', contact({ date: '2024/03/03' }));
  assert.equal(refused.json.success, false);
  assert.equal(refused.json.message, 'Invalid date format (use YYYY-MM-DD)');

  const page = await call('GET', '/api/log/qsos/page?offset=0&limit=5000');
  assert.equal(page.json.limit, 1000);
  assert.equal(page.json.total, 2);
  assert.deepEqual(page.json.rows.map((r) => r.rowNum), [1, 2]);
});

test('with immediate save off an edit can be reverted and nothing is written', async () => {
  const off = await call('PATCH', '/api/settings', { immediateSaveQso: false });
  assert.equal(off.status, 200, off.text);
  const before = readFileSync(logPath, 'utf8');
  const add = await call('POST', '/api/qsos', contact({ call: 'QX5EE', timeOn: '15:00' }));
  assert.equal(add.json.success, true, add.text);
  await waitFor('qso-added');
  const rev = await call('POST', `/api/qsos/${add.json.index}/revert`);
  assert.equal(rev.json.action, 'deleted', rev.text);
  await waitFor('qso-deleted', (d) => d.index === add.json.index);
  assert.equal(readFileSync(logPath, 'utf8'), before);
  await call('PATCH', '/api/settings', { immediateSaveQso: true });
});

test('malformed requests never answer 500 and never change the log', async () => {
  const snapshot = async () => {
    const page = await call('GET', '/api/log/qsos/page?limit=1000');
    const changes = await call('GET', '/api/log/changes');
    return JSON.stringify([page.json, changes.json]);
  };
  const start = await snapshot();
  const fileBefore = readFileSync(logPath, 'utf8');
  const bodies = ['', '{', '[]', '"text"', '42', 'null x', '{"a":1}{"b":2}',
    '{"call": 5}', '{"index": "x"}', '{"indices": "1"}', '{"indices": [99]}', '{"indices": [-1]}',
    '{"date": true}', '{"logGen": "x"}', '{"logGen": 0, "station": "x!"}', '{"path": 7}',
    '{"path": "relative/p.adi", "content": "x"}', '{"field": ["a"]}', '{"startRow": "a"}', '{"fields": "call"}',
    '{"uids": [-1]}', '{"uids": "1"}', '{"uids": [999999]}'];
  const routes = [
    ['POST', '/api/qsos'], ['PUT', '/api/qsos/0'], ['PUT', '/api/qsos/x'], ['PUT', '/api/qsos/999'],
    ['PUT', '/api/qsos/-1'], ['DELETE', '/api/qsos/x'], ['DELETE', '/api/qsos/999'],
    ['POST', '/api/qsos/x/revert'], ['POST', '/api/qsos/999/revert'], ['GET', '/api/qsos/x'], ['GET', '/api/qsos/999'],
    ['GET', '/api/log/qsos/page?offset=x'], ['GET', '/api/log/qsos/page?offset=-5&limit=-1'],
    ['GET', '/api/log/uids?offset=x'], ['GET', '/api/log/uids?offset=-5&limit=-1'], ['GET', '/api/log/uids?offset=99999'],
    ['POST', '/api/log/search'], ['POST', '/api/files/export-selected'], ['POST', '/api/files/export'],
    ['POST', '/api/files/merge'], ['POST', '/api/files/merge-path'], ['POST', '/api/files/write-text'],
    ['POST', '/api/log/station-identity', ['', '{', '[]', '"text"', '42', 'null x', '{"station": 5}',
      '{"logGen": "x"}', '{"logGen": 0, "station": "QX1AA"}', '{"station": "x!"}', '{"operator": "TOOLONGCALL12345"}']],
    ['GET', '/api/log/station-identity'], ['GET', '/api/log/changes'],
    ['GET', '/api/import/notes'], ['GET', '/api/import/notes/download'], ['GET', '/api/files/download'],
  ];
  const bad = [];
  for (const [method, p, own] of routes) {
    for (const body of method === 'GET' || method === 'DELETE' ? [undefined] : own ?? bodies) {
      const res = await call(method, p, body);
      if (res.status >= 500 || res.status === 404 && !/QSO not found|File not found/.test(res.text)) {
        bad.push(`${method} ${p} ${body} -> ${res.status} ${res.text}`);
      }
    }
  }
  // The sort route may reorder the log on a well-formed body only.
  for (const body of ['', '{', '[]', '{"field": 3}']) {
    const res = await call('POST', '/api/log/sort', body);
    assert.equal(res.status, 400, `sort ${body}: ${res.text}`);
  }
  assert.deepEqual(bad, []);
  assert.equal(await snapshot(), start);
  assert.equal(readFileSync(logPath, 'utf8'), fileBefore);
});

test('station identity, exports and change query', async () => {
  const id = await call('GET', '/api/log/station-identity');
  assert.equal(id.json.logName, 'field-day.adi');
  const stale = await call('POST', '/api/log/station-identity', { station: 'QX9ZZQ', operator: '', logGen: id.json.logGen + 7 });
  assert.deepEqual(stale.json, { success: false, message: 'the open log changed, so its calls were not changed' });
  const set = await call('POST', '/api/log/station-identity', { station: ' qx9zzq/p ', operator: '', logGen: id.json.logGen });
  assert.deepEqual(set.json, { success: true });
  const again = await call('GET', '/api/log/station-identity');
  assert.equal(again.json.headerStation, 'QX9ZZQ/P');
  const changes = await call('GET', '/api/log/changes');
  assert.equal(changes.json.hasChanges, true);

  const exp = await call('POST', '/api/files/export-selected', { indices: [0], format: 'csv' });
  assert.equal(exp.json.success, true, exp.text);
  assert.equal(exp.json.filename, 'field-day_selected.csv');
  const adi = await call('POST', '/api/files/export-selected', { indices: [0, 0] });
  assert.equal(adi.json.filename, 'field-day_selected.adi');
  assert.equal((adi.json.content.match(/<EOR>/g) || []).length, 2);
  // By serial: the contacts still in the log, in its order, counted.
  const { uids, total } = (await call('GET', '/api/log/uids')).json;
  assert.equal(uids.length, total);
  const byUid = await call('POST', '/api/files/export-selected', { uids: [uids.at(-1), 987654321, uids[0]], format: 'adif' });
  assert.equal(byUid.json.success, true, byUid.text);
  assert.equal(byUid.json.filename, 'field-day_selected.adi');
  assert.equal(byUid.json.count, Math.min(2, total));
  const gone = await call('POST', '/api/files/export-selected', { uids: [987654321] });
  assert.deepEqual(gone.json, { success: false, message: 'The selected QSOs are no longer in the log' });

  const dl = await app.fetch('/api/files/download');
  assert.equal(dl.headers.get('content-disposition'), 'attachment; filename="field-day.adi"');
  assert.match(await dl.text(), /QX9ZZQ\/P/);
});

test('a contact as the program answers it is taken back unchanged; a malformed serial is refused in plain words', async () => {
  const add = await call('POST', '/api/qsos', contact({ call: 'QX7RT', date: '2024-03-04', timeOn: '23:50',
    timeOff: '00:20', name: 'Rita', vorq: '1234H', qth: 'Salem', state: 'MA', spc: 'MA', country: 'United States',
    dxcc: '291', grid: 'FN42aa', txPower: '2.5', rxPower: '100', keyType: 'BUG', qslSent: 'Y', qslRcvd: 'N',
    comment: 'long rag chew', contestId: 'VORQ-GRM' }));
  assert.equal(add.json.success, true, add.text);
  const { index, qso: { uid } } = add.json;
  const setAs = await call('PUT', `/api/qsos/${index}?uid=${uid}`, { ...(await call('GET', `/api/qsos/${index}?uid=${uid}`)).json,
    stationCallsign: 'QX9ZZQ/P', operator: 'QX8OP', myGrid: 'FN31pr' });
  assert.equal(setAs.json.success, true, setAs.text);
  const answered = (await call('GET', `/api/qsos/${index}?uid=${uid}`)).json;
  // Numbers where the program answers numbers, every field filled.
  assert.equal(answered.dxcc, 291);
  assert.equal(answered.txPower, 2.5);
  assert.deepEqual([answered.vorqEvent, answered.stationCallsign, answered.operator, answered.myGrid],
    ['VORQ-GRM', 'QX9ZZQ/P', 'QX8OP', 'FN31pr']);
  const put = await call('PUT', `/api/qsos/${index}?uid=${uid}`, answered);
  assert.equal(put.status, 200, put.text);
  assert.equal(put.json.success, true, put.text);
  const again = (await call('GET', `/api/qsos/${index}?uid=${uid}`)).json;
  assert.deepEqual(again, answered);

  for (const [p, text] of [
    [`/api/qsos/${index}/fill?uid=x`, 'Invalid query parameters: uid: "x" is not a whole number'],
    [`/api/qsos/${index}/fill?uid=99999999999999999999`, 'Invalid query parameters: uid: "99999999999999999999" is out of range'],
    ['/api/qsos/1x/fill?uid=1', 'Invalid index: "1x" is not a whole number'],
  ]) {
    const res = await call('POST', p, { fields: { name: 'X' } });
    assert.equal(res.status, 400, p);
    assert.equal(res.text, `${text}\n`);
  }
});
