// A body over its route's limit is refused, and that is all that happens:
// every route that takes a body (all but GET in tests/routes.expected)
// answers 413 naming the body's size and the limit, and changes nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { postChunked, startApp } from './support/harness.mjs';

const ROUTES = readFileSync(fileURLToPath(new URL('./routes.expected', import.meta.url)), 'utf8')
  .split('\n').filter(Boolean).map((l) => l.split(' ')).filter(([method]) => method !== 'GET');

const MB = 1048576;
// The routes that read whole files up to Max Upload, and those that refuse
// in words of their own (with a limit of their own).
const WHOLE_FILE = new Set(['POST /api/files/upload', 'POST /api/files/merge', 'POST /api/files/write-text',
  'POST /api/notes/{identifier}']);
const OWN = {
  'POST /api/settings': ['Settings payload too large', MB],
  'PATCH /api/settings': ['Settings payload too large', MB],
  'POST /api/window/geometry': ['Geometry payload too large', 16384],
};
// The routes that name contacts one by one take as many as the largest log
// holds (2,000,000), whatever Max Upload says: a body one byte past that.
const CONTACT_LISTS = {
  'POST /api/files/export-selected': MB + 2000000 * 16,
  'POST /api/qsos/delete-selected': MB + 2000000 * 16,
  'POST /api/qsos/revert-selected': MB + 2000000 * 16,
  'POST /api/journal/restore': MB + 2000000 * 48,
};

function record(fields) {
  return Object.entries(fields).map(([n, v]) => `<${n}:${Buffer.byteLength(v)}>${v}`).join('') + '<EOR>\r\n';
}

test('every route that takes a body refuses one over its limit with 413, its size and limit, and does nothing else', async (t) => {
  const app = await startApp();
  t.after(() => app.cleanup());
  // A skimmer settings file in the home folder: the import of an empty
  // body would take it.
  writeFileSync(path.join(app.home, 'vorq_skimmer.cfg'), 'SPOTTER_RADIUS = 500\nGOALS = \'rc,dx\'\n');
  const logPath = path.join(app.root, 'main.adi');
  const log = 'limits\r\n<EOH>\r\n' + ['QX1AA', 'QX2BB', 'QX3CC'].map((c) => record({ CALL: c, QSO_DATE: '20240305',
    TIME_ON: '1200', BAND: '20m', MODE: 'CW' })).join('');
  writeFileSync(logPath, log);
  assert.equal((await app.postJSON('/api/files/load', { path: logPath })).success, true);
  assert.equal((await app.request('PATCH', '/api/settings', { body: { maxUploadMb: 1, skimmerConfig: { spotterRadius: 30 } } })).status, 200);
  const settingsFile = path.join(app.dataDir, 'vorqlogger-settings.json');
  const settingsBefore = readFileSync(settingsFile, 'utf8');
  const dataBefore = readdirSync(app.dataDir).sort();

  // 1.2 MB: over Max Upload (1 MB) and over the limit of one small object.
  const size = Math.round(1.2 * MB);
  const upload = `{"contents": "SPOTTER_RADIUS = 30\\n${'#'.repeat(size - 40)}"}`;
  const body = Buffer.from(upload.padEnd(size, ' '));
  assert.equal(body.length, size);
  const wrong = [];
  for (const [method, pattern] of ROUTES) {
    const route = `${method} ${pattern}`;
    const target = pattern.replace('{index}', '0').replace(/\{\w+\}/g, 'x');
    const listLimit = CONTACT_LISTS[route];
    const sent = listLimit ? Buffer.alloc(listLimit + 1, ' ') : body;
    const res = await app.request(method, target, { body: sent, headers: { 'Content-Type': 'application/json' } });
    const [words, limit] = OWN[route] ?? ['Invalid request: request body too large', listLimit ?? MB];
    const advice = WHOLE_FILE.has(route) ? '; raise Max Upload (MB) in Settings (Logging) to at least 2' : '';
    const want = `${words}: it is ${sent.length} bytes and the limit for this request is ${limit} bytes${advice}\n`;
    if (res.status !== 413 || res.body !== want) wrong.push(`${route}: ${res.status} ${res.body.slice(0, 200)}`);
  }
  assert.deepEqual(wrong, []);

  // Sent chunked, the size is not known: the limit is named all the same.
  for (const p of ['/api/skimmer/import-cfg', '/api/files/write-text']) {
    const res = await postChunked(app, p, body);
    assert.equal(res.status, 413, p);
    const advice = p === '/api/files/write-text' ? '; raise Max Upload (MB) in Settings (Logging)' : '';
    assert.equal(res.body, `Invalid request: request body too large: it is over the limit for this request of ${MB} bytes${advice}\n`);
  }

  // Nothing changed: the program runs on with its log, the settings (no
  // import from the home folder) and the data folder as they were.
  assert.equal(readFileSync(settingsFile, 'utf8'), settingsBefore);
  assert.equal((await app.json('/api/settings')).skimmerConfig.spotterRadius, 30);
  assert.deepEqual(readdirSync(app.dataDir).sort(), dataBefore);
  assert.equal(readFileSync(logPath, 'utf8'), log);
  const page = await app.json('/api/log/qsos/page?offset=0&limit=10');
  assert.deepEqual(page.rows.map((q) => q.call).sort(), ['QX1AA', 'QX2BB', 'QX3CC']);
  assert.equal(app.proc.exitCode, null);
});
