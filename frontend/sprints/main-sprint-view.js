// The sprint view of the main window: while a sprint is joined and running,
// the status-bar button limits the table (and, through the process's copy
// of the flag, the statistics, the search and the grid report) to the
// sprint's contacts, and a strip above the table names the event. The
// choice is kept in local storage, on by default. In team mode (the user
// operates with a team or has a team log open) the view limits the team
// log to the user's own contacts instead; entering team mode turns it off,
// since the team log is what the user opened it for.
//
//   const view = createSprintView({
//     setTableView,   // (on, mine) switches the table's page source and reloads it
//     announce,
//     teamMode,       // whether the window is in team mode
//     watchTeam,      // (fn): fn runs whenever the team state changes
//   });
//   view.update(state);   // each GET /sprint/state answer
import { api } from '../shared/api.js';
import { requireCallbacks } from '../shared/wiring.js';

export const VIEW_KEY = 'main-sprint-view-active';

const $ = (id) => document.getElementById(id);

// The button's text and tooltip for a view: it offers the other one.
export function viewButton(on, team = false) {
  if (team) {
    return on
      ? { text: 'Team QSOs', title: 'Showing only your QSOs: click to show the whole team log' }
      : { text: 'My QSOs', title: 'Click to show only the QSOs you logged in the team log' };
  }
  return on
    ? { text: 'All QSOs', title: 'Sprint view is on: click to show all QSOs in the log' }
    : { text: 'Sprint QSOs', title: 'Click to show only the QSOs of the running sprint' };
}

// What a click on the button announces.
export function viewAnnouncement(on, team = false) {
  if (team) return on ? 'Showing only my QSOs.' : 'Showing the whole team log.';
  return on ? 'Sprint view: showing only sprint QSOs.' : 'Main view: showing all QSOs.';
}

export function createSprintView(callbacks) {
  const on = requireCallbacks('sprint view', callbacks, ['setTableView', 'announce', 'teamMode', 'watchTeam']);
  const button = $('btn-sprint-view');
  const strip = $('sprint-view-strip');
  let applies = null; // unknown until the first state
  let viewOn = false;
  let mine = false; // the view shows the user's own contacts of the team log
  let team = false; // team mode as last seen
  let contestId = '';
  let last = null; // the last sprint state

  const wanted = () => localStorage.getItem(VIEW_KEY) !== '0';

  function post(active) {
    api.setSprintViewState({ active }).catch((err) => console.error('Sprint view state failed:', err));
  }

  function show() {
    const b = viewButton(viewOn, team);
    button.textContent = b.text;
    button.title = b.title;
    button.setAttribute('aria-pressed', viewOn ? 'true' : 'false');
    button.classList.toggle('hidden', !applies);
    strip.classList.toggle('hidden', !viewOn);
    strip.textContent = viewOn ? `Sprint View${contestId ? `: ${contestId}` : ''}` : '';
  }

  async function switchTo(want) {
    const wantMine = want && team;
    if (want === viewOn && wantMine === mine) return;
    viewOn = want;
    mine = wantMine;
    show();
    await on.setTableView(want, wantMine);
  }

  async function update(st) {
    if (!st || typeof st !== 'object') return;
    last = st;
    const sprintOn = !!st.active && typeof st.active === 'object';
    const teamNow = !!on.teamMode();
    // Entering team mode starts with the whole team log.
    if (teamNow && !team) localStorage.setItem(VIEW_KEY, '0');
    team = teamNow;
    contestId = sprintOn && typeof st.active.contestId === 'string' ? st.active.contestId : '';
    const now = sprintOn || teamNow;
    const was = applies;
    applies = now;
    if (!now) {
      localStorage.removeItem(VIEW_KEY);
      const reload = viewOn;
      viewOn = false;
      mine = false;
      show();
      if (reload) await on.setTableView(false, false);
      if (was !== false) post(false);
      return;
    }
    const want = wanted();
    const changed = want !== viewOn || was !== true;
    show();
    await switchTo(want);
    if (changed) post(want);
  }

  button.addEventListener('click', async () => {
    const want = !viewOn;
    localStorage.setItem(VIEW_KEY, want ? '1' : '0');
    post(want);
    on.announce(viewAnnouncement(want, team));
    await switchTo(want);
  });

  on.watchTeam(() => {
    if (last && !!on.teamMode() !== team) update(last).catch((err) => console.error('Sprint view failed:', err));
  });

  show();
  return { update, active: () => viewOn };
}
