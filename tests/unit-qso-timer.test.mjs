// The QSO timer: elapsed display, starting from the contact's begin time or
// from zero, stop and resume, answers that arrive after a stop or reset;
// the shared date helpers of the timer module.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  beginMsFromForm, createQsoTimer, formDateParts, formatElapsed, nowStamp, utcClock,
} from '../frontend/shared/qso-timer.js';

test('elapsed and clock texts', () => {
  for (const [s, text] of [[0, '00:00'], [9, '00:09'], [150, '02:30'], [4500, '75:00'], [6000 * 60 + 5, '6000:05'], [-3, '00:00']]) {
    assert.equal(formatElapsed(s), text, String(s));
  }
  assert.equal(utcClock(Date.UTC(2026, 11, 14, 4, 2, 9)), '04:02:09Z');
});

test('form dates read in the date order, and the now stamp', () => {
  const cases = [
    ['12-14-2026', 'mdy', { year: 2026, month: 11, day: 14 }],
    ['14-12-2026', 'dmy', { year: 2026, month: 11, day: 14 }],
    ['2026-12-14', 'ymd', { year: 2026, month: 11, day: 14 }],
    ['12142026', undefined, { year: 2026, month: 11, day: 14 }],
    ['05012024', 'dmy', { year: 2024, month: 0, day: 5 }],
    ['02-30-2024', 'mdy', null],
    ['', 'mdy', null],
    ['tomorrow', 'mdy', null],
  ];
  for (const [text, fmt, want] of cases) assert.deepEqual(formDateParts(text, fmt), want, `${text} ${fmt}`);
  const t = Date.UTC(2026, 0, 5, 14, 2, 10);
  assert.equal(nowStamp('mdy', t), '01-05-26  14:02:10Z');
  assert.equal(nowStamp('dmy', t), '05-01-26  14:02:10Z');
  assert.equal(nowStamp('ymd', t), '26-01-05  14:02:10Z');
  assert.equal(beginMsFromForm('01-05-2026', '14:02:10Z', 'mdy'), t);
  assert.equal(beginMsFromForm('05-01-2026', '14:02', 'dmy'), Date.UTC(2026, 0, 5, 14, 2, 0));
  for (const [d, b] of [['', '14:02:10Z'], ['01-05-2026', ''], ['01-05-2026', '25:00:00Z'], ['01-05-2026', '1402']]) {
    assert.equal(beginMsFromForm(d, b, 'mdy'), null, `${d} ${b}`);
  }
});

// A timer over a hand-driven clock; `answer` is what the next begin request
// gets, resolved when the test says so.
function harness({ reference = true } = {}) {
  const h = { nowMs: Date.UTC(2026, 11, 14, 14, 10, 0), reference, events: [], asks: 0, ticks: 0 };
  h.pending = [];
  h.timer = createQsoTimer({
    getBeginMs: () => { h.asks++; return new Promise((resolve) => h.pending.push(resolve)); },
    useReference: () => h.reference,
    now: () => h.nowMs,
    setTicker: () => 1,
    onStart: (fromBegin) => h.events.push(['start', fromBegin]),
    onStop: (reason) => h.events.push(['stop', reason]),
    onReset: () => h.events.push(['reset']),
  });
  h.answer = async (v) => { h.pending.shift()(v); await new Promise((r) => setImmediate(r)); };
  h.advance = (s) => { h.nowMs += s * 1000; h.timer.tick(); };
  return h;
}

test('opening runs from the begin time of the contact being typed', async () => {
  const h = harness();
  const opened = h.timer.open();
  assert.equal(h.timer.state().pending, true);
  // a click while the begin request is pending does nothing
  await h.timer.startStop();
  assert.equal(h.asks, 1);
  await h.answer(Date.UTC(2026, 11, 14, 14, 2, 10));
  await opened;
  assert.deepEqual(h.events, [['start', true]]);
  assert.equal(formatElapsed(h.timer.state().elapsed), '07:50');
  h.advance(10);
  assert.equal(formatElapsed(h.timer.state().elapsed), '08:00');
  // logging the contact stops it; the time stays
  h.timer.stop('Stopped, QSO logged');
  h.advance(30);
  assert.deepEqual(h.events.at(-1), ['stop', 'Stopped, QSO logged']);
  assert.equal(formatElapsed(h.timer.state().elapsed), '08:00');
});

test('no begin time: the timer stays at zero, Start counts from zero', async () => {
  const h = harness();
  const opened = h.timer.open();
  await h.answer(null);
  await opened;
  assert.deepEqual(h.events, []);
  assert.equal(h.timer.state().running, false);
  const started = h.timer.startStop();
  await h.answer(null);
  await started;
  assert.deepEqual(h.events, [['start', false]]);
  h.advance(5);
  assert.equal(h.timer.state().elapsed, 5);
});

test('without the reference the timer resumes from the time shown', async () => {
  const h = harness({ reference: false });
  const opened = h.timer.open();
  await h.answer(Date.UTC(2026, 11, 14, 14, 0, 0));
  await opened;
  assert.equal(h.timer.state().running, false, 'no automatic start without the reference');
  await h.timer.startStop();
  h.advance(150);
  await h.timer.startStop();
  assert.equal(formatElapsed(h.timer.state().elapsed), '02:30');
  h.advance(60);
  await h.timer.startStop();
  h.advance(10);
  assert.equal(formatElapsed(h.timer.state().elapsed), '02:40');
  assert.deepEqual(h.events.map((e) => e[0]), ['start', 'stop', 'start']);
});

test('a begin answer that arrives after Reset or Stop is ignored', async () => {
  const h = harness();
  const opened = h.timer.open();
  h.timer.reset();
  await h.answer(Date.UTC(2026, 11, 14, 14, 2, 10));
  await opened;
  assert.equal(h.timer.state().running, false);
  assert.equal(h.timer.state().elapsed, 0);
  assert.deepEqual(h.events, [['reset']]);

  const started = h.timer.startStop();
  h.timer.stop();
  await h.answer(Date.UTC(2026, 11, 14, 14, 2, 10));
  await started;
  assert.equal(h.timer.state().running, false);
  // Reset while running: stopped, back to zero
  const again = h.timer.startStop();
  await h.answer(null);
  await again;
  h.advance(20);
  h.timer.reset();
  assert.deepEqual(h.timer.state(), { elapsed: 0, running: false, pending: false, nowMs: h.nowMs });
  assert.deepEqual(h.events.slice(-2), [['stop', 'Stopped'], ['reset']]);
});
