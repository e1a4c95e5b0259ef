// The main window's part of team operation: it follows the team state (the
// answer of GET /teams/state and each "teams-state" push), says what is new
// among the unread team messages and rings the chime for it, shows the
// team's notices, rejoins the team at start when the settings say the user
// was operating with it, and gives the sprint panels what they show of the
// team: the banner's suffix, the pane's "View Team" button, the sprint
// view's team mode, the Sprint menu's "Multi Operator" and the team wording
// of "Leave Sprint", the sprint notice's team path.
//
//   const team = createMainTeam({
//     announce,      // the window's announcer
//     toast,         // (text, kind)
//     openWindow,    // (type) through the window registry; answers { alreadyOpen }
//   });
//   team.start();              // the first state and the resume at start
//   team.snapshot()            // what the panels show (teamSnapshot below)
//   team.watch(fn)             // fn(snapshot) after each state; answers the unsubscribe
//   team.openTeamWindow()      // Sprint > Multi Operator
//   team.noticeTeamPath(type)  // a sprint notice: false when not connected to a team
import { api } from '../shared/api.js';
import { showAlert, showRetry } from '../shared/dialogs.js';
import { escapeHtml, errorText } from '../shared/format.js';
import { armAudioUnlock, playChime } from '../shared/sounds.js';
import { requireCallbacks } from '../shared/wiring.js';
import { firstMessage, wsOn, wsSend } from '../shared/ws.js';
import { askUnsavedChanges, joinEventAfterConnect, unreadItemText } from './teams-common.js';

// How long the resume at start waits for the first message of the process.
export const RESUME_WAIT_MS = 5000;

// What the sprint panels show of a team state: connected to the relay,
// operating with the team (taking part in its event), the team mode (that,
// or a team log open), the station and the unread count.
export function teamSnapshot(st) {
  const s = st && typeof st === 'object' ? st : {};
  const participating = s.participating === true;
  const count = Number(s.unread?.count);
  return Object.freeze({
    connected: s.connected === true,
    participating,
    teamMode: participating || s.teamLogOpen === true,
    station: typeof s.station === 'string' ? s.station.trim() : '',
    unread: Number.isFinite(count) && count > 0 ? Math.floor(count) : 0,
  });
}

export const NO_TEAM = teamSnapshot(null);

// The banner's team suffix.
export function bannerSuffix(t) {
  if (t.participating) return t.station ? `Multi-Ops Team - ${t.station}` : 'Multi-Ops Team';
  return t.connected ? 'Connected' : '';
}

// The unread item of a state that is worth announcing: the latest one, once
// any is unread; null otherwise. Its key tells one item from the next by
// kind, time, call and text, so that the same item pushed again is not
// announced twice.
export function latestUnread(st) {
  const u = st?.unread;
  const item = u?.latest;
  if (!(Number(u?.count) > 0) || !item || typeof item !== 'object') return null;
  const field = (k) => (typeof item[k] === 'string' ? item[k] : '');
  const clean = { kind: field('kind'), call: field('call'), text: field('text'), ts: field('ts') };
  return { item: clean, key: JSON.stringify([clean.kind, clean.ts, clean.call, clean.text]) };
}

// A team notice's text as markup for its alert: the first line bold, every
// line escaped.
export function noticeMarkup(message) {
  const [first, ...rest] = String(message ?? '').split('\n');
  return [`<strong>${escapeHtml(first)}</strong>`, ...rest.map(escapeHtml)].join('<br>');
}

export function noticeToastKind(level) {
  return level === 'warning' ? 'warning' : 'info';
}

export function createMainTeam(callbacks) {
  const on = requireCallbacks('team part', callbacks, ['announce', 'toast', 'openWindow']);
  const watchers = new Set();
  let snap = NO_TEAM;
  let lastAnnounced = null;
  let stateSeq = 0; // counts the states taken, so that an older answer gives way
  let alerts = Promise.resolve();

  function take(st) {
    if (!st || typeof st !== 'object') return;
    stateSeq++;
    snap = teamSnapshot(st);
    const latest = latestUnread(st);
    if (latest && latest.key !== lastAnnounced) {
      lastAnnounced = latest.key;
      on.announce(unreadItemText(latest.item));
      if (st.chimeMuted !== true) playChime(typeof st.notifySound === 'string' ? st.notifySound : '');
    }
    for (const fn of [...watchers]) {
      try { fn(snap); } catch (err) { console.error('Team state watcher failed:', err); }
    }
  }

  async function fetchState() {
    const seq = stateSeq;
    let st;
    try {
      st = await api.getTeamsState();
    } catch (err) {
      console.error('Team state failed:', err);
      return;
    }
    if (seq === stateSeq) take(st); // a pushed state came meanwhile: it is newer
  }

  // Alerts wait for each other, so a second notice never closes the first.
  function onNotice(d) {
    if (!d || typeof d !== 'object') return;
    const message = typeof d.message === 'string' ? d.message : '';
    if (!message) return;
    if (d.dialog === true) {
      alerts = alerts.then(() => showAlert(noticeMarkup(message), 'Team Log', true)).catch((err) => console.error('Team notice failed:', err));
      return;
    }
    on.toast(message, noticeToastKind(d.level));
  }

  // The Team window on its connect tab: opened, or told so when it is open.
  async function openTeamWindow() {
    const r = await on.openWindow('teams');
    if (r?.alreadyOpen) wsSend({ type: 'teams-show-tab', data: { tab: 'connect' } });
  }

  // The team path of a sprint notice. False when the user is not connected
  // to a team (the plain question follows); true once it has run, whatever
  // the user chose.
  async function noticeTeamPath(type) {
    let st;
    try {
      st = await api.getTeamsState();
    } catch (err) {
      console.error('Team state failed:', err);
      return false;
    }
    if (st?.connected !== true) return false;
    const r = await joinEventAfterConnect({ state: st, checkState: false, sprintType: type, disconnectOnStop: false });
    if (r === 'joined') await openTeamWindow();
    return true;
  }

  // The resume keys of the settings as they are now: both set, or not.
  async function resumeKeysSet() {
    let s;
    try {
      s = await api.getSettings();
    } catch (err) {
      console.error('Settings failed:', err);
      return true; // unknown: the question is asked rather than skipped
    }
    return !!s?.teamsResumeCode && !!s?.teamsResumeEvent;
  }

  // Rejoins the team of the last session. Opening the team log replaces the
  // open log, so its unsaved changes are asked about before each attempt;
  // Cancel leaves the team for this time (the keys stay for the next start).
  async function resume() {
    await Promise.race([firstMessage, new Promise((r) => { setTimeout(r, RESUME_WAIT_MS); })]);
    for (;;) {
      if (await resumeKeysSet() && !await askUnsavedChanges()) return;
      let message = '';
      try {
        const r = await api.teamsResume();
        message = typeof r?.message === 'string' ? r.message : '';
        if (r?.success === true) {
          if (message) on.toast(message, 'success');
          return;
        }
        if (!message) return; // nothing to resume
      } catch (err) {
        message = errorText(err);
      }
      if (!await showRetry('Could not rejoin your team', message)) return;
    }
  }

  function start() {
    armAudioUnlock();
    wsOn('teams-state', take);
    wsOn('teams-notice', onNotice);
    wsOn('ws-reconnected', fetchState);
    fetchState();
    resume().catch((err) => console.error('Team resume failed:', err));
  }

  function watch(fn) {
    watchers.add(fn);
    return () => watchers.delete(fn);
  }

  return { start, snapshot: () => snap, watch, openTeamWindow, noticeTeamPath };
}
