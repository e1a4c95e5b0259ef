// What the end-to-end tests and benchmarks of team logging share: three
// operators of one team station, each a real program with its own data
// folder and home, joined through the relay stand-in over TLS while a QDR
// window is open (Wednesday 22 January 2031, 00:00-02:00 UTC, placed by
// --time-anchor), and a reader of the ADIF files they keep.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, existsSync } from 'node:fs';
import path from 'node:path';
import { startApp, tempDir, jsonCalls } from './harness.mjs';
import { endEach, removeFolder } from './teardown.mjs';
import { waitUntil } from './menus.mjs';
import { startRelay } from './relay-standin.mjs';

export const STATION = 'QX8VQR';
export const WINDOW_START = Date.parse('2031-01-22T00:00:00Z');
export const LABEL = 'VORQ-QDR 2031-01';
export const TEAM_ID_FIELD = 'APP_VORQLOGGER_TEAMQSOID';
const ANCHOR = WINDOW_START + 5 * 60000;

const OPERATORS = {
  QX7AA: { apMyVORQ: '1201', apMyFirstName: 'Ann' },
  QX7BB: { apMyVORQ: '1202', apMyFirstName: 'Bea' },
  QX7CC: { apMyVORQ: '1203', apMyFirstName: 'Cid' },
};

// The records of an ADIF text, each a map of upper-case field name to value
// (lengths count bytes, as the format does). The header is skipped.
export function adifRecords(text) {
  const buf = Buffer.from(text, 'utf8');
  const records = [];
  let rec = {};
  let i = buf.indexOf('<');
  // A file whose first character is '<' has no header.
  const hasHeader = /<eoh>/i.test(text);
  let inHeader = hasHeader;
  while (i >= 0 && i < buf.length) {
    const close = buf.indexOf('>', i);
    if (close < 0) break;
    const [name, len] = buf.toString('utf8', i + 1, close).split(':');
    const tag = name.trim().toUpperCase();
    let next = close + 1;
    if (tag === 'EOH') {
      inHeader = false;
      rec = {};
    } else if (tag === 'EOR') {
      if (!inHeader) records.push(rec);
      rec = {};
    } else if (len !== undefined) {
      const n = Number(len);
      if (!inHeader) rec[tag] = buf.toString('utf8', next, next + n);
      next += n;
    }
    i = buf.indexOf('<', next);
  }
  return records;
}

// A team of programs on one relay (all three operators unless `calls` names
// some). `relay` is a started stand-in.
export function makeTeam(relay, { prefix = 'vorq-teamlog-', calls = Object.keys(OPERATORS) } = {}) {
  const folders = {};
  const homes = {};
  const apps = {};
  const started = Date.now();
  for (const call of calls) {
    folders[call] = tempDir(prefix);
    homes[call] = tempDir(`${prefix}home-`);
    writeFileSync(
      path.join(folders[call], 'vorqlogger-settings.json'),
      // The diagnostic log on: tests read what the program noted there.
      JSON.stringify({ myCallsign: call, diagnosticLogging: true, ...OPERATORS[call] }, null, 2),
    );
  }
  const team = {
    calls, folders, homes, apps, code: null,
    // The anchored clock runs on from where it was placed: a program started
    // again is placed where the others' clocks are now.
    anchorNow: () => new Date(ANCHOR + (Date.now() - started)).toISOString(),
    teamLogPath: (call) => path.join(folders[call], 'Teams', `VORQ-QDR_2031-01-${STATION}-20310122.adi`),
    teamLog: (call) => {
      const file = team.teamLogPath(call);
      return existsSync(file) ? adifRecords(readFileSync(file, 'utf8')) : [];
    },
    // The program's diagnostic log so far.
    diagLog: (call) => {
      const file = path.join(folders[call], 'logs', 'vorqlogger.log');
      return existsSync(file) ? readFileSync(file, 'utf8') : '';
    },
    // The outbox kept beside a program's team log.
    outboxPath: (call) => team.teamLogPath(call).replace(/\.adi$/, '.outbox.json'),
    outbox: (call) => {
      const file = team.outboxPath(call);
      return existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : { pending: [], deleted: [] };
    },
    async start(call) {
      apps[call] = await startApp({
        dataDir: folders[call],
        home: homes[call],
        args: ['--time-anchor', team.anchorNow()],
        env: { VORQLOGGER_RELAY_URL: relay.wsURL, SSL_CERT_FILE: relay.caFile },
      });
      return apps[call];
    },
    // Kills the program and starts it again on its folder; it rejoins the
    // team and the event.
    async restart(call) {
      await apps[call].kill('SIGKILL');
      await apps[call].cleanup();
      await team.start(call);
      assert.deepEqual(await team.post(call, '/api/teams/resume'), { success: true, message: 'Rejoined "Vikings"' });
      await team.waitReady(call);
    },
    // Requests that must answer 200, to one program: `call` answers any status.
    call: (call, method, p, body) => jsonCalls(() => apps[call]).call(method, p, body),
    ok: (call, method, p, body) => jsonCalls(() => apps[call]).ok(method, p, body),
    post: (call, p, body) => team.ok(call, 'POST', p, body ?? {}),
    get: (call, p) => team.ok(call, 'GET', p),
    state: (call) => team.get(call, '/api/teams/state'),
    // The open log's lines through the page route of the main window.
    async rows(call) {
      const page = await team.get(call, '/api/log/qsos/page?offset=0&limit=1000');
      assert.ok(page.total <= 1000, `${call}: more lines than one page`);
      return page.rows;
    },
    // Creates the team on the first program; the others join with its code;
    // all take part in the event. `before(call)` runs ahead of each joining
    // the event (to open a personal log first, say).
    async assemble({ before } = {}) {
      for (const call of calls) await team.start(call);
      const [first, ...rest] = calls;
      const created = await team.post(first, '/api/teams/create', { name: 'Vikings', station: STATION.toLowerCase() });
      assert.equal(created.success, true, JSON.stringify(created));
      team.code = created.code;
      for (const call of calls) {
        if (call !== first) {
          assert.deepEqual(await team.post(call, '/api/teams/join', { code: team.code }), {
            success: true, code: team.code, team: 'Vikings',
          });
        }
        if (before) await before(call);
        assert.deepEqual(await team.post(call, '/api/teams/event/join'), { success: true });
      }
      for (const call of calls) await team.waitReady(call);
      return { first, rest };
    },
    // Connected, taking part, the event session adopted and caught up, the
    // team log open: a contact logged now is the event's.
    waitReady: (call, timeout = 120000) =>
      waitUntil(async () => {
        const s = await team.state(call);
        return s.connected && s.participating && s.teamLogOpen && s.session?.synced === true;
      }, timeout, `${call} never got ready for the event`),
    // Each program and folder on its own: one that cannot be ended does
    // not leave the others running.
    cleanup: () => endEach('the team', [
      ...Object.entries(apps).map(([call, app]) => [`end ${call}'s program`, () => app.cleanup(), 60000]),
      ...[...Object.values(folders), ...Object.values(homes)].map((dir) => [`remove ${dir}`, () => removeFolder(dir), 20000]),
    ]),
  };
  return team;
}

// The body of POST /api/qsos for the n-th contact of a run: a call of its
// own, on 40 m inside the window, a minute later each (and round again after
// 110 minutes).
export function contactBody(n, comment = 'first') {
  const letters = (k) => String.fromCharCode(65 + (k % 26));
  const call = `QX9${letters(n)}${letters(Math.floor(n / 26))}${letters(Math.floor(n / 676))}`;
  const at = new Date(WINDOW_START + (6 + (n % 110)) * 60000).toISOString();
  return {
    date: at.slice(0, 10), timeOn: at.slice(11, 16), call,
    band: '40m', mode: 'CW', freq: '7.030', rstSent: '599', rstRcvd: '599', comment,
  };
}

// The contacts a test logs, edits and deletes through the programs of a
// team, and what every team log must then hold. `timeout` bounds waitAgreed.
export function contactLedger(team, { timeout = 120000 } = {}) {
  const contacts = new Map(); // call -> {owner, body (as last sent), deleted}
  let logged = 0;
  const ledger = {
    contacts,
    async log(owner) {
      const body = contactBody(logged++);
      const r = await team.post(owner, '/api/qsos', body);
      assert.equal(r.success, true, `${owner}: ${JSON.stringify(r)}`);
      contacts.set(body.call, { owner, body });
      return body.call;
    },
    // The route of a contact in the open log of `call`: its position and
    // its uid, so that a teammate's contact merged in meanwhile, which moves
    // the positions, does not turn the change onto another contact.
    async routeOf(call, qsoCall) {
      const row = (await team.rows(call)).find((r) => r.call === qsoCall);
      assert.ok(row, `${call} does not show ${qsoCall}`);
      return `/api/qsos/${row.masterIndex}?uid=${row.uid}`;
    },
    put: async (call, qsoCall, body) => team.ok(call, 'PUT', await ledger.routeOf(call, qsoCall), body),
    del: async (call, qsoCall) => team.ok(call, 'DELETE', await ledger.routeOf(call, qsoCall)),
    async edit(owner, qsoCall, comment) {
      const c = contacts.get(qsoCall);
      const r = await ledger.put(owner, qsoCall, { ...c.body, comment });
      assert.equal(r.success, true, `${owner} editing ${qsoCall}: ${JSON.stringify(r)}`);
      c.body = { ...c.body, comment };
    },
    async remove(owner, qsoCall) {
      const r = await ledger.del(owner, qsoCall);
      assert.equal(r.success, true, `${owner} deleting ${qsoCall}: ${JSON.stringify(r)}`);
      contacts.get(qsoCall).deleted = true;
    },
    // The calls of an owner's contacts not deleted, oldest first.
    ownLive: (owner) => [...contacts].filter(([, c]) => c.owner === owner && !c.deleted).map(([k]) => k),
    liveCount: () => [...contacts.values()].filter((c) => !c.deleted).length,
    // What keeps the team logs from agreeing with the ledger, as shown by
    // the page route and as saved in the file; empty when they agree. Each
    // live contact stands once, in its latest version, under one team id
    // (its owner's), the same in every file; a deleted one stands nowhere.
    async disagreement() {
      const live = [...contacts].filter(([, c]) => !c.deleted);
      const ids = new Map();
      for (const call of team.calls) {
        const open = (await team.get(call, '/api/log/path')).path;
        if (open !== team.teamLogPath(call)) return `${call} has ${open} open`;
        const views = { shown: await team.rows(call), saved: team.teamLog(call) };
        for (const [where, lines] of Object.entries(views)) {
          // The page's key, or the file's field.
          const field = (line, key, fileKey = key.toUpperCase()) => (where === 'shown' ? line[key] : line[fileKey]);
          for (const [qsoCall, c] of contacts) {
            if (c.deleted && lines.some((l) => field(l, 'call') === qsoCall)) return `${call} ${where} the deleted ${qsoCall}`;
          }
          if (lines.length !== live.length) return `${call} ${where} ${lines.length} contacts, not ${live.length}`;
          for (const [qsoCall, c] of live) {
            const found = lines.filter((l) => field(l, 'call') === qsoCall);
            if (found.length !== 1) return `${call} ${where} ${qsoCall} ${found.length} times`;
            const [line] = found;
            if ((field(line, 'comment') ?? '') !== c.body.comment) {
              return `${call} ${where} ${qsoCall} with "${field(line, 'comment')}", not "${c.body.comment}"`;
            }
            const station = field(line, 'stationCallsign', 'STATION_CALLSIGN');
            if (station !== STATION) return `${call} ${where} ${qsoCall} on ${station}`;
            if (field(line, 'operator') !== c.owner) return `${call} ${where} ${qsoCall} by ${field(line, 'operator')}`;
            if (where !== 'saved') continue;
            const id = line[TEAM_ID_FIELD] ?? '';
            if (!id.startsWith(`${c.owner}-`)) return `${call} saved ${qsoCall} with the id "${id}"`;
            if ((ids.get(qsoCall) ?? id) !== id) return `${call} saved ${qsoCall} as ${id}, another as ${ids.get(qsoCall)}`;
            ids.set(qsoCall, id);
          }
        }
      }
      return '';
    },
    async waitAgreed(what) {
      let last = '';
      await waitUntil(async () => (last = await ledger.disagreement()) === '', timeout, () => `${what}: ${last}`);
    },
  };
  return ledger;
}

// A relay stand-in that keeps its state in a file of its own, a team of
// programs on it (makeTeam's options) and a ledger of their contacts
// (`timeout` bounds its waits); stop() ends the programs and the relay.
export async function teamOnRelay({ prefix, calls, timeout } = {}) {
  const stateDir = tempDir('vorq-relay-');
  const relay = await startRelay({ stateFile: path.join(stateDir, 'relay.json') });
  const team = makeTeam(relay, { prefix, calls });
  return {
    relay, team, ledger: contactLedger(team, { timeout }),
    stop: () => endEach('the team on its relay', [
      ['end the team', () => team.cleanup(), 300000],
      ['stop the relay', () => relay.stop(), 30000],
      ['remove the relay\'s folder', () => removeFolder(stateDir), 20000],
    ]),
  };
}

export { tempDir };
