// Browser benchmark of the Team window with a team state of 20 members, 500
// chat lines (each with an https link and members' calls and names to
// mark) and 50 direct messages among 5 peers, answered for GET
// /api/teams/state in place of a relay session (the drawing is what is
// measured):
//   first draw  from the page's load event to the first state drawn and
//               painted (goal: under 300 ms), and from the state's answer;
//   push        a "teams-state" whose roster and chat did not change, handled
//               with its style and layout (goal: under 5 ms);
//   chat        a "teams-state" with one new chat line: the chat table of 500
//               lines redrawn with its links and marks, with style and layout
//               (goal: under 50 ms): the newest lines drawn at once, and the
//               sum of that and the task that adds the older ones.
//
//   VORQ_BIN=build/vorqlogger node bench/teams_window_bench.mjs [runs]
//
// With VORQ_BENCH_FRONTEND=<folder> the page's own files come from that
// folder instead of the program (e.g. frontend/ of the worktree, to measure
// a change without rebuilding the program).
//
// Not run by `make test`; it reports figures and asserts nothing.
import { launchBrowser } from '../tests/support/browser.mjs';
import { seededDataDir, startApp } from '../tests/support/app.mjs';
import { cpuMeter, fmt, load, markAt, median, paintAfter, serveFrontend, traced } from './browser_bench.mjs';

const RUNS = Math.max(1, Number(process.argv[2]) || 5);
const PUSHES = 30;

function teamState() {
  const t0 = Date.parse('2026-03-25T00:10:00Z');
  const iso = (ms) => new Date(ms).toISOString().replace(/\.\d+Z$/, 'Z');
  const members = Array.from({ length: 20 }, (_, i) => ({
    call: i === 0 ? 'QX1AA' : `QX${i % 10}${String.fromCharCode(65 + i)}${String.fromCharCode(66 + i)}`,
    nr: String(1000 + i), name: `Op${i}`, hasStatus: true, band: '20M', freq: 14025 + i, op: i % 3 ? 'run' : 'sp',
    qsos: 10 + i, rate30: i % 7, online: i % 5 !== 4, self: i === 0, lastQso: iso(t0 - i * 600000),
  }));
  const chat = Array.from({ length: 500 }, (_, i) => ({
    call: members[i % 20].call, nr: members[i % 20].nr, system: i % 50 === 0,
    text: `${members[(i + 3) % 20].call} and ${members[(i + 7) % 20].name}: see https://example.org/spot/${i}?band=20m, line ${i} of the chat`,
    ts: iso(t0 - (500 - i) * 30000),
  }));
  const dms = Array.from({ length: 50 }, (_, i) => ({
    id: i + 1, own: i % 3 === 0, live: true, from: i % 3 === 0 ? 'QX1AA' : members[1 + (i % 5)].call, fromNr: '1',
    to: i % 3 === 0 ? members[1 + (i % 5)].call : 'QX1AA', text: `message ${i} https://example.org/dm/${i}`, ts: iso(t0 - (50 - i) * 60000),
  }));
  return {
    connected: true, unavailable: false, team: 'Night Owls', station: 'QX1T', exchange: 'ON, Ann, 1234', code: 'ABCD12', operator: 'QX1AA',
    participating: true, opMode: 'run', eventAtHand: true, teamLogOpen: true, myLogName: 'mine.adi', qsoDataCurrent: true, now: iso(t0),
    session: { label: 'VORQ-QDR 2026-03', start: '2026-03-25T00:00:00Z', end: '2026-03-25T02:00:00Z', synced: true }, sessionLive: true,
    nextEvent: null, notifySound: 'chime', chimeMuted: false, unread: { count: 0, latest: null }, members, chat, dms, teamQsos: 245,
    teamLogPath: '/home/op/Teams/VORQ-QDR_2026-03-QX1T-20260325.adi', teamsDir: '/home/op/Teams', flagged: [],
    known: [{ code: 'ABCD12', name: 'Night Owls', station: 'QX1T' }], lastError: '',
  };
}

function instrument() {
  const seen = new MutationObserver(() => {
    if (!document.body?.dataset.drawn) return;
    performance.mark('vorq-bench-drawn');
    seen.disconnect();
    requestAnimationFrame(() => setTimeout(() => { window.__benchDrawn = true; }, 0));
  });
  seen.observe(document, { attributes: true, subtree: true, attributeFilter: ['data-drawn'] });
}

// Pushes states through the page's own WebSocket dispatch; answers the
// time of each, handled with its style and layout, and the thread time.
function pushes([n, withNewLine]) {
  return import('/shared/ws.js').then(async ({ wsEmit }) => {
    const base = await (await fetch('/api/teams/state')).json();
    const wall = [];
    const rest = [];
    for (let i = 0; i < n; i++) {
      const s = structuredClone(base);
      s.teamQsos += i + 1;
      if (withNewLine) { s.chat.shift(); s.chat.push({ call: 'QX2BC', nr: '1002', system: false, text: `new line ${i} https://example.org/n/${i} QX1AA`, ts: s.now }); base.chat = s.chat; }
      const body = document.getElementById('tm-chat-body');
      const t0 = performance.now();
      wsEmit('teams-state', s);
      void document.body.offsetHeight;
      wall.push(performance.now() - t0);
      if (withNewLine) {
        // The older lines follow in a task after the next frame: the time
        // of that task, with its layout, added to the first part's.
        await new Promise((r) => { const seen = new MutationObserver(() => { if (body.dataset.complete === '1') { seen.disconnect(); r(); } }); seen.observe(body, { attributes: true }); });
        const t1 = performance.now();
        void document.body.offsetHeight;
        const built = performance.getEntriesByName('tm-chat-older').at(-1).duration;
        rest.push(built + performance.now() - t1);
      }
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    }
    const rows = document.querySelectorAll('#tm-chat-body [role="row"]').length;
    const links = document.querySelectorAll('#tm-chat-body a').length;
    const marks = document.querySelectorAll('#tm-chat-body mark').length;
    return { wall, rest, rows, links, marks };
  });
}

const state = JSON.stringify(teamState());
const browser = await launchBrowser();
const app = await startApp({ dataDir: seededDataDir() });
try {
  await app.admit(browser);
  console.log(`state: ${Buffer.byteLength(state)} bytes; runs: ${RUNS}, ${PUSHES} pushes each`);
  const runs = [];
  for (let i = 0; i < RUNS; i++) {
    const page = await browser.newPage();
    await serveFrontend(page, app.url, process.env.VORQ_BENCH_FRONTEND);
    await page.setViewportSize({ width: 804, height: 581 });
    await page.route('**/api/teams/state', (route) => route.fulfill({ contentType: 'application/json', body: state }));
    await page.addInitScript(instrument);
    const events = await traced(page, () => page.goto(`${app.url}/teams.html`), () => window.__benchDrawn, 120000);
    const t = await page.evaluate(() => ({
      loaded: performance.getEntriesByType('navigation')[0].loadEventEnd,
      answer: performance.getEntriesByType('resource').find((e) => e.name.includes('/api/teams/state')).responseEnd,
      drawn: performance.getEntriesByType('mark').find((m) => m.name === 'vorq-bench-drawn').startTime,
    }));
    const mark = markAt(events, 'vorq-bench-drawn');
    const paint = paintAfter(events, mark);
    const painted = t.drawn + (paint.end - mark.ts) / 1000;
    const first = painted - t.loaded;
    const fromAnswer = painted - t.answer;
    if (process.env.VORQ_BENCH_DETAIL) console.log(`  answer->drawn ${fmt(t.drawn - t.answer)} ms, drawn->painted ${fmt(painted - t.drawn)} ms, layout ${fmt(paint.layout / 1000)} ms`);
    const cpu = await cpuMeter(page);
    const c0 = await cpu();
    const same = await page.evaluate(pushes, [PUSHES, false]);
    const c1 = await cpu();
    const chat = await page.evaluate(pushes, [PUSHES, true]);
    const c2 = await cpu();
    if (chat.rows !== 500 || chat.links < 490 || chat.marks < 500) throw new Error(`chat drawn wrong: ${JSON.stringify({ ...chat, wall: undefined })}`);
    const r = { first, fromAnswer, push: median(same.wall), pushCpu: (c1 - c0) / PUSHES, chat: median(chat.wall), chatAll: median(chat.wall.map((w, k) => w + chat.rest[k])), chatCpu: (c2 - c1) / PUSHES };
    runs.push(r);
    console.log(`run ${i + 1} (load ${load()}): first draw painted ${fmt(r.first)} ms after the load event (${fmt(r.fromAnswer)} ms after the state's answer); unchanged push ${fmt(r.push)} ms `
      + `(thread ${fmt(r.pushCpu)} ms per push incl. frames); chat redrawn: newest lines ${fmt(r.chat)} ms, all 500 ${fmt(r.chatAll)} ms (thread ${fmt(r.chatCpu)} ms per push incl. frames)`);
    await page.close();
  }
  const m = (k) => fmt(median(runs.map((r) => r[k])));
  console.log(`median: first draw ${m('first')} ms after load (goal 300), ${m('fromAnswer')} ms after the answer, unchanged push ${m('push')} ms (goal 5), chat redraw ${m('chat')} ms shown, ${m('chatAll')} ms all 500 (goal 50); `
    + `thread time per push ${m('pushCpu')} / ${m('chatCpu')} ms; load ${load()}`);
  if (browser.errors.length) console.log(`page errors: ${browser.errors.join('; ')}`);
} finally {
  await app.stop();
  await browser.close();
}
