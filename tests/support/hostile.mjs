// Hostile local clients for the end-to-end tests: connections without the
// session that trickle a body, stay silent, never finish their header, or
// come and go without a word. Bounded by the count asked for; loopback only.
import net from 'node:net';

// Opens a socket and answers it once connected (or failed: null).
export function open(app) {
  return new Promise((resolve) => {
    const s = net.connect({ host: '127.0.0.1', port: app.port });
    s.on('error', () => resolve(null));
    s.once('connect', () => resolve(s));
    s.setTimeout(120000, () => s.destroy());
  });
}

// The hostile crowd: `count` of each kind. Answers a stop function.
export async function crowd(app, count) {
  const socks = [];
  const timers = [];
  const header = `POST /api/files/write-text HTTP/1.1\r\nHost: ${app.host}\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n`;
  for (let i = 0; i < count; i++) {
    // A POST header without the session, then its body a byte a second.
    const trickle = await open(app);
    if (trickle) {
      trickle.write(header + '{');
      socks.push(trickle);
    }
    // Connected, silent.
    const idle = await open(app);
    if (idle) socks.push(idle);
    // A header that never ends (slowloris).
    const loris = await open(app);
    if (loris) {
      loris.write(`GET / HTTP/1.1\r\nHost: ${app.host}\r\nX-a: b`);
      socks.push(loris);
    }
  }
  timers.push(setInterval(() => {
    for (const s of socks) if (!s.destroyed) s.write('a', () => {});
  }, 1000));
  // Churn: connections opened and dropped without a word, all the time.
  let churning = true;
  const churn = (async () => {
    while (churning) {
      const s = await open(app);
      s?.destroy();
      await new Promise((r) => setImmediate(r));
    }
  })();
  for (const s of socks) s.on('error', () => {});
  return async () => {
    churning = false;
    await churn;
    for (const t of timers) clearInterval(t);
    for (const s of socks) s.destroy();
  };
}
