// Browser benchmark of the main window's sprint panels with a joined sprint
// of many contacts: the time from a click on the sprint view button to the
// sprint's first rows in the document and painted, and the time from a
// sprint-state answer to the pane's scoreboard redrawn. The clock is
// anchored inside January 2026's weekend sprint, whose contacts fill the log.
// Beside each wall time, the processor time the page's main thread and the
// program spent on it, and the load: on a shared machine the wall time says
// little alone.
//
//   VORQ_BIN=build/vorqlogger node bench/main_sprint_bench.mjs [contacts] [runs]
//
// Not run by `make test`; it reports figures and asserts nothing.
import { cpuMeter, fmt, load, median, processCpuMs, runFreshPrograms } from './browser_bench.mjs';

const COUNT = Number(process.argv[2]) || 5000;
const RUNS = Math.max(1, Number(process.argv[3]) || 5);
const STATES = ['MA', 'NY', 'TX', 'OH', 'CA', 'WA', 'FL', 'ON', 'QC', 'BC'];

const field = (name, value) => `<${name}:${Buffer.byteLength(value)}>${value} `;

// A year of other contacts, then contacts a few seconds apart from the
// sprint's start, all tagged for it.
function fixture(n) {
  const parts = ['sprint bench\n<EOH>\n'];
  for (let i = 0; i < 1000; i++) {
    const d = new Date(Date.UTC(2025, 0, 1) + i * 8 * 3600000);
    parts.push(field('CALL', `QY${i}`) + field('QSO_DATE', d.toISOString().slice(0, 10).replace(/-/g, '')) + field('TIME_ON', '120000')
      + field('BAND', '20m') + field('MODE', 'CW') + '<EOR>\n');
  }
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
  const pageCpu = await cpuMeter(page);
  const pid = app.harness.proc.pid;
  const [page0, server0] = [await pageCpu(), processCpuMs(pid)];
  const view = await page.evaluate(() => new Promise((resolve) => {
    const t0 = performance.now();
    document.getElementById('btn-sprint-view').click();
    let dom = 0;
    const check = () => {
      const cell = document.querySelector('#qso-tbody tr[data-pos="0"] td[data-col="call"]');
      if (!dom && cell?.textContent === 'QX0AA') dom = performance.now() - t0;
      if (dom) {
        // The frame that shows them, then the task after it.
        requestAnimationFrame(() => setTimeout(() => {
          const q = performance.getEntriesByType('resource').filter((e) => e.name.includes('/api/sprint/qsos') && e.startTime >= t0).at(-1);
          resolve({ dom, paint: performance.now() - t0, qsosStart: q ? q.startTime - t0 : NaN, qsosEnd: q ? q.responseEnd - t0 : NaN, qsosBytes: q?.decodedBodySize ?? NaN });
        }, 0));
        return;
      }
      requestAnimationFrame(check);
    };
    check();
  }));
  view.pageCpu = (await pageCpu()) - page0;
  view.serverCpu = processCpuMs(pid) - server0;
  // The scoreboard: from the end of a sprint-state answer to the board redrawn.
  const [page1, server1] = [await pageCpu(), processCpuMs(pid)];
  const board = await page.evaluate(async () => {
    const root = document.getElementById('sprint-pane-board');
    const changed = new Promise((r) => new MutationObserver((_, o) => { o.disconnect(); r(performance.now()); })
      .observe(root, { subtree: true, childList: true, characterData: true }));
    const before = performance.getEntriesByType('resource').length;
    (await import('/shared/ws.js')).wsEmit('sprint-state-changed', {});
    const at = await changed;
    const answer = performance.getEntriesByType('resource').slice(before).filter((e) => e.name.includes('/api/sprint/state')).at(-1);
    // Where that time goes: the answer read as JSON, the board drawn.
    const t0 = performance.now();
    const st = await (await fetch('/api/sprint/state', { headers: { 'X-VORQ-Page-Key': sessionStorage.getItem('vorqPageKey') || '' } })).json();
    const t1 = performance.now();
    const { createSprintScoreboard } = await import('/sprints/sprint-scoreboard.js');
    const spare = document.createElement('div');
    document.body.append(spare);
    const b = createSprintScoreboard(spare, {});
    const t2 = performance.now();
    b.render(st.scoreboard);
    const t3 = performance.now();
    spare.remove();
    return { after: answer ? at - answer.responseEnd : NaN, fetchJson: t1 - t0, render: t3 - t2, bytes: answer?.decodedBodySize ?? NaN };
  });
  board.pageCpu = (await pageCpu()) - page1;
  board.serverCpu = processCpuMs(pid) - server1;
  await page.close();
  return { ...view, board: board.after, boardParts: board };
}

const runs = await runFreshPrograms({
  logName: 'big.adi',
  log: fixture(COUNT),
  runs: RUNS,
  prepare: async (app) => {
    await app.api('POST', '/dev/time-anchor', { anchor: '2026-01-11T06:00:00Z' });
    await app.api('POST', '/sprint/join', { sprintType: 'GRM' });
  },
  measure: oneRun,
  report: (r, n) => console.log(`run ${n} (load ${load()}): sprint rows in the document ${fmt(r.dom)} ms, shown ${fmt(r.paint)} ms after the click `
    + `(sprint rows asked at ${fmt(r.qsosStart)} ms, answered at ${fmt(r.qsosEnd)} ms, ${r.qsosBytes} bytes; processor time: page ${fmt(r.pageCpu)} ms, program ${fmt(r.serverCpu)} ms); `
    + `scoreboard redrawn ${fmt(r.board)} ms after the answer (answer ${r.boardParts.bytes} bytes; fetched and read ${fmt(r.boardParts.fetchJson)} ms; drawn alone ${fmt(r.boardParts.render)} ms; `
    + `processor time of the whole step: page ${fmt(r.boardParts.pageCpu)} ms, program ${fmt(r.boardParts.serverCpu)} ms)`),
});
const med = (f) => fmt(median(runs.map(f)));
console.log(`contacts: ${COUNT}, runs: ${RUNS}, load ${load()}`);
console.log(`sprint view, first rows shown, median: ${med((r) => r.paint)} ms, worst ${fmt(Math.max(...runs.map((r) => r.paint)))} ms (goal 300 ms); `
  + `processor time, median: page ${med((r) => r.pageCpu)} ms, program ${med((r) => r.serverCpu)} ms`);
console.log(`scoreboard redrawn, median: ${med((r) => r.board)} ms, worst ${fmt(Math.max(...runs.map((r) => r.board)))} ms (goal 50 ms); `
  + `drawn alone, median: ${med((r) => r.boardParts.render)} ms`);
