// The Team window's texts and rules: elapsed times, the title, the session
// line, chat text split into text, links and marked names, and the
// direct-message conversations.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  addDM, connectionLine, DM_LINES_MAX, elapsedText, flaggedLines, highlighter, logButton, presenceChanges, rosterCells, sessionLine,
  shortenedLines, splitChat, windowTitle, withReply,
} from '../frontend/teams/teams-text.js';

const NOW = Date.parse('2026-01-14T18:30:00Z');

test('elapsed Last QSO times', () => {
  const ago = (ms) => new Date(NOW - ms).toISOString();
  for (const [last, want] of [
    [ago(0), '0m'], [ago(12 * 60000 + 59000), '12m'], [ago(59 * 60000), '59m'], [ago(60 * 60000), '1h 0m'],
    [ago((3 * 60 + 5) * 60000), '3h 5m'], [ago(24 * 3600000 - 1), '23h 59m'], [ago(24 * 3600000), '1d 0h'],
    [ago((2 * 24 + 4) * 3600000 + 59 * 60000), '2d 4h'], [ago(-90000), '0m'], [undefined, '--'], ['', '--'], ['soon', '--'],
  ]) assert.equal(elapsedText(last, NOW), want, String(last));
});

test('window title', () => {
  for (const [s, want] of [
    [{ connected: true, team: 'Night Owls', station: 'QX1T', operator: 'QX9ZZQ' }, 'Team - Night Owls - Station QX1T - Operator QX9ZZQ'],
    [{ connected: true, team: 'Night Owls', station: '', operator: '' }, 'Team - Night Owls'],
    [{ connected: true, team: '<b>x</b>', operator: 'QX9ZZQ', known: [] }, 'Team - <b>x</b> - Operator QX9ZZQ'],
    [{ connected: false, known: [{ code: 'AB12CD' }] }, 'Team - Not connected'],
    [{ connected: false, known: [] }, 'Team'], [null, 'Team'],
  ]) assert.equal(windowTitle(s), want, JSON.stringify(s));
});

test('connection line: why the team cannot be reached, in the state\'s words', () => {
  const retry = 'Teams server unavailable; reconnecting. Logging continues as normal.';
  const oneWay = 'The Teams server is not answering this logger; reconnecting.';
  for (const [s, want] of [
    [{ connected: false, unavailable: true, lastError: oneWay }, oneWay],
    [{ connected: false, unavailable: true, lastError: '' }, retry],
    [{ connected: false, unavailable: true }, retry],
    [{ connected: false, unavailable: false, lastError: 'This team is full.' }, 'This team is full.'],
    [{ connected: true, unavailable: false, lastError: 'stale' }, ''], [null, ''],
    [{ connected: true, unavailable: false, lastError: 'slow', sharingNotice: 'slow' }, 'slow'],
  ]) assert.equal(connectionLine(s), want, JSON.stringify(s));
});

test('session line in all its forms', () => {
  const ahead = { label: 'VORQ-GRM Jan 2026', start: '2026-01-14T19:00:00Z', synced: true };
  const running = { ...ahead, start: '2026-01-14T18:00:00Z' };
  const base = { connected: true, eventAtHand: true, participating: true, exchange: 'ON, Bob, 1234S' };
  for (const [s, want] of [
    [{ ...base, session: ahead }, 'VORQ-GRM Jan 2026 starts at 19:00 UTC. Exchange: ON, Bob, 1234S.'],
    [{ ...base, session: { ...running, synced: false } }, 'VORQ-GRM Jan 2026 in progress (catching up...). Exchange: ON, Bob, 1234S.'],
    [{ ...base, exchange: '', session: running }, 'VORQ-GRM Jan 2026 in progress.'],
    [{ ...base, participating: false, session: running }, 'VORQ-GRM Jan 2026 in progress. To log QSOs with this team, choose Sprint > Join Sprint.'],
    [{ connected: true, session: null, nextEvent: { label: 'VORQ-QDR Feb 2026', startUtc: '2026-02-11T02:00:00Z' } }, 'Next: VORQ-QDR Feb 2026, Wed, Feb 11, 02:00 UTC.'],
    [{ connected: true, session: null, eventAtHand: true, participating: false, nextEvent: null }, 'To log QSOs with this team, choose Sprint > Join Sprint.'],
    [{ connected: true, session: ahead, eventAtHand: false, nextEvent: null }, ''],
    [{ connected: false, session: null, nextEvent: { label: 'x', startUtc: '2026-02-11T02:00:00Z' } }, ''],
    [{ connected: true, session: null, nextEvent: { label: 'x', startUtc: 'later' } }, ''],
    [null, ''],
  ]) assert.equal(sessionLine(s, NOW), want, JSON.stringify(s));
});

test('roster cells, the Log button and flagged lines', () => {
  for (const [m, mode, want] of [
    [{ call: 'QX9ZZQ', self: true, online: true, name: 'Ann', nr: '1234S', band: '20M', freq: 14025.04, op: 'sp', qsos: 12, rate30: 4 }, 'run',
      ['QX9ZZQ (you)', 'Ann', '1234S', '20M', '14025.0', 'Run', '12', '4']],
    [{ call: 'QX1AB', online: true, band: null, freq: null, op: 'sp' }, '', ['QX1AB', '', '--', '--', '--', 'S&P', '0', '0']],
    [{ call: 'QX1AB', online: true, op: null, freq: 7030.55 }, '', ['QX1AB', '', '--', '--', '7030.6', '--', '0', '0']],
    [{ call: 'QX1AB', online: false, op: 'run' }, '', ['QX1AB', '', '--', '--', '--', 'Offline', '0', '0']],
  ]) assert.deepEqual(rosterCells(m, mode), want, JSON.stringify(m));

  for (const [s, want] of [
    [{ participating: true, session: {}, teamLogOpen: false, myLogName: 'mine.adi' }, { toTeam: true, label: 'Logging to mine.adi. Click to switch to the team log.' }],
    [{ participating: false, teamLogOpen: true, myLogName: 'mine.adi' }, { toTeam: false, label: 'Logging to the team log. Click to switch to mine.adi.' }],
    [{ participating: true, session: {}, teamLogOpen: true, myLogName: '' }, null],
    [{ participating: true, session: null, teamLogOpen: false, myLogName: 'mine.adi' }, null],
  ]) assert.deepEqual(logButton(s), want, JSON.stringify(s));

  const f = (n) => Array.from({ length: n }, (_, i) => ({ id: String(i), from: `QX${i}A`, reason: 'record could not be read; not added to the team log' }));
  assert.deepEqual(flaggedLines(f(0)), []);
  assert.equal(flaggedLines(f(5)).length, 5);
  assert.deepEqual(flaggedLines(f(7)).slice(4), ['QX4A: record could not be read; not added to the team log', '...and 2 more']);
  // Own contacts shared shortened are named by the station worked.
  const why = 'comment shortened to fit the team relay; your log keeps it whole';
  const cut = Array.from({ length: 6 }, (_, i) => ({ id: `QX9ZZ-${i}`, call: `QX${i}B`, reason: why }));
  assert.deepEqual(shortenedLines(cut).slice(3), [`QX3B: ${why}`, `QX4B: ${why}`, '...and 1 more']);
});

test('chat text: https links only, trailing punctuation outside, names marked as whole words', () => {
  const re = highlighter(['QX1A', 'QX1AB', 'Bob', '', 'a.b', 'QX9/ZZQ']);
  const show = (text) => splitChat(text, re).map((s) => (s.kind === 'text' ? s.text : `[${s.kind}:${s.text}]`)).join('');
  for (const [text, want] of [
    ['see https://example.org/x?a=1&b=2.', 'see [link:https://example.org/x?a=1&b=2].'],
    ['(https://example.org/wiki/A_(b)), ok', '([link:https://example.org/wiki/A_(b)]), ok'],
    ['http://example.org and javascript:alert(1)', 'http://example.org and javascript:alert(1)'],
    ['https:// alone', 'https:// alone'],
    ['<script>alert("x")</script>', '<script>alert("x")</script>'],
    ['qx1ab and QX1A, not QX1ABC or XQX1A', '[mark:qx1ab] and [mark:QX1A], not QX1ABC or XQX1A'],
    ['bob! Bobby axb a.b QX9/ZZQ', '[mark:bob]! Bobby axb [mark:a.b] [mark:QX9/ZZQ]'],
    ['https://qx1ab.example/Bob QX1AB', '[link:https://qx1ab.example/Bob] [mark:QX1AB]'],
    ['two https://a.example, https://b.example!', 'two [link:https://a.example], [link:https://b.example]!'],
  ]) assert.equal(show(text), want, text);
  assert.equal(highlighter([]), null);
  const long = 'x'.repeat(5000);
  assert.deepEqual(splitChat(long, re), [{ kind: 'text', text: long }]);
  assert.deepEqual(splitChat(null, null), []);
  assert.equal(withReply('', 'QX1AB', 'Bob'), 'Bob QX1AB ');
  assert.equal(withReply('Bob QX1AB hi', 'QX1AB', 'Bob'), 'Bob QX1AB hi');
  assert.equal(withReply('hi', 'QX1AB', ''), 'QX1AB hi');
});

test('direct-message conversations', () => {
  const convs = new Map();
  const shown = new Set();
  const dm = (id, extra) => ({ id, from: 'QX1AB', to: 'QX9ZZQ', text: `m${id}`, ts: '2026-01-14T18:00:00Z', live: true, ...extra });
  const steps = [
    [dm(1), { key: 'QX1AB', opened: true, who: 'QX1AB', text: 'm1', unread: 1 }],
    [dm(1), null],
    [dm(2, { own: true, from: 'QX9ZZQ', to: 'qx1ab' }), { key: 'QX1AB', opened: false, who: 'You', text: 'm2', unread: 1 }],
    [dm(3, { own: true, failed: true, from: 'QX9ZZQ', to: 'QX1AB' }), { key: 'QX1AB', opened: false, who: 'You', text: 'Not delivered: m3', unread: 2 }],
    [dm(4, { live: false }), { key: 'QX1AB', opened: false, who: 'QX1AB', text: 'm4', unread: 2 }],
    [dm(5, { seen: true }), { key: 'QX1AB', opened: false, who: 'QX1AB', text: 'm5', unread: 2 }],
    [dm(6, { from: 'QX2CD' }), { key: 'QX2CD', opened: true, who: 'QX2CD', text: 'm6', unread: 1 }],
    [dm(7, { from: '' }), null],
  ];
  for (const [m, want] of steps) {
    const r = addDM(convs, shown, m);
    const got = r && { key: r.key, opened: r.opened, who: r.conv.lines.at(-1).who, text: r.conv.lines.at(-1).text, unread: r.conv.unread };
    assert.deepEqual(got, want, JSON.stringify(m));
  }
  assert.equal(convs.get('QX1AB').maxId, 5);
  assert.equal(convs.get('QX1AB').call, 'QX1AB');
  for (let id = 100; id < 100 + DM_LINES_MAX + 1; id++) addDM(convs, shown, dm(id, { from: 'QX3EF' }));
  const c = convs.get('QX3EF');
  assert.equal(c.lines.length, DM_LINES_MAX);
  assert.equal(c.lines[0].text, 'm101', 'the oldest line goes first');
});

test('presence changes: teammates only, same team only, once per change', () => {
  const st = (code, ...m) => ({ code, members: m.map(([call, online, self]) => ({ call, online, self })) });
  assert.deepEqual(presenceChanges(st('A', ['QX1AB', true], ['QX9ZZQ', true, true], ['QX2CD', false]),
    st('A', ['QX1AB', false], ['QX9ZZQ', false, true], ['QX2CD', true], ['QX3EF', true])), ['QX1AB is offline', 'QX2CD is back online']);
  assert.deepEqual(presenceChanges(st('A', ['QX1AB', true]), st('A', ['QX1AB', true])), []);
  assert.deepEqual(presenceChanges(st('A', ['QX1AB', true]), st('B', ['QX1AB', false])), []);
  assert.deepEqual(presenceChanges(null, st('A', ['QX1AB', false])), []);
});
