// The windows' WebSocket endpoint against the real program: guarded upgrade,
// registration, duplicates, relays, the main window's goodbye, and a stalled
// window among twenty.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { startApp } from './support/harness.mjs';

let app;
before(async () => { app = await startApp(); });
after(async () => { await app?.stop(); });

test('the upgrade is guarded like every API request', async () => {
  await assert.rejects(app.ws({ cookie: false }), (e) => e.status === 403);
  await assert.rejects(app.ws({ headers: { Origin: 'http://evil.example' } }), (e) => e.status === 403);
  const plain = await app.get('/api/ws');
  assert.equal(plain.status, 400);
});

test('a main window receives server-boot, time-anchor and the sprint banner, in that order', async () => {
  const main = await app.ws();
  main.send('register', { windowType: 'main' });
  const boot = await main.next();
  assert.equal(boot.type, 'server-boot');
  assert.match(boot.data.bootID, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.deepEqual(await main.next(), { type: 'time-anchor', data: { skewMs: 0 } });
  // The banner's state is what the route answers: no sprint runs.
  const banner = await main.next();
  assert.deepEqual(banner, { type: 'sprint-active-changed', data: await app.json('/api/sprint/active') });
  assert.equal(banner.data.active, false);
  // Another window gets no banner: the answer to its next request comes
  // right after the clock (one connection's messages are handled in order).
  const notes = await app.ws({ register: 'notes' });
  notes.send('request-data', { requestType: 'init' });
  await notes.next('data-response', 30000);
  assert.deepEqual(notes.messages.map((m) => m.type), ['server-boot', 'time-anchor', 'data-response']);
  await Promise.all([main.close(), notes.close()]);
});

test('the start data of the settings window names the log that is open', async (t) => {
  // A program of its own: the opened log's pushes reach every window.
  const app = await startApp();
  t.after(() => app.stop());
  const settingsInit = async () => {
    const w = await app.ws({ register: 'settings' });
    w.send('request-data', { requestType: 'settings-init' });
    const { data } = await w.next('data-response', 30000);
    await w.close();
    assert.equal(data.type, 'settings-init');
    assert.equal(typeof data.settings.qrzPasswordSet, 'boolean');
    return data.logFilenameStem;
  };
  assert.equal(await settingsInit(), '', 'no log open');
  const logPath = path.join(app.root, 'field-day.2026.adi');
  writeFileSync(logPath, 'club log\n<EOH>\n<CALL:5>QX1AA <QSO_DATE:8>20240301 <TIME_ON:6>120000 <BAND:3>20m <MODE:2>CW <EOR>\n');
  const loaded = await app.postJSON('/api/files/load', { path: logPath });
  assert.equal(loaded.success, true, JSON.stringify(loaded));
  assert.equal(await settingsInit(), 'field-day.2026');
});

test('a second window of a single-instance type is refused, and a reconnect at once replaces a closed one', async () => {
  const first = await app.ws({ register: 'skimmer' });
  const second = await app.ws();
  second.send('register', { windowType: 'skimmer' });
  assert.deepEqual(await second.next(), { type: 'duplicate-window', data: { windowId: 'skimmer' } });
  assert.equal((await second.next()).type, 'time-anchor');
  await second.close();

  // A page waking from sleep: close and register again at once, many times.
  let prev = first;
  for (let i = 0; i < 20; i++) {
    prev.ws.close(1001);
    const again = await app.ws();
    again.send('register', { windowType: 'skimmer' });
    assert.equal((await again.next()).type, 'server-boot', `round ${i}`);
    prev = again;
  }
  await prev.close();
});

test('relays reach their window types and the others, never the sender', async () => {
  const main = await app.ws({ register: 'main' });
  const notes = await app.ws({ register: 'notes' });
  const le = await app.ws({ register: 'logentry' });
  le.send('notes-load', { call: 'W1AW' });
  assert.deepEqual(await notes.next('notes-load'), { type: 'notes-load', data: { call: 'W1AW' } });
  notes.send('window-ready', { windowId: 'notes' });
  assert.deepEqual(await main.next('window-ready'), { type: 'window-ready', data: { windowId: 'notes' } });
  assert.deepEqual(await le.next('window-ready'), { type: 'window-ready', data: { windowId: 'notes' } });
  // Garbage and unknown types are skipped; the connection reads on.
  le.ws.send('not json');
  le.send('no-such-type', {});
  le.send('open-notes', { call: 'K1ABC' });
  assert.deepEqual(await main.next('open-notes'), { type: 'open-notes', data: { call: 'K1ABC' } });
  assert.equal(notes.messages.filter((m) => m.type === 'window-ready').length, 0);
  await Promise.all([main.close(), notes.close(), le.close()]);
});

test('an over-long message ends only its own connection', async () => {
  const a = await app.ws({ register: 'member-search' });
  const b = await app.ws({ register: 'main' });
  a.ws.send(JSON.stringify({ type: 'log-loaded', data: 'x'.repeat(1024 * 1024 + 10) }));
  assert.notEqual(await a.closed, 1000);
  // Just under the limit passes (a busy skimmer map snapshot).
  const c = await app.ws({ register: 'skimmer' });
  c.send('log-loaded', 'y'.repeat(900 * 1024));
  assert.equal((await b.next('log-loaded')).data.length, 900 * 1024);
  await Promise.all([b.close(), c.close()]);
});

test('what a window sends reaches the diagnostic log cut to a bounded line', async () => {
  const logFile = path.join(app.dataDir, 'logs', 'vorqlogger.log');
  const big = (c) => c.repeat(100 * 1024);
  const a = await app.ws({ register: 'member-search' });
  a.send(big('u'));
  a.send('request-data', { requestType: big('r') });
  const res = await app.request('POST', '/api/debug/client-log', { body: JSON.stringify({ events: [{ message: big('c') }] }) });
  assert.equal(res.status, 204);
  // The lines are written as they arrive; the client log's answer came last.
  const lines = () => readFileSync(logFile, 'utf8').split('\n');
  let got = [];
  for (const want of [/WS: unknown message type "u{1024}\.\.\. \(101376 more bytes\)" from /,
    /WS: unknown request-data type "r{1024}\.\.\. \(101376 more bytes\)" from /,
    /CLIENT: \{"message":"c{1012}\.\.\. \(101390 more bytes\)$/]) {
    const end = Date.now() + 60000;
    while (!(got = lines().filter((l) => want.test(l))).length && Date.now() < end) await new Promise((r) => setTimeout(r, 50));
    assert.equal(got.length, 1, `a line matching ${want}`);
  }
  const longest = Math.max(...lines().filter((l) => /uuuu|rrrr|cccc/.test(l)).map((l) => Buffer.byteLength(l)));
  assert.ok(longest < 1200, `a line of ${longest} bytes`);
  await a.close();
});

test('nothing a window sends starts a line of its own in the diagnostic log', async () => {
  const logFile = path.join(app.dataDir, 'logs', 'vorqlogger.log');
  const forged = (n) => `2026/12/17 06:00:00 Fatal error: SIGSEGV forged by a window ${n}`;
  const a = await app.ws({ register: 'member-search' });
  a.send(`x\n${forged(1)}`);
  a.send('request-data', { requestType: `x\r\n${forged(2)}` });
  const res = await app.request('POST', '/api/debug/client-log',
    { body: JSON.stringify({ events: [{ message: `x\u2028${forged(3)}` }, { message: `x\u0085${forged(4)}` }] }) });
  assert.equal(res.status, 204);
  const b = await app.ws({ register: `notes\n${forged(5)}` });
  // Every way a text viewer breaks a line.
  const lines = () => readFileSync(logFile, 'utf8').split(/\r\n|[\n\r\v\f\u0085\u2028\u2029]/);
  const wants = [
    [1, /WS: unknown message type "x\\n2026\/12\/17 06:00:00 Fatal error: SIGSEGV forged by a window 1" from /],
    [2, /WS: unknown request-data type "x\\r\\n2026.* forged by a window 2" from /],
    [3, /CLIENT: \{"message":"x\\u20282026.* forged by a window 3"\}$/],
    [4, /CLIENT: \{"message":"x\\u00852026.* forged by a window 4"\}$/],
    [5, /WS: client \S+ registered as windowType=notes\\n2026.* forged by a window 5$/],
  ];
  for (const [n, want] of wants) {
    const mine = () => lines().filter((l) => l.includes(`forged by a window ${n}`));
    const end = Date.now() + 60000;
    while (!mine().length && Date.now() < end) await new Promise((r) => setTimeout(r, 50));
    assert.equal(mine().length, 1, `one line carries message ${n}: ${JSON.stringify(mine())}`);
    assert.match(mine()[0], want);
  }
  await Promise.all([a.close(), b.close()]);
});

test('one stalled window among twenty never slows the others and is dropped', async () => {
  const readers = [];
  for (let i = 0; i < 20; i++) readers.push(await app.ws());
  const stalled = await app.ws();
  stalled.ws._socket.pause();
  const sender = await app.ws({ register: 'logentry' });
  // Enough to overflow the stalled window's queue of 256 and its socket
  // buffers several times over.
  const N = 1000;
  const payload = 'z'.repeat(8 * 1024);
  const t0 = Date.now();
  // Batches that the readers keep up with; the stalled window's share piles
  // up until its queue overflows. Every reader gets every message, in order.
  const batch = 50;
  for (let start = 0; start < N; start += batch) {
    for (let i = start; i < start + batch; i++) sender.send('log-loaded', { i, payload });
    await Promise.all(readers.map(async (r) => {
      for (let i = start; i < start + batch; i++) {
        const m = await r.next('log-loaded');
        assert.equal(m.data.i, i);
      }
    }));
  }
  const elapsed = Date.now() - t0;
  assert.ok(elapsed < 60000, `took ${elapsed} ms`);
  // The stalled window overflowed its queue and was dropped.
  stalled.ws._socket.resume();
  await stalled.closed;
  const got = stalled.messages.filter((m) => m.type === 'log-loaded').length;
  assert.ok(got < N, `stalled window got ${got} of ${N}`);
  await Promise.all([...readers, sender].map((r) => r.close()));
});

test('main-closing from a child is ignored; from the main window it ends the program', async () => {
  const child = await app.ws({ register: 'settings' });
  child.send('main-closing');
  // One connection's messages are handled in order: once the answer to the
  // next request is in, the first was handled, and no window was told to
  // close.
  child.send('request-data', { requestType: 'settings-init' });
  await child.next('data-response');
  assert.deepEqual(child.messages.filter((m) => m.type === 'main-closing'), []);
  assert.equal(app.proc.exitCode, null);
  const main = await app.ws({ register: 'main' });
  main.send('main-closing');
  assert.equal((await child.next('main-closing')).type, 'main-closing');
  const { code } = await app.exited;
  assert.equal(code, 0);
});
