// A scripted stand-in for the spot feed's telnet service: starts the
// vorq-telnet-feed program on a free loopback port with a script of sessions
// and collects what the program under test sends it.
//
//   const feed = await startTelnetFeed({ sessions: [
//     { expectCall: 'QX1ABC', lines: [spotLine('QX2AA-#', 7038.0, 'QX3BB', 12, 22)] },
//   ] });
//   ... start the program with VORQLOGGER_RBN_TELNET_URL: feed.url ...
//   await feed.waitFor(() => feed.calls[0] === 'QX1ABC\r\n');
//   await feed.stop();
//
// A session may hold prompt, readCall, expectCall, commandPrompt, lines
// (each sent with "\r\n"), raw (bytes as they are), burst (that many
// generated spot lines) and end ("hold", "close" or "close-and-refuse": stop
// listening so that redials are refused until listen()). Connection i plays
// session i, the last one repeating. The program is built with the unit
// tests (build-test/) or named by VORQ_TELNET_FEED.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import readline from 'node:readline';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');

export const FEED_BIN =
  process.env.VORQ_TELNET_FEED || path.join(ROOT, 'build-test', 'tests', 'support', 'cpp', 'vorq-telnet-feed');

// One line in the feed's layout, its columns padded as the service pads them:
// "DX de QX2AA-#:     7038.0  QX3BB          CW    12 dB  22 WPM  CQ      1234Z".
export function spotLine(spotter, kHz, call, db, wpm, time = '1234Z') {
  return `DX de ${(spotter + ':').padEnd(9)}${kHz.toFixed(1).padStart(10)}  ${call.padEnd(13)}  CW  ` +
    `${String(db).padStart(4)} dB  ${String(wpm).padStart(2)} WPM  CQ      ${time}`;
}

export function startTelnetFeed(script, { timeoutMs = 60000 } = {}) {
  if (!existsSync(FEED_BIN)) {
    return Promise.reject(new Error(`${FEED_BIN} is missing: build the unit tests (make test) or set VORQ_TELNET_FEED`));
  }
  const dir = mkdtempSync(path.join(os.tmpdir(), 'vorq-feed-'));
  const file = path.join(dir, 'script.json');
  writeFileSync(file, JSON.stringify(script));
  return new Promise((resolve, reject) => {
    const proc = spawn(FEED_BIN, [file], { stdio: ['pipe', 'pipe', 'pipe'] });
    const state = { connections: 0, calls: [], received: [], closed: [] };
    const waiters = new Set();
    const pending = [];  // command answers awaited, in order
    let stderr = '';
    let started = false;
    const wake = () => { for (const w of [...waiters]) w(); };
    const timer = setTimeout(() => {
      proc.kill('SIGKILL');
      reject(new Error(`the feed did not start within ${timeoutMs} ms; stderr: ${stderr}`));
    }, timeoutMs);
    proc.stderr.on('data', (d) => (stderr += d));
    const exited = new Promise((res) => proc.on('exit', (code, signal) => {
      rmSync(dir, { recursive: true, force: true });
      res({ code, signal });
    }));
    exited.then(({ code }) => {
      if (started) return;
      clearTimeout(timer);
      reject(new Error(`the feed ended (status ${code}): ${stderr}`));
    });
    const command = (line) => new Promise((res, rej) => {
      pending.push({ res, rej });
      proc.stdin.write(line + '\n');
    });
    readline.createInterface({ input: proc.stdout }).on('line', (line) => {
      const [kind, n, ...rest] = line.split(' ');
      const data = rest.join(' ');
      if (!started && line.startsWith('FEED_URL=')) {
        started = true;
        clearTimeout(timer);
        resolve({
          url: line.slice('FEED_URL='.length),
          get connections() { return state.connections; },
          calls: state.calls,
          received: state.received,
          closed: state.closed,
          // Resolves once pred() holds (checked after every event).
          waitFor(pred, ms = 60000) {
            if (pred()) return Promise.resolve();
            return new Promise((res, rej) => {
              const t = setTimeout(() => { waiters.delete(check); rej(new Error('the feed never reached the state waited for')); }, ms);
              const check = () => { if (pred()) { clearTimeout(t); waiters.delete(check); res(); } };
              waiters.add(check);
            });
          },
          drop: () => command('drop'),
          // Lines sent now on every open connection.
          send: (lines) => command('send ' + JSON.stringify(lines)),
          // One line of that many bytes (gigabytes are fine: the feed never
          // holds it whole), sent now on every open connection.
          sendLongLine: (bytes) => command(`long-line ${bytes}`),
          stopListening: () => command('stop-listening'),
          listen: () => command('listen'),
          setSessions: (sessions) => command('sessions ' + JSON.stringify({ sessions })),
          async stop() {
            proc.stdin.end();
            proc.kill('SIGTERM');
            return exited;
          },
        });
      } else if (kind === 'CONNECTION') {
        state.connections = Number(n) + 1;
      } else if (kind === 'CALL') {
        state.calls[Number(n)] = JSON.parse(data);
      } else if (kind === 'RECEIVED') {
        state.received[Number(n)] = (state.received[Number(n)] || '') + JSON.parse(data);
      } else if (kind === 'CLOSED') {
        state.closed[Number(n)] = true;
      } else if (kind === 'OK' || kind === 'ERROR') {
        const p = pending.shift();
        if (p) (kind === 'OK' ? p.res() : p.rej(new Error(line)));
      }
      wake();
    });
  });
}
