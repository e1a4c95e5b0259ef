// Crash recovery under SIGKILL: the program is killed at random moments
// while it saves logs and (when the contacts API is there) while contacts are
// added with immediate saving on and off. After every kill the saved file
// must parse completely and hold exactly the contacts of one saved state,
// and every contact whose add was answered must be in the file or in the
// journal after a restart. Opening the log clears the temporary copies that
// killed saves left beside it.
//
// The amount of work is fixed (rounds and the work in each come from the
// seed), so a slow machine only takes longer.
//
// Seeded: VORQ_CRASH_SEED=<n> replays a run; the seed is printed first.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, readFileSync, existsSync, mkdirSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { startApp, tempDir } from './support/harness.mjs';

const seed = Number(process.env.VORQ_CRASH_SEED ?? Math.floor(Math.random() * 2 ** 31));
const SAVE_ROUNDS = 50; // kills while logs are loaded and saved
const ADD_ROUNDS = 15; // kills while contacts are added

// mulberry32: a small seeded generator.
function rng(s) {
  return () => {
    s |= 0;
    s = (s + 0x6d2b79f5) | 0;
    let t = Math.imul(s ^ (s >>> 15), 1 | s);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function record(call, day) {
  const f = (n, v) => `<${n}:${Buffer.byteLength(v)}>${v}`;
  return `${f('CALL', call)}${f('QSO_DATE', `202603${String(day).padStart(2, '0')}`)}${f('TIME_ON', '120000')}${f('BAND', '20m')}${f('MODE', 'CW')}<EOR>\r\n\r\n`;
}

// The calls of an ADIF file, or an error text when the file is torn: every
// field must be complete, every record closed, nothing after the last one.
export function parseCalls(buf) {
  const text = buf.toString('latin1');
  const eoh = text.search(/<eoh>/i);
  let i = eoh < 0 ? 0 : eoh + 5;
  const calls = [];
  let call = null;
  let open = false;
  while (i < text.length) {
    const lt = text.indexOf('<', i);
    if (lt < 0) break;
    const gt = text.indexOf('>', lt);
    if (gt < 0) return { error: `unterminated tag at ${lt}` };
    const [name, len] = text.slice(lt + 1, gt).split(':');
    if (name.toUpperCase() === 'EOR') {
      if (!open) return { error: `empty record at ${lt}` };
      calls.push(call);
      call = null;
      open = false;
      i = gt + 1;
      continue;
    }
    const n = Number(len);
    if (!Number.isInteger(n) || gt + 1 + n > text.length) return { error: `field ${name} cut short at ${lt}` };
    if (name.toUpperCase() === 'CALL') call = text.slice(gt + 1, gt + 1 + n);
    open = true;
    i = gt + 1 + n;
  }
  if (open) return { error: 'last record not closed' };
  if (text.slice(i).trim() !== '') return { error: 'text after the last record' };
  return { calls };
}

test('SIGKILL never tears a saved log nor loses an acknowledged contact', { timeout: 540_000 }, async (t) => {
  const random = rng(seed);
  console.log(`crash test seed ${seed} (replay with VORQ_CRASH_SEED=${seed})`);
  const root = tempDir('vorq-crash-');
  const dataDir = path.join(root, 'data');
  const home = path.join(root, 'home');
  mkdirSync(dataDir, { recursive: true });
  mkdirSync(home, { recursive: true });
  const figures = { kills: 0, acknowledged: 0, recovered: 0, lost: 0, savesKilled: 0, tempLeft: 0 };

  // Two logs of different sizes saved in turn over one target.
  const logs = [1000, 1800].map((n, k) => {
    const calls = Array.from({ length: n }, (_, j) => `Q${k}X${j}`);
    const p = path.join(root, `source${k}.adi`);
    writeFileSync(p, 'source\r\n<EOH>\r\n' + calls.map((c, j) => record(c, (j % 28) + 1)).join(''));
    return { p, calls: [...calls].sort() };
  });
  const target = path.join(root, 'target.adi');

  const post = (app, p, body) =>
    app.fetch(p, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body ?? {}) });

  function checkTarget(when) {
    if (!existsSync(target)) return;
    const parsed = parseCalls(readFileSync(target));
    assert.equal(parsed.error, undefined, `torn file ${when} (seed ${seed}): ${parsed.error}`);
    const calls = [...parsed.calls].sort();
    const matches = logs.some((l) => l.calls.length === calls.length && l.calls.every((c, j) => c === calls[j]));
    assert.ok(matches, `the file holds ${calls.length} contacts of no saved state ${when} (seed ${seed})`);
  }

  // Phase 1: kills during saves. Each round saves the two logs in turn over
  // the target a few times and is killed while its last save may be under
  // way.
  for (let round = 0; round < SAVE_ROUNDS; round++) {
    const app = await startApp({ dataDir, home });
    try {
      let k = Math.floor(random() * 2);
      const completed = Math.floor(random() * 3);
      for (let cycle = 0; ; cycle++) {
        const load = await post(app, '/api/files/load', { path: logs[k].p });
        await load.arrayBuffer();
        const pending = post(app, '/api/files/save-as', { path: target, force: true });
        pending.catch(() => {});
        if (cycle === completed) {
          await sleep(random() * 10);
          break;
        }
        await (await pending).arrayBuffer();
        k = 1 - k;
      }
    } catch {
      // A request cut off by the kill.
    }
    await app.kill('SIGKILL');
    figures.kills++;
    figures.savesKilled++;
    checkTarget(`after kill ${figures.kills}`);
  }

  // The copies of killed saves go when the log is opened again.
  const saveCopies = () => readdirSync(root).filter((n) => /^target\.adi\.\d+\.tmp$/.test(n));
  figures.tempLeft = saveCopies().length;
  if (existsSync(target)) {
    const app = await startApp({ dataDir, home });
    const load = await (await post(app, '/api/files/load', { path: target })).json();
    assert.equal(load.success, true, JSON.stringify(load));
    assert.deepEqual(saveCopies(), [], `temporary copies of killed saves left beside the log (seed ${seed})`);
    await app.kill('SIGKILL');
  }

  // Phase 2: kills while contacts are added, when the contacts API exists.
  const probe = await startApp({ dataDir, home });
  const addRoute = (await post(probe, '/api/qsos', {})).status !== 404;
  await probe.kill('SIGKILL');
  const acknowledged = new Set();
  if (!addRoute) {
    t.diagnostic('contacts API (POST /api/qsos) not present: the acknowledged-contact phase is not run');
  } else {
    const logPath = path.join(root, 'contacts.adi');
    writeFileSync(logPath, 'contacts\r\n<EOH>\r\n');
    let serial = 0;
    // What a restart finds: the file and the journal together hold every
    // acknowledged contact; the journal's ones are brought back and saved.
    const verify = async (app) => {
      await (await post(app, '/api/files/load', { path: logPath })).arrayBuffer();
      const inFile = new Set(parseCalls(readFileSync(logPath)).calls ?? []);
      const missing = await (await app.fetch('/api/journal/missing')).json();
      const inJournal = new Map((missing.missing ?? []).map((m) => [m.call, m.key]));
      for (const call of acknowledged) {
        if (inFile.has(call)) continue;
        if (inJournal.has(call)) figures.recovered++;
        else figures.lost++;
      }
      assert.equal(figures.lost, 0, `acknowledged contacts lost (seed ${seed})`);
      if (inJournal.size > 0) {
        await (await post(app, '/api/journal/restore', { keys: [...inJournal.values()] })).arrayBuffer();
        await (await post(app, '/api/files/save', { force: true })).arrayBuffer();
      }
    };
    // Each round adds a few contacts one after another, then is killed
    // while one more add may be under way.
    for (let round = 0; round < ADD_ROUNDS; round++) {
      const app = await startApp({ dataDir, home });
      await verify(app);
      const immediate = random() < 0.5;
      await (await app.fetch('/api/settings', {
        method: 'PATCH', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ immediateSaveQso: immediate }),
      })).arrayBuffer();
      const adds = 1 + Math.floor(random() * 8);
      const add = async () => {
        const call = `QX${seed % 1000}N${serial++}`;
        const res = await post(app, '/api/qsos', {
          date: '2026-03-14', timeOn: `12:${String(serial % 60).padStart(2, '0')}`, call, band: '20m', mode: 'CW',
          rstSent: '599', rstRcvd: '599', confirmSelfQSO: true,
        });
        const body = await res.json();
        if (body.success) {
          acknowledged.add(call);
          figures.acknowledged++;
        }
      };
      for (let i = 0; i < adds; i++) await add();
      // The add cut off by the kill was never acknowledged; one answered
      // just before it was.
      const cutOff = add().catch(() => {});
      await sleep(random() * 20);
      await app.kill('SIGKILL');
      await cutOff;
      figures.kills++;
      const parsed = parseCalls(readFileSync(logPath));
      assert.equal(parsed.error, undefined, `torn log after kill ${figures.kills} (seed ${seed}): ${parsed.error}`);
    }
    const last = await startApp({ dataDir, home });
    await verify(last);
    await last.kill('SIGKILL');
  }

  console.log(
    `crash test: kills ${figures.kills} (during saves ${figures.savesKilled}), contacts acknowledged ${figures.acknowledged}, ` +
      `recovered ${figures.recovered}, lost ${figures.lost}, save copies left by kills ${figures.tempLeft}`,
  );
  assert.equal(figures.savesKilled, SAVE_ROUNDS);
  if (addRoute) {
    assert.equal(figures.kills, SAVE_ROUNDS + ADD_ROUNDS);
    assert.ok(figures.acknowledged >= ADD_ROUNDS, `only ${figures.acknowledged} contacts acknowledged (seed ${seed})`);
  }
  assert.equal(figures.lost, 0);
});
