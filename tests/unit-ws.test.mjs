// The WebSocket client against a scripted socket: register first, the
// offline queue, boot ids, time anchor, failing handlers, and the client
// error log batches.
import { test } from 'node:test';
import assert from 'node:assert/strict';

class FakeSocket {
  static OPEN = 1;
  static all = [];
  constructor(url) {
    this.url = url;
    this.readyState = 0;
    this.sent = [];
    FakeSocket.all.push(this);
  }
  send(text) { this.sent.push(JSON.parse(text)); }
  close() { this.readyState = 3; this.onclose?.(); }
  open() { this.readyState = 1; this.onopen?.(); }
  receive(msg) { this.onmessage?.({ data: typeof msg === 'string' ? msg : JSON.stringify(msg) }); }
  drop() { this.readyState = 3; this.onclose?.(); }
}
let reloads = 0;
const posts = [];
globalThis.WebSocket = FakeSocket;
globalThis.location = { protocol: 'http:', host: '127.0.0.1:1', pathname: '/settings.html', search: '', reload: () => { reloads++; } };
globalThis.document = { addEventListener: () => {}, visibilityState: 'visible' };
globalThis.window = { addEventListener: () => {} };
globalThis.fetch = async (url, init) => { posts.push({ url, body: JSON.parse(init.body) }); return new Response(null, { status: 204 }); };

const ws = await import('../frontend/shared/ws.js');

test('register goes first, then the queue in order; the oldest drop beyond 100', async () => {
  ws.wsConnect('settings');
  const s = FakeSocket.all.at(-1);
  assert.equal(s.url, 'ws://127.0.0.1:1/api/ws');
  for (let i = 0; i < 150; i++) ws.wsSend({ type: 'n', data: i });
  s.open();
  assert.deepEqual(s.sent[0], { type: 'register', data: { windowType: 'settings' } });
  assert.equal(s.sent.length, 101);
  assert.deepEqual(s.sent.slice(1).map((m) => m.data), Array.from({ length: 100 }, (_, i) => i + 50));
  ws.wsSend({ type: 'now', data: 1 });
  assert.deepEqual(s.sent.at(-1), { type: 'now', data: 1 });
});

test('handlers: by type, a failing one does not stop the others, unsubscribe works, bad JSON dropped', () => {
  const s = FakeSocket.all.at(-1);
  const got = [];
  const errors = [];
  const origError = console.error;
  console.error = (...a) => errors.push(a[0]);
  ws.wsOn('x', () => { throw new Error('boom'); });
  const off = ws.wsOn('x', (d) => got.push(d));
  s.receive({ type: 'x', data: 1 });
  s.receive('{not json');
  off();
  s.receive({ type: 'x', data: 2 });
  console.error = origError;
  assert.deepEqual(got, [1]);
  assert.ok(errors.includes('WS: error in handler for x'));
});

test('boot ids: same process reports ws-reconnected, a new one reloads the page', () => {
  let reconnected = 0;
  ws.wsOn('ws-reconnected', () => { reconnected++; });
  const s = FakeSocket.all.at(-1);
  s.receive({ type: 'server-boot', data: { bootID: '' } });
  s.receive({ type: 'server-boot', data: { bootID: 'A' } });
  s.receive({ type: 'server-boot', data: { bootID: 'A' } });
  assert.equal(reconnected, 1);
  assert.equal(reloads, 0);
  s.receive({ type: 'server-boot', data: { bootID: 'B' } });
  assert.equal(reloads, 1);
});

test('time anchor corrects appNow', async () => {
  const s = FakeSocket.all.at(-1);
  s.receive({ type: 'time-anchor', data: { skewMs: 'x' } });
  assert.equal(ws.clockSkewed(), false);
  s.receive({ type: 'time-anchor', data: { skewMs: 3600000 } });
  assert.equal(await ws.firstAnchor, 3600000);
  assert.ok(Math.abs(ws.appNow() - (Date.now() + 3600000)) < 50);
});

test('a dropped socket reconnects later; after wsClose nothing is queued or reopened', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const s = FakeSocket.all.at(-1);
  s.drop();
  ws.wsSend({ type: 'while-down', data: null });
  const before = FakeSocket.all.length;
  t.mock.timers.tick(5000);
  assert.equal(FakeSocket.all.length, before + 1, 'reconnected within 5 s');
  const s2 = FakeSocket.all.at(-1);
  s2.open();
  assert.deepEqual(s2.sent.map((m) => m.type), ['register', 'while-down']);
  ws.wsClose();
  ws.wsSend({ type: 'after-close', data: null });
  t.mock.timers.tick(10000);
  assert.equal(FakeSocket.all.length, before + 1);
});

test('client log: 25 errors give one post of 20 at once and one of 5 two seconds later', (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  posts.length = 0;
  for (let i = 0; i < 25; i++) ws.clientLog('error', { msg: `e${i}` });
  assert.equal(posts.length, 1);
  assert.equal(posts[0].url, '/api/debug/client-log');
  assert.equal(posts[0].body.events.length, 20);
  assert.deepEqual(Object.keys(posts[0].body.events[0]).slice(0, 3), ['t', 'win', 'kind']);
  assert.equal(posts[0].body.events[0].win, 'settings');
  t.mock.timers.tick(1999);
  assert.equal(posts.length, 1);
  t.mock.timers.tick(1);
  assert.equal(posts.length, 2);
  assert.equal(posts[1].body.events.length, 5);
});
