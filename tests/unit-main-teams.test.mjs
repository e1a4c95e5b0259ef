// What the main window shows of the team state: the banner's suffix, the
// team mode, the unread item worth announcing, the team notice's alert text
// and the sprint view's words in team mode.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bannerSuffix, latestUnread, noticeMarkup, noticeToastKind, teamSnapshot } from '../frontend/teams/main-teams.js';
import { viewAnnouncement, viewButton } from '../frontend/sprints/main-sprint-view.js';

test('the team snapshot and the banner suffix', () => {
  for (const [st, want, suffix] of [
    [null, { connected: false, participating: false, teamMode: false, station: '', unread: 0 }, ''],
    [{ connected: true, station: 'QX1AA', unread: { count: 3 } }, { connected: true, participating: false, teamMode: false, station: 'QX1AA', unread: 3 }, 'Connected'],
    [{ connected: true, participating: true, station: ' QX1AA ' }, { connected: true, participating: true, teamMode: true, station: 'QX1AA', unread: 0 }, 'Multi-Ops Team - QX1AA'],
    // A team log open after the event: team mode, nothing to say on the banner.
    [{ teamLogOpen: true, unread: { count: -2 } }, { connected: false, participating: false, teamMode: true, station: '', unread: 0 }, ''],
    [{ connected: 'yes', participating: 1, station: 7, unread: { count: 'x' } }, { connected: false, participating: false, teamMode: false, station: '', unread: 0 }, ''],
    [{ participating: true, station: '' }, { connected: false, participating: true, teamMode: true, station: '', unread: 0 }, 'Multi-Ops Team'],
  ]) {
    const t = teamSnapshot(st);
    assert.deepEqual({ ...t }, want, JSON.stringify(st));
    assert.equal(bannerSuffix(t), suffix, JSON.stringify(st));
  }
});

test('the unread item announced: the latest, told apart by kind, time, call and text', () => {
  const chat = { kind: 'chat', call: 'QX2BB', text: 'hi', ts: '2026-03-25T00:10:00Z' };
  const key = (st) => latestUnread(st)?.key ?? null;
  assert.equal(latestUnread({ unread: { count: 0, latest: chat } }), null);
  assert.equal(latestUnread({ unread: { count: 1, latest: null } }), null);
  assert.equal(latestUnread(null), null);
  assert.deepEqual(latestUnread({ unread: { count: 1, latest: { ...chat, extra: 1 } } }).item, chat);
  const same = key({ unread: { count: 1, latest: chat } });
  assert.equal(key({ unread: { count: 2, latest: { ...chat } } }), same, 'the same item pushed again');
  for (const change of [{ ts: '2026-03-25T00:10:01Z' }, { call: 'QX3CC' }, { text: 'hi!' }, { kind: 'dm' }]) {
    assert.notEqual(key({ unread: { count: 1, latest: { ...chat, ...change } } }), same, JSON.stringify(change));
  }
});

test('a team notice: the first line bold, every line as text; its toast kind', () => {
  assert.equal(noticeMarkup('Team log for QDR is open.\nQSOs log as QX1AA.'), '<strong>Team log for QDR is open.</strong><br>QSOs log as QX1AA.');
  assert.equal(noticeMarkup('<img src=x onerror=alert(1)>\n"a" & b'), '<strong>&lt;img src=x onerror=alert(1)&gt;</strong><br>&quot;a&quot; &amp; b');
  assert.equal(noticeMarkup('one line'), '<strong>one line</strong>');
  for (const [level, kind] of [['warning', 'warning'], ['info', 'info'], [undefined, 'info'], ['error', 'info']]) assert.equal(noticeToastKind(level), kind);
});

test('the sprint view button and its words, in team mode and not', () => {
  for (const [on, team, text, said] of [
    [false, false, 'Sprint QSOs', 'Main view: showing all QSOs.'],
    [true, false, 'All QSOs', 'Sprint view: showing only sprint QSOs.'],
    [false, true, 'My QSOs', 'Showing the whole team log.'],
    [true, true, 'Team QSOs', 'Showing only my QSOs.'],
  ]) {
    assert.equal(viewButton(on, team).text, text);
    assert.equal(viewAnnouncement(on, team), said);
  }
});
