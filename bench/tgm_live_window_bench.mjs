// Browser benchmark of the Telegraph Month window applying "tgm-live"
// messages: the program started at an anchored time in January (the QZ5V
// season live), the window open on its grid, and one message for every
// cell of the grid (19 areas by 10 bands) handed to the page's message
// handlers as the WebSocket would hand it: parsed from its text, applied,
// and the style and layout it causes done. Three passes: each cell lit for
// the first time (a new button, the announcement of a needed cell), the
// same slots moved to another frequency (the button updated in place), and
// a retire of every slot. Figures per message: median, 95th percentile and
// worst, with the page's main-thread CPU time beside the wall time and the
// machine's load.
//
//   VORQ_BIN=build/vorqlogger node bench/tgm_live_window_bench.mjs [runs]
//
// Not run by `make test`; it reports figures and asserts nothing.
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser } from '../tests/support/browser.mjs';
import { seededDataDir, startApp } from '../tests/support/app.mjs';
import { cpuMeter, fmt, load, median } from './browser_bench.mjs';

const RUNS = Math.max(1, Number(process.argv[2]) || 3);
const AREAS = ['0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'KH6', 'KL7', 'KP4', 'AF', 'AS', 'EU', 'NA', 'OC', 'SA'];
const BANDS = { '160m': 1815, '80m': 3530, '40m': 7038, '30m': 10120, '20m': 14050, '17m': 18080, '15m': 21050,
  '12m': 24910, '10m': 28050, '6m': 50090 };

const slot = (area, band, kHz) => ({ event: 'qz5v', area, band, freqKHz: kHz, call: `QZ5V/${area}`, realCall: false,
  source: 'rbn', ageSec: 0 });

// In the page: each message's text parsed and handed to the handlers, then
// the layout it needs done; answers the time of each in ms.
function apply(texts) {
  return import('/shared/ws.js').then(({ wsEmit }) => texts.map((text) => {
    const t0 = performance.now();
    const msg = JSON.parse(text);
    wsEmit(msg.type, msg.data);
    void document.body.offsetHeight;  // the style and layout the change needs
    return performance.now() - t0;
  }));
}

const quantile = (xs, q) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(q * s.length))]; };
const line = (name, xs, cpu) => `${name}: ${xs.length} messages, median ${xs.length ? median(xs).toFixed(3) : '-'} ms, `
  + `p95 ${quantile(xs, 0.95)?.toFixed(3)} ms, worst ${Math.max(...xs).toFixed(3)} ms; main-thread CPU ${fmt(cpu)} ms in all`;

async function oneRun(browser) {
  const dataDir = seededDataDir({ myCallsign: 'QX1AB' });
  // One worked cell per area on 40m, so that both kinds of lit cell occur.
  const logPath = path.join(dataDir, 'tgm.adi');
  writeFileSync(logPath, `tgm\n<EOH>\n${['1', '5', '9'].map((a) => `<CALL:4>QZ5V <QSO_DATE:8>20270105 <TIME_ON:4>1200 `
    + `<BAND:3>40m <MODE:2>CW <COMMENT:${5 + a.length}>QZ5V/${a} <EOR>\n`).join('')}`);
  writeFileSync(path.join(dataDir, 'vorqlogger-recent.json'), JSON.stringify([logPath]));
  // The feed's address is a closed local port: the window's registration
  // tries it and fails at once, as nothing outside is reached.
  const app = await startApp({ dataDir, args: ['--time-anchor', '2027-01-10T12:00:00Z'],
    env: { VORQLOGGER_RBN_TELNET_URL: 'telnet://127.0.0.1:9' } });
  try {
    await app.admit(browser);
    const page = await browser.newPage();
    await page.goto(`${app.url}/tgm.html`);
    await page.waitForSelector('body[data-loaded]', { timeout: 120000 });
    await page.waitForFunction(() => document.getElementById('tgm-year-qz5v').value === '2027', null, { timeout: 120000 });
    const cpu = await cpuMeter(page);
    const pass = async (messages) => {
      const c0 = await cpu();
      const times = await page.evaluate(apply, messages.map((m) => JSON.stringify(m)));
      return { times, cpu: (await cpu()) - c0 };
    };
    const cells = AREAS.flatMap((a) => Object.entries(BANDS).map(([b, k]) => [a, b, k]));
    const lit = await pass(cells.map(([a, b, k]) => ({ type: 'tgm-live', data: slot(a, b, k) })));
    const lighted = await page.$$eval('#tgm-grid-qz5v button.tgm-live', (bs) => bs.length);
    const moved = await pass(cells.map(([a, b, k]) => ({ type: 'tgm-live', data: slot(a, b, k + 1.5) })));
    const retired = await pass(cells.map(([a, b]) => ({ type: 'tgm-live-retired', data: { event: 'qz5v', area: a, band: b } })));
    const left = await page.$$eval('#tgm-grid-qz5v button.tgm-live', (bs) => bs.length);
    await page.close();
    return { lit, moved, retired, lighted, left };
  } finally {
    await app.stop();
  }
}

const browser = await launchBrowser();
const all = { lit: [], moved: [], retired: [] };
const cpu = { lit: 0, moved: 0, retired: 0 };
try {
  for (let i = 0; i < RUNS; i++) {
    const r = await oneRun(browser);
    console.log(`run ${i + 1}: ${r.lighted} cells lit, ${r.left} left after the retires; `
      + `first light median ${median(r.lit.times).toFixed(3)} ms, move ${median(r.moved.times).toFixed(3)} ms, `
      + `retire ${median(r.retired.times).toFixed(3)} ms (load ${load()})`);
    for (const k of Object.keys(all)) { all[k].push(...r[k].times); cpu[k] += r[k].cpu; }
  }
} finally {
  await browser.close();
}
console.log(`runs: ${RUNS}, load ${load()} (goal: a "tgm-live" message applied in under 2 ms)`);
console.log(line('a cell lit for the first time', all.lit, cpu.lit));
console.log(line('a lit cell moved to another frequency', all.moved, cpu.moved));
console.log(line('a lit cell retired', all.retired, cpu.retired));
