// The API client: request rules and one method per server route.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { api, apiRequest, NON_FETCH_ROUTES, query, setFilePickerHook } from '../frontend/shared/api.js';

// Replaces fetch with a script of answers; records what was asked.
function stubFetch(answers) {
  const calls = [];
  globalThis.fetch = async (url, init = {}) => {
    calls.push({ url, method: init.method || 'GET', body: init.body, headers: init.headers || {} });
    const next = answers.length > 1 ? answers.shift() : answers[0];
    if (next instanceof Error) throw next;
    return new Response(next.body ?? '', { status: next.status ?? 200 });
  };
  return calls;
}

test('error answers carry the server text or JSON error and the status', async () => {
  stubFetch([{ status: 500, body: '{"error":"disk full"}' }]);
  await assert.rejects(apiRequest('/x'), (e) => e.message === 'disk full' && e.status === 500);
  stubFetch([{ status: 404, body: '' }]);
  await assert.rejects(apiRequest('/x'), (e) => e.message === 'HTTP 404' && e.status === 404);
  stubFetch([{ status: 400, body: 'path is required\n' }]);
  await assert.rejects(apiRequest('/x', 'POST', {}), (e) => e.message === 'path is required' && e.status === 400);
});

test('empty 2xx answers null, broken JSON is reported', async () => {
  stubFetch([{ status: 200, body: '' }]);
  assert.equal(await apiRequest('/x'), null);
  stubFetch([{ status: 200, body: '{"a":' }]);
  await assert.rejects(apiRequest('/x'), /^Error: Invalid JSON response from \/api\/x: /);
  stubFetch([{ status: 200, body: '{"a":1}' }]);
  assert.deepEqual(await apiRequest('/x'), { a: 1 });
});

test('a body goes out as JSON with its content type; none without a body', async () => {
  const calls = stubFetch([{ body: '{}' }]);
  await apiRequest('/x', 'POST', { a: 1 });
  await apiRequest('/y');
  assert.equal(calls[0].headers['Content-Type'], 'application/json');
  assert.equal(calls[0].body, '{"a":1}');
  assert.equal(calls[1].headers['Content-Type'], undefined);
  assert.equal(calls[1].body, undefined);
});

test('only GET is retried after a network failure, once, a second later', async () => {
  let calls = stubFetch([new TypeError('fetch failed'), { body: '{"ok":true}' }]);
  const t0 = Date.now();
  assert.deepEqual(await apiRequest('/x'), { ok: true });
  assert.equal(calls.length, 2);
  assert.ok(Date.now() - t0 >= 950);

  calls = stubFetch([new TypeError('fetch failed'), { body: '{"ok":true}' }]);
  await assert.rejects(apiRequest('/qsos', 'POST', { call: 'QX9ZZQ' }), TypeError);
  assert.equal(calls.length, 1, 'a lost POST answer must not add the contact twice');

  calls = stubFetch([new TypeError('fetch failed')]);
  await assert.rejects(apiRequest('/x'), TypeError);
  assert.equal(calls.length, 2);

  calls = stubFetch([{ status: 503, body: 'busy' }]);
  await assert.rejects(apiRequest('/x'), /busy/);
  assert.equal(calls.length, 1, 'HTTP errors are never retried');
});

test('query keys are sent only when set, values encoded', () => {
  assert.equal(query({ a: '', b: undefined, c: 'x y', d: 0 }), '?c=x%20y&d=0');
  assert.equal(query({}), '');
});

test('method bodies follow the client contract', async () => {
  const calls = stubFetch([{ body: '{}' }]);
  await api.relocateSettings('home');
  await api.relocateSettings('custom', '/d', true, false);
  await api.getPreviousQSOs('QX9/ZZQ', '', true, -1, false);
  await api.getPreviousQSOs('K1ABC', '40M', false, 3, true);
  await api.resolveGrid('K1ABC', true);
  await api.exportLog('csv');
  assert.deepEqual(JSON.parse(calls[0].body), { location: 'home' });
  assert.deepEqual(JSON.parse(calls[1].body), { location: 'custom', customDir: '/d', copyExec: true });
  assert.equal(calls[2].url, '/api/qsos/previous/QX9%2FZZQ?partial=true');
  assert.equal(calls[3].url, '/api/qsos/previous/K1ABC?band=40M&exclude=3&sprintOnly=true');
  assert.equal(calls[4].url, '/api/grid/K1ABC?external=1');
  assert.deepEqual(JSON.parse(calls[5].body), { format: 'csv' });
  await api.teamsLeaveTeam('AB12CD34');
  await api.teamsJoinEvent();
  assert.deepEqual(JSON.parse(calls[6].body), { code: 'AB12CD34' });
  assert.equal(calls[7].url, '/api/teams/event/join');
  assert.equal(calls[7].body, undefined);
});

// Calls every api method with placeholder arguments and answers the
// (method, path pattern) pairs they reach.
async function apiRoutes() {
  const calls = stubFetch([{ body: '{}' }]);
  const seen = new Map();
  for (const [name, fn] of Object.entries(api)) {
    const before = calls.length;
    const ret = await fn('P1', 'P2', 'P3', 'P4', 'P5');
    let method;
    let path;
    if (calls.length === before) {
      assert.equal(typeof ret, 'string', `${name} made no request`);
      method = 'GET';
      path = ret;
    } else {
      assert.equal(calls.length, before + 1, `${name} made more than one request`);
      ({ method } = calls[before]);
      path = calls[before].url;
    }
    path = path.replace(/\?.*$/, '').replace(/^\/api/, '').replace(/\/P\d(?=\/|$)/g, '/{}');
    seen.set(name, `${method} ${path}`);
  }
  return seen;
}

test('one method per route: counts by HTTP method', async () => {
  const routes = await apiRoutes();
  const unique = new Set(routes.values());
  assert.equal(unique.size, routes.size, 'two methods reach the same route');
  const all = [...unique, ...NON_FETCH_ROUTES.map(([m, p]) => `${m} ${p}`)];
  const count = (m) => all.filter((r) => r.startsWith(`${m} `)).length;
  assert.deepEqual({ total: all.length, GET: count('GET'), POST: count('POST'), PUT: count('PUT'), PATCH: count('PATCH'), DELETE: count('DELETE') },
    { total: 211, GET: 89, POST: 106, PUT: 7, PATCH: 2, DELETE: 7 });
});

// The server's checked-in route list: one "METHOD /path" per line.
const routesFile = fileURLToPath(new URL('./routes.expected', import.meta.url));
test('api matches the server route list', async () => {
  const norm = (line) => line.trim().replace(/\{[^}]+\}/g, '{}').replace(/^(\w+)\s+\/api/, '$1 ');
  const expected = new Set(readFileSync(routesFile, 'utf8').split('\n').map((l) => l.trim())
    .filter((l) => l && !l.startsWith('#')).map(norm).map((l) => l.replace(/\s+/, ' ')));
  const have = new Set([...(await apiRoutes()).values(), ...NON_FETCH_ROUTES.map(([m, p]) => `${m} ${p}`)]);
  const missing = [...expected].filter((r) => !have.has(r));
  const extra = [...have].filter((r) => !expected.has(r));
  assert.deepEqual({ missing, extra }, { missing: [], extra: [] });
});

test('a native dialog that cannot be shown hands over to the in-page picker; a cancel does not', async () => {
  const picked = [];
  setFilePickerHook(async (mode, filter, title) => { picked.push([mode, filter, title]); return { success: true, path: '/home/op/picked.adi' }; });
  const warn = console.warn;
  console.warn = () => {};
  try {
    const cases = [
      [{ success: false, path: '', error: 'cancelled' }, { success: false, path: '', error: 'cancelled' }, 0],
      [{ success: true, path: '/home/op/log.adi' }, { success: true, path: '/home/op/log.adi' }, 0],
      [{ success: false, path: '', error: 'no display to show the file dialog on' }, { success: true, path: '/home/op/picked.adi' }, 1],
    ];
    for (const [answer, want, pickerCalls] of cases) {
      picked.length = 0;
      const calls = stubFetch([{ body: JSON.stringify(answer) }]);
      assert.deepEqual(await api.openFileDialog('save', '*.adi', 'Save Log As'), want);
      assert.equal(calls[0].url, '/api/files/dialog');
      assert.deepEqual(picked, pickerCalls ? [['save', '*.adi', 'Save Log As']] : []);
    }
    // The folder picker: a cancel answers without an error.
    picked.length = 0;
    stubFetch([{ body: '{"success":false,"path":""}' }]);
    assert.deepEqual(await api.openDirectoryDialog('Pick'), { success: false, path: '' });
    stubFetch([{ body: '{"success":false,"path":"","error":"the folder dialog could not be shown: cannot open the display"}' }]);
    assert.equal((await api.openDirectoryDialog('Pick')).path, '/home/op/picked.adi');
    assert.deepEqual(picked, [['directory', '', 'Pick']]);
  } finally {
    console.warn = warn;
    setFilePickerHook(null);
  }
});
