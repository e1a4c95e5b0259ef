// The sprint notices of the main window: the question to join a sprint
// shortly before and at its start. Each key is asked once in the page's
// life (the process repeats a due notice every few seconds); "Join Sprint"
// asks again on purpose. Questions wait for each other, so that a second
// notice never closes the first one unanswered.
//
//   const notices = createSprintNotices({
//     announce, toast,
//     teamPath,    // (type): joins with the team when connected to one;
//                  // answers false when not (the plain question follows)
//   });
//   notices.onNotice(message data);      // "sprint-notice"
//   notices.ask(notice);                 // Sprint > Join Sprint
import { api } from '../shared/api.js';
import { showConfirm, showRetry } from '../shared/dialogs.js';
import { errorText } from '../shared/format.js';
import { requireCallbacks } from '../shared/wiring.js';
import { noticeQuestion, noticeTitle } from './main-sprint-text.js';

export const DISMISSED_TEXT = 'Reminder dismissed. Open Sprint > Manage Events to restore.';

export function createSprintNotices(callbacks) {
  const on = requireCallbacks('sprint notices', callbacks, ['announce', 'toast', 'teamPath']);
  const asked = new Set();
  let queue = Promise.resolve();

  async function join(type) {
    for (;;) {
      try {
        await api.joinSprint({ sprintType: type });
        on.announce(`Joined ${type} sprint`);
        return true;
      } catch (err) {
        if (!await showRetry(`Could not join the ${type} sprint`, errorText(err))) return false;
      }
    }
  }

  async function question(n) {
    const type = String(n.sprintType);
    if (await on.teamPath(type)) return;
    const yes = await showConfirm(noticeQuestion(n), noticeTitle(type), 'Yes, Participate', 'No, Not This Time', true, true);
    if (yes) {
      // Connected to a team meanwhile: the sprint is joined with it.
      if (!await on.teamPath(type)) await join(type);
      return;
    }
    try { await api.dismissSprintNotice({ key: String(n.key) }); } catch (err) { console.error('Dismissing the sprint notice failed:', err); }
    on.toast(DISMISSED_TEXT, 'info');
  }

  // Queues the question; answers once it has been answered.
  function ask(n) {
    if (!n || typeof n !== 'object' || typeof n.key !== 'string' || !n.key || typeof n.sprintType !== 'string' || !n.sprintType) {
      return Promise.resolve();
    }
    asked.add(n.key);
    queue = queue.then(() => question(n)).catch((err) => console.error('Sprint notice failed:', err));
    return queue;
  }

  function onNotice(n) {
    if (!n || typeof n.key !== 'string' || asked.has(n.key)) return Promise.resolve();
    return ask(n);
  }

  return { onNotice, ask };
}
