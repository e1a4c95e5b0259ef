// The sprint view of the main window: while a sprint is joined and running,
// the status-bar button limits the table (and, through the process's copy
// of the flag, the statistics, the search and the grid report) to the
// sprint's contacts, and a strip above the table names the event. The
// choice is kept in local storage, on by default.
//
//   const view = createSprintView({
//     setTableView,   // (on) switches the table's page source and reloads it
//     announce,
//   });
//   view.update(state);   // each GET /sprint/state answer
import { api } from '../shared/api.js';
import { requireCallbacks } from '../shared/wiring.js';

export const VIEW_KEY = 'main-sprint-view-active';

const $ = (id) => document.getElementById(id);

// The button's text and tooltip for a view: it offers the other one.
export function viewButton(on) {
  return on
    ? { text: 'All QSOs', title: 'Sprint view is on: click to show all QSOs in the log' }
    : { text: 'Sprint QSOs', title: 'Click to show only the QSOs of the running sprint' };
}

export function createSprintView(callbacks) {
  const on = requireCallbacks('sprint view', callbacks, ['setTableView', 'announce']);
  const button = $('btn-sprint-view');
  const strip = $('sprint-view-strip');
  let applies = null; // unknown until the first state
  let viewOn = false;
  let contestId = '';

  const wanted = () => localStorage.getItem(VIEW_KEY) !== '0';

  function post(active) {
    api.setSprintViewState({ active }).catch((err) => console.error('Sprint view state failed:', err));
  }

  function show() {
    const b = viewButton(viewOn);
    button.textContent = b.text;
    button.title = b.title;
    button.setAttribute('aria-pressed', viewOn ? 'true' : 'false');
    button.classList.toggle('hidden', !applies);
    strip.classList.toggle('hidden', !viewOn);
    strip.textContent = viewOn ? `Sprint View${contestId ? `: ${contestId}` : ''}` : '';
  }

  async function switchTo(want) {
    if (want === viewOn) return;
    viewOn = want;
    show();
    await on.setTableView(want);
  }

  async function update(st) {
    if (!st || typeof st !== 'object') return;
    const now = !!st.active && typeof st.active === 'object';
    contestId = now && typeof st.active.contestId === 'string' ? st.active.contestId : '';
    const was = applies;
    applies = now;
    if (!now) {
      localStorage.removeItem(VIEW_KEY);
      const reload = viewOn;
      viewOn = false;
      show();
      if (reload) await on.setTableView(false);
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
    on.announce(want ? 'Sprint view: showing only sprint QSOs.' : 'Main view: showing all QSOs.');
    await switchTo(want);
  });

  show();
  return { update, active: () => viewOn };
}
