// The DX and Prefix award routes in the running program, over contacts
// added through the log and a member list loaded from a file.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { startApp } from './support/harness.mjs';

const HEADER = 'VORQNR|CALL|NAME|QTH|SPC|OTHERCALLS|NR|DXCODE|JOINED|DOVR|HALV|HX8|JORV|ENTITY|STATUS|LAST\n';
// [number, call, name, DX code]: the operator, two members whose calls share
// the prefix QX1 (one in Canada), one member in Germany.
const MEMBERS = [['1', 'QX1ME', 'Me', '291'], ['1200', 'QX1AB', 'Ann', '291'], ['9500', 'QX1CD', 'Bob', '1'],
  ['300', 'QY2EF', 'Cy', '230']];

async function addContact(app, contact) {
  const res = await app.fetch('/api/qsos', { method: 'POST', headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ date: '2015-03-03', timeOn: '14:00', mode: 'CW', rstSent: '599', rstRcvd: '579',
      ...contact }) });
  assert.equal(res.status, 200, await res.text());
}

async function post(app, route, body) {
  const res = await app.fetch(route, { method: 'POST', headers: { 'content-type': 'application/json' }, body });
  return { status: res.status, text: await res.text() };
}

test('DX and Prefix status and applications through the routes', async (t) => {
  const app = await startApp();
  t.after(() => app.cleanup());
  // An empty log: the DX status fails, the Prefix status does not.
  assert.deepEqual(await app.json('/api/awards/dx?vorq=1'),
    { success: false, message: 'No log file loaded', dxq: {}, dxc: {} });
  assert.deepEqual(await app.json('/api/awards/prefix?vorq=1'),
    { success: true, message: 'No QSOs loaded', prefix: {} });

  const list = path.join(app.root, 'members.txt');
  writeFileSync(list, HEADER + MEMBERS.map(([nr, call, name, dx]) =>
    `${nr}|${call}|${name}|Town|MA||${nr}|${dx}|05 Mar 2005|2010-01-01|||Entity|A|Last\n`).join(''));
  assert.equal((await app.postJSON('/api/membership/load', { path: list })).success, true);

  await addContact(app, { call: 'QX1AB', vorq: '1200', band: '20m', freq: '14.031' });
  await addContact(app, { call: 'VE3/QX1CD', vorq: '9500', band: '40m', freq: '7.031' });
  await addContact(app, { call: 'QY2EF', vorq: '300', band: '20m', freq: '14.032', dxcc: '230' });

  // The operator's entity (291 when the window sends none) counts for DXC
  // only; the contacts without a code count with their member's.
  const dx = await app.json('/api/awards/dx?vorq=1');
  assert.equal(dx.message, 'DX award status calculated successfully');
  assert.equal(Object.keys(dx.dxq).length, 12);
  assert.equal(dx.dxq.ALL.memberCount, 2);
  assert.deepEqual(dx.dxc.ALL.qsos.map((r) => [r.dxccCode, r.dxccName, r.band]),
    [[1, 'Canada', 'ALL'], [230, 'Federal Republic of Germany', 'ALL'], [291, 'United States of America', 'ALL']]);
  assert.deepEqual(dx.dxq['6m'], { band: '6m', memberCount: 0, achieved: false, qsos: [] });
  assert.equal(dx.dxq['40m'].qsos[0].vorq, '9500D');
  // Another operator entity moves the member in entity 291 into DXQ.
  const de = await app.json('/api/awards/dx?vorq=1&dxcc=230');
  assert.deepEqual(de.dxq.ALL.qsos.map((r) => r.call).sort(), ['QX1AB', 'VE3/QX1CD']);

  // QX1 scores its highest member, 9500, and QY2 300: 9,800.
  const prefix = await app.json('/api/awards/prefix?vorq=1');
  assert.equal(prefix.message, 'Prefix award status calculated successfully');
  assert.deepEqual(prefix.prefix.ALL, { progress: 9800, target: 0, achieved: true, qsos: null });
  assert.equal(prefix.prefix['20m'].progress, 1500);
  assert.equal(prefix.prefix['40m'].progress, 9500);

  const written = await app.postJSON('/api/awards/prefix/application', { band: 'ALL', callsign: 'QX1ME', vorq: '1' });
  assert.deepEqual({ ...written, filePath: undefined }, { success: true, filePath: undefined, prefixCount: 2,
    totalPoints: 9800, message: 'Application generated successfully with 2 prefixes, 9800 total points' });
  const text = readFileSync(written.filePath, 'utf8');
  assert.match(text, /QX1CD/);
  assert.doesNotMatch(text, /VE3\//);  // the member's call alone

  const dxc = await app.postJSON('/api/awards/dx/application',
    { awardType: 'DXC', band: 'ALL', callsign: 'QX1ME', vorq: '1', operatorDxcc: 291 });
  assert.equal(dxc.message, 'Application generated successfully with 3 QSOs');
  assert.equal(dxc.qsoCount, 3);
  assert.match(dxc.filePath, /AwardApplications/);
});

test('bad DX and Prefix requests: 400 for what cannot be read, a refusal for what is missing', async (t) => {
  const app = await startApp();
  t.after(() => app.cleanup());
  for (const q of ['dxcc=abc', 'dxcc=12.5', 'dxcc=291x']) {
    const res = await app.fetch(`/api/awards/dx?vorq=1&${q}`);
    assert.equal(res.status, 400, q);
    assert.match(await res.text(), /^Invalid query parameters: /, q);
  }
  // An empty value or an unknown key changes nothing.
  for (const q of ['dxcc=', 'vorq=1&other=2', '']) {
    assert.equal((await app.json(`/api/awards/dx?${q}`)).message, 'No log file loaded', q);
  }

  const unreadable = [
    ['/api/awards/dx/application', '{"awardType":"DXQ","band":"ALL","operatorDxcc":"291"}'],
    ['/api/awards/dx/application', '{"awardType":5}'],
    ['/api/awards/prefix/application', '{"band":20}'],
    ['/api/awards/prefix/application', '[]'],
    ['/api/awards/prefix/application', '{"band":"ALL"} {"band":"ALL"}'],
    ['/api/awards/dx/application', 'not json'],
  ];
  for (const [route, body] of unreadable) {
    const r = await post(app, route, body);
    assert.equal(r.status, 400, `${route} ${body}`);
    assert.match(r.text, /^Invalid request: /, `${route} ${body}`);
  }
  // Missing fields are empty: the operation refuses with its own message.
  assert.deepEqual(await app.postJSON('/api/awards/dx/application', {}),
    { success: false, message: 'Invalid award type: must be DXQ or DXC', qsoCount: 0 });
  assert.deepEqual(await app.postJSON('/api/awards/dx/application', { awardType: 'DXQ', band: '2m' }),
    { success: false, message: 'Invalid band: 2m', qsoCount: 0 });
  assert.deepEqual(await app.postJSON('/api/awards/prefix/application', {}),
    { success: false, message: 'Invalid band: ', filePath: '', prefixCount: 0, totalPoints: 0 });
  assert.deepEqual(await app.postJSON('/api/awards/prefix/application', { band: '20m' }),
    { success: false, message: 'No qualifying QSOs found for this band', filePath: '', prefixCount: 0,
      totalPoints: 0 });
  assert.throws(() => readdirSync(path.join(app.dataDir, 'AwardApplications')), /ENOENT/);
});
