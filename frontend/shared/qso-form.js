// Pure helpers of the contact form shared by the log-entry and log-edit
// windows: which fields exist, how typed dates, times, bands, names and
// frequencies are rewritten and sent, how the server's validation answer is
// turned into field marks and the status line, and how state and country
// follow each other. The rules of the form's plug-ins (lookups, previous
// contacts, automatic comment) live with each plug-in. No DOM access here,
// so the module also runs under Node's test runner.

import { formatDate, normalizeGrid, parseFrequency } from './format.js';

export { formatDate, normalizeGrid, parseFrequency };
export { formatFrequency, freqToHz } from './format.js';

// Element ids are the page prefix followed by the field key.
export const FORM_PREFIX = 'qso-';

// The fields the server validates, in the order the status line names them.
export const VALIDATED_FIELDS = Object.freeze([
  { key: 'call', json: 'call', label: 'Call Sign' },
  { key: 'date', json: 'date', label: 'Date' },
  { key: 'time-on', json: 'timeOn', label: 'Begin' },
  { key: 'time-off', json: 'timeOff', label: 'End' },
  { key: 'freq', json: 'freq', label: 'Frequency' },
  { key: 'band', json: 'band', label: 'Band' },
  { key: 'tx-pwr', json: 'txPower', label: 'TX Power' },
  { key: 'rx-pwr', json: 'rxPower', label: 'RX Power' },
  { key: 'grid', json: 'grid', label: 'Grid Square' },
  { key: 'rst-sent', json: 'rstSent', label: 'RST Sent' },
  { key: 'rst-rcvd', json: 'rstRcvd', label: 'RST Received' },
  { key: 'vorq', json: 'vorq', label: 'VORQ Number' },
  { key: 'dxcc', json: 'dxcc', label: 'DXCC Code' },
].map(Object.freeze));

// Further fields whose change counts as an edit of the form.
export const OTHER_EDIT_FIELDS = Object.freeze([
  'comment', 'name', 'state', 'qth', 'spc', 'country', 'key', 'contest-id',
  'station', 'operator', 'my-grid',
]);

export const EDIT_FIELD_KEYS = Object.freeze([
  ...VALIDATED_FIELDS.map((f) => f.key), ...OTHER_EDIT_FIELDS,
]);

// Validated fields that are marked valid even while empty: the ones a
// contact cannot be logged without.
const REQUIRED_KEYS = new Set(['call', 'date', 'time-on', 'band']);

export function fieldId(prefix, key) {
  return `${prefix}${key}`;
}

export const MODES = Object.freeze([
  'CW', 'AM', 'FM', 'FT8', 'HELL', 'JT65', 'JT9', 'MFSK', 'OLIVIA', 'PSK', 'RTTY', 'SSB', 'SSTV',
]);

// The band plan the server also answers as bandFreqRanges; used until the
// constants have been loaded.
export const BAND_PLAN = Object.freeze({
  '160m': { min: 1.8, max: 2.0 },
  '80m': { min: 3.5, max: 4.0 },
  '60m': { min: 5.1, max: 5.6 },
  '40m': { min: 7.0, max: 7.3 },
  '30m': { min: 10.1, max: 10.15 },
  '20m': { min: 14.0, max: 14.35 },
  '17m': { min: 18.068, max: 18.168 },
  '15m': { min: 21.0, max: 21.45 },
  '12m': { min: 24.89, max: 24.99 },
  '10m': { min: 28.0, max: 29.7 },
  '6m': { min: 50.0, max: 54.0 },
  '2m': { min: 144.0, max: 148.0 },
  '1.25m': { min: 222.0, max: 225.0 },
  '70cm': { min: 420.0, max: 450.0 },
  '33cm': { min: 902.0, max: 928.0 },
  '23cm': { min: 1240.0, max: 1300.0 },
});

// ---------------------------------------------------------------- dates

const DATE_PLACEHOLDERS = { ymd: 'YYYYMMDD', dmy: 'DDMMYYYY', mdy: 'MMDDYYYY' };

// The user's date order; anything unknown reads as month-day-year.
export function orderOf(dateFormat) {
  return dateFormat === 'dmy' || dateFormat === 'ymd' ? dateFormat : 'mdy';
}

export function datePlaceholder(dateFormat) {
  return DATE_PLACEHOLDERS[orderOf(dateFormat)];
}

// Eight typed digits become a dashed date in the user's order; anything
// else is left for the user (and the server) to judge.
export function normalizeTypedDate(text, dateFormat) {
  const s = String(text ?? '').trim();
  if (!/^\d{8}$/.test(s)) return String(text ?? '');
  if (orderOf(dateFormat) === 'ymd') return `${s.slice(0, 4)}-${s.slice(4, 6)}-${s.slice(6)}`;
  return `${s.slice(0, 2)}-${s.slice(2, 4)}-${s.slice(4)}`;
}

// The typed date as YYYY-MM-DD for the server; text that is not a
// three-part dashed date goes as typed, so the server names it invalid.
export function dateForServer(text, dateFormat) {
  const s = normalizeTypedDate(text, dateFormat).trim();
  const parts = s.split('-');
  if (parts.length !== 3 || parts.some((p) => !/^\d+$/.test(p))) return s;
  let y; let m; let d;
  switch (orderOf(dateFormat)) {
    case 'ymd': [y, m, d] = parts; break;
    case 'dmy': [d, m, y] = parts; break;
    default: [m, d, y] = parts; break;
  }
  return `${y}-${m.padStart(2, '0')}-${d.padStart(2, '0')}`;
}

// A stored YYYY-MM-DD in the user's order.
export function dateForDisplay(ymd, dateFormat) {
  return formatDate(ymd, orderOf(dateFormat));
}

// ---------------------------------------------------------------- times

export const TIME_PLACEHOLDER = 'HHMM';

function pad2(v) {
  return String(v).padStart(2, '0');
}

// Typed times become HH:MM:SSZ: H:MM, HH:MM, HH:MM:SS, HMM, HHMM or HHMMSS,
// with or without a trailing Z. Other text stays (trimmed).
export function normalizeTypedTime(text) {
  const trimmed = String(text ?? '').trim();
  const s = trimmed.replace(/[Zz]$/, '');
  let m = /^(\d{1,2}):(\d{2})(?::(\d{2}))?$/.exec(s);
  if (m) return `${pad2(m[1])}:${m[2]}:${m[3] ?? '00'}Z`;
  m = /^(\d{1,2})(\d{2})(\d{2})?$/.exec(s);
  if (m && (s.length === 3 || s.length === 4 || s.length === 6)) {
    return `${pad2(m[1])}:${m[2]}:${m[3] ?? '00'}Z`;
  }
  return trimmed;
}

export function timeForServer(text) {
  return String(text ?? '').trim().replace(/[Zz]$/, '');
}

// A stored HH:MM or HH:MM:SS shown with seconds and the Z.
export function timeForDisplay(stored) {
  const s = String(stored ?? '').trim();
  if (s === '') return '';
  if (/^\d{1,2}:\d{2}$/.test(s)) return `${s}:00Z`;
  return /[Zz]$/.test(s) ? s : `${s}Z`;
}

// The application clock's date (in the user's order) and time HH:MM:SSZ.
export function nowFields(now, dateFormat) {
  const iso = now.toISOString();
  return { date: dateForDisplay(iso.slice(0, 10), dateFormat), time: `${iso.slice(11, 19)}Z` };
}

// ------------------------------------------------------ band, grid, name

// Trimmed and upper-cased; a bare number gets "M" (40 becomes 40M).
export function normalizeBandInput(text) {
  const s = String(text ?? '').trim().toUpperCase();
  return /^\d+(\.\d+)?$/.test(s) ? `${s}M` : s;
}

export { normalizeGrid as normalizeGridInput };

// Every lower-case letter that starts a word is upper-cased; the rest is
// kept as typed, so "mcDonald" stays recognisable.
export function normalizeNameInput(text) {
  return String(text ?? '').replace(/(^|[^\p{L}\p{N}'])(\p{Ll})/gu, (_, before, ch) => before + ch.toUpperCase());
}

// ---------------------------------------------------------- frequencies

// The typed frequency in MHz for the band lookup; values above 1300 are kHz.
export function freqMHzForBand(text) {
  const v = parseFrequency(text);
  if (!Number.isFinite(v)) return NaN;
  return v > 1300 ? v / 1000 : v;
}

// The first band of the table whose range (both ends included) holds the
// typed frequency, or "" when none does.
export function bandForFreq(text, ranges) {
  const table = ranges && Object.keys(ranges).length > 0 ? ranges : BAND_PLAN;
  const mhz = freqMHzForBand(text);
  if (!Number.isFinite(mhz)) return '';
  for (const [name, r] of Object.entries(table)) {
    if (r && mhz >= Number(r.min) && mhz <= Number(r.max)) return name;
  }
  return '';
}

// A text of digits and dots is sent as the number it reads as (so
// 7.030.500 goes as 7.0305); any other text as typed.
export function freqForServer(text) {
  const s = String(text ?? '').trim();
  if (!/^[\d.]+$/.test(s)) return s;
  const v = parseFrequency(s);
  return Number.isFinite(v) ? String(v) : s;
}

// ----------------------------------------------------------- validation

// The body of POST /api/qsos/validate from the form's values (keyed by
// field key).
export function validationBody(values, dateFormat) {
  const v = (key) => String(values?.[key] ?? '');
  return {
    call: v('call'),
    date: dateForServer(v('date'), dateFormat),
    timeOn: timeForServer(v('time-on')),
    timeOff: timeForServer(v('time-off')),
    freq: freqForServer(v('freq')),
    band: v('band'),
    txPower: v('tx-pwr'),
    rxPower: v('rx-pwr'),
    grid: v('grid'),
    rstSent: v('rst-sent'),
    rstRcvd: v('rst-rcvd'),
    vorq: v('vorq'),
    dxcc: v('dxcc'),
  };
}

// How one validated field is marked: "none" (no marks), "valid",
// "invalid", or "quiet" (invalid look, not announced: empty and never left).
export function fieldMark(key, entry, value, left) {
  const empty = String(value ?? '').trim() === '';
  if (!entry) return 'none';
  if (entry.valid) return empty && !REQUIRED_KEYS.has(key) ? 'none' : 'valid';
  if (empty && !left) return 'quiet';
  return 'invalid';
}

// A failed request (no answer) counts as valid: the server checks again
// when the contact is logged.
export function submitAllowed(answer, extraOk = true) {
  const valid = answer == null ? true : answer.valid === true;
  return valid && Boolean(extraOk);
}

// "A", "A and B", "A, B, and C".
export function joinNames(names) {
  if (names.length <= 1) return names.join('');
  if (names.length === 2) return `${names[0]} and ${names[1]}`;
  return `${names.slice(0, -1).join(', ')}, and ${names[names.length - 1]}`;
}

function namesPhrase(names, one, many) {
  return `${joinNames(names)}${names.length === 1 ? one : many}`;
}

// The status line for a validation answer: empty invalid fields the user
// has left (all of them when submitting) are required, non-empty invalid
// ones are invalid. "" when nothing is to be said.
export function validationStatus(answer, values, leftKeys, submitting = false) {
  const fields = answer?.fields ?? {};
  const left = leftKeys instanceof Set ? leftKeys : new Set(leftKeys ?? []);
  const required = [];
  const invalid = [];
  for (const f of VALIDATED_FIELDS) {
    const entry = fields[f.json];
    if (!entry || entry.valid) continue;
    const empty = String(values?.[f.key] ?? '').trim() === '';
    if (!empty) invalid.push(f.label);
    else if (submitting || left.has(f.key)) required.push(f.label);
  }
  const parts = [];
  if (required.length) parts.push(namesPhrase(required, ' is required', ' are required'));
  if (invalid.length) parts.push(namesPhrase(invalid, ' is invalid', ' are invalid'));
  if (parts.length === 0) return '';
  return (submitting ? 'Cannot log: ' : '') + parts.join(', ');
}

// A validation status that the page clears once the form is valid.
export function isValidationStatus(text) {
  return /(required|invalid)$/.test(String(text ?? ''));
}

// -------------------------------------------------- state, SPC, country

function isUSCA(code, usStates, caProvinces) {
  const c = String(code ?? '').trim().toUpperCase();
  return c !== '' && (usStates.includes(c) || caProvinces.includes(c));
}

// Country and DXCC for a state, province or country code, or null.
export function countryForCode(code, spcCountryMap, usStates, caProvinces) {
  const c = String(code ?? '').trim().toUpperCase();
  if (!c || !spcCountryMap) return null;
  if (spcCountryMap[c]) return spcCountryMap[c];
  if (usStates.includes(c)) return spcCountryMap.usDefault ?? null;
  if (caProvinces.includes(c)) return spcCountryMap.caDefault ?? null;
  return null;
}

// The hidden SPC of the full forms following the state, or null when it is
// to be left alone (a member's SPC outside the US and Canada).
export function spcFollowingState({ state, country, vorq }, usStates, caProvinces) {
  const num = String(vorq ?? '').trim().toUpperCase();
  const st = String(state ?? '').trim().toUpperCase();
  const stateIsCode = isUSCA(st, usStates, caProvinces);
  if (num !== '' && num !== 'NONE' && !stateIsCode) return null;
  return stateIsCode ? st : String(country ?? '').trim();
}

// The state shown when a stored contact is put back into the form.
export function stateFromSPC(spc, usStates, caProvinces) {
  const c = String(spc ?? '').trim().toUpperCase();
  if (['GU', 'PR', 'VI'].includes(c) || !isUSCA(c, usStates, caProvinces)) return '';
  return c;
}

// ------------------------------------------------------------ reports

// Swapping the reports exchanges the values, the labels, and the button
// between "S&P" and "Run".
export function swapReports({ sent, rcvd, sentLabel, rcvdLabel, button }) {
  return {
    sent: rcvd, rcvd: sent, sentLabel: rcvdLabel, rcvdLabel: sentLabel,
    button: button === 'Run' ? 'S&P' : 'Run',
  };
}
