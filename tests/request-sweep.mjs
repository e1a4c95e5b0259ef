// A seeded sweep of hostile requests over every route of tests/routes.expected
// against one program (the sanitizer build): clients in parallel, each time
// a random route with bad JSON, wrong types, traversal and special-file
// paths, and a missing or wrong session, now and then a 100,000-deep
// document or a 2-20 MB body, while every outside service the program asks is
// a stand-in that stalls, refuses or answers junk, and the club site's name
// never resolves. Most requests go over kept-alive connections, a share over
// a connection of their own. It fails on a crash, a sanitizer report, an
// answer that does not come (a hang), a 5xx other than the routes' own
// failure answers, and a thread count that keeps growing.
//
//   VORQ_SWEEP_BIN=build-test/vorqlogger node --test tests/request-sweep.mjs
//
// By default (`make test`) it runs a fixed set of seeds, each a fixed number
// of requests, all against the one program: the same requests every run,
// and at least the count printed. VORQ_SWEEP_SEEDS names other seeds
// ("7" replays one); VORQ_SWEEP_SECONDS (other than 0) makes it a sweep of
// that length instead, with a new seed unless VORQ_SWEEP_SEEDS names one
// (`make sweep`). Every run prints its seeds.
//
// A replay (the same VORQ_SWEEP_SEEDS and VORQ_SWEEP_SECONDS) sends every
// client's requests again in the same order, and the outside services
// answer each request as before: the junk is chosen by the run's seeds and
// the request itself, not by the order requests arrive in. Each seed's line
// of the summary gives a digest of its requests, the same in every replay,
// and one of the answers. The answers are the same too, save where one
// client's answer hangs on the moment another client changed something of
// the whole program (the log file switched off while another writes to the
// client log, a log opened while another adds a contact); with one client
// nothing does, and `make test` checks that a seed swept twice so gets the
// same answers. A seed of the fixed set replayed alone sends its requests
// as in `make test`, but meets neither the other seeds' clients nor the
// same junk.
//
// The program runs as the user who runs the tests, often root, so the sweep
// runs in namespaces of its own (unshare): a network with only the loopback
// interface, the root file system, /dev, /proc and /sys mounted read-only,
// and a fresh /tmp. Paths that name devices, pipes or system files can then
// be sent to every route: nothing outside the sweep's /tmp can be written
// (the device nodes named are ones whose writes change nothing), and nothing
// leaves this machine.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import dgram from 'node:dgram';
import { mkdirSync, readFileSync, readdirSync, symlinkSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const HERE = fileURLToPath(import.meta.url);
const ROOT = path.resolve(path.dirname(HERE), '..');
const INSIDE = process.env.VORQ_SWEEP_INSIDE === '1';

// ---- outside: the namespaces ----------------------------------------------

// Set up inside the new namespaces before the sweep starts: loopback up, a
// fresh /tmp, a resolver on the loopback (the sweep's own, which never
// answers), then everything else read-only.
const NAMESPACE_SETUP = `
set -e
ip link set lo up
# A checkout under /tmp is carried over the fresh /tmp (it holds the sweep
# and the program).
keep=
case "$VORQ_SWEEP_ROOT" in /tmp/*) mount --bind "$VORQ_SWEEP_ROOT" /mnt; keep=1 ;; esac
mount -t tmpfs -o size=6g,mode=1777 sweep-tmp /tmp
if [ -n "$keep" ]; then mkdir -p "$VORQ_SWEEP_ROOT"; mount --move /mnt "$VORQ_SWEEP_ROOT"; fi
printf 'nameserver 127.0.0.1\\noptions timeout:2 attempts:1\\n' > /tmp/resolv.conf
mount --bind /tmp/resolv.conf /etc/resolv.conf
for m in / /dev /proc /sys; do mount -o remount,bind,ro "$m"; done
exec "$@"
`;

// The seeds of `make test` and the requests each sends: 5,120 in all.
const FIXED_SEEDS = [1201, 3141, 5923, 8089];
const REQUESTS_PER_SEED = 1280;

// The replay check of `make test`: one seed's requests from one client,
// swept twice side by side, must get the same answers.
const REPLAY_SEED = 5923;
const REPLAY_REQUESTS = 128;

// Runs the sweep in namespaces of its own (see above) over `seeds`; answers
// its exit status and, when `records` is set, the requests and answers of
// each seed ("# record" lines, kept out of the output shown).
function sweepInside(bin, seeds, seconds, { env = {}, records = false } = {}) {
  // As root the namespaces are the system's own; otherwise a user namespace
  // maps the caller to root inside them.
  const user = process.getuid() === 0 ? [] : ['--user', '--map-root-user'];
  const child = spawn('unshare', [...user, '--net', '--mount', '--propagation', 'private', '--', 'sh', '-c', NAMESPACE_SETUP,
    'sh', process.execPath, HERE], {
    env: {
      ...process.env, ...env, VORQ_SWEEP_INSIDE: '1', VORQ_SWEEP_ROOT: path.resolve(HERE, '../..'),
      VORQ_SWEEP_SEEDS: seeds.join(' '), VORQ_SWEEP_SECONDS: String(seconds), VORQ_SWEEP_BIN: path.resolve(bin),
      VORQ_SWEEP_RECORDS: records ? '1' : '',
    },
    stdio: ['ignore', records ? 'pipe' : 'inherit', 'inherit'],
  });
  const found = [];
  if (records) {
    let rest = '';
    child.stdout.on('data', (d) => {
      const lines = (rest + d).split('\n');
      rest = lines.pop();
      for (const line of lines) {
        if (line.startsWith('# record ')) found.push(JSON.parse(line.slice('# record '.length)));
        else process.stdout.write(`${line}\n`);
      }
    });
  }
  return new Promise((resolve) => child.on('exit', (c, s) => resolve({ code: c ?? s, records: found })));
}

if (!INSIDE) {
  const seconds = Number(process.env.VORQ_SWEEP_SECONDS || 0);
  const named = (process.env.VORQ_SWEEP_SEEDS ?? '').split(/[\s,]+/).filter(Boolean);
  assert.ok(named.every((x) => /^\d+$/.test(x)), `VORQ_SWEEP_SEEDS is a list of whole numbers: ${process.env.VORQ_SWEEP_SEEDS}`);
  const seeds = named.length ? named.map(Number) : seconds ? [Math.floor(Math.random() * 2 ** 31)] : FIXED_SEEDS;
  const bin = process.env.VORQ_SWEEP_BIN;
  // A sweep of a given length has that long, and ten minutes more for the
  // program's start and end; the fixed requests have fifteen minutes.
  const timeout = (seconds ? seconds + 600 : 900) * 1000;
  test('hostile requests over every route leave the program whole', { timeout }, async () => {
    assert.ok(bin, 'VORQ_SWEEP_BIN names the program to sweep (the sanitizer build)');
    const { code } = await sweepInside(bin, seeds, seconds);
    assert.equal(code, 0, `the sweep failed (seeds ${seeds.join(', ')}; the output above names the seed to replay)`);
  });

  test('the junk service answers a request the same whatever came before it', async () => {
    const junk = await junkService([REPLAY_SEED]);
    // Status and length of the answer, or how it broke off.
    const ask = (i) => new Promise((resolve) => {
      const req = http.request(`${junk.url}/r/${i}`, { method: i % 3 ? 'GET' : 'POST', agent: false }, (res) => {
        let size = 0;
        res.on('data', (c) => { size += c.length; });
        res.on('error', () => {});
        res.on('close', () => resolve(`${res.statusCode} ${res.complete ? size : 'cut'}`));
      });
      req.on('error', () => resolve('dropped'));
      req.setTimeout(30000, () => req.destroy());
      req.end(i % 3 ? undefined : `{"n":${i}}`);
    });
    try {
      const order = Array.from({ length: 24 }, (_, i) => i);
      const first = await Promise.all(order.map(ask));
      const again = (await Promise.all([...order].reverse().map(ask))).reverse();
      assert.deepEqual(again, first);
      assert.ok(new Set(first).size > 3, first.join(', '));
    } finally {
      junk.close();
    }
  });

  // What a replay promises, checked where nothing else can make answers
  // differ: the same requests, outside services that answer each request
  // the same way, and so the same answers. (With clients side by side a
  // client's answer can also hang on the moment another client changed
  // something program-wide, such as switching the log file off.)
  if (!seconds && !named.length) {
    test('a seed swept twice sends the same requests and gets the same answers', { timeout: 900000 }, async () => {
      assert.ok(bin, 'VORQ_SWEEP_BIN names the program to sweep (the sanitizer build)');
      const env = { VORQ_SWEEP_CLIENTS: '1', VORQ_SWEEP_REQUESTS: String(REPLAY_REQUESTS) };
      const runs = await Promise.all([1, 2].map(() => sweepInside(bin, [REPLAY_SEED], 0, { env, records: true })));
      for (const run of runs) {
        assert.equal(run.code, 0, 'a replayed sweep failed (the output above says why)');
        assert.equal(run.records.length, 1);
      }
      const [a, b] = runs.map((run) => run.records[0].requests);
      assert.equal(a.length, REPLAY_REQUESTS);
      const differ = [];
      for (let i = 0; i < Math.max(a.length, b.length); i++) {
        if (JSON.stringify(a[i]) !== JSON.stringify(b[i])) differ.push(`${i}: ${JSON.stringify(a[i])} then ${JSON.stringify(b[i])}`);
      }
      assert.deepEqual(differ, [], `seed ${REPLAY_SEED} swept twice`);
    });
  }
}

// ---- inside: the sweep -----------------------------------------------------

// A small fast generator (mulberry32): the same seed, the same requests.
function rng(seed) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const r = {
    next,
    int: (lo, hi) => lo + Math.floor(next() * (hi - lo + 1)),
    pick: (list) => list[Math.floor(next() * list.length)],
    chance: (p) => next() < p,
    // Picks by weight from [[weight, value], ...].
    weighted: (pairs) => {
      let x = next() * pairs.reduce((s, [w]) => s + w, 0);
      for (const [w, v] of pairs) if ((x -= w) < 0) return v;
      return pairs[pairs.length - 1][1];
    },
  };
  return r;
}

// The 5xx answers the routes give for their own failures, each with its text;
// any other 5xx, and every 5xx without a text (a handler that threw), fails
// the sweep. Keyed by "METHOD /path" of routes.expected.
const OWN_FAILURES = [
  [/^POST \/api\/(awards|notes|sprint|teams)\/folder\/open$/, /^Could not (create|open) folder: /],
  [/^POST \/api\/debug\/logs\/open-folder$/, /^Could not (access the logs folder|create folder|open folder): /],
  [/^POST \/api\/(awards\/skipped|import\/notes|notes)\/open$/, /^Could not (determine file path|open file: |create folder: |open folder: )/],
  [/^(POST|PATCH) \/api\/settings$/, /^(Failed to save settings: |Failed to save: |QRZ credential storage |Settings saved, but )/],
  [/^POST \/api\/settings\/relocate$/, /^(Failed to create settings directory: |write settings to new location: |create redirect directory: |write redirect tmp: |install redirect: |neutralize old settings file: )/],
  [/^PATCH \/api\/zoom$/, /^Failed to save zoom: /],
  [/^PUT \/api\/events\/preferences$/, /^Failed to save event preferences: /],
  [/^POST \/api\/events\/reminders\/dismiss$/, /^failed to dismiss reminder: /],
  [/^(POST \/api\/sprint\/(join|leave|export|dismiss-notice|restore-notice|forget-expired-notices)|GET \/api\/sprint\/dismissed-notices)$/, /./],
  [/^POST \/api\/radio\/(connect|disconnect|frequency)$/, /./],
  [/^(POST|PUT|DELETE) \/api\/radio\/configs/, /^(failed to save radio config: |failed to save active radio: )/],
  [/^PUT \/api\/radio\/icomlan\/password$/, /^could not save the password: /],
  [/^DELETE \/api\/radio\/icomlan\/password$/, /^could not remove the password: /],
  [/^POST \/api\/skimmer\/import-cfg$/, /^(cannot create temp file: |cannot write temp file: |cannot resolve home directory: |save failed: )/],
  [/^GET \/api\/diagnostic\/counts$/, /./],
];

function ownFailure(route, status, body) {
  if (!body) return false;
  for (const [r, text] of OWN_FAILURES) if (r.test(route) && text.test(body)) return status === 500 || status === 503 || status === 504;
  return false;
}

// Field names the routes read: every field of the request and answer records
// the rooms describe, and a few more.
function fieldNames() {
  const names = new Set(['path', 'name', 'call', 'callsign', 'id', 'index', 'key', 'text', 'contents', 'url', 'folder']);
  const walk = (dir) => {
    for (const e of readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, e.name);
      if (e.isDirectory()) walk(p);
      else if (/\.(hpp|cpp)$/.test(e.name) && !e.name.endsWith('_test.cpp')) {
        const src = readFileSync(p, 'utf8');
        for (const m of src.matchAll(/BOOST_DESCRIBE_STRUCT\(\s*\w+\s*,\s*\([^)]*\)\s*,\s*\(([^)]*)\)/g)) {
          for (const f of m[1].split(',')) if (f.trim()) names.add(f.trim());
        }
      }
    }
  };
  walk(path.join(ROOT, 'src', 'app'));
  return [...names].sort();
}

// A number from the run's seeds and the bytes of a request: what the junk
// service answers follows from them alone, never from the order requests
// arrive in (several clients make the program call out at once).
function requestSeed(seeds, ...parts) {
  const h = createHash('sha256').update(seeds.join(' '));
  for (const p of parts) h.update('\0').update(p);
  return h.digest().readUInt32LE(0);
}

// The outside service that answers junk: a JSON document too deep, a 500,
// a redirect to itself, a body shorter than announced, a dropped
// connection, an endless XML text or random bytes, chosen by the run's seeds
// and the request alone.
async function junkService(seeds) {
  const answer = (r, req, res) => {
    const kind = r.int(0, 6);
    if (kind === 0) { res.writeHead(200, { 'Content-Type': 'application/json' }); res.end('{"version": [' + '['.repeat(5000)); }
    else if (kind === 1) { res.writeHead(500); res.end('broken'); }
    else if (kind === 2) { res.writeHead(302, { Location: req.url }); res.end(); }
    else if (kind === 3) { res.writeHead(200, { 'Content-Length': '100000' }); res.end('short'); }
    else if (kind === 4) { req.socket.destroy(); }
    else if (kind === 5) { res.writeHead(200, { 'Content-Type': 'text/xml' }); res.end('<?xml version="1.0"?><a><b>' + 'x'.repeat(r.int(0, 200000))); }
    else { res.writeHead(200); res.end(Buffer.alloc(r.int(0, 4096), r.int(0, 255))); }
  };
  const server = http.createServer((req, res) => {
    const chunks = [];
    let size = 0;
    req.on('data', (c) => { if (size < 65536) chunks.push(c); size += c.length; });
    req.on('error', () => {});
    res.on('error', () => {});
    req.on('end', () => answer(rng(requestSeed(seeds, req.method, req.url, Buffer.concat(chunks))), req, res));
  });
  server.keepAliveTimeout = 1000;
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));

  return {
    url: `http://127.0.0.1:${server.address().port}`,
    close() {
      server.closeAllConnections();
      server.close();
    },
  };
}

// Stand-ins for the outside services, all on the loopback: a resolver that
// never answers, a server that accepts and never answers, one that answers
// junk chosen by the seed and the request, and a port where nothing listens.
async function standIns(seeds) {
  const dns = dgram.createSocket('udp4');
  await new Promise((resolve, reject) => { dns.once('error', reject); dns.bind(53, '127.0.0.1', resolve); });
  dns.on('message', () => {});  // swallowed: the name is still being looked up when the caller gives up

  const held = new Set();
  const silent = net.createServer((s) => {
    held.add(s);
    s.on('error', () => {});
    s.on('close', () => held.delete(s));
    s.on('data', () => {});
    setTimeout(() => s.destroy(), 20000).unref();
  });
  await new Promise((resolve) => silent.listen(0, '127.0.0.1', resolve));

  const junk = await junkService(seeds);

  const silentURL = `http://127.0.0.1:${silent.address().port}`;
  const junkURL = junk.url;
  return {
    env: {
      VORQLOGGER_CLUB_URL: 'http://club.sweep.invalid',
      VORQLOGGER_UPDATE_URL: `${junkURL}/release.json`,
      VORQLOGGER_QRZ_URL: `${junkURL}/xml/current/`,
      VORQLOGGER_CALLOOK_URL: silentURL,
      VORQLOGGER_SKED_URL: junkURL,
      VORQLOGGER_RBN_URL: junkURL,
      VORQLOGGER_RBN_TELNET_URL: `telnet://127.0.0.1:${silent.address().port}`,
      VORQLOGGER_RELAY_URL: 'ws://127.0.0.1:1/relay',
      VORQLOGGER_TILES_URL: silentURL,
    },
    close() {
      dns.close();
      for (const s of held) s.destroy();
      silent.close();
      junk.close();
    },
  };
}

// The program's threads now (0 once it is gone).
function threadsOf(pid) {
  try {
    return Number(/^Threads:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
  } catch {
    return 0;
  }
}

// Sanitizer reports and crash reports in the program's error output.
const REPORT = /ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:|WARNING: ThreadSanitizer|AddressSanitizer:DEADLYSIGNAL|Segmentation fault|terminate called/;

async function sweep() {
  const seeds = process.env.VORQ_SWEEP_SEEDS.split(' ').map(Number);
  const seconds = Number(process.env.VORQ_SWEEP_SECONDS);
  // Clients per seed, each with requests of its own (from the seed and its
  // number); the seeds run side by side (the fixed ones 64 clients at once).
  // Most of a client's time goes on waiting for the program to give up on a
  // stalled outside service, and that holds up only the one client. The
  // replay check sets fewer clients and requests (VORQ_SWEEP_CLIENTS,
  // VORQ_SWEEP_REQUESTS: per seed).
  const clients = Number(process.env.VORQ_SWEEP_CLIENTS || 16);
  // The fixed seeds send their requests however long that takes; a run that
  // has not sent them in ten minutes is stopped (a hang of the program or the
  // machine, reported as such).
  const perClient = seconds ? Infinity : Math.ceil(Number(process.env.VORQ_SWEEP_REQUESTS || REQUESTS_PER_SEED) / clients);
  const limitMs = (seconds || 600) * 1000;
  // An answer that has not come after a minute of silence is a hang; a body
  // of megabytes has ten seconds more per megabyte, as the sanitizer build
  // takes seconds to read and decode one on a loaded machine (a 17 MB array
  // took over a minute beside a second build), and one that never comes is
  // caught all the same.
  const hangMs = 60000;
  const hangMsFor = (payload) => hangMs + 10000 * Math.floor((payload === undefined ? 0 : Buffer.byteLength(payload)) / 1048576);
  process.env.VORQ_BIN = process.env.VORQ_SWEEP_BIN;
  console.log(`# request sweep: seeds ${seeds.join(', ')}; ${clients} clients each, `
    + (seconds ? `${seconds} s` : `${perClient * clients} requests each`)
    + ` (replay one: VORQ_SWEEP_SEEDS=${seeds[0]} VORQ_SWEEP_SECONDS=${seconds})`);
  const { startApp } = await import('./support/harness.mjs');

  // The paths sent: devices whose writes change nothing, a pipe, a device
  // node and links of the sweep's own, folders, system files (read-only
  // here), traversals, and names too long for the system.
  // A fixed name (this /tmp is the sweep's own): the requests that name it
  // are the same in every run of a seed.
  const scratch = '/tmp/vorq-sweep-paths';
  mkdirSync(scratch);
  const fifo = path.join(scratch, 'pipe.adi');
  execFileSync('mkfifo', [fifo]);
  // A device node of the sweep's own (the null device's numbers), where the
  // system lets the caller make one.
  const node = path.join(scratch, 'null-device.adi');
  try { execFileSync('mknod', [node, 'c', '1', '3'], { stdio: 'ignore' }); } catch { /* a user namespace: no device */ }
  symlinkSync('/dev/zero', path.join(scratch, 'zero.adi'));
  mkdirSync(path.join(scratch, 'folder.adi'));
  writeFileSync(path.join(scratch, 'log.adi'), 'sweep\n<EOH>\n<CALL:4>QX1A<QSO_DATE:8>20240101<TIME_ON:4>1200<BAND:3>20m<MODE:2>CW<EOR>\n');
  const base = path.basename(scratch);
  const paths = [
    '/dev/zero', '/dev/null', '/dev/full', '/dev/urandom', fifo, node, path.join(scratch, 'zero.adi'),
    path.join(scratch, 'folder.adi'), path.join(scratch, 'log.adi'), path.join(scratch, 'new', 'x.adi'),
    `${scratch}/../${base}/log.adi`, '/etc/passwd', '/etc', '/proc/self/status', '/', '',
    '../../../../../../etc/passwd', '~/../../../etc/shadow', 'relative.adi', `${scratch}/${'n'.repeat(300)}.adi`,
    `${scratch}/${'d/'.repeat(3000)}x.adi`, `${scratch}/nul\u0000byte.adi`, 'C:\\Windows\\win.ini',
  ];
  const segments = ['0', '1', '-1', '2147483648', '99999999999999999999', 'abc', '%00', '1e3', '%20', 'QX1A',
    'QX9ZZQ%2FP', '..%2F..%2F..%2Fetc%2Fpasswd', '..', '%2e%2e', 'x'.repeat(600), '%E2%98%83', '%FF%FE', 'a%2Fb'];
  const fields = fieldNames();
  const routes = readFileSync(path.join(ROOT, 'tests', 'routes.expected'), 'utf8').split('\n').filter(Boolean)
    .map((l) => { const [method, p] = l.split(' '); return { method, path: p, key: l }; });

  const deepArray = Buffer.from('['.repeat(100000) + ']'.repeat(100000));
  const deepObject = Buffer.from('{"a":'.repeat(100000) + '1' + '}'.repeat(100000));
  // The requests of one client, from a generator of its own: a seed gives
  // every client the same requests again, whatever the timing.
  const generator = (r) => {
    const junkText = () => {
      const n = r.int(0, 40);
      let s = '';
      for (let i = 0; i < n; i++) s += String.fromCharCode(r.weighted([[8, r.int(32, 126)], [1, r.int(0, 31)], [1, r.int(128, 0x2fff)]]));
      return s;
    };
    const value = (depth = 0) => r.weighted([
      [4, () => r.pick(paths)],
      [3, () => junkText()],
      [2, () => r.pick([0, -1, 1, 2 ** 31, 2 ** 53 + 1, -1e308, 1.5, 1e308, 65536])],
      [1, () => r.chance(0.5)],
      [1, () => null],
      [1, () => (depth > 2 ? [] : Array.from({ length: r.int(0, 4) }, () => value(depth + 1)))],
      [1, () => (depth > 2 ? {} : object(depth + 1))],
      [1, () => 'x'.repeat(r.int(1000, 200000))],
    ])();
    const object = (depth = 0) => {
      const o = {};
      for (let i = r.int(0, 6); i > 0; i--) o[r.pick(fields)] = value(depth);
      return o;
    };
    // A body: JSON of any shape, or not JSON at all.
    const body = () => r.weighted([
      [30, () => JSON.stringify(object())],
      [10, () => r.pick(['{', '{"a":', 'nul', '{"a":1}garbage', '{"a":1}{"b":2}', '"\\ud800"', '\u0000', '{"a":1,}', "{'a':1}", '[1,2', '{"a":NaN}'])],
      [6, () => (r.chance(0.5) ? deepArray : deepObject)],
      [1, () => {
        // 2 to 20 MB: one long string field, or a long array.
        const size = r.int(2, 20) * 1048576;
        return r.chance(0.5) ? JSON.stringify({ [r.pick(fields)]: 'x'.repeat(size) }) : '[' + '0,'.repeat(size / 2) + '0]';
      }],
      [12, () => JSON.stringify(r.pick([[], 0, 'text', null, true, [object()], -1]))],
      [5, () => ''],
      [5, () => '{}'],
    ])();
    return { value, body };
  };

  const stand = await standIns(seeds);
  const app = await startApp({
    env: { ...stand.env, ASAN_OPTIONS: 'detect_leaks=0:abort_on_error=0', UBSAN_OPTIONS: 'print_stacktrace=1' },
  });
  const started = Date.now();
  const deadline = started + limitMs;
  const failures = [];
  const statuses = new Map();
  const sentBy = new Map(seeds.map((seed) => [seed, 0]));
  let sent = 0;
  let fresh = 0;
  let maxThreads = 0;
  let crashed = null;
  app.exited.then(({ code, signal }) => { crashed = `the program ended (${code ?? signal}) during the sweep`; });
  const fail = (what) => { if (failures.length < 50) failures.push(what); };

  const sampler = setInterval(() => { maxThreads = Math.max(maxThreads, threadsOf(app.proc.pid)); }, 250);

  // One request over `agent` (a client's kept-alive connection), or over a
  // connection of its own when `agent` is false.
  const one = (method, target, headers, payload, agent = false, again = false) => new Promise((resolve) => {
    const h = { Host: app.host, ...headers };
    if (payload !== undefined) h['Content-Length'] = Buffer.byteLength(payload);
    const req = http.request({ host: '127.0.0.1', port: app.port, method, path: target, headers: h, agent }, (res) => {
      const chunks = [];
      let size = 0;
      res.on('data', (c) => { if (size < 65536) chunks.push(c); size += c.length; });
      res.on('end', () => resolve({ status: res.statusCode, body: Buffer.concat(chunks).toString() }));
      res.on('error', (e) => resolve({ error: e.code || e.message }));
    });
    req.setTimeout(hangMsFor(payload), () => { req.destroy(new Error('hang')); });
    req.on('error', (e) => {
      // A kept-alive connection the program closed as idle just as this
      // request went out on it: sent once more, as a browser does, so that
      // the moment of the close does not change the answer.
      if (e.code === 'ECONNRESET' && req.reusedSocket && !again) resolve(one(method, target, headers, payload, agent, true));
      else resolve({ error: e.message === 'hang' ? 'hang' : (e.code || e.message) });
    });
    if (payload !== undefined) req.write(payload);
    req.end();
  });

  // Every client's requests and answers in its order, for the replay's
  // comparison.
  const record = new Map(seeds.map((seed) => [seed, Array.from({ length: clients }, () => [])]));
  const worker = async (seed, n) => {
    const r = rng(seed + n * 7919);
    const { value, body } = generator(r);
    const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
    const mine = record.get(seed)[n];
    for (let i = 0; i < perClient && Date.now() < deadline && !crashed; i++) {
      sent++;
      sentBy.set(seed, sentBy.get(seed) + 1);
      const route = r.pick(routes);
      let target = route.path.replace(/\{[^}]+\}/g, () => r.pick(segments));
      if (route.method === 'GET' && r.chance(0.5)) {
        const q = new URLSearchParams();
        for (let k = r.int(1, 4); k > 0; k--) q.append(r.pick(fields), String(value()).slice(0, 4000));
        target += '?' + q.toString();
      }
      const session = route.key === 'POST /api/exit' ? r.pick(['none', 'wrong']) : r.weighted([[85, 'good'], [7, 'none'], [8, 'wrong']]);
      const headers = {};
      if (session === 'good') {
        headers.Cookie = app.cookie;
        headers['X-VORQ-Page-Key'] = app.pageKey;
      } else if (session === 'wrong') {
        headers.Cookie = `${app.cookie.split('=')[0]}=${'0'.repeat(64)}`;
        headers['X-VORQ-Page-Key'] = 'f'.repeat(64);
      }
      let payload;
      if (route.method !== 'GET' || r.chance(0.1)) {
        payload = body();
        headers['Content-Type'] = r.weighted([[9, 'application/json'], [1, 'text/plain']]);
      }
      // One request in five on a connection of its own: connections that
      // come and go as well as ones that stay.
      const own = r.chance(0.2);
      if (own) fresh++;
      const res = await one(route.method, target, headers, payload, own ? false : agent);
      const label = `${route.key} as ${route.method} ${target.slice(0, 200)} (seed ${seed}, session ${session}, `
        + `${own ? 'own' : 'kept-alive'} connection, body ${payload === undefined ? 'none' : `${Buffer.byteLength(payload)} bytes: ${String(payload).slice(0, 80)}`})`;
      if (res.error === 'hang') fail(`no answer within ${hangMsFor(payload) / 1000} s: ${label}`);
      const key = res.status ?? res.error;
      statuses.set(key, (statuses.get(key) ?? 0) + 1);
      const bodyHash = payload === undefined ? '-' : createHash('sha256').update(payload).digest('hex').slice(0, 16);
      mine.push({ request: `${route.method} ${target} ${session} ${own} ${bodyHash}`,
        route: route.key, answer: String(key) });
      if (res.status >= 500 && !ownFailure(route.key, res.status, res.body)) {
        fail(`${res.status} ${JSON.stringify(res.body.slice(0, 200))}: ${label}`);
      }
    }
    agent.destroy();
  };
  await Promise.all(seeds.flatMap((seed) => Array.from({ length: clients }, (_, n) => worker(seed, n))));
  clearInterval(sampler);
  const wall = (Date.now() - started) / 1000;
  if (!seconds && !crashed && sent < seeds.length * perClient * clients) {
    fail(`only ${sent} of ${seeds.length * perClient * clients} requests were sent within ${limitMs / 60000} min`);
  }

  // The program is still there and still serves its window.
  if (!crashed) {
    const alive = await one('GET', '/api/settings', { Cookie: app.cookie, 'X-VORQ-Page-Key': app.pageKey });
    if (alive.status !== 200) fail(`the window's settings request after the sweep: ${alive.status ?? alive.error}`);
    const idle = threadsOf(app.proc.pid);
    console.log(`# threads: at most ${maxThreads} during the sweep, ${idle} after it`);
    const exit = await one('POST', '/api/exit', { Cookie: app.cookie, 'X-VORQ-Page-Key': app.pageKey });
    if (exit.status !== 200) fail(`exit request: ${exit.status ?? exit.error}`);
    // The time limit's timer is cleared once the program has ended: left
    // running it would hold the sweep's end back by a minute.
    let limit;
    const ended = await Promise.race([app.exited, new Promise((resolve) => { limit = setTimeout(() => resolve(null), 60000); })]);
    clearTimeout(limit);
    if (!ended) fail('the program did not end within 60 s of its exit request');
    else if (ended.code !== 0) fail(`the program ended with ${ended.code ?? ended.signal} after its exit request`);
  } else {
    fail(crashed);
  }
  stand.close();
  const report = REPORT.exec(app.stderr);
  if (report) {
    const at = Math.max(0, report.index - 200);
    fail(`sanitizer or crash report in the program's output:\n${app.stderr.slice(at, at + 12000)}`);
  }
  // A thread per connection (a client's kept-alive one, and its own ones
  // still draining for a moment after their answer) and those of the tasks
  // the program runs anyway: the clients never need more than this.
  const threadBound = 100 + 4 * seeds.length * clients;
  if (maxThreads > threadBound) fail(`the program ran ${maxThreads} threads at once (at most ${threadBound} expected)`);

  const counts = [...statuses].sort((a, b) => String(a[0]).localeCompare(String(b[0]))).map(([k, v]) => `${k}: ${v}`).join(', ');
  console.log(`# ${sent} requests in ${Math.round(wall)} s (${Math.round(sent / wall)}/s; ${fresh} on a connection of their own), `
    + `seeds ${[...sentBy].map(([seed, n]) => `${seed}: ${n}`).join(', ')}; answers ${counts}`);
  // Per seed, a digest of every client's requests in order (the same in
  // every run of the seed) and one of the answers they got.
  const digest = (lines) => createHash('sha256').update(lines.join('\n')).digest('hex').slice(0, 16);
  for (const [seed, perClientRecord] of record) {
    const all = perClientRecord.flat();
    console.log(`# seed ${seed}: requests ${digest(all.map((x) => x.request))}, `
      + `answers ${digest(all.map((x) => `${x.request} -> ${x.answer}`))}`);
    if (process.env.VORQ_SWEEP_RECORDS) {
      console.log(`# record ${JSON.stringify({ seed, requests: all.map((x) => [x.route, x.request, x.answer]) })}`);
    }
  }
  await app.cleanup();
  if (failures.length) {
    console.log(`# ${failures.length} failure(s); replay a seed with VORQ_SWEEP_SEEDS=<seed> VORQ_SWEEP_SECONDS=${seconds}`);
    for (const f of failures) console.log(`- ${f}`);
    return 1;
  }
  console.log('# no crash, no sanitizer report, no hang, no unexpected 5xx');
  return 0;
}

// Run last, once every declaration above is in place.
if (INSIDE) process.exitCode = await sweep();
