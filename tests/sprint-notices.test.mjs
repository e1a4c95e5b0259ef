// The join notices end to end, as a new user meets them: the real program
// anchored 14 minutes before January 2026's Quick Dash (Wednesday 28th,
// 00:00 UTC) with the main window listening. The notices arrive, a join
// stops them, the clock is moved to just before the start, and the opening
// of the joined window is announced once.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, jsonCalls } from './support/harness.mjs';
import { waitUntil } from './support/menus.mjs';

let app;

const { ok } = jsonCalls(() => app);

// Resolves once the application clock has reached `iso`.
const clockPasses = (iso) => waitUntil(async () => Date.parse((await ok('GET', '/api/dev/time-anchor')).appNow) >= Date.parse(iso),
  120000, `the application clock never reached ${iso}`);

before(async () => {
  app = await startApp({ args: ['--time-anchor', '2026-01-27T23:46:00Z'] });
});

after(async () => {
  await app?.cleanup();
});

test('pre notices, a join stops them, the opening announced once', async () => {
  const main = await app.ws({ register: 'main' });
  const notice = await main.next('sprint-notice');
  assert.equal(notice.data.key, 'QDR-2026-01');
  assert.equal(notice.data.sprintType, 'QDR');
  assert.equal(notice.data.phase, 'pre');
  assert.equal(notice.data.startUtc, '2026-01-28T00:00:00Z');
  assert.equal(notice.data.endUtc, '2026-01-28T02:00:00Z');
  assert.ok(notice.data.secondsToStart > 0 && notice.data.secondsToStart <= 14 * 60, `${notice.data.secondsToStart}`);
  await main.next('sprint-state-changed');
  // Repeated on the next tick while it stays due.
  assert.equal((await main.next('sprint-notice')).data.key, 'QDR-2026-01');

  await ok('POST', '/api/sprint/join', { sprintType: 'QDR' });
  // One tick after the join has surely run once the clock passed it by a
  // tick and a bit; from then on nothing more is offered.
  const joinedAt = (await ok('GET', '/api/dev/time-anchor')).appNow;
  await clockPasses(new Date(Date.parse(joinedAt) + 11000).toISOString());
  const mark = main.messages.length;
  await clockPasses(new Date(Date.parse(joinedAt) + 17000).toISOString());
  assert.deepEqual(main.messages.slice(mark).filter((m) => m.type === 'sprint-notice'), []);

  await ok('POST', '/api/dev/time-anchor', { anchor: '2026-01-27T23:59:57Z' });
  const before = main.messages.length;
  await clockPasses('2026-01-28T00:00:12Z');
  const opened = main.messages.slice(before).filter((m) => m.type === 'sprint-state-changed');
  assert.equal(opened.length, 1, JSON.stringify(main.messages.slice(before)));
  assert.equal(opened[0].data.participating, true);
  assert.deepEqual(main.messages.slice(before).filter((m) => m.type === 'sprint-notice'), []);
  // The scheduler woke at the window's start and told the banner.
  const banners = main.messages.slice(before).filter((m) => m.type === 'sprint-active-changed' && m.data.active);
  assert.ok(banners.length >= 1, JSON.stringify(main.messages.slice(before)));
  assert.equal(banners[0].data.sprintType, 'QDR');
  assert.equal(banners[0].data.endTime, '2026-01-28T02:00:00Z');
  await main.close();
});
