// Config Details: the live facts of this installation (paths, version,
// member list, sessions, radio) with a copy button beside each path.
//
// The four requests, and the settings request of the window's frame (the
// radio line follows the display settings), go out as soon as this module
// and the request helper have loaded, and the rows are filled as soon as
// they have all settled. Neither waits for the window's frame, whose modules
// load meanwhile: config-details-page.js sets it up, with the copy buttons.
import { api } from '../shared/api.js';
import { formatFrequency, hzToMHz } from '../shared/format.js';
import {
  COPY_LABELS, membersText, radioView, sessionsView, versionRows,
} from './config-details-view.js';

const settled = (p) => p.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));

const answers = Promise.all([
  settled(api.getVersion()), settled(api.getMembershipStatus()),
  settled(api.getJournalSessionsStats()), settled(api.getRadioStatus()),
]);
const settings = api.getSettings();
// Its failure is the frame's to report, once the frame takes it over.
settings.catch(() => {});

const $ = (id) => document.getElementById(id);
const setText = (id, value) => { $(id).textContent = String(value ?? ''); };

const parsed = new Promise((resolve) => {
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', resolve, { once: true });
  else resolve();
});

function showVersion(r) {
  const rows = versionRows(r);
  for (const id of Object.keys(COPY_LABELS)) {
    if (id !== 'cd-sessions' && rows[id] !== undefined) setText(id, rows[id]);
  }
  $('copy-cd-watch').hidden = !rows.watchCopyable;
}

// The settings carry the frequency display options under the names the
// frequency text reads; without them it shows the defaults.
function showRadio(r, display) {
  const v = radioView(r, (hz) => formatFrequency(hzToMHz(hz), display ?? {}));
  $('cd-radio-dot').className = `status-dot ${v.dot}`;
  setText('cd-radio', v.text);
}

// Fills every row once all four requests and the settings have settled and
// the rows have been read; answers whether the radio status loaded.
async function fill() {
  const [[version, members, sessions, radio], display] = await Promise.all([answers, settings.catch(() => null), parsed]);
  for (const [what, r] of [['version', version], ['membership status', members], ['session statistics', sessions], ['radio status', radio]]) {
    if (!r.ok) console.error(`Could not load the ${what}:`, r.error);
  }
  showVersion(version);
  setText('cd-members', membersText(members));
  const s = sessionsView(sessions);
  setText('cd-sessions', s.path);
  setText('cd-sessions-stats', s.stats);
  showRadio(radio, display);
  return { radioLoaded: radio.ok };
}

const filled = fill();
const { start } = await import('./config-details-page.js');
start(filled, settings);
