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
  let { main, le } = await openLogEntry(run, LONG);
  le.on('dialog', (d) => { console.error('DIALOG', d.type(), d.message()); d.dismiss().catch(() => {}); });
  le.on('close', () => console.error('LE CLOSED'));
  await le.route((u) => new URL(u).pathname.startsWith('/api/membership/lookup/call/'), () => { console.error('held lookup'); });
  await le.waitForFunction(() => document.activeElement?.id === 'qso-freq', null, { timeout: LONG });
  await le.keyboard.type('14060');
  await le.keyboard.press('Tab');
  await le.keyboard.type('qx5gac');
  await le.keyboard.press('Tab');
  await le.keyboard.press('F4');
  await le.keyboard.type('joe');
  await le.keyboard.press('Enter');
  await delay(1500);
  console.error('lookingUp?', await le.evaluate(() => document.getElementById('le-status').textContent));
  if (process.env.HOW === 'x') await typeOnDesktop(run.desk, ['Alt+F4'], 50);
  else {
    const w = (await run.desk.windows()).find((x) => x.title.includes('Log Entry'));
    console.error('closing', w);
    const { execFile } = await import('node:child_process');
    await new Promise((r) => execFile('xdotool', ['key', '--window', w.id, 'alt+F4'], { env: { ...process.env, DISPLAY: run.desk.display } }, r));
  }
  await delay(5000);
  console.error('closed?', le.isClosed());
} finally {
  await run.stop();
  rmSync(dataDir, { recursive: true, force: true });
}
