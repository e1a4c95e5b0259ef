// The test support ends what a test file started, whatever fails: a file
// is run by a test runner of its own and must end within a minute of its
// last test, leaving no process behind.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { desktopMissing } from './support/desktop.mjs';
import { IDLE_AFTER_LAST_TEST_MS, carries, endProcesses, processes } from './support/teardown.mjs';

const fixtures = path.join(path.dirname(fileURLToPath(import.meta.url)), 'support', 'fixtures');
const MARK = 'VORQ_TEST_FIXTURE_RUN';

// Runs a fixture file under `node --test` (with `extraEnv`); answers its exit status, its
// output, how long after its last test it ended, and the processes it left
// (which are then ended).
async function runFixture([name, extraEnv = {}, limitMs = 600000]) {
  const id = randomBytes(6).toString('hex');
  const env = { ...process.env, ...extraEnv, [MARK]: id };
  delete env.NODE_TEST_CONTEXT;
  const child = spawn(process.execPath, ['--test', '--test-reporter=tap', `--test-timeout=${limitMs}`, path.join(fixtures, name)],
    { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (d) => (output += d));
  child.stderr.on('data', (d) => (output += d));
  const code = await new Promise((resolve) => child.on('exit', (c, s) => resolve(c ?? s)));
  // Both ends on the monotonic clock, which every process shares: the
  // wall clock may be set meanwhile (a machine just started syncs it).
  const ended = process.hrtime.bigint();
  const lastTest = /last test ended at (\d+)/.exec(output)?.[1];
  const afterLastTestMs = lastTest === undefined ? NaN : Number((ended - BigInt(lastTest)) / 1000000n);
  const left = await endProcesses((p) => carries(p, MARK, id));
  return { code, output, afterLastTestMs, left: left.map((p) => `${p.pid} ${p.cmdline}`) };
}

const skip = desktopMissing() || (!process.env.VORQ_BIN && 'VORQ_BIN is not set');

test('a file ends what it started within a minute of its last test, whatever fails', { skip, timeout: 600000 }, async () => {
  const [killed, throwing, leaving, hanging] = await Promise.all([
    ['killed-with-windows.mjs'],
    ['killed-with-windows.mjs', { VORQ_FIXTURE_FOLDER_STUCK: '1' }],
    ['left-running.mjs'],
    ['hangs.mjs', {}, 60000],
  ].map(runFixture));
  const limit = IDLE_AFTER_LAST_TEST_MS + 15000;

  // The program is killed with its windows open: its windows and the
  // desktop are ended by the clean-up, and the file passes.
  assert.equal(killed.code, 0, killed.output);
  assert.ok(killed.afterLastTestMs < limit, `${killed.afterLastTestMs} ms\n${killed.output}`);
  assert.deepEqual(killed.left, [], killed.output);

  // A clean-up step throws: the others run all the same; the file fails,
  // naming the step.
  assert.notEqual(throwing.code, 0, throwing.output);
  assert.match(throwing.output, /remove its folders: ENOTEMPTY/);
  assert.ok(throwing.afterLastTestMs < limit, `${throwing.afterLastTestMs} ms\n${throwing.output}`);
  assert.deepEqual(throwing.left, [], throwing.output);

  // A process left running would keep the file alive: it gives up a
  // minute after its last test, naming the test and the process.
  assert.notEqual(leaving.code, 0, leaving.output);
  assert.match(leaving.output, /the last one to end: "a process is left running"/);
  assert.match(leaving.output, /sleep 3600/);
  assert.ok(leaving.afterLastTestMs < limit, `${leaving.afterLastTestMs} ms\n${leaving.output}`);
  assert.deepEqual(leaving.left, [], leaving.output);

  // A test hangs in a step: the file ends before the runner's limit for
  // it, saying which test and which step were under way, and ends the
  // program it started.
  assert.notEqual(hanging.code, 0, hanging.output);
  assert.match(hanging.output, /near the test runner's limit of 60 s/);
  assert.match(hanging.output, /test running: "a step never ends"/);
  assert.match(hanging.output, /steps under way: waiting for the main window to show a thing it never shows/);
  assert.deepEqual(hanging.left, [], hanging.output);
});
