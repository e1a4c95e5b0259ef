// Team functions shared by the Team window and the main window: the event
// join that follows a connect, join or create; the unsaved-changes question
// asked before the shared team log replaces the open log; the one-line text
// of an unread team item.
//
// joinEventAfterConnect(opts = {}) -> Promise of one of
//   'joined'    the event join succeeded;
//   'skipped'   nothing to join (not connected, already taking part, no
//               event at hand, or the state could not be read);
//   'cancelled' the unsaved-changes question was cancelled;
//   'declined'  a failed join's retry was declined.
// opts:
//   state            a team state already at hand (the keys of GET
//                    /teams/state); when left out the state is fetched.
//   checkState       default true; false skips the connected / taking part /
//                    event-at-hand check (a caller that knows the join is due).
//   sprintType       the sprint type named in the retry title; when left out
//                    GET /sprint/state names it (`joinableSprintType`, else
//                    `windowOpen`), and with none the title is "Could not join
//                    the sprint".
//   disconnectOnStop default true: 'cancelled' and 'declined' send POST
//                    /teams/disconnect; false leaves the connection as it is.
//   askUnsaved       default true; false skips the unsaved-changes question.
//   client, ui       the API client and the dialogs ({ showConfirm3,
//                    showRetry }); default the shared ones.
//
// askUnsavedChanges(opts = {}) -> Promise of true (go on: saved, continue
// without saving, no unsaved changes, or the changes could not be read) or
// false (Cancel, or a failed save whose retry was cancelled).
// opts: client, ui (as above; ui needs showConfirm3 and showRetry).
//
// unreadItemText(item) -> text: the item {`kind`, `call`, `text`} of the
// state's `unread.latest`; '' for none.
import { api } from '../shared/api.js';
import { showConfirm3, showRetry } from '../shared/dialogs.js';

export const UNSAVED_QUESTION = 'Operating with your team opens the shared team log. The current log has unsaved changes.';
export const UNSAVED_LABELS = { action: 'Save & Continue', alternate: 'Continue Without Saving', cancel: 'Cancel' };
export const SAVE_RETRY_TITLE = 'Could not save the log';
export const JOIN_FAILED_FALLBACK = 'Could not reach your team.';

const defaultUI = () => ({ showConfirm3, showRetry });

export function unreadItemText(item) {
  if (!item) return '';
  if (item.kind === 'dm') return `Direct message from ${item.call ?? ''}`;
  if (item.kind === 'system') return String(item.text ?? '');
  return `Team chat from ${item.call ?? ''}`;
}

export function joinRetryTitle(sprintType) {
  const type = String(sprintType ?? '').trim();
  return type ? `Could not join the ${type} sprint` : 'Could not join the sprint';
}

// The message of a failed request: a refusal's own text, a server's error
// text, else the fallback (the server never answered).
function failureText(answerOrError, fallback) {
  if (answerOrError instanceof Error) return answerOrError.status ? answerOrError.message || fallback : fallback;
  return answerOrError?.message || answerOrError?.error || fallback;
}

export async function askUnsavedChanges(opts = {}) {
  const client = opts.client ?? api;
  const ui = opts.ui ?? defaultUI();
  let changes;
  try {
    changes = await client.getChanges();
  } catch {
    return true; // what cannot be read cannot be lost by this question
  }
  if (!changes?.hasChanges && !(Number(changes?.total) > 0)) return true;
  const choice = await ui.showConfirm3(UNSAVED_QUESTION, 'Unsaved Changes', UNSAVED_LABELS);
  if (choice === 'alternate') return true;
  if (choice !== 'action') return false;
  for (;;) {
    let failure;
    try {
      const ans = await client.saveFile(false);
      if (ans?.success) return true;
      failure = failureText(ans, 'The log could not be saved.');
    } catch (err) {
      failure = failureText(err, 'The log could not be saved.');
    }
    if (!(await ui.showRetry(SAVE_RETRY_TITLE, failure))) return false;
  }
}

async function sprintTypeNow(client) {
  try {
    const s = await client.getSprintState();
    return s?.joinableSprintType || s?.windowOpen || '';
  } catch {
    return '';
  }
}

async function disconnect(client) {
  try { await client.teamsDisconnect(); } catch { /* the state push tells what is left */ }
}

export async function joinEventAfterConnect(opts = {}) {
  const client = opts.client ?? api;
  const ui = opts.ui ?? defaultUI();
  const stopDisconnects = opts.disconnectOnStop !== false;
  if (opts.checkState !== false) {
    let state = opts.state;
    if (!state) {
      try { state = await client.getTeamsState(); } catch { return 'skipped'; }
    }
    if (!state?.connected || state.participating || !state.eventAtHand) return 'skipped';
  }
  if (opts.askUnsaved !== false && !(await askUnsavedChanges({ client, ui }))) {
    if (stopDisconnects) await disconnect(client);
    return 'cancelled';
  }
  let title = null;
  for (;;) {
    let failure;
    try {
      const ans = await client.teamsJoinEvent();
      if (ans?.success) return 'joined';
      failure = failureText(ans, JOIN_FAILED_FALLBACK);
    } catch (err) {
      failure = failureText(err, JOIN_FAILED_FALLBACK);
    }
    if (title === null) title = joinRetryTitle(opts.sprintType ?? (await sprintTypeNow(client)));
    if (!(await ui.showRetry(title, failure))) {
      if (stopDisconnects) await disconnect(client);
      return 'declined';
    }
  }
}
