// A roster refresh, a member-list download or a release check asked for
// while one of its kind runs joins it: the site sees one run's requests and
// every caller gets that run's answer, however many ask at once. The
// stand-in holds its answers back for a few seconds, so the later requests
// arrive while the first run waits for the site; a full roster refresh (18
// pages, four at a time) then still ends well within the 30 seconds a
// request waits for it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './support/harness.mjs';
import { startStandIn } from './support/http-standin.mjs';
import { memberList } from './support/club-members.mjs';
import { ROSTERS, ROSTER_HEADER } from './support/rosters.mjs';

const HOLD_MS = 3000;
const CALLERS = 12;
const MANIFEST = JSON.stringify({ version: 'v9.9.9', date: '2099-01-05', notes: 'newer', url: 'https://example.invalid/' });

test('refreshes, downloads and release checks asked for at once share one run', async (t) => {
  const held = (body) => [{ status: 200, body, delayMs: HOLD_MS }];
  const site = await startStandIn({ routes: [
    ...ROSTERS.map(([, url]) => ({ method: 'GET', path: `/${url}`, answers: held(`${ROSTER_HEADER}1|QX1AB|1\n`) })),
    { method: 'GET', path: '/checker', answers: held(memberList(1200)) },
    { method: 'GET', path: '/release.json', answers: held(MANIFEST) },
  ] });
  t.after(() => site.stop());
  const app = await startApp({ env: { VORQLOGGER_CLUB_URL: site.url, VORQLOGGER_UPDATE_URL: `${site.url}/release.json` } });
  t.after(() => app.cleanup());

  const kinds = [
    { route: '/api/roster/refresh', requests: ROSTERS.length, check: (a) => assert.equal(a.awardCount, ROSTERS.length) },
    { route: '/api/membership/download', requests: 1, check: (a) => assert.equal(a.memberCount, 1200) },
    { route: '/api/update/check', requests: 1, check: (a) => assert.equal(a.latestVersion, 'v9.9.9') },
  ];
  let seen = 0;
  for (const kind of kinds) {
    // The first caller's run is under way once its requests reach the site.
    const first = app.postJSON(kind.route);
    await site.waitForRequests(seen + kind.requests);
    const later = Array.from({ length: CALLERS - 1 }, () => app.postJSON(kind.route));
    const answers = await Promise.all([first, ...later]);
    kind.check(answers[0]);
    for (const a of answers) assert.deepEqual(a, answers[0], kind.route);
    seen += kind.requests;
    assert.equal(site.requests.length, seen, `${kind.route}: one run's requests`);
  }
});
