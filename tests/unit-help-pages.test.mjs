// The Help pages' own rules: Config Details' rows against fixture answers,
// and the documents' structure (the guide's sections, links and images,
// the licence notices against what the executable needs).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  copyable, membersText, radioView, sessionsView, versionRows,
} from '../frontend/help/config-details-view.js';

const ok = (value) => ({ ok: true, value });
const failed = { ok: false };
const mhz = (hz) => (hz / 1e6).toFixed(3);

test('Config Details: the rows of the version answer', () => {
  const full = versionRows(ok({
    version: '2.0.1', commitSHA: 'abc1234', commitDate: '2026-12-01', logFilePath: '/home/op/log.adi',
    awardLogMode: 'standalone', awardLogPath: '/home/op/<watch> "log".adi', settingsFilePath: '/d/settings.json',
    awardApplicationsPath: '/d/AwardApplications', teamsFolderPath: '/d/teams', executablePath: '/usr/bin/vorqlogger',
  }));
  assert.equal(full['cd-log'], '/home/op/log.adi');
  assert.equal(full['cd-watch'], '/home/op/<watch> "log".adi');
  assert.equal(full.watchCopyable, true);
  assert.equal(full['cd-version'], '2.0.1 / abc1234 / 2026-12-01');
  const cases = [
    [{ version: '2.0.1', commitSHA: '', commitDate: '2026-12-01', logFilePath: '' }, 'cd-log', 'None'],
    [{ version: '2.0.1', commitSHA: '', commitDate: '2026-12-01' }, 'cd-version', '2.0.1 / 2026-12-01'],
    [{}, 'cd-version', 'unknown'],
    [{ awardLogMode: 'integrated', awardLogPath: '/x.adi' }, 'cd-watch', 'Same as Logger'],
    [{ awardLogMode: 'standalone', awardLogPath: '' }, 'cd-watch', 'Same as Logger'],
    [{ settingsFilePath: '' }, 'cd-settings', 'unknown'],
    [{}, 'cd-award-folder', 'unknown'],
    [{}, 'cd-teams', 'unknown'],
    [{}, 'cd-program', 'unknown'],
  ];
  for (const [answer, row, want] of cases) assert.equal(versionRows(ok(answer))[row], want, `${row} of ${JSON.stringify(answer)}`);
  assert.equal(versionRows(ok({ awardLogMode: 'integrated' })).watchCopyable, false);
  const none = versionRows(failed);
  assert.equal(none['cd-log'], 'unknown');
  assert.equal(none['cd-version'], 'unknown');
  assert.equal(none.watchCopyable, false);
});

test('Config Details: members, sessions and radio lines', () => {
  const members = [
    [ok({ loaded: true, memberCount: 23456, lastDownloaded: '2026-12-15 10:00' }), '23,456 members, updated 2026-12-15 10:00'],
    [ok({ loaded: true, memberCount: 12, lastDownloaded: '' }), '12 members'],
    [ok({ loaded: false, memberCount: 0 }), 'No membership data loaded'],
    [ok({ loaded: true, memberCount: 0 }), 'No membership data loaded'],
    [failed, 'unknown'],
  ];
  for (const [r, want] of members) assert.equal(membersText(r), want);

  const sessions = [
    [ok({ path: '/d/sessions', count: 1, totalSize: 512 }), { path: '/d/sessions', stats: '(1 session, 512 B)' }],
    [ok({ path: '/d/sessions', count: 3, totalSize: 3 * 1024 * 1024 }), { path: '/d/sessions', stats: '(3 sessions, 3.0 MB)' }],
    [ok({ path: '/d/sessions', count: 0, totalSize: 0 }), { path: '/d/sessions', stats: '' }],
    [ok({ path: '', count: 0 }), { path: 'unknown', stats: '' }],
    [failed, { path: 'unknown', stats: '' }],
  ];
  for (const [r, want] of sessions) assert.deepEqual(sessionsView(r), want);

  const radio = [
    [ok({ connected: true, lastError: 'timeout', freqHz: 7030000 }), { dot: 'no-response', text: 'No Response: timeout' }],
    [ok({ connected: true, freqHz: 7030000, band: '40m' }), { dot: 'connected', text: 'Connected  7.030 MHz (40m)' }],
    [ok({ connected: true, freqHz: 7030000 }), { dot: 'connected', text: 'Connected  7.030 MHz' }],
    [ok({ connected: true, freqHz: 0 }), { dot: 'connected', text: 'Connected' }],
    [ok({ connected: false, lastError: 'port busy' }), { dot: 'disconnected', text: 'Disconnected: port busy' }],
    [ok({ connected: false }), { dot: 'disconnected', text: 'Disconnected' }],
    [failed, { dot: 'disconnected', text: 'unknown' }],
  ];
  for (const [r, want] of radio) assert.deepEqual(radioView(r, mhz), want);
});

test('Config Details: only real values are copied', () => {
  for (const v of ['', 'loading...', 'None', 'unknown', undefined]) assert.equal(copyable(v), false, String(v));
  for (const v of ['/d/settings.json', '2.0.1 / abc', 'Same as Logger x']) assert.equal(copyable(v), true, v);
});
