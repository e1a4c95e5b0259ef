// The team relay's stand-in for the end-to-end tests: starts the
// vorq-relay-standin program (wss:// on a free loopback port, with a CA made
// at start) and drives its test controls.
//
//   const relay = await startRelay({ stateFile });
//   ... start the program with SSL_CERT_FILE=relay.caFile and the relay at relay.wsURL ...
//   await relay.drop('W1AW');
//   await relay.stop();
//
// Options: stateFile, minVersion, seats, historyLimit, port. The program is
// built with the unit tests (build-test/) or named by VORQ_RELAY_STANDIN.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import readline from 'node:readline';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');

export const RELAY_BIN =
  process.env.VORQ_RELAY_STANDIN || path.join(ROOT, 'build-test', 'tests', 'support', 'cpp', 'vorq-relay-standin');

export function startRelay({ stateFile, minVersion, seats, historyLimit, port, timeoutMs = 120000 } = {}) {
  if (!existsSync(RELAY_BIN)) {
    return Promise.reject(new Error(`${RELAY_BIN} is missing: build the unit tests (make test) or set VORQ_RELAY_STANDIN`));
  }
  const args = [];
  if (stateFile) args.push('--state', stateFile);
  if (minVersion) args.push('--min-version', minVersion);
  if (seats) args.push('--seats', String(seats));
  if (historyLimit) args.push('--history-limit', String(historyLimit));
  if (port) args.push('--port', String(port));
  return new Promise((resolve, reject) => {
    const proc = spawn(RELAY_BIN, args, { stdio: ['pipe', 'pipe', 'pipe'] });
    const info = {};
    const answers = []; // resolvers of the controls in flight, in order
    let stderr = '';
    let started = false;
    const timer = setTimeout(() => {
      proc.kill('SIGKILL');
      reject(new Error(`the relay stand-in did not start within ${timeoutMs} ms; stderr: ${stderr}`));
    }, timeoutMs);
    proc.stderr.on('data', (d) => (stderr += d));
    const exited = new Promise((res) => proc.on('exit', (code, signal) => res({ code, signal })));
    exited.then(({ code }) => {
      for (const a of answers.splice(0)) a.reject(new Error(`the relay stand-in ended (status ${code}): ${stderr}`));
      if (started) return;
      clearTimeout(timer);
      reject(new Error(`the relay stand-in ended (status ${code}): ${stderr}`));
    });

    // Sends one control and resolves with its answer line.
    const control = (cmd) =>
      new Promise((res, rej) => {
        answers.push({ resolve: res, reject: rej });
        proc.stdin.write(JSON.stringify(cmd) + '\n');
      });

    readline.createInterface({ input: proc.stdout }).on('line', (line) => {
      const eq = line.indexOf('=');
      if (!started && eq > 0 && line.startsWith('RELAY_')) {
        info[line.slice(0, eq)] = line.slice(eq + 1);
        if (info.RELAY_WS_URL && info.RELAY_HEALTH_URL && info.RELAY_CA_FILE) {
          started = true;
          clearTimeout(timer);
          resolve({
            wsURL: info.RELAY_WS_URL,
            healthURL: info.RELAY_HEALTH_URL,
            caFile: info.RELAY_CA_FILE,
            drop: (call) => control({ cmd: 'drop', call }),
            keepOut: (call, on = true) => control({ cmd: 'keep-out', call, on }),
            stopReading: (call, on = true) => control({ cmd: 'stop-reading', call, on }),
            // Reads the frames of `call`'s current connection and drops them
            // unprocessed, while still sending it the team's frames.
            ignore: (call, on = true) => control({ cmd: 'ignore', call, on }),
            // For `ms` from now, the link of `call` carries frames one way
            // only: its current connection, and each new one right after
            // its welcome, has whatever the member sends dropped
            // unprocessed ('from-member') or gets nothing written to it
            // ('to-member').
            oneWay: (call, dir, ms) => control({ cmd: 'one-way', call, dir, ms }),
            endSession: (code) => control({ cmd: 'end-session', code }),
            // With `forget`, the last so many records of each running
            // epoch are lost and their numbers used again.
            restart: ({ forget } = {}) => control({ cmd: 'restart', ...(forget ? { forget } : {}) }),
            sendRaw: (call, text, binary = false) => control({ cmd: 'raw', call, text, binary }),
            // Answers the next frame of `call` (of type `t` when given) with
            // the relay's "rate-limited" error, unprocessed.
            // With `count` and `every`: every `every`-th frame until `count`
            // were refused; with `ms`: all of them for that long.
            rateLimit: (call, t, { count, every, ms } = {}) =>
              control({ cmd: 'rate-limit', call, ...(t ? { t } : {}), ...(count ? { count } : {}),
                ...(every ? { every } : {}), ...(ms ? { ms } : {}) }),
            // {now, at: [...]}: when `call` said hello on each connection, in
            // milliseconds on the stand-in's own clock.
            hellos: async (call) => JSON.parse((await control({ cmd: 'hellos', call })).slice('STATE '.length)),
            // Loses the next frame of type `t` from `call` unprocessed, closing
            // the connection on it or (stall) reading nothing more from it.
            dropNext: (call, t, { stall = false } = {}) => control({ cmd: 'drop-next', call, t, stall }),
            setHealthy: (ok) => control({ cmd: 'health', ok }),
            // The records of the team's running epoch, oldest first, as sent.
            history: async (code) =>
              JSON.parse((await control({ cmd: 'history', code })).slice('STATE '.length)).map((r) => JSON.parse(r)),
            // {lastCode, connections, dropped}
            state: async () => JSON.parse((await control({ cmd: 'state' })).slice('STATE '.length)),
            async stop() {
              proc.stdin.end();
              return exited;
            },
          });
        }
        return;
      }
      if (line.startsWith('OK ') || line.startsWith('STATE ') || line.startsWith('ERR ')) {
        const a = answers.shift();
        if (!a) return;
        if (line.startsWith('ERR ')) a.reject(new Error(line.slice(4)));
        else a.resolve(line);
      }
    });
  });
}
