import { rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { seededDataDir } from './support/app.mjs';
import { typeOnDesktop } from './support/desktop-keys.mjs';
import { openLogEntry } from './support/logentry-window.mjs';
import { startWithWindows } from './support/program-windows.mjs';
const LONG = 30000;
const dataDir = seededDataDir({ immediateSaveQso: false });
const log = path.join(dataDir, 'switch.adi');
writeFileSync(log, 'switch log\n<EOH>\n');
writeFileSync(path.join(dataDir, 'vorqlogger-recent.json'), JSON.stringify([log]));
const run = await startWithWindows({ dataDir, long: LONG, logName: 'dbg.log' });
try {
  let { le } = await openLogEntry(run, LONG);
  le.on('console', (m) => console.error('O console:', m.text()));
  await le.waitForFunction(() => document.activeElement?.id === 'qso-freq', null, { timeout: LONG });
  await le.keyboard.type('14060');
  await le.keyboard.press('Tab');
  console.error('focus?', await le.evaluate(() => document.hasFocus()));
  const st = (p) => p.evaluate(() => ({ call: document.getElementById('qso-call').value, name: document.getElementById('qso-name').value, focus: document.activeElement?.id, has: document.hasFocus(), status: document.getElementById('le-status').textContent }));
  const t0 = Date.now();
  await typeOnDesktop(run.desk, ['qx0zaa', 'Enter', 'Alt+V'], 60);
  await delay(1500);
  console.error('after pause', Date.now() - t0);
  await typeOnDesktop(run.desk, ['qx0zbb', 'Tab', 'F4', 'steady', 'Enter', 'qx0zcc', 'Enter'], 60);
  console.error('typed in', Date.now() - t0, 'O:', await st(le).catch((e) => String(e)));
  for (let i = 0; i < 10; i++) {
    await delay(1000);
    console.error(i, 'O closed', le.isClosed(), le.isClosed() ? '' : await st(le).catch((e) => String(e)));
    console.error('windows', JSON.stringify(await run.desk.windows()));
    console.error('rows', JSON.stringify((await run.app.json('/api/log/qsos/page?offset=0&limit=50')).rows.map((r) => [r.call, r.name])));
    if (le.isClosed()) break;
  }
  const n = await run.attach('logentry-compact', '/logentry-compact.html');
  console.error('N:', await st(n), n.url());
  console.error('N timing', await n.evaluate(() => ({ origin: performance.timeOrigin, ready: performance.getEntriesByName('logentry-ready')[0]?.startTime, script: performance.getEntriesByName('logentry-script')[0]?.startTime })), 't0', t0);
  console.error('O notices', le.isClosed() ? '' : await le.evaluate(() => [...document.querySelectorAll('.notification')].map((x) => x.textContent)));
  await delay(3000);
  console.error('N:', await st(n));
  console.error('rows', JSON.stringify((await run.app.json('/api/log/qsos/page?offset=0&limit=50')).rows.map((r) => [r.call, r.name])));
} finally {
  await run.stop();
  rmSync(dataDir, { recursive: true, force: true });
}
