// The events API and the declined prompts end to end: the real program at an
// anchored time a few days before January 2026's weekend sprint, the operator
// choosing tracked events, reading the upcoming lists, declining a reminder
// and a join notice, seeing them listed, restoring and forgetting them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, jsonCalls } from './support/harness.mjs';

let app;

const { call, ok } = jsonCalls(() => app);

before(async () => {
  // Monday 5 January 2026, noon: the Telegraph Month runs, the Asian dash
  // (Friday 9th 22:00) and the weekend sprint (Saturday 10th 12:00) come.
  app = await startApp({ args: ['--time-anchor', '2026-01-05T12:00:00Z'] });
});

after(async () => {
  await app?.cleanup();
});

test('preferences: all tracked by default, unknown ids dropped, the banner told', async () => {
  const main = await app.ws({ register: 'main' });
  const first = await ok('GET', '/api/events/preferences');
  assert.equal(first.events.length, 9);
  assert.deepEqual(first.events[3], {
    id: 'QDR', name: 'Quick Dash', cadence: 'Monthly',
    description: 'Two-hour Quick Dash on the fourth Wednesday of each month starting at 0000 UTC. Work as many ' +
      'stations as possible using VORQ-approved mechanical keys.',
  });
  assert.deepEqual(first.preferences, ['QZ5V', 'CTGM', 'TRG', 'QDR', 'QDR-E', 'QDR-A', 'VQP', 'LPW', 'GRM']);
  assert.equal(first.remindersEnabled, true);

  // Bodies the route refuses, nothing stored by any of them.
  for (const bad of ['{"preferences": "GRM"}', '{"preferences": [1]}', '{"remindersEnabled": "no"}', '{', '[]']) {
    const r = await call('PUT', '/api/events/preferences', bad);
    assert.equal(r.status, 400, bad);
  }
  assert.deepEqual((await ok('GET', '/api/events/preferences')).preferences, first.preferences);

  await ok('PUT', '/api/events/preferences', { preferences: ['GRM', 'XYZ', 'QDR-A'] });
  assert.ok((await main.next('sprint-active-changed')).data);
  const after = await ok('GET', '/api/events/preferences');
  assert.deepEqual(after.preferences, ['GRM', 'QDR-A']);
  assert.equal(after.remindersEnabled, true, 'left unchanged when not sent');
  await ok('PUT', '/api/events/preferences', { preferences: ['GRM', 'QDR-A'], remindersEnabled: false });
  assert.equal((await ok('GET', '/api/events/preferences')).remindersEnabled, false);
  // An empty list tracks no event; it is not read as "every event".
  await ok('PUT', '/api/events/preferences', { preferences: [] });
  assert.deepEqual((await ok('GET', '/api/events/preferences')).preferences, []);
  await main.close();
});

test('upcoming lists, a dismissed reminder, restore and forget', async () => {
  await ok('PUT', '/api/events/preferences', { preferences: ['GRM', 'QDR-A', 'QZ5V'], remindersEnabled: true });
  const seven = await ok('GET', '/api/events/upcoming');
  assert.deepEqual(seven.map((e) => e.occurrenceKey), ['QDR-A-20260109', 'GRM-20260110']);
  assert.equal(seven[1].startUtc, '2026-01-10T12:00:00Z');
  assert.equal(seven[1].name, 'Grand Marathon');
  const all = await ok('GET', '/api/events/upcoming/all');
  assert.equal(all[0].occurrenceKey, 'QZ5V-20260102', 'the running month stays in the yearly list');
  assert.ok(all.every((e) => ['GRM', 'QDR-A', 'QZ5V'].includes(e.id)));

  await ok('POST', '/api/events/reminders/dismiss', { occurrenceKey: 'GRM-20260110' });
  await ok('POST', '/api/events/reminders/dismiss', { occurrenceKey: 'GRM-20260110' });
  // Only keys of the calendar's occurrences are stored.
  for (const key of ['not a key', 'x'.repeat(100000), 'GRM-20260111', 'GRM-20270109']) {
    const r = await call('POST', '/api/events/reminders/dismiss', { occurrenceKey: key });
    assert.equal(r.status, 400, key.slice(0, 20));
    assert.equal(r.text.trim(), 'failed to dismiss reminder: not an upcoming occurrence of the event calendar');
  }
  assert.equal((await call('POST', '/api/events/reminders/dismiss', { occurrenceKey: '' })).text.trim(),
    'failed to dismiss reminder: occurrence key required');
  assert.deepEqual((await ok('GET', '/api/events/upcoming')).map((e) => e.occurrenceKey), ['QDR-A-20260109']);
  assert.ok((await ok('GET', '/api/events/upcoming/all')).some((e) => e.occurrenceKey === 'GRM-20260110'));

  // A join notice declined for this weekend, one for a sprint long over.
  for (const bad of [{}, { key: '   ' }]) {
    const r = await call('POST', '/api/sprint/dismiss-notice', bad);
    assert.equal(r.status, 400);
    assert.equal(r.text.trim(), 'key required');
  }
  await ok('POST', '/api/sprint/dismiss-notice', { key: ' GRM-2026-01 ' });
  await ok('POST', '/api/sprint/dismiss-notice', { key: 'GRM-2026-01' });
  await ok('POST', '/api/sprint/dismiss-notice', { key: 'QDR-2025-12' });
  // Only texts of the occurrence key's form are stored.
  for (const key of ['x'.repeat(10000), 'GRM-20260110', 'grm-2026-01']) {
    const r = await call('POST', '/api/sprint/dismiss-notice', { key });
    assert.equal(r.status, 400, key.slice(0, 20));
    assert.equal(r.text.trim(), 'key is not a sprint occurrence key (the sprint type, year and month, like QDR-2026-01)');
  }
  // Keys of that form that name no sprint around now are refused too,
  // however many come, so they cannot push the declined ones out of the list.
  const far = ['GRM-2028-01', 'VQP-2026-03', 'QDR-2023-12'];
  for (let y = 1000; y < 1520; y++) far.push(`GRM-${y}-01`);
  for (const key of far) {
    const r = await call('POST', '/api/sprint/dismiss-notice', { key });
    assert.equal(r.status, 400, key);
    assert.equal(r.text.trim(), 'key names no sprint of the calendar from 23 months back to 2 months ahead');
  }
  let list = await ok('GET', '/api/sprint/dismissed-notices');
  assert.deepEqual(list.restorable.map((v) => [v.key, v.source, v.sprintType, v.contestId]), [
    ['GRM-2026-01', 'sprint-notice', 'GRM', 'VORQ-GRM'],
    ['GRM-20260110', 'event-reminder', 'GRM', 'VORQ-GRM'],
  ]);
  assert.deepEqual(list.past.map((v) => v.key), ['QDR-2025-12']);
  assert.equal(list.unresolvedCount, 0);

  list = await ok('POST', '/api/sprint/restore-notice', { key: 'GRM-20260110' });
  assert.deepEqual(list.restorable.map((v) => v.key), ['GRM-2026-01']);
  assert.deepEqual((await ok('GET', '/api/events/upcoming')).map((e) => e.occurrenceKey),
    ['QDR-A-20260109', 'GRM-20260110']);
  assert.equal((await call('POST', '/api/sprint/restore-notice', { key: '' })).status, 400);
  await ok('POST', '/api/sprint/restore-notice', { key: 'in-neither-list' });

  list = await ok('POST', '/api/sprint/forget-expired-notices');
  assert.deepEqual(list, {
    restorable: list.restorable, past: [], unresolvedCount: 0,
  });
  assert.equal(list.restorable.length, 1);
  await ok('POST', '/api/sprint/restore-notice', { key: 'GRM-2026-01' });
  assert.deepEqual(await ok('GET', '/api/sprint/dismissed-notices'), { restorable: [], past: [], unresolvedCount: 0 });
});
