// The loopback server's guards, session cookie, static pages and refusals,
// against the real program.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { PAGE_KEY_HEADER, PAGE_KEY_PARAM, PAGE_KEY_PROTOCOL, forwardOfLaunchPage, postChunked, startApp } from './support/harness.mjs';
import { waitUntil } from './support/menus.mjs';

let app;
const waitFor = (cond, what, ms = 60000) => waitUntil(cond, ms, `timed out waiting for ${what}`);
before(async () => { app = await startApp(); });
after(async () => { await app?.stop(); });

test('the launch code is traded once for an HttpOnly, SameSite=Strict session cookie named with the port', async () => {
  assert.match(app.launchURL, /^http:\/\/127\.0\.0\.1:\d+\/launch\?code=[0-9a-f]{64}$/);
  assert.equal(app.launchStatus, 200);
  assert.equal(forwardOfLaunchPage(app.launchPage), '/');
  assert.match(app.pageKey, /^[0-9a-f]{64}$/);
  assert.notEqual(app.pageKey, app.cookie.split('=')[1], 'the page key is not the cookie');
  const m = /^vorq_session_(\d+)=([0-9a-f]{64}); Path=\/; HttpOnly; SameSite=Strict$/.exec(app.setCookie);
  assert.ok(m, app.setCookie);
  assert.equal(Number(m[1]), app.port);
  const launch = new URL(app.launchURL);
  assert.notEqual(m[2], launch.searchParams.get('code'), 'the cookie is not the launch code');

  const again = await app.get(launch.pathname + launch.search, { cookie: false });
  assert.equal(again.status, 403);
  assert.equal(again.headers['set-cookie'], undefined);
  assert.equal(again.body, 'This launch address is unknown, already used or expired. Open the window from VORQLogger again (with --browser none, restart VORQLogger for a new address).\n');

  // No reusable address hands out the session, the token itself included.
  const old = await app.get(`/?token=${m[2]}`, { cookie: false });
  assert.equal(old.status, 200);
  assert.equal(old.headers['set-cookie'], undefined);
});

test('guards refuse with their own status and text, and the process keeps serving', async () => {
  const cases = [
    { name: 'missing cookie', method: 'GET', path: '/api/ws', opts: { cookie: false }, text: 'invalid session\n' },
    { name: 'foreign Host', method: 'GET', path: '/api/ws', opts: { headers: { Host: 'evil.example:80' } }, text: 'invalid host\n' },
    { name: 'LAN Host', method: 'GET', path: '/api/ws', opts: { headers: { Host: `192.168.1.5:${app.port}` } }, text: 'invalid host\n' },
    { name: 'foreign Origin', method: 'POST', path: '/api/ws', opts: { headers: { Origin: 'http://evil.example' } }, text: 'invalid origin\n' },
    { name: 'foreign Referer', method: 'POST', path: '/api/ws', opts: { headers: { Referer: 'http://evil.example/x' } }, text: 'invalid referer\n' },
    { name: 'cross-site', method: 'GET', path: '/api/ws', opts: { headers: { 'Sec-Fetch-Site': 'cross-site' } }, text: 'cross-site request refused\n' },
  ];
  for (const c of cases) {
    const res = await app.request(c.method, c.path, c.opts);
    assert.equal(res.status, 403, c.name);
    assert.equal(res.body, c.text, c.name);
    assert.equal(res.headers['cache-control'], 'no-store', c.name);
    assert.equal(res.headers['content-type'], 'text/plain; charset=utf-8', c.name);
  }
  const page = await app.get('/', { cookie: false, headers: { 'Sec-Fetch-Site': 'cross-site' } });
  assert.equal(page.status, 403);
  // Still serving.
  assert.equal((await app.get('/api/nothing')).status, 404);
});

// A browser sends the cookie to every server on 127.0.0.1, whatever its
// port, so whoever runs another local server could replay it: the cookie
// admits only with the page key, which the launch page hands the pages
// alone. Each way a page sends it is tried with the cookie, with and without
// the key.
test('the cookie alone is refused; with the page key as header, subprotocol or beacon query it admits', async (t) => {
  const own = await startApp({ args: ['--verbose'] });
  t.after(() => own.cleanup());
  // HTTP: the header.
  for (const [method, p] of [['GET', '/api/settings'], ['POST', '/api/debug/client-log']]) {
    const body = method === 'POST' ? { events: [] } : undefined;
    const refused = await own.request(method, p, { key: false, body });
    assert.equal(refused.status, 403, `${method} ${p} with the cookie alone`);
    assert.equal(refused.body, 'invalid session\n');
    const keyOnly = await own.request(method, p, { cookie: false, key: true, body });
    assert.equal(keyOnly.status, 403, `${method} ${p} with the key alone`);
    const wrong = await own.request(method, p, { key: false, body, headers: { [PAGE_KEY_HEADER]: own.pageKey.replace(/.$/, (c) => (c === '0' ? '1' : '0')) } });
    assert.equal(wrong.status, 403, `${method} ${p} with another key`);
    const admitted = await own.request(method, p, { body });
    assert.ok(admitted.status >= 200 && admitted.status < 300, `${method} ${p} with both: ${admitted.status} ${admitted.body}`);
  }

  // The WebSocket: the key as its subprotocol, named back by the server.
  await assert.rejects(own.ws({ key: false }), (e) => e.status === 403);
  const ws = await own.ws({ register: 'main' });
  assert.equal(ws.ws.protocol, `${PAGE_KEY_PROTOCOL}${own.pageKey}`);
  await ws.close();

  // A beacon (no headers): the key in a POST's query; never in a GET's.
  const geometry = JSON.stringify({ windowId: 'notes', x: 40, y: 50, width: 420, height: 300 });
  const bare = await own.request('POST', '/api/window/geometry', { key: false, body: geometry, headers: { 'Content-Type': 'text/plain;charset=UTF-8' } });
  assert.equal(bare.status, 403);
  const beacon = await own.request('POST', `/api/window/geometry?${PAGE_KEY_PARAM}=${own.pageKey}`, { key: false, body: geometry, headers: { 'Content-Type': 'text/plain;charset=UTF-8' } });
  assert.equal(beacon.status, 204, beacon.body);
  assert.equal((await own.request('GET', `/api/settings?${PAGE_KEY_PARAM}=${own.pageKey}`, { key: false })).status, 403);

  // The key never reaches the request log, not even from a beacon's address.
  await waitFor(() => own.stderr.includes('/api/window/geometry?pageKey=(hidden)'), 'the beacon in the request log');
  assert.ok(!own.stderr.includes(own.pageKey), 'the page key reached the log');
});

test('unknown API paths answer 404 and known paths with another method 405', async () => {
  const notFound = await app.get('/api/nothing');
  assert.equal(notFound.status, 404);
  assert.equal(notFound.headers['cache-control'], 'no-store');
  const wrong = await app.request('POST', '/api/ws', { body: '{}' });
  assert.equal(wrong.status, 405);
});

test('a body over the upload limit is refused and ends only that connection', async () => {
  // The default limit is 50 MiB: one byte more is refused before any
  // handler reads it.
  const big = Buffer.alloc(50 * 1048576 + 1, 0x20);
  const res = await app.request('POST', '/api/ws', { body: big });
  assert.equal(res.status, 405);
  assert.equal(res.headers.connection, 'close');
  assert.equal((await app.get('/api/nothing')).status, 404);
});

const peakKB = (a) => Number(/^VmHWM:\s+(\d+) kB$/m.exec(readFileSync(`/proc/${a.proc.pid}/status`, 'utf8'))[1]);

test('a route of one small JSON object refuses a body far larger with 413 before decoding it; file routes take whole files', async (t) => {
  const own = await startApp();
  t.after(() => own.stop());
  // 49 MB of a JSON list of zeros: decoded whole it would cost many times that.
  const n = 24_500_000;
  const zeros = Buffer.concat([Buffer.from('['), Buffer.alloc(2 * (n - 1), '0,'), Buffer.from('0]')]);
  const one = await own.request('POST', '/api/qsos', { body: zeros, headers: { 'Content-Type': 'application/json' } });
  assert.ok(peakKB(own) < 400 * 1024, `peak ${peakKB(own)} kB after one`);
  assert.equal(one.status, 413, one.body);
  assert.equal(one.body, `Invalid request: request body too large: it is ${zeros.length} bytes and the limit for this request is 1048576 bytes\n`);
  // Four at once, two with a declared length and two chunked.
  const four = await Promise.all([
    own.request('POST', '/api/qsos', { body: zeros }),
    own.request('POST', '/api/qsos/validate', { body: zeros }),
    postChunked(own, '/api/qsos', zeros),
    postChunked(own, '/api/log/search', zeros),
  ]);
  for (const r of four) assert.equal(r.status, 413, r.body);
  assert.match(four[2].body, /^Invalid request: request body too large: it is over the limit for this request of 1048576 bytes\n$/);
  assert.ok(peakKB(own) < 400 * 1024, `peak ${peakKB(own)} kB after four at once`);

  // Routes that take whole files still read them up to Max Upload.
  const content = 'QX1AB 599 ok\n'.repeat(1_500_000); // 19.5 MB
  const target = path.join(own.root, 'big.txt');
  const wrote = await own.request('POST', '/api/files/write-text', { body: { path: target, content } });
  assert.equal(wrote.status, 200, wrote.body);
  assert.deepEqual(JSON.parse(wrote.body), { success: true });
  assert.equal(statSync(target).size, content.length);
  const notes = await own.request('POST', '/api/notes/QX1AB', { body: { content: content.slice(0, 3 << 20) } });
  assert.equal(notes.status, 200, notes.body);
  assert.equal((await own.request('GET', '/api/settings')).status, 200, 'still serving');
});

test('static pages are served from the embedded tree with content types and no-cache headers', async () => {
  const cases = [
    ['/', 'text/html; charset=utf-8'],
    ['/index.html', 'text/html; charset=utf-8'],
    ['/vendor/leaflet/leaflet.js', 'text/javascript; charset=utf-8'],
    ['/vendor/leaflet/leaflet.css', 'text/css; charset=utf-8'],
    ['/vendor/leaflet/images/marker-icon.png', 'image/png'],
    ['/fonts/IBMPlexMono-Regular.woff2', 'font/woff2'],
    ['/fonts/IBMPlexMono-Bold.woff2', 'font/woff2'],
  ];
  for (const [p, type] of cases) {
    const res = await app.get(p, { cookie: false });
    assert.equal(res.status, 200, p);
    assert.equal(res.headers['content-type'], type, p);
    assert.equal(res.headers['cache-control'], 'no-cache, no-store, must-revalidate', p);
    assert.equal(res.headers.pragma, 'no-cache', p);
    assert.equal(res.headers.expires, '0', p);
    assert.ok(res.body.length > 0, p);
  }
  assert.equal((await app.get('/no-such-page.html', { cookie: false })).status, 404);

  // Every font the shared style sheet and the pages' preloads name is served.
  const fonts = new Set();
  for (const m of (await app.get('/base.css', { cookie: false })).body.toString().matchAll(/url\('([^']+\.woff2)'\)/g)) fonts.add(m[1]);
  for (const page of ['/index.html', '/logentry.html', '/settings.html', '/notes.html']) {
    for (const m of (await app.get(page, { cookie: false })).body.toString().matchAll(/rel="preload" href="([^"]+\.woff2)"/g)) fonts.add(m[1]);
  }
  assert.ok(fonts.has('/fonts/IBMPlexMono-Regular.woff2') && fonts.has('/fonts/IBMPlexMono-Bold.woff2'), [...fonts].join(' '));
  for (const f of fonts) {
    const res = await app.get(f, { cookie: false });
    assert.equal(res.status, 200, f);
    assert.equal(res.headers['content-type'], 'font/woff2', f);
  }
});

test('a body value of the wrong type is the client\'s fault: 400 with the reader\'s text, whatever the route', async () => {
  const cases = [
    ['POST', '/api/settings', { maxRecentLogs: 'ten' }],
    ['PATCH', '/api/settings', { darkMode: 1 }],
    ['PATCH', '/api/settings', '{"fontSize": 18446744073709551615}'],
    ['PATCH', '/api/zoom', { window: 'main', cssZoom: 'big' }],
    ['POST', '/api/window/factory-reset', { window: 'main', width: 'wide' }],
    ['POST', '/api/settings/relocate', { location: 'home', copyExec: 'yes' }],
    ['POST', '/api/journal/sessions/count-older', { days: 1.5 }],
    ['POST', '/api/journal/restore', { keys: 'QX1AA' }],
    ['POST', '/api/log/sort', { field: 5 }],
    ['POST', '/api/qsos', { call: ['QX1AA'] }],
    ['PUT', '/api/qsos/0', { index: 'first' }],
    ['POST', '/api/files/load', { path: 7 }],
  ];
  for (const [method, p, body] of cases) {
    const res = await app.request(method, p, { body });
    const what = `${method} ${p} ${typeof body === 'string' ? body : JSON.stringify(body)}`;
    assert.equal(res.status, 400, `${what}: ${res.body}`);
    assert.match(res.body, /cannot unmarshal [\w .]+ into field "\w+" of type \w+\n$/, what);
  }
});

test('every route that takes a path refuses a NUL byte or a relative path with 400', async () => {
  const dir = path.join(app.root, 'paths');
  const cut = `${dir}/a.adi\u0000.txt`; // the system would see only ".../a.adi"
  const rel = `vorq-relative-${process.pid}.adi`;
  // [route, body with the path in place of P, field name]
  const routes = [
    ['/api/files/load', (p) => ({ path: p }), 'path'],
    ['/api/files/save-as', (p) => ({ path: p, force: true }), 'path'],
    ['DELETE /api/files/recent', (p) => ({ path: p }), 'path'],
    ['/api/files/merge-path', (p) => ({ path: p }), 'path'],
    ['/api/files/write-text', (p) => ({ path: p, content: 'x' }), 'path'],
    ['/api/settings/relocate', (p) => ({ location: 'custom', customDir: p }), 'customDir'],
    ['/api/files/browse', (p) => ({ path: p, mode: 'open', filter: '' }), 'path'],
    ['/api/files/mkdir', (p) => ({ path: p, name: 'made' }), 'path'],
    ['PATCH /api/settings', (p) => ({ snapshotDir: p }), 'snapshotDir', 'Failed to save: '],
    ['/api/settings', (p) => ({ skimmerConfig: { mode: 'standalone', watchLogPath: p } }), 'skimmerConfig.watchLogPath',
      'Failed to save settings: '],
  ];
  for (const [route, body, field, prefix = ''] of routes) {
    const [method, p] = route.includes(' ') ? route.split(' ') : ['POST', route];
    for (const [value, problem] of [[cut, 'contains a NUL byte'], [rel, 'must be absolute'], ['made', 'must be absolute']]) {
      const res = await app.request(method, p, { body: body(value) });
      assert.equal(res.status, 400, `${route} ${JSON.stringify(value)}: ${res.body}`);
      assert.equal(res.body, `${prefix}${field} ${problem}\n`, route);
    }
  }
  // A page path goes into a command line: a NUL byte is refused there too.
  const page = await app.request('POST', '/api/window/open', { body: { path: '/index.html?x=\u0000y' } });
  assert.equal(page.status, 400);
  assert.equal(page.body, 'path contains a NUL byte\n');
  // Nothing reached the disk, neither the cut name nor the working folder.
  assert.equal(existsSync(dir), false);
  assert.deepEqual(readdirSync(process.cwd()).filter((f) => f.startsWith('vorq-relative-') || f === 'made'), []);
  const settings = JSON.parse((await app.get('/api/settings')).body);
  assert.equal(settings.snapshotDir ?? '', '');
  assert.equal(settings.skimmerConfig.watchLogPath ?? '', '');
  // A home-relative folder is a whole path for the file browser.
  assert.equal((await app.request('POST', '/api/files/browse', { body: { path: '~' } })).status, 200);
});
