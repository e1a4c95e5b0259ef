// The spot side's end-to-end set-up: a stand-in of the club's and the spot
// network's sites, the scripted telnet feed, the real program pointed at
// both, its member list downloaded, the settings patched, a log loaded and
// a WebSocket client registered as the "skimmer" window.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { startApp } from './harness.mjs';
import { startStandIn } from './http-standin.mjs';
import { startTelnetFeed } from './telnet-feed.mjs';

export async function startSpotRig({ routes, feedSessions, args = [], settings, logName, log }) {
  const rig = { site: null, feed: null, app: null, win: null };
  rig.stop = async () => {
    rig.win?.close();
    await rig.app?.cleanup();
    await rig.feed?.stop();
    await rig.site?.stop();
  };
  try {
    rig.site = await startStandIn({ routes });
    rig.feed = await startTelnetFeed({ sessions: feedSessions });
    const url = rig.site.url;
    rig.app = await startApp({ args, env: { VORQLOGGER_CLUB_URL: url, VORQLOGGER_RBN_URL: url,
      VORQLOGGER_RBN_TELNET_URL: rig.feed.url, VORQLOGGER_SKED_URL: url } });
    const { app } = rig;
    assert.equal((await app.postJSON('/api/membership/download')).success, true);
    const patch = await app.fetch('/api/settings', { method: 'PATCH', headers: { 'content-type': 'application/json' },
      body: JSON.stringify(settings) });
    assert.equal(patch.status, 200, await patch.text());
    const logPath = path.join(app.root, logName);
    writeFileSync(logPath, log);
    assert.equal((await app.postJSON('/api/files/load', { path: logPath })).success, true);
    rig.win = await app.ws({ register: 'skimmer' });
  } catch (e) {
    await rig.stop();
    throw e;
  }
  return rig;
}
