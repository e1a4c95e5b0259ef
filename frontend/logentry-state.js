// Pure rules of the log-entry window (both layouts): the title, the body of
// a new contact, the QSO timer's begin instant, the snapshot carried across
// a layout switch, the radio-follow state and the move of option values
// that older versions kept in the browser. No DOM access, so Node tests it.
import { dateForServer, timeForServer, normalizeNameInput, normalizeGrid } from './shared/qso-form.js';
import { beginMsFromForm } from './shared/qso-timer.js';
import { windowOf } from './shared/windows.js';

// The two layouts: each one's title and logging mode come from its window's
// entry, `other` is the layout a switch opens.
const layout = (type, compact, other) => {
  const w = windowOf(type);
  return Object.freeze({ compact, title: w.pageTitle, other, mode: w.loggingMode });
};
export const LAYOUTS = Object.freeze({
  logentry: layout('logentry', false, 'logentry-compact'),
  'logentry-compact': layout('logentry-compact', true, 'logentry'),
});

// "Add Log Entry - QX9ZZQ - VORQ# 1234", with "*" in front while a call is
// typed.
export function windowTitle(base, station, memberNumber, typing) {
  let t = base;
  const call = String(station ?? '').trim();
  if (call) t += ` - ${call}`;
  const num = String(memberNumber ?? '').trim();
  if (call && num) t += ` - VORQ# ${num}`;
  return typing ? `*${t}` : t;
}

// The current time HH:MM:SS of the given instant (UTC).
export function clockTime(ms) {
  return new Date(ms).toISOString().slice(11, 19);
}

// The body of POST /api/qsos from the form's values (keyed by field key).
// In run mode the first report field holds the report sent.
export function addQSOBody(v, { dateFormat, runMode = false, endTimeNow = '' } = {}) {
  const s = (k) => String(v?.[k] ?? '');
  const timeOff = timeForServer(s('time-off')) || endTimeNow;
  const mode = s('mode').trim().toUpperCase();
  return {
    date: dateForServer(s('date'), dateFormat),
    timeOn: timeForServer(s('time-on')),
    timeOff,
    call: s('call').trim().toUpperCase(),
    name: normalizeNameInput(s('name')),
    vorq: s('vorq').trim(),
    freq: s('freq'),
    band: s('band').trim().toUpperCase(),
    mode: mode || 'CW',
    rstSent: runMode ? s('rst-rcvd') : s('rst-sent'),
    rstRcvd: runMode ? s('rst-sent') : s('rst-rcvd'),
    txPower: s('tx-pwr'),
    rxPower: s('rx-pwr'),
    qth: s('qth'),
    state: s('state').trim(),
    spc: s('spc').trim().toUpperCase(),
    country: s('country'),
    dxcc: s('dxcc'),
    grid: normalizeGrid(s('grid')),
    keyType: s('key'),
    qslRcvd: '',
    comment: s('comment'),
  };
}

// UTC milliseconds of the form's date and begin for the QSO timer, or
// null unless call, date and begin are all filled and readable.
export function beginMs(call, dateText, timeText, dateFormat) {
  if (!String(call ?? '').trim()) return null;
  return beginMsFromForm(dateText, timeText, dateFormat);
}

// The fields a layout switch carries, in snapshot order.
export const SNAPSHOT_KEYS = Object.freeze([
  'call', 'vorq', 'name', 'qth', 'state', 'spc', 'country', 'dxcc', 'band', 'freq', 'qsy', 'mode', 'key',
  'rst-sent', 'rst-rcvd', 'tx-pwr', 'rx-pwr', 'grid', 'comment', 'date', 'time-on', 'time-off',
]);

export function snapshotOf(values, tgmMarker, autoComment) {
  const fields = {};
  for (const k of SNAPSHOT_KEYS) fields[`qso-${k}`] = String(values?.[k] ?? '');
  return { fields, tgmMarker: String(tgmMarker ?? ''), autoComment: String(autoComment ?? '') };
}

// The status bar's offer of the contacts that could not be logged (their
// calls, oldest first); "" when there are none.
export function unloggedLabel(calls) {
  const n = calls?.length ?? 0;
  if (n === 0) return '';
  return `Not logged: ${calls[0]}${n > 1 ? ` (+${n - 1} more)` : ''}`;
}

// The status bar's list of the contacts logged without their member
// number that the operator has not looked at yet: how many and their
// calls, oldest first ("" when there are none).
export function noNumberLabel(calls) {
  const n = calls?.length ?? 0;
  if (n === 0) return '';
  return `${n} without VORQ number: ${calls.join(', ')}`;
}

// --- radio follow ----------------------------------------------------------------

export const FAILED_POLLS_BEFORE_FALLBACK = 4;

export function initialRadio() {
  return { state: 'disconnected', fails: 0, fallback: false, shownFreq: false, announcedNoResponse: false };
}

// One radio status (GET /radio/status or "radio_status") applied to the
// follow state. Answers the next state and what the page does:
// `announce` texts, `noResponse` (marker shown), `qsy` (MHz text for the
// QSY field), `freqHz`/`band` (to write when following the VFO), `empty`
// (empty frequency and band: manual entry after a shown radio frequency).
export function radioStep(prev, status, readVfo) {
  const next = { ...prev };
  const out = { next, announce: [], noResponse: prev.state === 'no-response', qsy: null, freqHz: null, band: null, empty: false };
  const connected = !!status?.connected;
  const freqHz = Number(status?.freqHz) || 0;
  if (connected && status.lastError) {
    if (prev.state !== 'no-response') {
      out.announce.push('Radio not responding');
    }
    next.state = 'no-response';
    next.fails = prev.fails + 1;
    out.noResponse = true;
    if (next.fails > FAILED_POLLS_BEFORE_FALLBACK && !prev.fallback) {
      next.fallback = true;
      if (prev.shownFreq) { out.empty = true; next.shownFreq = false; }
    }
    return out;
  }
  if (connected && freqHz > 0) {
    if (prev.state === 'no-response') out.announce.push('Radio connection restored');
    next.state = 'connected';
    next.fails = 0;
    next.fallback = false;
    out.noResponse = false;
    out.qsy = (freqHz / 1e6).toFixed(6);
    if (readVfo) {
      out.freqHz = freqHz;
      out.band = String(status.band ?? '').toUpperCase();
      next.shownFreq = true;
    }
    return out;
  }
  if (connected) {
    next.state = 'connected';
    out.noResponse = false;
    return out;
  }
  next.state = 'disconnected';
  next.fails = 0;
  next.fallback = false;
  out.noResponse = false;
  return out;
}

// Whether frequency and band follow the radio (and are read-only).
export function radioLocked(radio, readVfo) {
  return !!readVfo && radio.state !== 'disconnected' && !radio.fallback;
}

// --- QSY -----------------------------------------------------------------------------

// The QSY field's frequency moved by whole 100 Hz steps (after rounding to
// 100 Hz), as hertz; 0 when the text is unreadable.
export function qsyStep(hz, steps) {
  if (!(hz > 0)) return 0;
  const v = Math.round(hz / 100) * 100 + steps * 100;
  return v > 0 ? v : 0;
}

// --- option values kept in the browser by older versions ---------------------

export const LEGACY_OPTION_KEYS = Object.freeze({
  'le-usePcTime': 'leUsePcTime',
  'le-readVfo': 'leReadVfo',
  'le-autoClear': 'leQsyAutoClear',
  'le-autoFill': 'leAutoFill',
  'le-showPartial': 'leShowPartialMatches',
  'le-autoLog': 'leAutoLog',
  'le-timeEndWhenLogged': 'leEndTimeWhenLogged',
  'le-runMode': 'leRunMode',
});

// The settings patch for the stored values (a getter of the browser store);
// values other than true/false texts are dropped.
export function legacyOptionPatch(get) {
  const patch = {};
  for (const [old, key] of Object.entries(LEGACY_OPTION_KEYS)) {
    const raw = get(old);
    if (raw === null || raw === undefined) continue;
    const s = String(raw).trim().toLowerCase();
    if (s === 'true' || s === '1') patch[key] = true;
    else if (s === 'false' || s === '0') patch[key] = false;
  }
  return patch;
}
