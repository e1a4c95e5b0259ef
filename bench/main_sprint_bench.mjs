// Browser benchmark of the main window's sprint panels with a joined sprint
// of many contacts: the time from a click on the sprint view button to the
// sprint's first rows in the document and painted, and the time from a
// sprint-state answer to the pane's scoreboard redrawn. The clock is
// anchored inside January 2026's weekend sprint, whose contacts fill the log.
//
//   VORQ_BIN=build/vorqlogger node bench/main_sprint_bench.mjs [contacts] [runs]
//
// Not run by `make test`; it reports figures and asserts nothing.
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser } from '../tests/support/browser.mjs';
import { seededDataDir, startApp, tempDir } from '../tests/support/app.mjs';
import { fmt, median } from './browser_bench.mjs';

const COUNT = Number(process.argv[2]) || 5000;
const RUNS = Math.max(1, Number(process.argv[3]) || 5);
const STATES = ['MA', 'NY', 'TX', 'OH', 'CA', 'WA', 'FL', 'ON', 'QC', 'BC'];

const field = (name, value) => `<${name}:${Buffer.byteLength(value)}>${value} `;

// Contacts a few seconds apart from the sprint's start, all tagged for it.
function fixture(n) {
  const parts = ['sprint bench\n<EOH>\n'];
  const start = Date.UTC(2026, 0, 10, 12, 0, 0);
  for (let i = 0; i < n; i++) {
    const d = new Date(start + i * 5000);
    parts.push(field('CALL', `QX${i % 10}${String.fromCharCode(65 + (i % 26))}${String.fromCharCode(65 + ((i / 26 | 0) % 26))}`)
      + field('QSO_DATE', d.toISOString().slice(0, 10).replace(/-/g, '')) + field('TIME_ON', d.toISOString().slice(11, 19).replace(/:/g, ''))
      + field('BAND', ['40m', '20m', '80m'][i % 3]) + field('MODE', 'CW') + field('STATE', STATES[i % STATES.length])
      + field('APP_VORQLOGGER_EVENT', 'VORQ-GRM') + '<EOR>\n');
  }
  return parts.join('');
}

async function oneRun(browser, app, logPath) {
  const page = await browser.newPage();
  await page.setViewportSize({ width: 1200, height: 800 });
  await page.route('**/api/files/dialog', (route) => route.fulfill({ json: { success: true, path: logPath } }));
  await page.goto(`${app.url}/`);
  await page.waitForSelector('body[data-ready="1"]', { timeout: 60000 });
  await page.click('#empty-open');
  await page.waitForFunction(() => document.title.endsWith('big.adi'), null, { timeout: 120000 });
  // The sprint view comes on by itself once the sprint state is known; off
  // first, so that the click measured turns it on.
  await page.waitForSelector('#btn-sprint-view:not(.hidden)', { timeout: 120000 });
  await page.waitForFunction(() => document.getElementById('qso-count-label').textContent === 'Sprint QSOs:', null, { timeout: 120000 });
  await page.click('#btn-sprint-view');
  await page.waitForFunction(() => document.getElementById('qso-count-label').textContent === 'All QSOs:'
    && document.querySelector('#qso-tbody tr[data-pos="0"] td[data-col="call"]')?.textContent, null, { timeout: 120000 });
  const view = await page.evaluate(() => new Promise((resolve) => {
    const t0 = performance.now();
    document.getElementById('btn-sprint-view').click();
    let dom = 0;
    const check = () => {
      const cell = document.querySelector('#qso-tbody tr[data-pos="0"] td[data-col="call"]');
      const sprint = document.getElementById('qso-count-label').textContent === 'Sprint QSOs:';
      if (!dom && sprint && cell?.textContent) dom = performance.now() - t0;
      if (dom) {
        // The frame that shows them, then the task after it.
        requestAnimationFrame(() => setTimeout(() => resolve({ dom, paint: performance.now() - t0 }), 0));
        return;
      }
      requestAnimationFrame(check);
    };
    check();
  }));
  // The scoreboard: from the end of a sprint-state answer to the board redrawn.
  const board = await page.evaluate(async () => {
    const root = document.getElementById('sprint-pane-board');
    const changed = new Promise((r) => new MutationObserver((_, o) => { o.disconnect(); r(performance.now()); })
      .observe(root, { subtree: true, childList: true, characterData: true }));
    const before = performance.getEntriesByType('resource').length;
    (await import('/shared/ws.js')).wsEmit('sprint-state-changed', {});
    const at = await changed;
    const answer = performance.getEntriesByType('resource').slice(before).filter((e) => e.name.includes('/api/sprint/state')).at(-1);
    return answer ? at - answer.responseEnd : NaN;
  });
  await page.close();
  return { ...view, board };
}

const dir = tempDir('vorq-bench-');
const logPath = path.join(dir, 'big.adi');
writeFileSync(logPath, fixture(COUNT));
const browser = await launchBrowser();
try {
  const runs = [];
  for (let i = 0; i < RUNS; i++) {
    const app = await startApp({ dataDir: seededDataDir() });
    let r;
    try {
      await app.admit(browser);
      await app.api('POST', '/dev/time-anchor', { anchor: '2026-01-11T06:00:00Z' });
      await app.api('POST', '/sprint/join', { sprintType: 'GRM' });
      r = await oneRun(browser, app, logPath);
    } finally {
      await app.stop();
    }
    runs.push(r);
    console.log(`run ${i + 1}: sprint rows in the document ${fmt(r.dom)} ms, shown ${fmt(r.paint)} ms after the click; scoreboard redrawn ${fmt(r.board)} ms after the answer`);
  }
  console.log(`contacts: ${COUNT}, runs: ${RUNS}`);
  console.log(`sprint view, first rows shown, median: ${fmt(median(runs.map((r) => r.paint)))} ms, worst ${fmt(Math.max(...runs.map((r) => r.paint)))} ms (goal 300 ms)`);
  console.log(`scoreboard redrawn, median: ${fmt(median(runs.map((r) => r.board)))} ms, worst ${fmt(Math.max(...runs.map((r) => r.board)))} ms (goal 50 ms)`);
} finally {
  await browser.close();
}
