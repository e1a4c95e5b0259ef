// The HTTP API client: `apiRequest` and `api`, one method per route under
// /api. Kept free of DOM access so that Node can check it against the
// server's route list.

// The page key: the session's second secret beside the cookie (a browser
// sends its cookies for 127.0.0.1 to every port, this key only to whom the
// page gives it). The launch page keeps it in this origin's session storage;
// every API request carries it, as a header, as the WebSocket's subprotocol,
// or in the query of a beacon, which cannot set headers.
const PAGE_KEY_STORAGE = 'vorqPageKey';
const PAGE_KEY_HEADER = 'X-VORQ-Page-Key';
const PAGE_KEY_PROTOCOL = 'vorq-key.';

export function pageKey() {
  try {
    return (typeof sessionStorage !== 'undefined' && sessionStorage.getItem(PAGE_KEY_STORAGE)) || '';
  } catch {
    return '';
  }
}
// `headers` (an object) with the page key added.
export function withPageKey(headers = {}) {
  const key = pageKey();
  return key ? { ...headers, [PAGE_KEY_HEADER]: key } : headers;
}
// The address of a beacon to /api + path: the key rides in its query.
export function beaconURL(path) {
  const key = pageKey();
  if (!key) return `/api${path}`;
  return `/api${path}${path.includes('?') ? '&' : '?'}pageKey=${encodeURIComponent(key)}`;
}
// The subprotocols the page's WebSocket offers.
export function socketProtocols() {
  const key = pageKey();
  return key ? [`${PAGE_KEY_PROTOCOL}${key}`] : [];
}

const RETRY_DELAY_MS = 1000;
const SAFE_TO_RETRY = new Set(['GET', 'HEAD']);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function isNetworkError(err) {
  // fetch reports an unreachable server as a TypeError; an abort is a
  // DOMException and must not be retried.
  return err instanceof TypeError;
}

function httpError(message, status) {
  const err = new Error(message);
  err.status = status;
  return err;
}

async function errorFromResponse(res) {
  let text = '';
  try { text = (await res.text()).trim(); } catch { /* body unreadable */ }
  let message = text;
  try {
    const parsed = JSON.parse(text);
    if (parsed && typeof parsed.error === 'string') message = parsed.error;
  } catch { /* plain text */ }
  if (!message) message = `HTTP ${res.status}`;
  return httpError(message, res.status);
}

// Sends one request to /api + path. A body goes out as JSON. Only GET and
// HEAD are tried a second time after a network failure: a changing request
// whose answer was lost may already have been carried out.
export async function apiRequest(path, method = 'GET', body = undefined, options = {}) {
  const url = `/api${path}`;
  const upper = method.toUpperCase();
  const attempts = SAFE_TO_RETRY.has(upper) ? 2 : 1;
  for (let attempt = 1; ; attempt++) {
    const init = { method: upper, headers: withPageKey() };
    // Carried out even when the page goes away meanwhile.
    if (options.keepalive) init.keepalive = true;
    if (body !== undefined && body !== null && !(body instanceof FormData)) {
      init.headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(body);
    } else if (body instanceof FormData) {
      init.body = body;
    }
    let timer = null;
    if (options.timeoutMs || options.signal) {
      // The caller's signal (a newer search aborting an older one) and the
      // time-out end the same request.
      const ctrl = new AbortController();
      init.signal = ctrl.signal;
      if (options.timeoutMs) timer = setTimeout(() => ctrl.abort(), options.timeoutMs);
      if (options.signal?.aborted) ctrl.abort();
      else options.signal?.addEventListener('abort', () => ctrl.abort(), { once: true });
    }
    let res;
    try {
      res = await fetch(url, init);
    } catch (err) {
      if (timer) clearTimeout(timer);
      if (attempt < attempts && isNetworkError(err)) {
        await sleep(RETRY_DELAY_MS);
        continue;
      }
      throw err;
    }
    try {
      if (!res.ok) throw await errorFromResponse(res);
      if (options.raw) return await res.arrayBuffer();
      const text = await res.text();
      if (text === '') return null;
      try {
        return JSON.parse(text);
      } catch (err) {
        throw new Error(`Invalid JSON response from ${url}: ${err.message}`);
      }
    } finally {
      if (timer) clearTimeout(timer);
    }
  }
}

export const apiGet = (path, options) => apiRequest(path, 'GET', undefined, options);
export const apiPost = (path, body, options) => apiRequest(path, 'POST', body, options);
export const apiPut = (path, body, options) => apiRequest(path, 'PUT', body, options);
export const apiPatch = (path, body, options) => apiRequest(path, 'PATCH', body, options);
export const apiDelete = (path, body, options) => apiRequest(path, 'DELETE', body, options);

// Multipart upload with the one field `file`; never retried.
export function apiUpload(path, file) {
  const form = new FormData();
  form.append('file', file);
  return apiRequest(path, 'POST', form);
}

const enc = encodeURIComponent;

// Query string of the keys whose value is set.
// The query naming a contact by its `uid` (none without one).
const contactQuery = (uid) => (Number.isSafeInteger(uid) && uid > 0 ? query({ uid }) : '');

export function query(params) {
  const parts = [];
  for (const [k, v] of Object.entries(params)) {
    if (v === undefined || v === null || v === '' || v === false) continue;
    parts.push(`${enc(k)}=${enc(String(v))}`);
  }
  return parts.length ? `?${parts.join('&')}` : '';
}

// The in-page picker stands in for the native dialog where there is none,
// and where the native one cannot be shown (no display, no dialog program):
// the process then answers an error, which a cancel never carries.
let pickerHook = null;
export function setFilePickerHook(fn) { pickerHook = fn; }
function nativeDialogsMissing() {
  return typeof navigator !== 'undefined' && /Mac/i.test(navigator.platform || '');
}
async function nativeDialog(route, body, mode, filter, title) {
  if (nativeDialogsMissing() && pickerHook) return pickerHook(mode, filter, title);
  const answer = await apiPost(route, body);
  if (pickerHook && answer && !answer.success && answer.error && answer.error !== 'cancelled') {
    console.warn(`native dialog unavailable (${answer.error}); using the in-page picker`);
    return pickerHook(mode, filter, title);
  }
  return answer;
}

const awardKinds = ['dhj', 'was', 'prefix', 'ragchew', 'qrp', 'tlv', 'aspen'];
const awardNames = { dhj: 'DHJ', was: 'WAS', prefix: 'Prefix', ragchew: 'RagChew', qrp: 'QRP', tlv: 'TLV', aspen: 'Aspen' };

export const api = {
  // --- files and the log
  getConstants: () => apiGet('/constants'),
  uploadFile: (file) => apiUpload('/files/upload', file),
  openFileDialog: (mode = 'open', filter = '*.adi', title = '') =>
    nativeDialog('/files/dialog', { mode, filter, title }, mode, filter, title),
  loadFile: (path, options = {}) => apiPost('/files/load', { path, warmSkedIfAutoLaunch: options.warmSkedIfAutoLaunch === true }),
  saveFile: (force = false) => apiPost('/files/save', { force }),
  saveAs: (path, force = false) => apiPost('/files/save-as', { path, force }),
  downloadFile: async () => {
    const res = await fetch('/api/files/download', { headers: withPageKey() });
    if (!res.ok) throw httpError(`HTTP ${res.status}`, res.status);
    return res.arrayBuffer();
  },
  getRecentFiles: () => apiGet('/files/recent'),
  resolveStartupLog: () => apiGet('/files/startup-log'),
  removeRecentFile: (path) => apiDelete('/files/recent', { path }),
  newLog: () => apiPost('/log/new', {}),
  setLogStationIdentity: (station, operator, logGen) => apiPost('/log/station-identity', { station, operator, logGen }),
  getLogStationIdentity: () => apiGet('/log/station-identity'),
  closeLog: () => apiPost('/log/close', {}),
  getLogPath: () => apiGet('/log/path'),
  getChanges: () => apiGet('/log/changes'),
  getCurrentQSOs: () => apiGet('/log/qsos'),
  getQSOPage: (params = {}) => apiGet(`/log/qsos/page${query(params)}`),
  // The serials of the contacts from `offset` on (`limit` of them; all
  // to the end without).
  getLogUids: (params = {}) => apiGet(`/log/uids${query(params)}`),
  sortQSOs: (body) => apiPost('/log/sort', body),
  searchQSOs: (body) => apiPost('/log/search', body),
  // The chosen contacts by their serials, wherever they stand now.
  exportSelectedQSOs: (uids, format = 'adif') => apiPost('/files/export-selected', { uids, format }),
  exportLog: (format, delimiter) => apiPost('/files/export', delimiter ? { format, delimiter } : { format }),
  mergeFile: (file) => apiUpload('/files/merge', file),
  mergeFilePath: (path) => apiPost('/files/merge-path', { path }),
  writeTextFile: (path, content) => apiPost('/files/write-text', { path, content }),
  openDirectoryDialog: (title = 'Select Directory') =>
    nativeDialog('/files/directory-dialog', { title }, 'directory', '', title),
  browseFiles: (path, mode, filter) => apiPost('/files/browse', { path, mode, filter }),
  makeDirectory: (path, name) => apiPost('/files/mkdir', { path, name }),
  getImportNotes: () => apiGet('/import/notes'),
  getImportNotesDownloadUrl: () => '/api/import/notes/download',
  openImportNotesFile: () => apiPost('/import/notes/open', {}),

  // --- contacts
  // A contact is named by its position and, when the caller has it, the
  // `uid` the window was shown with it: the process then acts on that
  // contact wherever it now stands, or refuses when it is gone.
  getQSOByIndex: (index, uid, options) => apiGet(`/qsos/${enc(index)}${contactQuery(uid)}`, options),
  validateQSO: (body) => apiPost('/qsos/validate', body),
  addQSO: (body, options) => apiPost('/qsos', body, options),
  fillQSO: (index, uid, body) => apiPost(`/qsos/${enc(index)}/fill${contactQuery(uid)}`, body),
  updateQSO: (index, body, uid) => apiPut(`/qsos/${enc(index)}${contactQuery(uid)}`, body),
  deleteQSO: (index, uid) => apiDelete(`/qsos/${enc(index)}${contactQuery(uid)}`),
  revertQSO: (index, uid) => apiPost(`/qsos/${enc(index)}/revert${contactQuery(uid)}`, {}),
  // The chosen contacts by serial, all in one request: the answer names
  // those done and those refused (with the reason).
  deleteSelectedQSOs: (uids) => apiPost('/qsos/delete-selected', { uids }),
  revertSelectedQSOs: (uids) => apiPost('/qsos/revert-selected', { uids }),
  getPreviousQSOs: (call, band, partial, exclude, sprintOnly) => apiGet(`/qsos/previous/${enc(call)}${query({
    band, partial: partial ? 'true' : '', exclude: Number.isInteger(exclude) && exclude >= 0 ? exclude : '', sprintOnly: sprintOnly ? 'true' : '',
  })}`),

  // --- notes
  notesExist: (callsign, vorq) => apiGet(`/notes/exists${query({ callsign, vorq })}`),
  openNotesFolder: () => apiPost('/notes/folder/open', {}),
  openNotes: (body) => apiPost('/notes/open', body),
  getNotes: (identifier) => apiGet(`/notes/${enc(identifier)}`),
  saveNotes: (identifier, body) => apiPost(`/notes/${enc(identifier)}`, body),
  deleteNotes: (identifier) => apiDelete(`/notes/${enc(identifier)}`),

  // --- statistics
  getStats: () => apiGet('/stats'),
  getAwardProgress: () => apiGet('/stats/progress'),
  getQSOStats: () => apiGet('/stats/qso'),
  getSPCList: () => apiGet('/stats/spcs'),
  getTGMProgress: (qz5vYear, ctgmYear) => apiGet(`/tgm/progress${query({ qz5vYear, ctgmYear })}`),
  writeCountsDiagnostic: () => apiGet('/diagnostic/counts'),

  // --- journal
  recoverFromSession: (session) => apiPost('/journal/recover', { session }),
  getJournalSessions: () => apiGet('/journal/sessions'),
  getJournalSessionsStats: () => apiGet('/journal/sessions/stats'),
  getMissingQSOs: (session) => apiGet(`/journal/missing${query({ session })}`),
  restoreMissingQSOs: (body) => apiPost('/journal/restore', body),
  deleteSession: (dirName) => apiDelete(`/journal/sessions/${enc(dirName)}`),
  deleteAllSessions: () => apiDelete('/journal/sessions'),
  deleteSessionsBatch: (dirNames) => apiPost('/journal/sessions/delete-batch', { dirNames }),
  countSessionsOlder: (days) => apiPost('/journal/sessions/count-older', { days }),
  deleteSessionsOlder: (days) => apiPost('/journal/sessions/delete-older', { days }),

  // --- settings and windows
  getSettings: () => apiGet('/settings'),
  saveSettings: (body) => apiPost('/settings', body),
  patchSettings: (body) => apiPatch('/settings', body),
  getSettingsStatus: () => apiGet('/settings/status'),
  relocateSettings: (location, customDir, copyExec, copyMembership) => {
    const body = { location };
    if (customDir) body.customDir = customDir;
    if (copyExec) body.copyExec = true;
    if (copyMembership) body.copyMembership = true;
    return apiPost('/settings/relocate', body);
  },
  getZoom: (window) => apiGet(`/zoom${query({ window })}`),
  patchZoom: (window, cssZoom) => apiPatch('/zoom', { window, cssZoom }),
  saveWindowGeometry: (geometry) => apiPost('/window/geometry', geometry),
  resetWindowGeometry: (body = {}) => apiPost('/window/geometry/reset', body),
  getWindowDefaults: (window, availWidth, availHeight) => apiGet(`/window/defaults${query({ window, availWidth, availHeight })}`),
  windowFactoryReset: (window, width, height) => apiPost('/window/factory-reset', { window, width, height }),
  openWindow: (path, width = 0, height = 0, switchLayout = false) => apiPost('/window/open', { path, width, height, switchLayout }),
  openExternalURL: (url, system = false) => apiPost('/window/open-url', { url, system }),
  getOperatorInfo: () => apiGet('/operator'),
  getSprintSettings: () => apiGet('/sprint/settings'),
  saveSprintSettings: (body) => apiPost('/sprint/settings', body),
  getActiveSprint: () => apiGet('/sprint/active'),

  // --- clock, version, diagnostics, exit
  getCurrentTime: () => apiGet('/time/current'),
  getCurrentDate: () => apiGet('/time/current-date'),
  getVersion: () => apiGet('/version'),
  clientLog: (events) => apiPost('/debug/client-log', { events }),
  getDiagnosticLogging: () => apiGet('/debug/logging'),
  setDiagnosticLogging: (enabled) => apiPost('/debug/logging', { enabled }),
  openDebugLogsFolder: () => apiPost('/debug/logs/open-folder', {}),
  runDiagnostics: () => apiPost('/debug/diagnostics', {}),
  exitApp: () => apiPost('/exit', {}),
  addVORQNumbers: (body = {}) => apiPost('/tools/add-vorq-numbers', body),
  getVauntReportDates: () => apiGet('/tools/vaunt-report/dates'),
  generateVauntReport: (body) => apiPost('/tools/vaunt-report/generate', body),
  getVauntCounts: (params = {}) => apiGet(`/tools/vaunt-report/counts${query(params)}`),

  // --- members
  searchMembers: (params = {}, options = {}) => apiGet(`/membership/search${query(params)}`, options),
  getMembershipStatus: () => apiGet('/membership/status'),
  loadMembershipDB: (path) => apiPost('/membership/load', { path }),
  lookupMemberByCall: (call, date) => apiGet(`/membership/lookup/call/${enc(call)}${query({ date })}`),
  lookupMemberByVORQ: (number, date) => apiGet(`/membership/lookup/vorq/${enc(number)}${query({ date })}`),
  getMembershipFileStatus: () => apiGet('/membership/file-status'),
  downloadMembershipDB: () => apiPost('/membership/download', {}, { timeoutMs: 120000 }),
  getRosterStatus: () => apiGet('/roster/status'),
  refreshRosters: () => apiPost('/roster/refresh', {}),

  // --- awards
  ...Object.fromEntries(awardKinds.flatMap((k) => [
    [`get${awardNames[k]}AwardStatus`, (vorq) => apiGet(`/awards/${k}${query({ vorq })}`)],
    [`generate${awardNames[k]}Application`, (body) => apiPost(`/awards/${k}/application`, body)],
  ])),
  getDXAwardStatus: (number, dxcc = 291) => apiGet(`/awards/dx${query({ vorq: number, dxcc })}`),
  generateDXApplication: (body) => apiPost('/awards/dx/application', body),
  getBaseAwardsHeld: (vorq) => apiGet(`/awards/base-held${query({ vorq })}`),
  getSkippedQSOs: () => apiGet('/awards/skipped'),
  getSkippedQSOsDownloadUrl: () => '/api/awards/skipped/download',
  openSkippedQSOsFile: () => apiPost('/awards/skipped/open', {}),
  openAwardFolder: () => apiPost('/awards/folder/open', {}),
  loadAwardLog: (filePath) => apiPost('/awards/load-log', { filePath }),
  clearAwardLog: () => apiPost('/awards/clear-log', {}),
  getAwardLogInfo: () => apiGet('/awards/log-info'),
  validateAwardLog: (filePath) => apiPost('/awards/validate-log', { filePath }),
  getFullAwardProgress: () => apiGet('/awards/full-progress'),

  // --- sprints and events
  getSprintState: () => apiGet('/sprint/state'),
  joinSprint: (body = {}) => apiPost('/sprint/join', body),
  leaveSprint: (body = {}) => apiPost('/sprint/leave', body),
  getSprintQSOs: (params = {}) => apiGet(`/sprint/qsos${query(params)}`),
  getSprintViewState: () => apiGet('/sprint/view-state'),
  setSprintViewState: (body) => apiPost('/sprint/view-state', body),
  dismissSprintNotice: (body) => apiPost('/sprint/dismiss-notice', body),
  getDismissedSprintNotices: () => apiGet('/sprint/dismissed-notices'),
  restoreSprintNotice: (body) => apiPost('/sprint/restore-notice', body),
  forgetExpiredSprintNotices: () => apiPost('/sprint/forget-expired-notices', {}),
  exportSprint: (body) => apiPost('/sprint/export', body),
  getSprintSubmitList: () => apiGet('/sprint/submitlist'),
  setSprintBonusStation: (body) => apiPost('/sprint/bonus-station', body),
  openSprintFolder: () => apiPost('/sprint/folder/open', {}),
  backfillSprint: (body = {}) => apiPost('/sprint/backfill', body),
  getSprintHistory: () => apiGet('/sprint/history'),
  getEventPreferences: () => apiGet('/events/preferences'),
  putEventPreferences: (body) => apiPut('/events/preferences', body),
  getUpcomingEvents: () => apiGet('/events/upcoming'),
  getAllUpcomingEvents: () => apiGet('/events/upcoming/all'),
  dismissEventReminder: (body) => apiPost('/events/reminders/dismiss', body),
  getDevTimeAnchor: () => apiGet('/dev/time-anchor'),
  setDevTimeAnchor: (body) => apiPost('/dev/time-anchor', body),

  // --- spots and skimmer
  rbnConnect: () => apiPost('/rbn/connect', {}),
  rbnDisconnect: () => apiPost('/rbn/disconnect', {}),
  rbnStatus: () => apiGet('/rbn/status'),
  rbnNearbySpotters: () => apiGet('/rbn/nearby-spotters'),
  rbnRefreshSpotters: () => apiPost('/rbn/refresh-spotters', {}),
  skedRefresh: () => apiPost('/sked/refresh', {}),
  skedWarm: () => apiPost('/sked/warm', {}),
  detectSkimmerCfg: () => apiGet('/skimmer/detect-cfg'),
  importSkimmerCfg: (path = '') => apiPost('/skimmer/import-cfg', { path }),
  skimmerLookup: (q) => apiGet(`/skimmer/lookup${query({ q })}`),

  // --- radio control
  getRadioModels: () => apiGet('/radio/models'),
  getRadioPorts: () => apiGet('/radio/ports'),
  getLocalSubnet: () => apiGet('/radio/subnet'),
  getRadioStatus: () => apiGet('/radio/status'),
  radioConnect: (body = {}) => apiPost('/radio/connect', body),
  radioDisconnect: () => apiPost('/radio/disconnect', {}),
  radioSetFrequency: (body) => apiPost('/radio/frequency', body),
  getRadioLog: () => apiGet('/radio/log'),
  clearRadioLog: () => apiPost('/radio/log/clear', {}),
  getRadioConfigs: () => apiGet('/radio/configs'),
  createRadioConfig: (body) => apiPost('/radio/configs', body),
  reorderRadioConfigs: (body) => apiPut('/radio/configs/reorder', body),
  setActiveRadioConfig: (body) => apiPut('/radio/configs/active', body),
  updateRadioConfig: (id, body) => apiPut(`/radio/configs/${enc(id)}`, body),
  deleteRadioConfig: (id) => apiDelete(`/radio/configs/${enc(id)}`),
  getIcomLANPassword: () => apiGet('/radio/icomlan/password'),
  setIcomLANPassword: (body) => apiPut('/radio/icomlan/password', body),
  forgetIcomLANPassword: () => apiDelete('/radio/icomlan/password'),
  getRadioDraft: () => apiGet('/radio/draft'),
  keepRadioDraft: (body) => apiPut('/radio/draft', body, { keepalive: true }),

  // --- teams
  getTeamsState: () => apiGet('/teams/state'),
  teamsCreate: (body) => apiPost('/teams/create', body),
  teamsJoin: (body) => apiPost('/teams/join', body),
  teamsDisconnect: () => apiPost('/teams/disconnect', {}),
  teamsLeaveTeam: (code) => apiPost('/teams/leave-team', { code }),
  teamsJoinEvent: () => apiPost('/teams/event/join'),
  teamsLeaveEvent: () => apiPost('/teams/event/leave', {}),
  teamsSwitchLog: (body) => apiPost('/teams/log/switch', body),
  teamsResume: () => apiPost('/teams/resume', {}),
  teamsChat: (body) => apiPost('/teams/chat', body),
  teamsDM: (body) => apiPost('/teams/dm', body),
  teamsOpMode: (body) => apiPost('/teams/opmode', body),
  teamsChime: (body) => apiPost('/teams/chime', body),
  teamsEvict: (body) => apiPost('/teams/evict', body),
  getTeamsScoreboard: () => apiGet('/teams/scoreboard'),
  openTeamsFolder: () => apiPost('/teams/folder/open', {}),

  // --- QRZ and grids
  lookupQRZ: (call) => apiGet(`/qrz/lookup/${enc(call)}`),
  resolveGrid: (call, external) => apiGet(`/grid/${enc(call)}${external ? '?external=1' : ''}`),
  testQRZCredentials: (body) => apiPost('/qrz/test', body ?? {}),
  getQRZStatus: () => apiGet('/qrz/status'),
  authenticateQRZ: () => apiPost('/qrz/authenticate', {}),
  startQRZFillGrids: (resume) => apiPost('/qrz/fill-grids/start', { resume: !!resume }),
  cancelQRZFillGrids: () => apiPost('/qrz/fill-grids/cancel', {}),
  getQRZFillGridsStatus: () => apiGet('/qrz/fill-grids/status'),
  getGridSquares: () => apiGet('/tools/gridsquares'),
  getGridBearing: (to) => apiGet(`/grid/bearing${query({ to })}`),

  // --- release check
  getUpdateStatus: () => apiGet('/update/status'),
  checkForUpdate: () => apiPost('/update/check', {}),
};

// Routes reached other than through fetch: the WebSocket endpoint.
export const NON_FETCH_ROUTES = [['GET', '/ws']];

// Constants cache: loaded once on first demand.
let constantsPromise = null;
let constants = null;
export function loadConstants() {
  if (!constantsPromise) {
    constantsPromise = api.getConstants().then((c) => { constants = c || {}; return constants; })
      .catch((err) => { constantsPromise = null; throw err; });
  }
  return constantsPromise;
}
export const bandFreqRanges = () => constants?.bandFreqRanges ?? {};
export const standardBands = () => constants?.standardBands ?? [];
export const usStates = () => constants?.usStates ?? [];
export const canadianProvinces = () => constants?.canadianProvinces ?? [];
export const spcCountryMap = () => constants?.spcCountryMap ?? {};

// The published list of current and deleted DXCC entities, opened from the
// main window's Resources menu and from the contact form.
export const DXCC_LIST_URL = 'https://www.arrl.org/country-lists-prefixes';
