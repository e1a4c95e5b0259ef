// The texts and rules of the main window's sprint and event panels: the
// banner's names and countdown, the join question, the backfill toast, the
// upcoming events' relative starts and times, the menu's enabling, the
// manual notice and the divider's keys.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bannerName, formatCountdown, noticeQuestion, paneSummary, runningName, targetTime } from '../frontend/sprints/main-sprint-text.js';
import { eventHeading, localText, oncePerEvent, relativeStart, utcText } from '../frontend/sprints/main-event-reminders.js';
import { backfillToast, manualNotice, menuEnabled, runningType } from '../frontend/sprints/main-sprint-menu.js';
import { splitAfterKey } from '../frontend/sprints/main-sprint-pane.js';

test('countdown: leading zero units left out, seconds always', () => {
  for (const [s, want] of [[0, '0s'], [42, '42s'], [60, '1m 0s'], [303, '5m 3s'], [3600, '1h 0m 0s'], [86400 + 303, '1d 0h 5m 3s'],
    [2 * 86400 + 3 * 3600 + 7, '2d 3h 0m 7s'], [-5, '0s'], [Number.NaN, '0s'], ['x', '0s'], [41.9, '41s']]) {
    assert.equal(formatCountdown(s), want, String(s));
  }
});

test('banner names: the six types, a theme in place of the code, others as they are', () => {
  for (const [type, want] of [['QDR-E', 'Euro Dash (QDRE)'], ['QDR-A', 'Asia Dash (QDRA)'], ['GRM', 'Grand Marathon (GRM)'],
    ['QDR', 'Quick Dash (QDR)'], ['LPW', 'Leisure Pace Wander (LPW)'], ['VQP', 'VORQ QSO Party'], ['XYZ', 'XYZ'], [undefined, ''],
    ['constructor', 'constructor']]) {
    assert.equal(bannerName(type), want, String(type));
  }
  assert.equal(runningName('GRM', 'Winter Bands'), 'Grand Marathon: Winter Bands');
  assert.equal(runningName('GRM', ''), 'Grand Marathon (GRM)');
  assert.equal(runningName('VQP', '<b>Grids</b>'), 'VORQ QSO Party: <b>Grids</b>');
});

test('the instant a banner counts to', () => {
  assert.equal(targetTime(10, '', 1000), 11000);
  assert.equal(targetTime(undefined, '2026-01-12T00:00:00Z', 0), Date.parse('2026-01-12T00:00:00Z'));
  assert.equal(targetTime(undefined, 'soon', 0), null);
  assert.equal(targetTime(null, undefined, 0), null);
});

test('the join question: pre minutes, scoring tip, closing tip, markup as text', () => {
  const at = () => '7:00 AM';
  const pre = { sprintType: 'GRM', phase: 'pre', secondsToStart: 599, startUtc: '2026-01-10T12:00:00Z', themeName: 'Winter <i>Bands</i>', themeHint: 'Work 160m & 10m.' };
  assert.equal(noticeQuestion(pre, at), 'GRM starts in 9 minutes (7:00 AM).<br><br><strong>Scoring Tip:</strong> The January theme is '
    + 'Winter &lt;i&gt;Bands&lt;/i&gt;. Work 160m &amp; 10m.<br><br>After you join, select Sprint &gt; Multi Operator if you are operating with a team.');
  assert.match(noticeQuestion({ ...pre, secondsToStart: 60, themeHint: '' }, at), /^GRM starts in 1 minute \(7:00 AM\)\.<br><br>After you join/);
  assert.match(noticeQuestion({ ...pre, secondsToStart: -30, themeHint: '' }, at), /^GRM starts in 0 minutes/);
  assert.equal(noticeQuestion({ sprintType: 'QDR', phase: 'live' }, at),
    'After you join, select Sprint &gt; Multi Operator if you are operating with a team.');
  assert.match(noticeQuestion({ sprintType: 'QDR', phase: 'live', themeHint: 'Hint', themeName: '' }, at),
    /^<strong>Scoring Tip:<\/strong> Hint<br><br>/);
});

test('the backfill toast', () => {
  for (const [r, want] of [
    [{ tagged: 0, migrated: 0 }, ['No changes made to your log.', 'info']],
    [{}, ['No changes made to your log.', 'info']],
    [{ tagged: 1 }, ['tagged 1 QSO.', 'success']],
    [{ tagged: 12, migrated: 3 }, ['tagged 12 QSOs, migrated 3 from legacy Contest ID.', 'success']],
    [{ tagged: 0, migrated: 2 }, ['migrated 2 from legacy Contest ID.', 'success']],
  ]) {
    assert.deepEqual(backfillToast(r), want, JSON.stringify(r));
  }
});

test('relative starts and the event times', () => {
  const now = Date.parse('2026-01-05T12:00:00Z');
  const at = (iso) => Date.parse(iso);
  for (const [start, end, want] of [
    ['2026-01-05T12:00:20Z', '', '(in 1 minute)'],
    ['2026-01-05T12:05:00Z', '', '(in 5 minutes)'],
    ['2026-01-05T13:00:00Z', '', '(in 1 hour)'],
    ['2026-01-06T11:59:00Z', '', '(in 23 hours)'],
    ['2026-01-09T22:00:00Z', '', '(in 4 days)'],
    ['2026-01-12T12:00:00Z', '', '(in 1 week)'],
    ['2026-02-05T12:00:00Z', '', '(in 4 weeks)'],
    ['2026-01-05T11:00:00Z', '2026-01-05T14:00:00Z', '(In progress)'],
  ]) {
    assert.equal(relativeStart(at(start), at(end), now), want, start);
  }
  assert.equal(utcText(at('2026-01-10T12:00:00Z')), 'Sat, Jan 10, 2026 12:00 UTC');
  assert.match(localText(at('2026-01-10T12:00:00Z')), /^\w{3}, Jan \d{1,2}, 2026 \d{1,2}:\d{2} (AM|PM) Local$/);
  assert.equal(eventHeading({ name: 'Asia Dash', id: 'QDR-A' }), 'Asia Dash (QDRA)');
  assert.deepEqual(oncePerEvent([{ id: 'A', k: 1 }, { id: 'B' }, { id: 'A', k: 2 }]), [{ id: 'A', k: 1 }, { id: 'B' }]);
  assert.deepEqual(oncePerEvent(null), []);
  assert.equal(paneSummary({ sprintType: 'GRM' }, { qsoCount: 1200, multiplierCount: 3, total: 3900 }), 'Grand Marathon (GRM) | 1,200 QSOs | 3 SPCs | Score: 3,900');
  assert.equal(paneSummary({ sprintType: 'QDR' }, null), 'Quick Dash (QDR)');
});

test('the Sprint menu follows the sprint state', () => {
  const names = (e) => Object.entries(e).filter(([, v]) => v).map(([k]) => k);
  assert.deepEqual(names(menuEnabled(null, null)), ['sprint-multi-op']);
  assert.deepEqual(names(menuEnabled({ joinableSprintType: 'GRM' }, [])),
    ['sprint-join', 'sprint-multi-op', 'sprint-history', 'sprint-upcoming', 'sprint-events', 'add-event-tags']);
  assert.deepEqual(names(menuEnabled({ joinableSprintType: 'GRM', active: { sprintType: 'GRM' } }, [{}])),
    ['sprint-leave', 'sprint-multi-op', 'sprint-results', 'sprint-history', 'sprint-upcoming', 'sprint-events', 'add-event-tags']);
  // The sprint "Leave Sprint" names in its team wording.
  assert.equal(runningType({ active: { sprintType: 'GRM' }, preWindow: { sprintType: 'QDR' } }), 'GRM');
  assert.equal(runningType({ preWindow: { sprintType: 'QDR' } }), 'QDR');
  assert.equal(runningType({ joinableSprintType: 'QDR' }), '');
  assert.equal(menuEnabled({ preWindow: { startUtc: 'x' }, joinableSprintType: 'GRM' }, null)['sprint-join'], false);
});

test('the notice "Join Sprint" asks', () => {
  const now = Date.parse('2026-01-10T11:50:00Z');
  const pre = manualNotice({ joinableSprintType: 'GRM', joinablePreWindow: { startUtc: '2026-01-10T12:00:00Z', endUtc: '2026-01-12T00:00:00Z' },
    themeName: 'Winter Bands' }, now);
  assert.deepEqual([pre.key, pre.phase, pre.secondsToStart, pre.themeName], ['GRM-manual', 'pre', 600, 'Winter Bands']);
  const live = manualNotice({ joinableSprintType: 'QDR', windowOpen: 'QDR' }, now);
  assert.deepEqual([live.key, live.phase], ['QDR-manual', 'live']);
  assert.equal(manualNotice({}, now), null);
  // In an open, unjoined marathon the tip names the month, as the automatic
  // notice does.
  const open = manualNotice({ joinableSprintType: 'GRM', windowOpen: 'GRM', themeName: 'Straight Keys',
    themeHint: 'Bonus for straight keys.' }, Date.parse('2026-07-12T15:00:00Z'));
  assert.match(noticeQuestion(open), /^<strong>Scoring Tip:<\/strong> The July theme is Straight Keys\. Bonus for straight keys\./);
});

test('the divider keys', () => {
  for (const [from, key, want] of [[0.65, 'ArrowDown', 0.67], [0.65, 'ArrowUp', 0.63], [0.65, 'PageDown', 0.75], [0.65, 'PageUp', 0.55],
    [0.84, 'PageDown', 0.85], [0.2, 'PageUp', 0.15], [0.5, 'Home', 0.15], [0.5, 'End', 0.85], [0.5, 'Enter', null]]) {
    assert.equal(splitAfterKey(from, key), want, `${from} ${key}`);
  }
});
