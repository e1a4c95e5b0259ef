// Config Details: what each row shows for the answers of the four routes.
// Pure, so that the rules are tested against fixture answers without a page.
import { formatBytes, formatNumber, plural } from '../shared/format.js';

export const LOADING = 'loading...';
export const UNKNOWN = 'unknown';
export const NONE = 'None';
export const SAME_AS_LOGGER = 'Same as Logger';

// The copy buttons: the row each copies and the label its messages use.
export const COPY_LABELS = Object.freeze({
  'cd-log': 'Log file path',
  'cd-watch': 'Award log path',
  'cd-settings': 'Settings file path',
  'cd-award-folder': 'Award folder path',
  'cd-sessions': 'Sessions folder path',
  'cd-teams': 'Teams folder path',
  'cd-program': 'Program file path',
  'cd-version': 'Version',
});

const text = (v) => (typeof v === 'string' ? v : '');
const orUnknown = (v) => text(v) || UNKNOWN;

// A settled request: { ok: true, value } or { ok: false }.
// The rows of /api/version; a failed request reads "unknown" everywhere.
export function versionRows(r) {
  if (!r?.ok) {
    return {
      'cd-log': UNKNOWN, 'cd-watch': UNKNOWN, watchCopyable: false, 'cd-settings': UNKNOWN,
      'cd-award-folder': UNKNOWN, 'cd-teams': UNKNOWN, 'cd-program': UNKNOWN, 'cd-version': UNKNOWN,
    };
  }
  const v = r.value ?? {};
  const standalone = v.awardLogMode === 'standalone' && text(v.awardLogPath) !== '';
  const version = [v.version, v.commitSHA, v.commitDate].map(text).filter((s) => s !== '').join(' / ');
  return {
    'cd-log': text(v.logFilePath) || NONE,
    'cd-watch': standalone ? v.awardLogPath : SAME_AS_LOGGER,
    watchCopyable: standalone,
    'cd-settings': orUnknown(v.settingsFilePath),
    'cd-award-folder': orUnknown(v.awardApplicationsPath),
    'cd-teams': orUnknown(v.teamsFolderPath),
    'cd-program': orUnknown(v.executablePath),
    'cd-version': version || UNKNOWN,
  };
}

export function membersText(r) {
  if (!r?.ok) return UNKNOWN;
  const m = r.value ?? {};
  if (!m.loaded || !m.memberCount) return 'No membership data loaded';
  const updated = text(m.lastDownloaded) ? `, updated ${m.lastDownloaded}` : '';
  return `${formatNumber(m.memberCount)} members${updated}`;
}

// The sessions folder and, when there are sessions, their count and size.
export function sessionsView(r) {
  if (!r?.ok) return { path: UNKNOWN, stats: '' };
  const s = r.value ?? {};
  const count = Number(s.count) || 0;
  return {
    path: orUnknown(s.path),
    stats: count > 0 ? `(${count} ${plural(count, 'session')}, ${formatBytes(s.totalSize)})` : '',
  };
}

// The radio line: the dot's state and the text. `formatMHz` turns hertz
// into the front end's frequency text.
export function radioView(r, formatMHz) {
  if (!r?.ok) return { dot: 'disconnected', text: UNKNOWN };
  const s = r.value ?? {};
  if (s.connected && s.lastError) return { dot: 'no-response', text: `No Response: ${s.lastError}` };
  const freq = Number(s.freqHz) || 0;
  if (s.connected && freq > 0) {
    return { dot: 'connected', text: `Connected  ${formatMHz(freq)} MHz${s.band ? ` (${s.band})` : ''}` };
  }
  if (s.connected) return { dot: 'connected', text: 'Connected' };
  return { dot: 'disconnected', text: s.lastError ? `Disconnected: ${s.lastError}` : 'Disconnected' };
}

// Whether a shown value is something worth copying.
export function copyable(value) {
  return ![ '', LOADING, NONE, UNKNOWN ].includes(String(value ?? '').trim());
}
