// Browser benchmark of the log-entry window: from navigation start to the
// moment the form takes typing (frequency focused, clock running) and to
// the moment the settings are applied, over several openings, plus the
// round trip of the live validation while typing a call. The time from the
// window's own script starting to typing shows what the page itself costs;
// the rest is loading the page and its modules.
//
//   VORQ_BIN=build/vorqlogger node bench/logentry_bench.mjs [openings]
//
// Not run by `make test`; it reports figures and asserts nothing.
import { launchBrowser } from '../tests/support/browser.mjs';
import { seededDataDir, startApp } from '../tests/support/app.mjs';

const RUNS = Number(process.argv[2]) || 10;
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const max = (xs) => Math.max(...xs);

const app = await startApp({ dataDir: seededDataDir() });
const browser = await launchBrowser();
try {
  await app.admit(browser);
  const typing = [];
  const own = [];
  const settled = [];
  const validate = [];
  for (let i = 0; i < RUNS; i++) {
    const page = await browser.newPage();
    await page.goto(`${app.url}/logentry.html`);
    await page.waitForSelector('body[data-ready="1"]', { timeout: 15000 });
    const marks = await page.evaluate(() => Object.fromEntries(performance.getEntriesByType('mark').map((m) => [m.name, m.startTime])));
    typing.push(marks['logentry-typing']);
    own.push(marks['logentry-typing'] - marks['logentry-script']);
    settled.push(marks['logentry-ready']);
    await page.focus('#qso-call');
    await page.keyboard.type('QX1ABC', { delay: 30 });
    await page.waitForTimeout(300);
    const rt = await page.evaluate(() => performance.getEntriesByType('resource')
      .filter((r) => r.name.endsWith('/api/qsos/validate')).map((r) => r.responseEnd - r.requestStart));
    validate.push(...rt);
    await page.close();
  }
  const ms = (v) => `${v.toFixed(1)} ms`;
  console.log(`openings: ${RUNS}`);
  console.log(`ready for typing   median ${ms(median(typing))}  max ${ms(max(typing))}`);
  console.log(`  of which script  median ${ms(median(own))}  max ${ms(max(own))}  (window script start to typing)`);
  console.log(`settings applied   median ${ms(median(settled))}  max ${ms(max(settled))}`);
  console.log(`validation request median ${ms(median(validate))}  max ${ms(max(validate))}  (${validate.length} requests)`);
} finally {
  await browser.close();
  await app.stop();
}
