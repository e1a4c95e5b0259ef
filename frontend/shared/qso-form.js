// Pure helpers of the contact form shared by the log-entry and log-edit
// windows: which fields exist, how typed dates, times, bands, names and
// frequencies are rewritten and sent, how the server's validation answer is
// turned into field marks and the status line, and the automatic comment.
// No DOM access here, so the module also runs under Node's test runner; the
// windows wire these into their elements.

import { formatDate, normalizeGrid, parseFrequency, formatNumber } from './format.js';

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

// -------------------------------------------------------- auto comment

export function commentTemplate({ vorq, name, spc, country } = {}) {
  const num = String(vorq ?? '').trim() || 'NoVORQ';
  const who = String(name ?? '').trim() || 'NoName';
  const where = String(spc ?? '').trim() || String(country ?? '').trim();
  return `VORQ: ${num} - ${who} - ${where}`;
}

// The comment with the template written into it: in place of the last
// template when that is still there, else in front of the user's text;
// the Telegraph Month marker is appended when missing.
export function applyAutoComment(comment, template, lastTemplate, marker) {
  const current = String(comment ?? '');
  let out;
  if (lastTemplate && current.includes(lastTemplate)) {
    out = current.replace(lastTemplate, () => template);
  } else if (current.trim() === '') {
    out = template;
  } else {
    out = `${template} ${current.trim()}`;
  }
  const m = String(marker ?? '').trim();
  if (m && !out.toLowerCase().includes(m.toLowerCase())) out = `${out} ${m}`;
  return out;
}

// ------------------------------------------------------ member lookups

const LEVEL_NAMES = { D: 'Dovrane', H: 'Halvert', J: 'Jorvath', HX8: 'Halvert x8' };

// The level held by a member number such as "1234Hx8" (HX8), "1234J" (J).
export function memberLevel(vorq) {
  const m = /^\s*\d+([DHJ])(?:x(\d+))?\s*$/i.exec(String(vorq ?? ''));
  if (!m) return '';
  return m[1].toUpperCase() + (m[2] ? `X${m[2]}` : '');
}

export function levelName(level) {
  return LEVEL_NAMES[String(level ?? '').toUpperCase()] ?? '';
}

// The typed member number without a trailing level letter D, H or J.
export function memberNumberForLookup(text) {
  return String(text ?? '').trim().replace(/[DHJ]$/i, '');
}

export function pastCallQuestion(call, memberCall) {
  return `${call} is a "Past" or "Alternate" callsign for ${memberCall}\nSelect Callsign to use.`;
}

// Status line after a member was found by the call.
export function memberFoundStatus(member) {
  const who = [member?.name, member?.call].map((s) => String(s ?? '').trim()).filter(Boolean).join(' ');
  return `${who} - VORQ #${member?.vorq ?? ''}${member?.isSK ? ' - SILENT KEY' : ''}`;
}

// The question asked for a call that a member who is now a silent key held.
export function silentKeyQuestion(call, member) {
  const name = String(member?.name ?? '').trim();
  const vorq = String(member?.vorq ?? '').trim();
  const parts = [];
  if (name) parts.push(name);
  if (vorq) {
    const level = levelName(memberLevel(vorq));
    parts.push(`VORQ #${vorq}${level ? ` (${level})` : ''}`);
  }
  const who = parts.length ? parts.join(' ') : 'a former member';
  return `${call} was ${who}, now a Silent Key.\nLog this contact as a non-member (VORQ NONE)?`;
}

export function silentKeyLoggedStatus(call, member) {
  const who = String(member?.name ?? '').trim() || String(member?.call ?? '').trim();
  return `${call} - former call of Silent Key ${who} - logging as non-member`;
}

const DEFAULT_COUNTRY = 'United States';

function memberValues(member) {
  return {
    call: String(member?.call ?? ''),
    name: String(member?.name ?? ''),
    vorq: String(member?.vorq ?? ''),
    qth: String(member?.qth ?? ''),
    spc: String(member?.spc ?? ''),
    dxcc: String(member?.dxCode ?? ''),
  };
}

// Whether filling from the member would change a field the form already
// holds, so the user is asked first. Found by call: name, number, QTH, SPC,
// DXCC and the country. Found by number (`byNumber`): call, name, QTH, SPC
// and DXCC; the typed number is what was looked up, so its missing level
// suffix is no conflict.
export function memberFillConflict(form, member, byNumber = false) {
  const want = memberValues(member);
  const keys = byNumber ? ['call', 'name', 'qth', 'spc', 'dxcc'] : ['name', 'vorq', 'qth', 'spc', 'dxcc'];
  for (const k of keys) {
    const have = String(form?.[k] ?? '').trim();
    if (have !== '' && have !== want[k].trim()) return true;
  }
  if (byNumber) return false;
  const country = String(form?.country ?? '').trim();
  return country !== '' && country !== String(member?.dxEntity ?? '').trim();
}

// The field values to write from a member: mode "overwrite" writes all,
// "blanks" only empty fields, "leave" nothing. A DXCC of "0" is never
// written. Found by number, the full number with its level suffix is
// always written and the call is filled like the other fields.
export function memberFillChanges(form, member, mode, byNumber = false) {
  const want = memberValues(member);
  const out = byNumber && want.vorq ? { vorq: want.vorq } : {};
  if (mode === 'leave') return out;
  const overwrite = mode === 'overwrite';
  const empty = (k) => String(form?.[k] ?? '').trim() === '';
  if (want.spc) out.state = want.spc;
  for (const k of ['name', 'vorq', 'qth', 'spc', 'dxcc', ...(byNumber ? ['call'] : [])]) {
    if (k === 'dxcc' && (want.dxcc === '0' || want.dxcc === '')) continue;
    if (overwrite || empty(k) || (byNumber && k === 'vorq')) out[k] = want[k];
  }
  const entity = String(member?.dxEntity ?? '');
  if (entity && (overwrite || empty('country') || String(form.country).trim() === DEFAULT_COUNTRY)) {
    out.country = entity;
  }
  return out;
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

// ---------------------------------------------------- previous contacts

export function ordinal(n) {
  const v = Math.trunc(Number(n));
  const mod100 = v % 100;
  if (mod100 >= 11 && mod100 <= 13) return `${v}th`;
  return `${v}${{ 1: 'st', 2: 'nd', 3: 'rd' }[v % 10] ?? 'th'}`;
}

export function previousHeading(sprintView, sprintActive) {
  return sprintView && sprintActive ? 'Current Sprint QSOs:' : 'All Previous QSOs:';
}

export function previousCountText(n) {
  return `(${formatNumber(Number(n) || 0)})`;
}

export function previousEmptyText(sprintOnly) {
  return sprintOnly ? 'No previous QSOs in this sprint' : 'No previous QSOs found';
}

export function callListAnnouncement(n) {
  return `${n} matching call${n === 1 ? '' : 's'} found. Use arrow keys to navigate, Enter to select.`;
}

const sameBand = (a, b) => String(a).trim().toLowerCase() === String(b).trim().toLowerCase();

// Whether the answer of GET /qsos/previous makes the contact a dupe.
export function isPotentialDupe(result, band, partial) {
  if (partial || !String(band ?? '').trim() || !result) return false;
  if (result.sprintActive) return (result.sprintWorkedBands ?? []).some((b) => sameBand(b, band));
  return (result.qsos ?? []).length > 0;
}

export function dupeAnnouncement(call, band, sprintActive) {
  return `Potential Dupe: ${call} already worked on ${String(band).toLowerCase()}${sprintActive ? ' this event' : ''}`;
}

// The level credit the contact would bring; a Halvert multiple counts as Halvert.
const NEW_LEVEL = { J: ' - New Jorvath', H: ' - New Halvert', HX8: ' - New Halvert', D: ' - New Dovrane' };

// The endings the previous-contacts answer adds to the status line.
export function previousStatusEndings(result, band, partial) {
  if (!result || partial || !String(band ?? '').trim()) return [];
  const dupe = isPotentialDupe(result, band, partial);
  const worked = result.sprintWorkedBands ?? [];
  const out = [];
  if (result.sprintActive && worked.length > 0) {
    out.push(dupe ? ' - Potential Dupe' : ` - ${ordinal(worked.length + 1)} Band`);
  } else {
    if (dupe) out.push(' - Potential Dupe');
    const level = NEW_LEVEL[String(result.newLevelCredit ?? '').toUpperCase()];
    if (level) out.push(level);
    const lifetime = result.lifetimeBands ?? [];
    if ((result.qsos ?? []).length > 0 && !lifetime.some((b) => sameBand(b, band))) {
      out.push(` - New Band (${String(band).toLowerCase()})`);
    }
  }
  if (result.sprintNewMultiplier) out.push(' - New Mult');
  return out;
}

const ENDING = String.raw`(Potential Dupe|\d+(st|nd|rd|th) Band|New (Jorvath|Halvert|Dovrane)|New Band \([^)]*\)|New Mult)`;
const ENDING_RE = new RegExp(` - ${ENDING}$`);
const BARE_ENDING_RE = new RegExp(`^${ENDING}$`);

// The status line with the endings of an earlier lookup replaced.
export function statusWithEndings(status, endings) {
  let s = String(status ?? '');
  for (;;) {
    const next = s.replace(ENDING_RE, '');
    if (next === s) break;
    s = next;
  }
  if (BARE_ENDING_RE.test(s)) s = '';
  const tail = endings.join('');
  if (s === '') return tail.replace(/^ - /, '');
  return s + tail;
}

// ------------------------------------------------- QRZ, grid, bearing

// Values from a QRZ answer for the fields still empty: name, QTH, state
// (the visible SPC in the compact form), country, DXCC (never "0"), and
// the SPC when the state was empty. The grid is handled by gridToWrite.
export function qrzFillChanges(form, answer, compact = false) {
  const empty = (k) => String(form?.[k] ?? '').trim() === '';
  const val = (k) => String(answer?.[k] ?? '').trim();
  const out = {};
  if (!answer) return out;
  if (empty('name') && val('name')) out.name = val('name');
  if (empty('qth') && val('qth')) out.qth = val('qth');
  const stateKey = compact ? 'spc' : 'state';
  if (empty(stateKey) && val('spc')) out[stateKey] = val('spc');
  if (!compact && empty('state') && val('spc')) out.spc = val('spc');
  if (empty('country') && val('country')) out.country = val('country');
  if (empty('dxcc') && val('dxcc') && val('dxcc') !== '0') out.dxcc = val('dxcc');
  return out;
}

// A looked-up grid is written only into an empty grid field or one that
// was written automatically for this same call (typing makes it the user's).
export function mayWriteGrid(currentGrid, autoGridCall, call) {
  if (String(currentGrid ?? '').trim() === '') return true;
  return Boolean(autoGridCall) && autoGridCall === call;
}

export function qrzIndicatorText(status, authenticating = false) {
  if (!status?.enabled) return '';
  if (authenticating) return 'QRZ: authenticating...';
  return status.hasSession ? 'QRZ: logged in' : 'QRZ: not logged in (check username / password file in Settings)';
}

// The bearing shown beside the grid: {text, title}, or null to hide it.
export function bearingDisplay(answer, grid) {
  if (!answer?.valid || String(grid ?? '').trim() === '') return null;
  if (answer.sameGrid) return { text: 'Local', title: `Same grid as home (${answer.homeGrid})` };
  return {
    text: `${Math.round(Number(answer.bearing))}° • ${Math.round(Number(answer.distance))} ${answer.units ?? ''}`.trim(),
    title: `Initial great-circle bearing from ${answer.homeGrid} to ${grid}`,
  };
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
