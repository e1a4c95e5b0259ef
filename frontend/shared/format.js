// Pure text helpers shared by every page. No DOM access here, so the module
// also runs under Node's test runner.

const NBSP = '\u00a0';

export function escapeHtml(value) {
  if (value === undefined || value === null) return '';
  return String(value)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

export function errorText(err) {
  if (err && typeof err === 'object' && typeof err.message === 'string') return err.message;
  return String(err);
}

// A heading ("Download failed: ") before a message of the process, unless
// the message already begins with it: the process's failure texts often
// carry the same words, and glued twice they read as two failures.
export function headed(heading, message) {
  const text = String(message ?? '');
  return text.toLowerCase().startsWith(heading.toLowerCase()) ? text : heading + text;
}

// The browser's first number formatter of a window loads the locale data,
// which takes tens of milliseconds of the window's start-up (more on a busy
// machine). The counts a page shows are whole numbers, grouped in threes
// here exactly as the en-US formatter would; anything else goes to the one
// formatter, built when first needed and kept for the page's life.
let numberFormat = null;
const GROUPS = /\B(?=(\d{3})+$)/g;

export function formatNumber(n) {
  const v = Number(n);
  if (!Number.isFinite(v)) return String(n);
  if (Number.isSafeInteger(v) && !Object.is(v, -0)) return String(v).replace(GROUPS, ',');
  numberFormat ??= new Intl.NumberFormat('en-US');
  return numberFormat.format(v);
}

export function formatBytes(bytes) {
  const b = Number(bytes) || 0;
  if (b < 1024) return `${b} B`;
  if (b < 1024 * 1024) return `${(b / 1024).toFixed(1)} KB`;
  if (b < 1024 * 1024 * 1024) return `${(b / (1024 * 1024)).toFixed(1)} MB`;
  return `${(b / (1024 * 1024 * 1024)).toFixed(1)} GB`;
}

// Size column of the file picker: plain bytes, whole KB, then MB with one decimal.
export function formatPickerSize(bytes) {
  const b = Number(bytes) || 0;
  if (b < 1024) return String(b);
  if (b < 1024 * 1024) return `${Math.round(b / 1024)} KB`;
  return `${(b / (1024 * 1024)).toFixed(1)} MB`;
}

export function plural(count, word, pluralWord) {
  return count === 1 ? word : (pluralWord ?? `${word}s`);
}

export function savedMessage(count) {
  if (count === undefined || count === null) return 'Log file saved';
  return `Log file saved (${formatNumber(count)} ${count === 1 ? 'QSO' : 'QSOs'})`;
}

export function formatLineNumber(n) {
  return String(n).padStart(4, '0');
}

// "7.030.250" (two dots, three numeric parts) reads as 7.030250.
export function parseFrequency(text) {
  let s = String(text ?? '').trim();
  const parts = s.split('.');
  if (parts.length === 3 && parts.every((p) => /^\d+$/.test(p))) {
    s = `${parts[0]}.${parts[1]}${parts[2]}`;
  }
  return s === '' ? NaN : Number(s);
}

// MHz below 500, kHz below 500000, Hz otherwise.
export function freqToHz(text) {
  const v = parseFrequency(text);
  if (!Number.isFinite(v) || v <= 0) return 0;
  if (v < 500) return Math.round(v * 1e6);
  if (v < 500000) return Math.round(v * 1e3);
  return Math.round(v);
}

export function hzToMHz(hz) {
  return (Number(hz) / 1e6).toFixed(6);
}

export const FREQ_PLACEHOLDER = '—.———.——— MHz';

// Shows 7.030250 as 7.030.250, following the padding and sub-kHz settings.
export function formatFrequency(value, opts = {}) {
  if (value === undefined || value === null || String(value).trim() === '') return '';
  const mhz = parseFrequency(value);
  if (!Number.isFinite(mhz)) return String(value);
  const fixed = mhz.toFixed(6);
  const [whole, frac] = fixed.split('.');
  const khz = frac.slice(0, 3);
  const sub = frac.slice(3);
  let head = whole;
  if (whole.length === 1) {
    if (opts.freqLeadingPad === 'zero') head = `0${whole}`;
    else if (opts.freqLeadingPad === 'space') head = `${NBSP}${whole}`;
  }
  const digits = Number(opts.freqTrailingDigits) || 0;
  let tail;
  if (digits >= 1 && digits <= 3) tail = `.${sub.slice(0, digits)}`;
  else tail = sub === '000' ? '' : `.${sub}`;
  return `${head}.${khz}${tail}`;
}

// YYYY-MM-DD shown in the order of the dateFormat setting.
export function formatDate(text, dateFormat) {
  const s = String(text ?? '');
  const parts = s.split('-');
  if (parts.length !== 3) return s;
  const [y, m, d] = parts;
  switch (dateFormat) {
    case 'dmy': return `${d}-${m}-${y}`;
    case 'ymd': return `${y}-${m}-${d}`;
    default: return `${m}-${d}-${y}`;
  }
}

// Member number cell: the level letter bold, otherwise a trailing
// non-breaking space so that numbers line up. Answers HTML built from
// escaped parts only.
export function formatMemberNumber(value) {
  const s = String(value ?? '');
  if (/[DHJ]$/i.test(s)) {
    return `${escapeHtml(s.slice(0, -1))}<b>${escapeHtml(s.slice(-1))}</b>`;
  }
  return `${escapeHtml(s)}${NBSP}`;
}

export function formatMemberNumberPadded(value) {
  const s = String(value ?? '').trim();
  const m = /^(\d+)([DHJ])?(x\d+)?$/i.exec(s);
  if (!m) return escapeHtml(s);
  const digits = m[1].padStart(5, NBSP);
  if (!m[2]) return `${digits}${NBSP.repeat(5)}`;
  const mult = (m[3] || '').toLowerCase().padEnd(4, NBSP);
  return `${digits}${NBSP}<b>${m[2].toUpperCase()}</b>${mult}`;
}

export function fileName(path) {
  const s = String(path ?? '');
  const i = Math.max(s.lastIndexOf('/'), s.lastIndexOf('\\'));
  return i >= 0 ? s.slice(i + 1) : s;
}

export function withoutExtension(name) {
  const s = String(name ?? '');
  const i = s.lastIndexOf('.');
  return i > 0 ? s.slice(0, i) : s;
}

// Maidenhead locator as typed: field letters upper, square digits as they
// are, subsquare letters lower, anything beyond kept.
export function normalizeGrid(text) {
  const s = String(text ?? '').trim();
  return s.slice(0, 2).toUpperCase() + s.slice(2, 4) + s.slice(4, 6).toLowerCase() + s.slice(6);
}

// A station or operator call: at most 13 characters, letter-and-digit
// groups joined by single slashes, with at least one digit and one letter.
export function isValidCallsign(text) {
  const s = String(text ?? '').trim().toUpperCase();
  if (s.length === 0 || s.length > 13) return false;
  if (!/^[A-Z0-9]+(\/[A-Z0-9]+)*$/.test(s)) return false;
  return /[0-9]/.test(s) && /[A-Z]/.test(s);
}

export const CALLSIGN_EXAMPLE_MESSAGE = 'Enter a callsign such as QX9ZZQ or EA8/QX9ZZQ.';

// Today's UTC date in the chosen order, parts joined by "-".
export function todayText(dateFormat, now = new Date()) {
  const iso = now.toISOString().slice(0, 10);
  return formatDate(iso, dateFormat || 'mdy');
}
