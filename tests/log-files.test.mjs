// ADIF files of other programs through the real program: values the reader
// cannot type are saved back as they were, the saved header names the
// program, files that are not ADIF are refused without touching the open
// log, header fields never become part of a contact, and text that is not
// UTF-8 travels as valid JSON while the file keeps its bytes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, readFileSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { startApp } from './support/harness.mjs';

// One field; the value is text (UTF-8) or a Buffer of raw bytes.
function field(name, value) {
  const bytes = Buffer.isBuffer(value) ? value : Buffer.from(value);
  return Buffer.concat([Buffer.from(`<${name}:${bytes.length}>`), bytes]);
}
function record(fields) {
  return Buffer.concat([...fields.map(([n, v]) => field(n, v)), Buffer.from('<EOR>\r\n')]);
}
function adifFile(name, header, records) {
  const p = path.join(app.root, name);
  writeFileSync(p, Buffer.concat([Buffer.from(header), ...records.map(record)]));
  return p;
}
const HEADER = 'Exported by another program\r\n<EOH>\r\n';

let app;
let post;
before(async () => {
  app = await startApp();
  post = app.postJSON;
});
after(async () => {
  await app?.cleanup();
});

const rows = async () => (await app.json('/api/log/qsos/page?limit=1000')).rows;
// The records of a saved file: everything after its header.
const recordsOf = (text) => text.slice(text.indexOf('<EOH>') + 5);

test('values the reader cannot type are saved back unchanged; the saved header names the program', async () => {
  const p = adifFile('digital.adi', HEADER, [
    [['CALL', 'QX1AA'], ['QSO_DATE', '20240301'], ['TIME_ON', '120000'], ['BAND', '20m'], ['MODE', 'FT8'],
      ['TX_PWR', '15W'], ['RX_PWR', 'KW']],
    [['CALL', 'QX2BB'], ['QSO_DATE', '20240302'], ['TIME_ON', '120000'], ['FREQ', '14.0x74'], ['RX_PWR', 'K'],
      ['TX_PWR', ' 5 w '], ['SIG_INFO', 'K-0001']],
  ]);
  const load = await post('/api/files/load', { path: p });
  assert.equal(load.success, true, load.message);
  const [a, b] = await rows();
  assert.equal(a.call, 'QX1AA');
  assert.equal(a.txPower, 15); // read as the contact form reads a power
  assert.equal(a.rxPower, undefined);
  assert.equal(b.txPower, 5);
  assert.equal(b.freq, '');

  const saved = await post('/api/files/save');
  assert.equal(saved.success, true, saved.message);
  const text = readFileSync(p, 'utf8');
  assert.ok(text.startsWith('ADIF Export from VORQLogger v2\r\nQSO Count: 2\r\n'), text.slice(0, 80));
  assert.match(text, /\r\n<PROGRAMVERSION:15>v1\.3\.3-preview1\r\n/);
  const recs = recordsOf(text);
  for (const want of ['<TX_PWR:2>15\r\n', '<RX_PWR:2>KW\r\n', '<RX_PWR:1>K\r\n', '<FREQ:7>14.0x74\r\n',
    '<SIG_INFO:6>K-0001\r\n', '<TX_PWR:1>5\r\n']) {
    assert.ok(recs.includes(want), `${JSON.stringify(want)} in ${recs}`);
  }
  // Read again, the file gives the same contacts.
  assert.equal((await post('/api/files/load', { path: p })).success, true);
  assert.deepEqual((await rows()).map((r) => [r.call, r.txPower, r.freq]), [['QX1AA', 15, ''], ['QX2BB', 5, '']]);
});

test('a file that is not ADIF is refused and the open log stays; an empty file opens empty', async () => {
  const good = adifFile('good.adi', HEADER, [[['CALL', 'QX1AA'], ['QSO_DATE', '20240301']]]);
  const loaded = await post('/api/files/load', { path: good });
  assert.equal(loaded.success, true);

  const binary = path.join(app.root, 'picture.png');
  writeFileSync(binary, Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x3c, 0x3e,
    0x3c, 0x3a, 0x3e, 0xff, 0xfe, 0x3c, 0x41, 0x3a, 0x78, 0x3e, ...Array(300).fill(0)]));
  const notes = path.join(app.root, 'notes.txt');
  writeFileSync(notes, 'Things to do:\n<b>call</b> W1AW on Sunday\nStation Callsign: QX9ZZ\n');
  const folder = path.join(app.root, 'a-folder.adi');
  mkdirSync(folder);
  const cases = [
    [binary, 'Failed to parse ADIF: not an ADIF file'],
    [notes, 'Failed to parse ADIF: not an ADIF file'],
    [folder, 'Failed to parse ADIF: error reading file: is a directory'],
  ];
  for (const [p, message] of cases) {
    const r = await post('/api/files/load', { path: p });
    assert.equal(r.success, false, p);
    assert.equal(r.message, message);
    assert.equal((await app.json('/api/log/path')).path, good);
    assert.deepEqual((await rows()).map((q) => q.call), ['QX1AA']);
  }
  assert.equal((await app.json('/api/log/station-identity')).logGen, loaded.logGen);

  const empty = path.join(app.root, 'empty.adi');
  writeFileSync(empty, '');
  const e = await post('/api/files/load', { path: empty });
  assert.equal(e.success, true, e.message);
  assert.equal(e.qsoCount, 0);
  assert.equal((await app.json('/api/log/path')).path, empty);
});

test('only the header is the header: a record keeps every field it carries, whatever its name', async () => {
  const p = adifFile('no-eoh.adi', '', [
    [['ADIF_VER', '3.1.4'], ['PROGRAMID', 'OtherLog'], ['PROGRAMVERSION', '2.0'],
      ['CREATED_TIMESTAMP', '20240301 120000'], ['USERDEF1', 'SWEATERS'], ['CALL', 'QX1AA'],
      ['QSO_DATE', '20240301'], ['MODE', 'CW']],
    [['CALL', 'QX2BB'], ['QSO_DATE', '20240302'], ['USERDEF12', 'x'], ['APP_OTHER_ID', '7']],
  ]);
  const load = await post('/api/files/load', { path: p });
  assert.equal(load.qsoCount, 2, load.message);
  assert.equal((await post('/api/files/save')).success, true);
  const [first, second] = recordsOf(readFileSync(p, 'utf8')).split('<EOR>');
  // The leading header fields of a file without <EOH> are its header.
  for (const gone of ['ADIF_VER', 'PROGRAMID:8', 'PROGRAMVERSION', 'CREATED_TIMESTAMP', 'USERDEF', 'OtherLog']) {
    assert.ok(!first.includes(gone), `${gone} in ${first}`);
  }
  assert.ok(second.includes('<USERDEF12:1>x\r\n'), second);
  assert.ok(second.includes('<APP_OTHER_ID:1>7\r\n'), second);

  // A converter writes its name into every record after a proper header.
  const conv = adifFile('converted.adi', '<ADIF_VER:5>3.0.6 <PROGRAMID:3>FLE <EOH>\r\n', [
    [['PROGRAMID', 'FLE'], ['ADIF_VER', '3.0.6'], ['CALL', 'QX3CC'], ['QSO_DATE', '20240303'], ['MODE', 'CW']],
    [['PROGRAMID', 'FLE'], ['ADIF_VER', '3.0.6'], ['CALL', 'QX4DD'], ['QSO_DATE', '20240304'], ['MODE', 'CW']],
  ]);
  assert.equal((await post('/api/files/load', { path: conv })).qsoCount, 2);
  assert.equal((await post('/api/files/save')).success, true);
  const saved = recordsOf(readFileSync(conv, 'utf8')).split('<EOR>').slice(0, 2);
  for (const rec of saved) {
    assert.ok(rec.includes('<PROGRAMID:3>FLE\r\n') && rec.includes('<ADIF_VER:5>3.0.6\r\n'), rec);
  }

  // An empty status report of a confirmation service: only header fields.
  const report = path.join(app.root, 'report.adi');
  writeFileSync(report, 'Status Report\r\nGenerated at 2024-03-01 12:00:00\r\n\r\n<PROGRAMID:4>LoTW\r\n\r\n<APP_LoTW_EOF>\r\n');
  const r = await post('/api/files/load', { path: report });
  assert.equal(r.success, true, r.message);
  assert.equal(r.qsoCount, 0);
});

test('text that is not UTF-8 goes out as valid JSON and is saved byte for byte', async () => {
  const name = Buffer.from('Jos\xe9', 'latin1');
  const qth = Buffer.from('M\xfcnchen \xe2\x80', 'latin1'); // a cut-off sequence at the end
  const p = adifFile('latin1.adi', HEADER, [[['CALL', 'QX1AA'], ['QSO_DATE', '20240301'], ['NAME', name],
    ['QTH', qth]]]);
  assert.equal((await post('/api/files/load', { path: p })).success, true);
  const res = await app.fetch('/api/log/qsos/page?limit=10');
  const body = new TextDecoder('utf-8', { fatal: true }).decode(await res.arrayBuffer()); // throws on bad bytes
  const [row] = JSON.parse(body).rows;
  assert.equal(row.name, 'Jos\ufffd');
  assert.equal(row.qth, 'M\ufffdnchen \ufffd');

  assert.equal((await post('/api/files/save')).success, true);
  const bytes = readFileSync(p);
  assert.ok(bytes.includes(Buffer.concat([Buffer.from('<NAME:4>'), name, Buffer.from('\r\n')])));
  assert.ok(bytes.includes(Buffer.concat([Buffer.from('<QTH:10>'), qth, Buffer.from('\r\n')])));
});
