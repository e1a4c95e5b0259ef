// The main window's Sprint menu and the event-tag command of Tools > Update
// Logs: which items are enabled follows the sprint state, and each item's
// command. The menu bar swallows a click on a disabled item.
//
//   const menu = createSprintMenu({
//     now,               // the program's clock (ms)
//     openWindow,        // (type) through the window registry
//     askNotice,         // (notice) the join question
//     showUpcoming,      // the upcoming-events dialog in its all mode
//     openTeam,          // "Multi Operator": the Team window on its connect tab
//     operatingWithTeam, // whether the user operates with a team now
//   });
//   menu.update(state, submitList);   // after GET /sprint/state and /sprint/submitlist
//   menu.commands                     // by data-cmd, for the menu bar
import { api } from '../shared/api.js';
import { showConfirm } from '../shared/dialogs.js';
import { showToast } from '../shared/toast.js';
import { requireCallbacks } from '../shared/wiring.js';
import { plural } from '../shared/format.js';

export const LEAVE_TEXT = 'Leave the current sprint? This hides the sprint panel and returns to general logging. '
  + 'You can reopen the panel any time with Sprint > Join Sprint.';
export const TEAM_LEAVE_TEXT = 'The team log stays open for review. Sprint > Join Sprint rejoins.';
export const BACKFILL_TEXT = 'Tag QSOs made during VORQ events that have no event tag yet. Add tags?';

// The notice "Join Sprint" asks: the joinable sprint, in its pre window
// with the seconds to its start, else live.
export function manualNotice(st, nowMs) {
  const type = typeof st?.joinableSprintType === 'string' ? st.joinableSprintType : '';
  if (!type) return null;
  const pre = st.preWindow || st.joinablePreWindow;
  const start = Date.parse(String(pre?.startUtc ?? ''));
  const n = {
    key: `${type}-manual`, sprintType: type, startUtc: pre?.startUtc ?? '', endUtc: pre?.endUtc ?? '',
    suggestedFile: st.suggested ?? '', phase: 'live', secondsToStart: 0, themeHint: st.themeHint ?? '', themeName: st.themeName ?? '',
  };
  if (pre && Number.isFinite(start) && start > nowMs && st.windowOpen !== type) {
    n.phase = 'pre';
    n.secondsToStart = Math.floor((start - nowMs) / 1000);
  }
  // An open window's start is not in the state; the theme is the month's,
  // and a sprint's window lies within one month, so now names it as well.
  if (!Number.isFinite(start) && st.windowOpen === type) n.themeMonthOf = new Date(nowMs).toISOString();
  return n;
}

// The type of the sprint joined, running or about to start.
export function runningType(st) {
  for (const p of [st?.active, st?.preWindow]) if (typeof p?.sprintType === 'string' && p.sprintType) return p.sprintType;
  return '';
}

// Which items are enabled for a sprint state (null: not known yet).
export function menuEnabled(st, submitEvents) {
  const known = !!st && typeof st === 'object';
  const running = known && (!!st.active || !!st.preWindow);
  return {
    'sprint-join': known && !!st.joinableSprintType && !running,
    'sprint-leave': running,
    'sprint-multi-op': true,
    'sprint-results': Array.isArray(submitEvents) && submitEvents.length > 0,
    'sprint-history': known,
    'sprint-upcoming': known,
    'sprint-events': known,
    'add-event-tags': known,
  };
}

// The toast after a backfill: [text, kind].
export function backfillToast(r) {
  const tagged = Math.max(0, Number(r?.tagged) || 0);
  const migrated = Math.max(0, Number(r?.migrated) || 0);
  if (tagged === 0 && migrated === 0) return ['No changes made to your log.', 'info'];
  const parts = [];
  if (tagged > 0) parts.push(`tagged ${tagged} ${plural(tagged, 'QSO')}`);
  if (migrated > 0) parts.push(`migrated ${migrated} from legacy Contest ID`);
  return [`${parts.join(', ')}.`, 'success'];
}

export function createSprintMenu(callbacks) {
  const on = requireCallbacks('sprint menu', callbacks, ['now', 'openWindow', 'askNotice', 'showUpcoming', 'openTeam', 'operatingWithTeam']);
  let state = null;
  let submit = null;

  const item = (cmd) => document.querySelector(`#menu-bar [data-cmd="${cmd}"]`);

  function update(st, submitEvents) {
    if (st !== undefined) state = st;
    if (submitEvents !== undefined) submit = submitEvents;
    for (const [cmd, enabled] of Object.entries(menuEnabled(state, submit))) {
      item(cmd)?.setAttribute('aria-disabled', enabled ? 'false' : 'true');
    }
  }

  async function join() {
    const n = manualNotice(state, on.now());
    if (n) await on.askNotice(n);
  }

  async function leave() {
    const [text, title] = on.operatingWithTeam()
      ? [TEAM_LEAVE_TEXT, `Leave the ${runningType(state)} sprint?`]
      : [LEAVE_TEXT, 'Leave Sprint?'];
    if (!await showConfirm(text, title, 'Yes, Leave', 'No, Cancel')) return;
    try {
      await api.leaveSprint();
    } catch (err) {
      console.error('Leaving the sprint failed:', err);
    }
  }

  async function backfill() {
    if (!await showConfirm(BACKFILL_TEXT, 'Add VORQ Event Tags to Log', 'Yes, Add Tags', 'No, Cancel')) return;
    try {
      const [text, kind] = backfillToast(await api.backfillSprint());
      showToast(text, kind);
    } catch (err) {
      console.error('Event tag backfill failed:', err);
      showToast('Backfill failed. Check the log for details.', 'error');
    }
  }

  const commands = {
    'sprint-join': join,
    'sprint-leave': leave,
    'sprint-multi-op': () => on.openTeam(),
    'sprint-results': () => on.openWindow('sprint-submit'),
    'sprint-history': () => on.openWindow('sprint-history'),
    'sprint-upcoming': () => on.showUpcoming(),
    'sprint-events': () => on.openWindow('event-preferences'),
    'add-event-tags': backfill,
  };

  update(null, null);
  return { update, commands, state: () => state };
}
