// Config Details: the live facts of this installation (paths, version,
// member list, sessions, radio) with a copy button beside each path.
//
// The four requests go out as soon as this module and the request helper
// have loaded, while the rest of the page's modules still load: nothing they
// answer depends on the page. The page itself follows in
// config-details-page.js.
import { api } from '../shared/api.js';

const settled = (p) => p.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));

const answers = Promise.all([
  settled(api.getVersion()), settled(api.getMembershipStatus()),
  settled(api.getJournalSessionsStats()), settled(api.getRadioStatus()),
]);

const { start } = await import('./config-details-page.js');
start(answers);
