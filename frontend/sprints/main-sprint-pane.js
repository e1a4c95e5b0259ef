// The sprint pane under the main window's table: the live scoreboard of the
// joined sprint, its status-bar toggle and the divider between table and
// pane. The divider is a keyboard separator; the split and the user's
// choice to hide the pane are kept in the window's local storage.
//
// While the user operates with a team, or is connected to one with no
// sprint joined, the team's window takes the pane's place: the pane stays
// hidden and the button reads "View Team" with the unread count.
//
// The scoreboard and its styles are loaded with the first participation.
//
//   const pane = createSprintPane({
//     constants, announce,
//     team,        // the team snapshot: { connected, participating, unread }
//     watchTeam,   // (fn): fn runs whenever the team state changes
//     openTeam,    // "View Team"
//   });
//   pane.update(state);   // each GET /sprint/state answer
import { requireCallbacks } from '../shared/wiring.js';

export const SPLIT_KEY = 'main-sprint-split';
export const HIDDEN_KEY = 'main-sprint-pane-hidden';
export const SPLIT = { start: 0.65, min: 0.15, max: 0.85, arrow: 0.02, page: 0.1 };

const $ = (id) => document.getElementById(id);

// The split after a key on the divider; null for a key it does not use.
export function splitAfterKey(split, key) {
  const moves = { ArrowUp: -SPLIT.arrow, ArrowLeft: -SPLIT.arrow, ArrowDown: SPLIT.arrow, ArrowRight: SPLIT.arrow, PageUp: -SPLIT.page, PageDown: SPLIT.page };
  if (key === 'Home') return SPLIT.min;
  if (key === 'End') return SPLIT.max;
  if (!(key in moves)) return null;
  return clampSplit(split + moves[key]);
}

export function clampSplit(v) {
  const n = Number(v);
  if (!Number.isFinite(n)) return SPLIT.start;
  return Math.round(Math.min(SPLIT.max, Math.max(SPLIT.min, n)) * 100) / 100;
}

function storedSplit() {
  const raw = localStorage.getItem(SPLIT_KEY);
  return raw === null ? SPLIT.start : clampSplit(raw);
}

export function createSprintPane(callbacks) {
  const on = requireCallbacks('sprint pane', callbacks, ['constants', 'announce', 'team', 'watchTeam', 'openTeam']);
  const pane = $('sprint-pane');
  const divider = $('sprint-divider');
  const button = $('btn-sprint-pane');
  const log = $('main-log-area');
  const summary = $('sprint-pane-summary');
  let board = null;
  let participating = false;
  let shownState = null;
  let split = storedSplit();

  const userHidden = () => localStorage.getItem(HIDDEN_KEY) === '1';

  // The button stands for the Team window rather than the pane.
  const teamShown = () => {
    const t = on.team();
    return !!t && (t.participating || (t.connected && !participating));
  };

  function layout() {
    const forTeam = teamShown();
    const show = participating && !forTeam && !userHidden();
    pane.classList.toggle('hidden', !show);
    divider.classList.toggle('hidden', !show);
    button.classList.toggle('hidden', !participating && !forTeam);
    if (forTeam) {
      const unread = Number(on.team().unread) || 0;
      button.textContent = `View Team${unread > 0 ? ` (${unread})` : ''}`;
      button.removeAttribute('aria-expanded');
      button.removeAttribute('aria-controls');
    } else {
      button.textContent = `Sprint Progress ${show ? '▲' : '▼'}`;
      button.setAttribute('aria-expanded', show ? 'true' : 'false');
      button.setAttribute('aria-controls', 'sprint-pane');
    }
    log.style.flex = show ? `0 0 ${split * 100}%` : '';
    divider.setAttribute('aria-valuenow', String(Math.round(split * 100)));
  }

  function setSplit(v) {
    split = clampSplit(v);
    localStorage.setItem(SPLIT_KEY, String(split));
    layout();
  }

  function update(st) {
    if (!st || typeof st !== 'object') return;
    participating = !!st.active && typeof st.active === 'object';
    if (!participating) {
      localStorage.removeItem(HIDDEN_KEY);
      layout();
      return;
    }
    shownState = st;
    layout();
    (board ??= loadBoard()).then((b) => {
      if (shownState !== st) return; // a newer state is drawn instead
      summary.textContent = b.paneSummary(st.active, st.scoreboard);
      b.board.render(st.scoreboard && typeof st.scoreboard === 'object' ? st.scoreboard : null);
    }).catch((err) => { board = null; console.error('Sprint scoreboard failed:', err); });
  }

  async function loadBoard() {
    if (!document.querySelector('link[href="/sprints/sprints.css"]')) {
      document.head.append(Object.assign(document.createElement('link'), { rel: 'stylesheet', href: '/sprints/sprints.css' }));
    }
    const [{ createSprintScoreboard }, { paneSummary }] = await Promise.all([import('./sprint-scoreboard.js'), import('./main-sprint-text.js')]);
    return { board: createSprintScoreboard($('sprint-pane-board'), { constants: on.constants }), paneSummary };
  }

  button.addEventListener('click', () => {
    if (teamShown()) {
      on.openTeam();
      return;
    }
    if (userHidden()) {
      localStorage.removeItem(HIDDEN_KEY);
      on.announce('Sprint pane shown.');
    } else {
      localStorage.setItem(HIDDEN_KEY, '1');
      on.announce('Sprint pane hidden. Sprint is still active.');
    }
    layout();
  });

  divider.addEventListener('keydown', (e) => {
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    const next = splitAfterKey(split, e.key);
    if (next === null) return;
    e.preventDefault();
    e.stopPropagation();
    setSplit(next);
  });
  divider.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    divider.setPointerCapture(e.pointerId);
    const box = divider.parentElement.getBoundingClientRect();
    const move = (m) => setSplit((m.clientY - box.top) / Math.max(1, box.height));
    const up = () => {
      divider.removeEventListener('pointermove', move);
      divider.removeEventListener('pointerup', up);
      divider.removeEventListener('pointercancel', up);
    };
    divider.addEventListener('pointermove', move);
    divider.addEventListener('pointerup', up);
    divider.addEventListener('pointercancel', up);
  });

  on.watchTeam(layout);
  layout();
  return { update, element: pane };
}

