// A scripted stand-in for an outside web service (the club site, QRZ,
// callook, ...): starts the vorq-http-standin program on a free loopback
// port with a script of answers and collects the requests it receives.
//
//   const site = await startStandIn({ routes: [
//     { method: 'GET', path: '/checker', answers: [{ status: 200, body: list }] },
//   ] });
//   ... point the program at site.url ...
//   assert.equal(site.requests[0].headers['User-Agent'], 'VORQLogger/1.3.3');
//   await site.stop();
//
// An answer may hold status, reason, headers ({name: value}), body or
// bodyFile, contentLength (-1 for none), cutAfter (bytes of body sent before
// the connection closes), delayMs and bodyDelayMs. The program is built with
// the unit tests (build-test/) or named by VORQ_HTTP_STANDIN.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import readline from 'node:readline';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');

export const STANDIN_BIN =
  process.env.VORQ_HTTP_STANDIN || path.join(ROOT, 'build-test', 'tests', 'support', 'cpp', 'vorq-http-standin');

export function startStandIn(script, { timeoutMs = 120000 } = {}) {
  if (!existsSync(STANDIN_BIN)) {
    return Promise.reject(new Error(`${STANDIN_BIN} is missing: build the unit tests (make test) or set VORQ_HTTP_STANDIN`));
  }
  return new Promise((resolve, reject) => {
    const proc = spawn(STANDIN_BIN, [], { stdio: ['pipe', 'pipe', 'pipe'] });
    const requests = [];
    const waiters = [];
    let stderr = '';
    let started = false;
    const timer = setTimeout(() => {
      proc.kill('SIGKILL');
      reject(new Error(`the stand-in did not start within ${timeoutMs} ms; stderr: ${stderr}`));
    }, timeoutMs);
    proc.stderr.on('data', (d) => (stderr += d));
    const exited = new Promise((res) => proc.on('exit', (code, signal) => res({ code, signal })));
    exited.then(({ code }) => {
      if (started) return;
      clearTimeout(timer);
      reject(new Error(`the stand-in ended (status ${code}): ${stderr}`));
    });
    readline.createInterface({ input: proc.stdout }).on('line', (line) => {
      if (!started && line.startsWith('STANDIN_URL=')) {
        started = true;
        clearTimeout(timer);
        const url = line.slice('STANDIN_URL='.length);
        resolve({
          url,
          requests,
          // Resolves once n requests in all have arrived.
          waitForRequests(n, ms = 60000) {
            if (requests.length >= n) return Promise.resolve(requests);
            return new Promise((res, rej) => {
              const t = setTimeout(() => rej(new Error(`${requests.length} of ${n} requests arrived`)), ms);
              waiters.push({ n, done: () => (clearTimeout(t), res(requests)) });
            });
          },
          async stop() {
            proc.kill('SIGTERM');
            return exited;
          },
        });
      } else if (line.startsWith('REQUEST ')) {
        requests.push(JSON.parse(line.slice('REQUEST '.length)));
        for (const w of waiters.splice(0)) {
          if (requests.length >= w.n) w.done();
          else waiters.push(w);
        }
      }
    });
    proc.stdin.end(JSON.stringify(script));
  });
}
