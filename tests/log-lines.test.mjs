// What an outside service or a request sends never writes a line of its own
// into the diagnostic log: a line break in a QRZ error, in a request's path
// and in a release manifest's version each stays inside the one line that
// tells of it, also in the diagnostics report the log keeps, which quotes
// the manifest's version and the open log's file name. The real program against a stand-in of QRZ and the release
// host; the log read as the program writes it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import { startApp, tempDir } from './support/harness.mjs';
import { startStandIn } from './support/http-standin.mjs';

// A bound for a starved machine, not a measure: the wait is for a condition.
const WAIT_MS = 60000;
const FORGED = '2026/12/17 09:00:00 Fatal error: forged by';

async function waitUntil(check, what) {
  const end = Date.now() + WAIT_MS;
  for (;;) {
    const got = await check();
    if (got) return got;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setImmediate(r));
  }
}

test('a line break from QRZ, a request path or a release manifest stays inside its one log line', async (t) => {
  const qrzError = `Not now\n${FORGED} qrz`;
  const site = await startStandIn({ routes: [
    { method: 'GET', path: '/xml/current/', answers: [{ body:
      '<?xml version="1.0" encoding="utf-8" ?><QRZDatabase version="1.34" xmlns="http://xmldata.qrz.com">' +
      `<Session><Error>${qrzError}</Error></Session></QRZDatabase>\n` }] },
    { method: 'GET', path: '/release.json', answers: [{ body: JSON.stringify({
      version: `v9.9.9\n${FORGED} manifest`, date: '2099-01-01', notes: 'newer', url: 'https://example.invalid/' }) }] },
  ] });
  t.after(() => site.stop());
  const root = tempDir();
  const app = await startApp({
    dataDir: path.join(root, 'data'),
    home: path.join(root, 'home'),
    env: {
      XDG_CONFIG_HOME: path.join(root, 'xdg'), VORQLOGGER_QRZ_URL: site.url, VORQLOGGER_CALLOOK_URL: 'http://127.0.0.1:9',
      VORQLOGGER_SKED_URL: 'http://127.0.0.1:9', VORQLOGGER_UPDATE_URL: `${site.url}/release.json`,
    },
  });
  t.after(() => app.cleanup());
  const logFile = path.join(app.dataDir, 'logs', 'vorqlogger.log');
  const logLines = () => (existsSync(logFile) ? readFileSync(logFile, 'utf8').split('\n') : []);

  const saved = await app.fetch('/api/settings', { method: 'POST', headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ qrzEnabled: true, qrzUsername: 'op1', qrzPassword: 'pw-1234' }) });
  assert.equal(saved.status, 200, await saved.text());

  const sources = [
    ['qrz', async () => {
      const r = await app.json('/api/qrz/lookup/QX1AB');
      assert.equal(r.success, false);
    }],
    ['a path', async () => {
      const res = await app.fetch(`/api/grid/QX1AB%0A${encodeURIComponent(`${FORGED} a path`)}`);
      await res.arrayBuffer();
    }],
    ['manifest', async () => {
      const r = await app.postJSON('/api/update/check');
      assert.equal(r.available, true, JSON.stringify(r));
    }],
    // The diagnostics report quotes the manifest's version (above) and the
    // open log's file name, here with a line break and other controls in it.
    ['a report', async () => {
      // The forged date's slashes make folders of the path's end.
      const named = path.join(root, `club\r\x1b\v\u2028\n${FORGED} a report.adi`);
      mkdirSync(path.dirname(named), { recursive: true });
      writeFileSync(named, 'Log\n<EOH>\n<CALL:5>QX1AA <QSO_DATE:8>20260128 <TIME_ON:4>0010 <BAND:3>40m <MODE:2>CW <EOR>\n');
      assert.equal((await app.postJSON('/api/files/load', { path: named })).success, true);
      const r = await app.postJSON('/api/debug/diagnostics');
      assert.equal(r.logged, true);
      assert.ok(r.text.includes(`${FORGED} manifest`), r.text);
      const logged = readFileSync(logFile, 'utf8');
      for (const c of ['\r', '\x1b', '\v', '\u2028']) assert.ok(!logged.includes(c), `no raw ${JSON.stringify(c)} in the log`);
    }],
  ];
  for (const [source, send] of sources) {
    await t.test(source, async () => {
      await send();
      // A call is told in capitals: the lines are compared so.
      const forged = `${FORGED} ${source}`.toUpperCase();
      const lines = () => logLines().map((l) => l.toUpperCase());
      const told = await waitUntil(() => lines().filter((l) => l.includes(forged)), `the log line of ${source}`);
      for (const line of told) assert.ok(line.includes(`\\N${forged}`), `the break shown escaped in its line: ${line}`);
      const own = lines().filter((l) => l.startsWith(forged) || l.startsWith(forged.slice(20)) || /^\S+ \S+ FATAL ERROR/.test(l));
      assert.deepEqual(own, [], 'no line of its own');
    });
  }
});
