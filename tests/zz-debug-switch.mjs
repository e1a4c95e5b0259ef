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
const run = await startWithWindows({ dataDir, long: LONG, logName: 'dbg.log', env: process.env.SID ? { DESKTOP_STARTUP_ID: process.env.SID } : {} });
const st = (p) => p.evaluate(() => ({ url: location.search.slice(0, 30), call: document.getElementById('qso-call')?.value, name: document.getElementById('qso-name')?.value, focus: document.activeElement?.id, has: document.hasFocus(), status: document.getElementById('le-status')?.textContent, notes: [...document.querySelectorAll('.notification')].map((x) => x.textContent) }));
const spy = (p, tag) => { p.on('console', (m) => console.error(tag, Date.now() % 100000, m.text())); return p.evaluate(() => { for (const t of ['keydown']) window.addEventListener(t, (e) => console.log('key', e.key, e.isTrusted, document.activeElement?.id), true); window.addEventListener('focus', () => console.log('focus')); window.addEventListener('blur', () => console.log('blur')); }); };
try {
  let { main, le } = await openLogEntry(run, LONG);
  await spy(main, 'MAIN');
  await le.waitForFunction(() => document.activeElement?.id === 'qso-freq', null, { timeout: LONG });
  await le.keyboard.type('14060');
  await le.keyboard.press('Tab');
  const ms = Number(process.env.KEYMS || 150);
  for (let i = 0; i < 1; i++) {
    const to = i % 2 ? 'logentry' : 'logentry-compact';
    const page = i % 2 ? '/logentry.html' : '/logentry-compact.html';
    run.forgetDevTools(to);
    await spy(le, `O${i}`);
    const t0 = Date.now();
    console.error('start', t0 % 100000);
    await typeOnDesktop(run.desk, [`qx${i}zaa`, 'Enter', 'Alt+V', `qx${i}zbb`, 'Tab', 'F4', 'steady', 'Enter', `qx${i}zcc`, 'F5', 'abcdefghijklmnopqrstuvwxyz0123456789abcdefghij', 'Enter'], ms);
    console.error('typed', Date.now() % 100000, 'O:', await st(le).catch((e) => String(e).slice(0, 50)));
    const n = await run.attach(to, page);
    console.error('N attached', Date.now() % 100000, await st(n), await n.evaluate(() => performance.timeOrigin % 100000));
    await delay(Number(process.env.AFTER || 4000));
    console.error('N:', await st(n), 'O closed', le.isClosed(), 'main', await main.evaluate(() => document.activeElement?.id + ' ' + document.hasFocus()));
    console.error('rows', JSON.stringify((await run.app.json('/api/log/qsos/page?offset=0&limit=50')).rows.map((r) => [r.call, r.name])));
    le = n;
  }
} finally {
  await run.stop();
  rmSync(dataDir, { recursive: true, force: true });
}
