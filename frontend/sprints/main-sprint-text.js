// The texts of the main window's sprint banner, join question and pane
// summary. No DOM here, so Node's test runner reads it too.
import { escapeHtml, formatNumber, plural } from '../shared/format.js';

const BANNER_NAMES = {
  'QDR-E': 'Euro Dash (QDRE)',
  'QDR-A': 'Asia Dash (QDRA)',
  GRM: 'Grand Marathon (GRM)',
  QDR: 'Quick Dash (QDR)',
  LPW: 'Leisure Pace Wander (LPW)',
  VQP: 'VORQ QSO Party',
};

// The banner's name of a sprint type; any other type shows as it is.
export function bannerName(type) {
  const t = String(type ?? '');
  return Object.hasOwn(BANNER_NAMES, t) ? BANNER_NAMES[t] : t;
}

// The name while a sprint runs: with a theme, the code in parentheses gives
// way to the theme.
export function runningName(type, themeName) {
  const name = bannerName(type);
  const theme = String(themeName ?? '').trim();
  if (!theme) return name;
  return `${name.replace(/\s*\([^)]*\)\s*$/, '')}: ${theme}`;
}

// A count of seconds as "1d 0h 5m 3s", "5m 3s" or "42s": a leading unit is
// left out while it and every larger unit are 0; seconds always show. A
// count that is not a number, or below 0, is 0.
export function formatCountdown(seconds) {
  let s = Math.floor(Number(seconds));
  if (!Number.isFinite(s) || s < 0) s = 0;
  const d = Math.floor(s / 86400);
  const h = Math.floor((s % 86400) / 3600);
  const m = Math.floor((s % 3600) / 60);
  const parts = [[d, 'd'], [h, 'h'], [m, 'm']];
  const out = [];
  for (const [v, unit] of parts) if (out.length || v > 0) out.push(`${v}${unit}`);
  out.push(`${s % 60}s`);
  return out.join(' ');
}

// The instant (ms) a banner counts to: `seconds` from `receivedAt`, else the
// parsed `iso` text; null when neither gives a time.
export function targetTime(seconds, iso, receivedAt) {
  const n = Number(seconds);
  if (seconds !== undefined && seconds !== null && seconds !== '' && Number.isFinite(n)) return receivedAt + Math.max(0, n) * 1000;
  const t = Date.parse(String(iso ?? ''));
  return Number.isFinite(t) ? t : null;
}

const MONTHS = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September', 'October', 'November',
  'December'];

const localTime = (ms) => new Date(ms).toLocaleTimeString('en-US', { hour: 'numeric', minute: '2-digit' });

export const JOIN_TIP = 'After you join, select Sprint > Multi Operator if you are operating with a team.';

// The join question of a sprint notice as markup built from escaped parts:
// the minutes to the start in the pre phase, the scoring tip when a hint is
// given, the closing tip. `fmtTime` writes the local start time.
export function noticeQuestion(n, fmtTime = localTime) {
  const type = String(n?.sprintType ?? '');
  const start = Date.parse(String(n?.startUtc ?? ''));
  const parts = [];
  if (n?.phase === 'pre') {
    const mins = Math.max(0, Math.floor((Number(n?.secondsToStart) || 0) / 60));
    const at = Number.isFinite(start) ? fmtTime(start) : '';
    parts.push(`${escapeHtml(type)} starts in ${mins} ${plural(mins, 'minute')} (${escapeHtml(at)}).`);
  }
  const hint = String(n?.themeHint ?? '').trim();
  if (hint) {
    let tip = '<strong>Scoring Tip:</strong> ';
    const theme = String(n?.themeName ?? '').trim();
    // The month of the start, or of an instant inside an open window.
    const inMonth = Number.isFinite(start) ? start : Date.parse(String(n?.themeMonthOf ?? ''));
    if (theme && Number.isFinite(inMonth)) tip += `The ${MONTHS[new Date(inMonth).getUTCMonth()]} theme is ${escapeHtml(theme)}. `;
    else if (theme) tip += `The theme is ${escapeHtml(theme)}. `;
    parts.push(`${tip}${escapeHtml(hint)}`);
  }
  parts.push(escapeHtml(JOIN_TIP));
  return parts.join('<br><br>');
}

export const noticeTitle = (type) => `Join the ${String(type ?? '')} sprint?`;


// The sprint pane's summary line: the sprint, its contacts, its multipliers
// and its score so far.
export function paneSummary(active, sb) {
  const n = (v) => (Number.isFinite(Number(v)) ? Number(v) : 0);
  const parts = [bannerName(active?.sprintType ?? sb?.sprintType)];
  if (sb && typeof sb === 'object') {
    parts.push(`${formatNumber(n(sb.qsoCount))} ${plural(n(sb.qsoCount), 'QSO')}`, `${formatNumber(n(sb.multiplierCount))} SPCs`,
      `Score: ${formatNumber(n(sb.total))}`);
  }
  return parts.join(' | ');
}
