// A contact on its way to a teammate, as the operators meet it: two real
// programs (QX7AA and QX7BB) of one team station on the relay stand-in over
// TLS on the loopback, both taking part in the event, and a WebSocket client
// registered as "main" on the teammate's program.
//
// For each contact: QX7AA logs it through POST /api/qsos; the time from the
// request to the "team-log-updated" of QX7BB's merge that adds it to its
// team log. The contacts are logged at random moments, as an operator
// would, one after the other (300 unless --contacts says otherwise).
// Median, 90th and 99th percentile, maximum. The goal: median under 600 ms,
// 99th percentile under 1,100 ms.
// The wall time, the two programs' CPU time over the run (user and system,
// from /proc) and the load average of the machine beside it.
//
//   VORQ_BIN=build-bench/vorqlogger node bench/teams_relay_bench.mjs [--contacts N]
//
// Needs the relay stand-in of the unit-test build (build-test/:
// vorq-relay-standin) or VORQ_RELAY_STANDIN. Not run by `make test`; it
// reports figures and asserts nothing.
import { performance } from 'node:perf_hooks';
import { startRelay } from '../tests/support/relay-standin.mjs';
import { makeTeam, contactBody } from '../tests/support/team-logs.mjs';
import { meter, ms, quantile, sleep, waitFor } from './spots_support.mjs';

const args = process.argv.slice(2);
const at = args.indexOf('--contacts');
const CONTACTS = (at >= 0 && Number(args[at + 1])) || 300;

const relay = await startRelay();
const team = makeTeam(relay, { prefix: 'vorq-bench-team-', calls: ['QX7AA', 'QX7BB'] });
try {
  await team.assemble();
  const [sender, mate] = team.calls;
  const win = await team.apps[mate].ws({ register: 'main' });
  const updates = []; // [read time, qsoCount]
  win.ws.on('message', (raw) => {
    const t = performance.now();
    const m = JSON.parse(raw.toString());
    if (m.type === 'team-log-updated') updates.push([t, m.data.qsoCount]);
  });
  // Answers the moment the teammate's log first held `count` contacts, not
  // before `since`.
  const arrival = async (count, since) => {
    let found;
    await waitFor(() => (found = updates.find(([t, n]) => t >= since && n >= count)), 30000, `${count} contacts at ${mate}`);
    return found[0];
  };
  const log = async (n) => {
    const sent = performance.now();
    const r = await team.post(sender, '/api/qsos', contactBody(n));
    if (!r.success) throw new Error(`POST /api/qsos: ${JSON.stringify(r)}`);
    return sent;
  };

  // The first contact warms the road (the first record, the first merge).
  await arrival(1, await log(0));

  const done = { sender: meter(team.apps[sender].proc.pid), mate: meter(team.apps[mate].proc.pid) };
  const lat = [];
  for (let n = 1; n <= CONTACTS; n++) {
    await sleep(Math.random() * 1000);
    const sent = await log(n);
    lat.push((await arrival(n + 1, sent)) - sent);
  }
  lat.sort((a, b) => a - b);
  console.log(`teams_relay_bench: ${CONTACTS} contacts from ${sender} to ${mate}'s team log over the loopback relay with TLS: ` +
    `median ${ms(quantile(lat, 0.5), 0)} ms, p90 ${ms(quantile(lat, 0.9), 0)} ms, p99 ${ms(quantile(lat, 0.99), 0)} ms, ` +
    `max ${ms(lat.at(-1), 0)} ms (goal: median < 600 ms, p99 < 1100 ms)`);
  console.log(`  ${sender}: ${done.sender()}`);
  console.log(`  ${mate}: ${done.mate()}`);
  await win.close();
} finally {
  await team.cleanup();
  await relay.stop();
}
