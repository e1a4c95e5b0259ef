// Per-station notes over HTTP: naming by call and by member number, the move
// from the call's file to the number's, saving, reading, deleting, the
// request errors, and names that must never leave the Notes folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { startApp } from './support/harness.mjs';

let app;
let notesDir;

async function call(method, p, body) {
  const init = { method, headers: {} };
  if (body !== undefined) {
    init.body = typeof body === 'string' ? body : JSON.stringify(body);
    init.headers['content-type'] = 'application/json';
  }
  const res = await app.fetch(`/api${p}`, init);
  const text = await res.text();
  let json;
  try { json = JSON.parse(text); } catch { json = undefined; }
  return { status: res.status, text, json };
}
const open = (callsign, vorq = '') => call('POST', '/notes/open', { callsign, vorq });
const notesFiles = () => (existsSync(notesDir) ? readdirSync(notesDir).sort() : []);

before(async () => {
  app = await startApp();
  notesDir = path.join(app.dataDir, 'Notes');
});
after(async () => { await app?.exit().catch(() => app.cleanup()); });

test('notes by call: opened without a file, created by the first save, shared by portable forms', async () => {
  const first = await open('EA8/qx9zzq');
  assert.equal(first.status, 200);
  assert.deepEqual(Object.keys(first.json), ['identifier', 'vorq', 'callsign', 'content', 'filename', 'exists']);
  assert.deepEqual(first.json, { identifier: 'QX9ZZQ', vorq: '', callsign: 'QX9ZZQ', content: '', filename: 'QX9ZZQ.txt', exists: false });
  assert.deepEqual(notesFiles(), [], 'opening never creates a file');
  assert.deepEqual((await call('GET', '/notes/exists?callsign=QX9ZZQ%2FP')).json, { exists: false });

  const text = 'Worked him on 40m.\r\nGrüße ✓ — no final line feed';
  const saved = await call('POST', '/notes/QX9ZZQ', { content: text });
  assert.deepEqual(saved.json, { success: true, filename: 'QX9ZZQ.txt' });
  assert.equal(readFileSync(path.join(notesDir, 'QX9ZZQ.txt'), 'utf8'), text, 'stored exactly as given');

  const again = await open('QX9ZZQ/P');
  assert.equal(again.json.content, text);
  assert.equal(again.json.exists, true);
  assert.deepEqual((await call('GET', '/notes/exists?callsign=EA8%2FQX9ZZQ')).json, { exists: true });
  assert.deepEqual((await call('GET', '/notes/QX9ZZQ')).json, { content: text, filename: 'QX9ZZQ.txt', exists: true });

  assert.deepEqual((await call('DELETE', '/notes/QX9ZZQ')).json, { success: true });
  assert.deepEqual(notesFiles(), []);
  assert.deepEqual((await call('DELETE', '/notes/QX9ZZQ')).json, { success: true }, 'deleting absent notes succeeds');
  assert.deepEqual((await call('GET', '/notes/QX9ZZQ')).json, { content: '', filename: 'QX9ZZQ.txt', exists: false });
  assert.deepEqual((await call('GET', '/notes/-')).json, { content: '', filename: '', exists: false });
});

test('notes move from the call to the member number once, never over the number\'s own', async () => {
  await call('POST', '/notes/QX1ABC', { content: 'kept by call' });
  const withNumber = await open('qx1abc', '0012345');
  assert.deepEqual(withNumber.json, {
    identifier: '12345', vorq: '12345', callsign: 'QX1ABC', content: 'kept by call', filename: '12345.txt', exists: true,
  });
  assert.ok(!existsSync(path.join(notesDir, 'QX1ABC.txt')));

  await call('POST', '/notes/QX1ABC', { content: 'newer by call' });
  const second = await open('QX1ABC', '12345');
  assert.equal(second.json.content, 'kept by call');
  assert.equal(readFileSync(path.join(notesDir, 'QX1ABC.txt'), 'utf8'), 'newer by call');

  // A number with a level suffix does not read as a number.
  const suffixed = await open('QX1ABC', '12345D');
  assert.equal(suffixed.json.identifier, 'QX1ABC');
  assert.equal(suffixed.json.content, 'newer by call');

  // A typed call with other characters still finds the notes saved under it.
  await call('POST', '/notes/qx2-def', { content: 'by odd call' });
  assert.ok(existsSync(path.join(notesDir, 'QX2DEF.txt')));
  const moved = await open('qx2-def', '77');
  assert.equal(moved.json.content, 'by odd call');
  assert.ok(existsSync(path.join(notesDir, '77.txt')));
  assert.ok(!existsSync(path.join(notesDir, 'QX2DEF.txt')));
  for (const f of ['12345', '77', 'QX1ABC']) await call('DELETE', `/notes/${f}`);
});

test('notes names stay inside the Notes folder', async () => {
  const outside = path.join(app.dataDir, 'SECRET.txt');
  writeFileSync(outside, 'not notes');
  const r = await call('POST', `/notes/${encodeURIComponent('../SECRET')}`, { content: 'inside' });
  assert.deepEqual(r.json, { success: true, filename: 'SECRET.txt' });
  assert.equal(readFileSync(outside, 'utf8'), 'not notes');
  assert.equal(readFileSync(path.join(notesDir, 'SECRET.txt'), 'utf8'), 'inside');

  writeFileSync(path.join(app.dataDir, 'X1.txt'), 'outside');
  const o = await open('..\\../x1', '5');
  assert.equal(o.json.identifier, '5');
  assert.equal(readFileSync(path.join(app.dataDir, 'X1.txt'), 'utf8'), 'outside');
  await call('DELETE', `/notes/${encodeURIComponent('../SECRET')}`);
  assert.equal(readFileSync(outside, 'utf8'), 'not notes');
  assert.deepEqual(notesFiles(), []);
});

test('notes request errors', async () => {
  const cases = [
    ['GET', '/notes/exists', undefined, 400, 'callsign or vorq required'],
    ['GET', '/notes/exists?callsign=&vorq=', undefined, 400, 'callsign or vorq required'],
    ['POST', '/notes/open', {}, 400, 'Callsign or VORQ number required'],
    ['POST', '/notes/open', '{"callsign":"QX9ZZQ"} {}', 400, null],
    ['POST', '/notes/open', '[1]', 400, null],
    ['POST', '/notes/QX9ZZQ', '{"content":', 400, null],
    // Names that cannot be used are the request's fault.
    ['POST', '/notes/-', { content: 'x' }, 400, 'Failed to save notes: no callsign or VORQ number provided for notes'],
    ['POST', `/notes/${'Q'.repeat(300)}`, { content: 'x' }, 400,
      'Failed to save notes: notes name is too long (at most 100 letters and digits)'],
  ];
  for (const [method, p, body, status, message] of cases) {
    const r = await call(method, p, body);
    assert.equal(r.status, status, `${method} ${p} ${JSON.stringify(body)}: ${r.text}`);
    if (message) assert.equal(r.text, `${message}\n`);
  }
  // A station without any name can be opened and read, never saved.
  const noName = await open('-/.');
  assert.deepEqual(noName.json, { identifier: '-', vorq: '', callsign: '-', content: '', filename: '', exists: false });
  // So can a name too long for any file: it has no notes.
  const long = 'Q'.repeat(300);
  const longName = await open(long);
  assert.equal(longName.status, 200, longName.text);
  assert.deepEqual(longName.json, { identifier: long, vorq: '', callsign: long, content: '', filename: '', exists: false });
  assert.deepEqual((await call('GET', `/notes/${long}`)).json, { content: '', filename: '', exists: false });
  assert.deepEqual((await call('GET', `/notes/exists?callsign=${long}`)).json, { exists: false });
  const del = await call('DELETE', `/notes/${long}`);
  assert.equal(del.status, 200, del.text);
  assert.deepEqual(notesFiles(), []);
});

test('a notes write the file system refuses is told once as a failure', async () => {
  mkdirSync(path.join(notesDir, 'QX7RR.txt'), { recursive: true }); // a folder where the file goes
  try {
    const r = await call('POST', '/notes/QX7RR', { content: 'x' });
    assert.equal(r.status, 500, r.text);
    assert.match(r.text, /^Failed to save notes: /);
    assert.equal(r.text.match(/failed to save notes/gi).length, 1, r.text);
  } finally {
    rmSync(path.join(notesDir, 'QX7RR.txt'), { recursive: true, force: true });
  }
});

test('a Notes path taken by a file is reported, not answered as success', async () => {
  const other = await startApp();
  try {
    writeFileSync(path.join(other.dataDir, 'Notes'), 'a file where the folder belongs');
    const res = await other.fetch('/api/notes/open', {
      method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ callsign: 'QX9ZZQ' }),
    });
    assert.equal(res.status, 500);
    assert.match(await res.text(), /^Failed to open notes: failed to create Notes directory: /);
    const save = await other.fetch('/api/notes/QX9ZZQ', {
      method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ content: 'x' }),
    });
    assert.equal(save.status, 500);
    assert.match(await save.text(), /^Failed to save notes: failed to create Notes directory: /);
  } finally {
    await other.exit().catch(() => other.cleanup());
  }
});
