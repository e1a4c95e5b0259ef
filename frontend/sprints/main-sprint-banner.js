// The main window's sprint banner: counts down to a joined sprint, then
// through a running one, says when it has ended and offers its results. It
// is not a live region: only the announcements speak. Each tick changes the
// text of the time and nothing else, so that the table is not laid out again.
//
//   const banner = createSprintBanner(root, {
//     now,            // the program's clock (ms)
//     announce,       // the window's announcer
//     openResults,    // "View Sprint Results"
//     deliverEnded,   // hands "sprint-active-changed" with active false to the window's own handlers
//     watchClock,     // (fn): fn runs whenever the program's clock is set
//     teamSuffix,     // the team's words after the text ('' for none)
//     watchTeam,      // (fn): fn runs whenever the team state changes
//   });
//   banner.update(record);   // each "sprint-active-changed"
import { el } from '../shared/dialogs.js';
import { requireCallbacks } from '../shared/wiring.js';
import { bannerName, formatCountdown, runningName, targetTime } from './main-sprint-text.js';

export const ENDED_SHOWN_MS = 3600000;

export function createSprintBanner(root, callbacks) {
  const on = requireCallbacks('sprint banner', callbacks, ['now', 'announce', 'openResults', 'deliverEnded', 'watchClock', 'teamSuffix',
    'watchTeam']);
  const text = el('span', { className: 'sprint-banner-text' });
  // The team's words, in bold after the counting text; empty without a team.
  const team = el('span', { className: 'sprint-banner-team' });
  const showTeam = () => {
    const suffix = String(on.teamSuffix() ?? '');
    const now = team.textContent.trim();
    if (now !== suffix) team.replaceChildren(...(suffix ? [' ', el('strong', { text: suffix })] : []));
  };
  const results = el('button', { type: 'button', className: 'sprint-banner-results hidden', onclick: () => on.openResults() },
    ['View Sprint Results ', el('span', { 'aria-hidden': 'true', text: '→' })]);
  root.replaceChildren(text, results);

  const announced = new Set();
  let ticker = null;
  let hideTimer = null;
  let endedUntil = 0;
  // What the banner counts to: { mode: 'live'|'pre', target, type, theme, time (the element) }.
  let shown = null;

  const stopTicker = () => { if (ticker) { clearInterval(ticker); ticker = null; } };
  const hide = () => { stopTicker(); shown = null; root.classList.add('hidden'); };
  const inEndedHour = () => on.now() < endedUntil;

  // The ended banner stays for an hour of the program's clock: the wait is
  // worked out again whenever that clock is set.
  function endedHourCheck() {
    clearTimeout(hideTimer);
    hideTimer = null;
    if (!endedUntil) return;
    const left = endedUntil - on.now();
    if (left > 0) {
      hideTimer = setTimeout(endedHourCheck, left);
      return;
    }
    endedUntil = 0;
    if (!shown) hide();
  }
  on.watchClock(endedHourCheck);

  function announceOnce(key, message) {
    if (announced.has(key)) return;
    announced.add(key);
    on.announce(message);
  }

  function end(type) {
    stopTicker();
    shown = null;
    const full = bannerName(type);
    text.replaceChildren(el('strong', { text: full }), ' Has Ended.');
    results.classList.remove('hidden');
    root.classList.remove('hidden');
    on.announce(`${full} sprint has ended`);
    endedUntil = on.now() + ENDED_SHOWN_MS;
    endedHourCheck();
    on.deliverEnded();
  }

  function tick() {
    if (!shown) return;
    const left = Math.max(0, Math.ceil((shown.target - on.now()) / 1000));
    shown.time.textContent = formatCountdown(left);
    if (left > 0) return;
    if (shown.mode === 'live') end(shown.type);
    else stopTicker();
  }

  function start(mode, type, theme, target) {
    stopTicker();
    results.classList.add('hidden');
    const time = el('strong', { className: 'sprint-banner-time' });
    if (mode === 'live') {
      const name = runningName(type, theme);
      const bare = theme ? name.slice(0, name.length - theme.length - 2) : name;
      const head = [el('strong', { text: bare }), ` In Progress${theme ? `: ${theme}` : ''}. `];
      text.replaceChildren(...head, ...(target === null ? [] : [time, ' Remaining.']), team);
    } else {
      text.replaceChildren(el('strong', { text: bannerName(type) }), ' starting in: ', time, team);
    }
    showTeam();
    root.classList.remove('hidden');
    shown = { mode, type, theme, target, time };
    if (target === null) return;
    tick();
    if (shown && shown.target > on.now()) ticker = setInterval(tick, 1000);
  }

  function update(d) {
    if (!d || typeof d !== 'object') return;
    const type = typeof d.sprintType === 'string' ? d.sprintType : '';
    const theme = typeof d.themeName === 'string' ? d.themeName.trim() : '';
    const now = on.now();
    if (d.active === true && type) {
      const target = targetTime(nonNegative(d.secondsRemaining), d.endTime, now);
      endedUntil = 0;
      announceOnce(`live|${type}|${d.endTime ?? ''}`, `${runningName(type, theme)} in progress`);
      start('live', type, theme, target);
      return;
    }
    if (d.preWindow === true && type) {
      const target = targetTime(nonNegative(d.secondsToStart), d.startTime, now);
      announceOnce(`pre|${type}|${d.startTime ?? ''}`, `${bannerName(type)} sprint starting soon`);
      start('pre', type, theme, target);
      return;
    }
    // Neither: a sprint whose last seconds the process has already closed
    // ends here as it would have at zero.
    if (shown?.mode === 'live' && shown.target !== null && shown.target - now <= 2000) { end(shown.type); return; }
    if (inEndedHour() && !shown) return;
    hide();
  }

  on.watchTeam(showTeam);
  hide();
  return { update, element: root };
}

// A count that is missing, not a number or below 0 gives way to the time
// text of the record.
function nonNegative(v) {
  const n = Number(v);
  return v !== null && v !== undefined && v !== '' && Number.isFinite(n) && n >= 0 ? n : undefined;
}
