// Contacts of the team event on their way to the relay, end to end: a real
// program taking part in a QDR window (Wednesday 25 March 2026, 00:00-02:00
// UTC, placed by --time-anchor) on the relay stand-in over TLS. What reaches
// the relay is read from the stand-in's state file, which holds every record
// of the running event session.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, existsSync, rmSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { startApp, tempDir, jsonCalls } from './support/harness.mjs';
import { startRelay } from './support/relay-standin.mjs';
import { waitUntil } from './support/menus.mjs';

const TEAMMATE_ID = 'QX7BB-0123456789abcdef0123456789abcdef';
const LOCKED = "QX7BB's QSO: only they can change it while the team event is running.";

let relay, app, folder, home, relayState;
const calls = jsonCalls(() => app);

// The records of the relay's running event session, as frames.
function relayRecords() {
  if (!existsSync(relayState)) return [];
  try {
    const state = JSON.parse(readFileSync(relayState, 'utf8'));
    return state.teams.flatMap((t) => t.records.map((r) => JSON.parse(r)));
  } catch {
    return []; // written while read: the next look sees it whole
  }
}
const recordsOf = (id) => relayRecords().filter((r) => r.id === id);

// An ADIF log: the log-wide lines stand after the header.
function adifLog(lines, records) {
  return `log\n<EOH>\n${lines.join('\n')}\n\n${records.join('\n')}\n`;
}
const teammateRecord = `<CALL:5>QX5CC <QSO_DATE:8>20260325 <TIME_ON:4>0005 <BAND:3>40m <MODE:2>CW <STATION_CALLSIGN:6>QX8VQR <APP_VORQLOGGER_TEAMQSOID:${TEAMMATE_ID.length}>${TEAMMATE_ID} <EOR>`;

const contact = (over = {}) => ({ date: '2026-03-25', timeOn: '00:07', call: 'QX4DD', band: '40m', freq: '7.030', mode: 'CW', ...over });

before(async () => {
  relayState = path.join(tempDir('vorq-relay-'), 'relay.json');
  relay = await startRelay({ stateFile: relayState });
  folder = tempDir('vorq-teamrepl-');
  home = tempDir('vorq-teamrepl-home-');
  writeFileSync(
    path.join(folder, 'vorqlogger-settings.json'),
    JSON.stringify({ myCallsign: 'QX7AA', apMyVORQ: '1234', apMyFirstName: 'Ann' }, null, 2),
  );
  // The team log is there already and holds a teammate's contact.
  mkdirSync(path.join(folder, 'Teams'));
  writeFileSync(
    path.join(folder, 'Teams', 'VORQ-QDR_2026-03-QX8VQR-20260325.adi'),
    adifLog(['Station Callsign: QX8VQR', 'Team Log: yes'], [teammateRecord]),
  );
  app = await startApp({
    dataDir: folder,
    home,
    args: ['--time-anchor', '2026-03-25T00:10:00Z'],
    env: { VORQLOGGER_RELAY_URL: relay.wsURL, SSL_CERT_FILE: relay.caFile },
  });
});

after(async () => {
  await app?.cleanup();
  await relay?.stop();
  for (const dir of [folder, home, relayState && path.dirname(relayState)]) {
    if (dir) rmSync(dir, { recursive: true, force: true });
  }
});

test('own contacts of the event reach the relay with their team id; a teammate\'s is locked in the team log only', async () => {
  const created = await calls.ok('POST', '/api/teams/create', { name: 'Alpha', station: 'QX8VQR' });
  assert.equal(created.success, true, JSON.stringify(created));
  assert.deepEqual(await calls.ok('POST', '/api/teams/event/join'), { success: true });

  // Once the relay has confirmed the event session the team log is the
  // event's, and the teammate's contact in it cannot be changed here.
  await waitUntil(
    async () => (await calls.call('PUT', '/api/qsos/0', contact({ call: 'QX5CC', timeOn: '00:05' }))).json().message === LOCKED,
    20000,
    'the teammate\'s contact was never locked',
  );
  const del = (await calls.call('DELETE', '/api/qsos/0')).json();
  assert.equal(del.success, false);
  assert.equal(del.message, LOCKED);

  // An own contact: its id is the operator's call and 32 hex digits, and the
  // relay gets the add, then the edit, then the delete.
  const add = (await calls.call('POST', '/api/qsos', contact())).json();
  assert.equal(add.success, true, JSON.stringify(add));
  let id;
  await waitUntil(
    () => {
      id = relayRecords().find((r) => r.t === 'qso-add' && r.id?.startsWith('QX7AA-'))?.id;
      return id;
    },
    20000,
    'the add did not reach the relay',
  );
  assert.match(id, /^QX7AA-[0-9a-f]{32}$/);
  const [added] = recordsOf(id);
  assert.match(added.adif, /<CALL:5>QX4DD/);
  assert.match(added.adif, new RegExp(`<APP_VORQLOGGER_TEAMQSOID:38>${id}`));
  assert.equal(added.from.call, 'QX7AA');

  const edited = (await calls.call('PUT', `/api/qsos/${add.index}`, contact({ call: 'QX4DE' }))).json();
  assert.equal(edited.success, true, JSON.stringify(edited));
  await waitUntil(() => recordsOf(id).some((r) => r.t === 'qso-edit'), 20000, 'the edit did not reach the relay');
  const edit = recordsOf(id).find((r) => r.t === 'qso-edit');
  assert.match(edit.adif, /<CALL:5>QX4DE/);
  assert.match(edit.adif, new RegExp(`<APP_VORQLOGGER_TEAMQSOID:38>${id}`)); // the id stays

  const removed = (await calls.call('DELETE', `/api/qsos/${edited.index}`)).json();
  assert.equal(removed.success, true, JSON.stringify(removed));
  await waitUntil(() => recordsOf(id).some((r) => r.t === 'qso-delete'), 20000, 'the delete did not reach the relay');

  // A contact at the event's end is outside it: no id, nothing sent. An own
  // contact added after it reaches the relay through the same queue, behind
  // anything the first had sent.
  const outside = (await calls.call('POST', '/api/qsos', contact({ call: 'QX3EE', timeOn: '02:00' }))).json();
  assert.equal(outside.success, true);
  const last = (await calls.call('POST', '/api/qsos', contact({ call: 'QX6FF', timeOn: '00:09' }))).json();
  assert.equal(last.success, true, JSON.stringify(last));
  await waitUntil(() => relayRecords().some((r) => r.t === 'qso-add' && r.adif.includes('QX6FF')), 20000, 'the last add did not arrive');
  const qsoRecords = relayRecords().filter((r) => r.t.startsWith('qso-'));
  assert.deepEqual(qsoRecords.map((r) => r.t), ['qso-add', 'qso-edit', 'qso-delete', 'qso-add']);
  assert.ok(!qsoRecords.some((r) => r.adif?.includes('QX3EE')));

  // In the personal log a teammate's contact is the operator's to change,
  // and nothing of it goes to the relay.
  const own = path.join(folder, 'mine.adi');
  writeFileSync(own, adifLog([], [teammateRecord]));
  const loaded = await calls.ok('POST', '/api/files/load', { path: own });
  assert.equal(loaded.success, true, JSON.stringify(loaded));
  assert.equal((await calls.call('DELETE', '/api/qsos/0')).json().success, true);
  await calls.ok('POST', '/api/teams/chat', { text: 'marker' });
  await waitUntil(() => relayRecords().some((r) => r.t === 'chat' && r.text === 'marker'), 20000, 'the chat line did not arrive');
  assert.deepEqual(recordsOf(TEAMMATE_ID), []);
});
