// The scripted spot feed that the end-to-end tests start beside the HTTP
// stand-in: its login, its script, its records and its commands, seen by a
// plain TCP client.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { startTelnetFeed, spotLine } from './support/telnet-feed.mjs';

// A client that collects what the feed sends.
function dial(url) {
  const { hostname, port } = new URL(url);
  return new Promise((resolve, reject) => {
    const sock = net.connect(Number(port), hostname, () => resolve(client));
    const client = { sock, text: '', ended: false, waiters: new Set() };
    const wake = () => { for (const w of [...client.waiters]) w(); };
    sock.setEncoding('latin1');
    sock.on('data', (d) => { client.text += d; wake(); });
    sock.on('close', () => { client.ended = true; wake(); });
    sock.on('error', (e) => (client.ended ? null : reject(e)));
    client.until = (pred) => new Promise((res) => {
      const check = () => { if (pred(client)) { client.waiters.delete(check); res(); } };
      client.waiters.add(check);
      check();
    });
  });
}

test('the feed logs a client in, plays its script and records what the client sends', async () => {
  const spot = spotLine('QX2AA-#', 7038.0, 'QX3BB', 12, 22);
  assert.equal(spot, 'DX de QX2AA-#:     7038.0  QX3BB          CW    12 dB  22 WPM  CQ      1234Z');
  const feed = await startTelnetFeed({
    sessions: [
      { expectCall: 'QX1ABC', lines: [spot], raw: 'cut off', burst: 3, end: 'close-and-refuse' },
      { prompt: 'call: ', lines: ['second'] },
    ],
  });
  try {
    const c = await dial(feed.url);
    await c.until((x) => x.text.endsWith('Please enter your call: '));
    c.sock.write('QX1ABC\r\n');
    await c.until((x) => x.ended);
    const lines = c.text.split('\r\n');
    assert.ok(lines.some((l) => l.endsWith('>')), c.text);
    assert.ok(lines.includes(spot));
    assert.ok(c.text.includes('cut offDX de QX2AA-#:'), 'the burst follows the raw bytes');
    assert.equal(lines.filter((l) => l.includes('WPM')).length, 1 + 3);
    await feed.waitFor(() => feed.closed[0]);
    assert.equal(feed.calls[0], 'QX1ABC\r\n');

    // Closed and not listening: a dial is refused until listen().
    await assert.rejects(dial(feed.url), /ECONNREFUSED/);
    await feed.listen();
    const d = await dial(feed.url);
    await d.until((x) => x.text === 'call: ');
    d.sock.write('qx1abc\r\n\r\n');
    await d.until((x) => x.text.includes('second\r\n'));
    await feed.waitFor(() => feed.received[1] === '\r\n');
    assert.equal(feed.calls[1], 'qx1abc\r\n');
    await feed.drop();
    await d.until((x) => x.ended);
    assert.equal(feed.connections, 2);
  } finally {
    await feed.stop();
  }
});
