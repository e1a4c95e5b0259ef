// The skimmer window's rules without the page: ages, the spot rate, the
// sprint tokens and highlighting, the band filter, notification conditions,
// distances, the classic line, the settings dialog's values and body, and
// the map snapshot. Node tests these directly.

export const MAX_ROWS = 500;
export const MAX_CLASSIC = 2000;
export const MAX_RAW = 5000;
export const MAX_PAUSED = 500;
export const FRESH_MS = 10 * 60 * 1000;
export const AGING_MS = 30 * 60 * 1000;
export const MAX_AGE_MS = 60 * 60 * 1000;
export const FLASH_MS = 10 * 1000;
export const SNAPSHOT_LIVE_MS = 5 * 60 * 1000;
export const SNAPSHOT_NOW_MS = 10 * 1000;
export const RATE_SAMPLE_MS = 10 * 1000;
export const RATE_WINDOW_MS = 5 * 60 * 1000;

const str = (v) => (typeof v === 'string' ? v : (typeof v === 'number' && Number.isFinite(v) ? String(v) : ''));
const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);

// --- ages ----------------------------------------------------------------------

const unit = (n, word) => `${n} ${word}${n === 1 ? '' : 's'}`;

// The age cell's text and its screen-reader words for an age in ms.
export function ageText(ms) {
  const s = Math.max(0, Math.floor(ms / 1000));
  if (s <= 10) return { text: 'now', words: 'just now' };
  if (s < 60) return { text: `${s}s`, words: `${unit(s, 'second')} ago` };
  if (s < 3600) {
    const m = Math.floor(s / 60);
    const r = s % 60;
    return { text: `${m}m${r}s`, words: `${unit(m, 'minute')}${r ? ` ${unit(r, 'second')}` : ''} ago` };
  }
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return { text: `${h}h${m}m`, words: `${unit(h, 'hour')}${m ? ` ${unit(m, 'minute')}` : ''} ago` };
}

// "fresh", "aging" or "old"; null once the row is to be removed.
export function ageClass(ms) {
  if (ms >= MAX_AGE_MS) return null;
  if (ms < FRESH_MS) return 'fresh';
  if (ms < AGING_MS) return 'aging';
  return 'old';
}

// --- the spot counter ----------------------------------------------------------------

// Samples of the running total: one every 10 s, none older than 5 minutes.
export class RateMeter {
  constructor() { this.samples = []; this.total = 0; }
  add(count) {
    const n = Number(count);
    if (Number.isFinite(n) && n > 0) this.total += n;
  }
  sample(now) {
    this.samples.push({ at: now, total: this.total });
    while (this.samples.length && now - this.samples[0].at > RATE_WINDOW_MS) this.samples.shift();
  }
  rate(now) {
    const first = this.samples[0];
    if (!first || now <= first.at) return 0;
    return (this.total - first.total) / ((now - first.at) / 1000);
  }
  reset() { this.samples = []; this.total = 0; }
}

export function rateNumber(rate) {
  if (!(rate > 0)) return '0.0';
  return rate >= 1 ? String(Math.round(rate)) : rate.toFixed(1);
}
export const counterText = (total, rate) => `${total} @ Rate of ${rateNumber(rate)}/second`;

// --- sprint chase ----------------------------------------------------------------------

export const SPRINT_TOKEN = /^(?:GRM|QDR|QDR-[AE]|LPW|VQP)(?:-BONUS)?(?:\s+\d+m)?$/i;
export const isSprintToken = (t) => SPRINT_TOKEN.test(String(t).trim());

export function tokens(list) {
  if (Array.isArray(list)) return list.map((t) => str(t).trim()).filter(Boolean);
  return str(list).split(',').map((t) => t.trim()).filter(Boolean);
}

// Goals mode: a goal that is not a sprint token.
export const hasAwardGoal = (goals) => tokens(goals).some((t) => !isSprintToken(t));

// Multipliers mode: the row's SPC is still needed in the active sprint.
export function spcNeeded(spc, sprintActive, worked) {
  if (!sprintActive) return false;
  const s = str(spc).trim().toUpperCase();
  if (!s || s === 'NONE') return false;
  return !worked.has(s);
}

export const HIGHLIGHT_MODES = ['off', 'goals', 'spc'];
export const HIGHLIGHT_LABELS = { off: 'All', goals: 'Goals', spc: 'Multipliers' };
export function nextHighlight(mode) {
  const i = HIGHLIGHT_MODES.indexOf(mode);
  return HIGHLIGHT_MODES[(i + 1) % HIGHLIGHT_MODES.length];
}
export function highlighted(mode, row, sprintActive, worked) {
  if (!sprintActive) return false;
  if (mode === 'goals') return hasAwardGoal(row.goals);
  if (mode === 'spc') return spcNeeded(row.spc, sprintActive, worked);
  return false;
}

// --- spots -------------------------------------------------------------------------------

// The spot record as the window uses it, whatever the message held.
export function normalizeSpot(d) {
  const o = d && typeof d === 'object' ? d : {};
  const spotters = Array.isArray(o.spotters) ? o.spotters.filter((s) => s && typeof s === 'object').map((s) => ({
    call: str(s.call), db: num(s.db), miles: num(s.miles), bearing: num(s.bearing),
  })) : [];
  return {
    timestamp: num(o.timestamp), freq: str(o.freq), band: str(o.band),
    callsign: (typeof o.callsign === 'string' ? o.callsign : '').trim().toUpperCase(),
    name: str(o.name), vorq: str(o.vorq), spc: str(o.spc), db: num(o.db), wpm: num(o.wpm),
    goals: str(o.goals), targets: str(o.targets), sprintSpcNeeded: o.sprintSpcNeeded === true,
    spotter: str(o.spotter), spotters, miles: num(o.miles), bearing: num(o.bearing), output: str(o.output),
    offFrequencyWarn: o.offFrequencyWarn === true, wpmWarn: o.wpmWarn === true, notificationFlag: str(o.notificationFlag),
    status: str(o.status),
  };
}

// The band number of "40m" or 40.
export function bandNumber(band) {
  const m = /^(\d+)/.exec(str(band).trim());
  return m ? Number(m[1]) : null;
}

// The client band filter of `monitorCurrentBand`: the radio's band while it
// is connected and reports one, else the stored bands (none meaning all).
export function bandAllowed(spotBand, cfg, radio) {
  if (!cfg?.monitorCurrentBand) return true;
  const b = bandNumber(spotBand);
  if (radio?.connected && bandNumber(radio.band) !== null) return b === bandNumber(radio.band);
  const bands = Array.isArray(cfg.bands) ? cfg.bands.map(Number).filter(Number.isFinite) : [];
  if (bands.length === 0) return true;
  return b !== null && bands.includes(b);
}

// Whether a spot flagged "+" meets a configured condition. No list means
// goals and targets; `friends` needs the call on the friends list.
export function notifyMatches(spot, conditions, friends) {
  const conds = Array.isArray(conditions) && conditions.length ? conditions : ['goals', 'targets'];
  const g = tokens(spot.goals).length > 0;
  const t = tokens(spot.targets).length > 0;
  const call = str(spot.callsign).toUpperCase();
  return conds.some((c) => (c === 'goals' && g) || (c === 'targets' && t) || (c === 'both' && g && t)
    || (c === 'friends' && (friends || []).includes(call)));
}

export function distanceText(miles, units) {
  const m = num(miles);
  if (m === null) return '';
  return units === 'km' ? `${Math.round(m * 1.609344)}km` : `${Math.round(m)}mi`;
}
export function bearingText(bearing) {
  const b = num(bearing);
  return b === null ? '--' : `${Math.round(b)}°`;
}

// The spotter cell's tooltip: one aligned line per spotter, sorted by call.
export function spottersTooltip(spotters, units) {
  const rows = [...spotters].sort((a, b) => a.call.localeCompare(b.call)).map((s) => [
    s.call, s.db === null ? '' : `${s.db} dB`, bearingText(s.bearing), distanceText(s.miles, units)]);
  const widths = [0, 1, 2, 3].map((i) => Math.max(0, ...rows.map((r) => r[i].length)));
  return rows.map((r) => r.map((c, i) => c.padEnd(widths[i])).join('  ').trimEnd()).join('\n');
}

// The classic line and where its frequency lies in it.
export function classicLine(spot) {
  let text = spot.output;
  if (!text) text = `${spot.callsign} on ${spot.freq || '?'}`;
  if (spot.goals && !/YOU need them for/.test(text)) text += `; YOU need them for ${spot.goals}`;
  if (spot.targets && !/THEY need you for/.test(text)) text += `; THEY need you for ${spot.targets}`;
  // The report line gives the frequency in kHz ("7030.5"), the fallback in MHz.
  const mhz = Number.parseFloat(spot.freq);
  const forms = [spot.freq, Number.isFinite(mhz) && mhz > 0 ? (mhz * 1000).toFixed(1) : ''].filter(Boolean);
  for (const f of forms) {
    const at = text.search(new RegExp(`(?<![\\d.])${f.replace(/\./g, '\\.')}(?![\\d])`));
    if (at >= 0) return { text, freqAt: at, freqLen: f.length };
  }
  return { text, freqAt: -1, freqLen: 0 };
}

// The frequency in Hz to tune to, or null.
export function tuneHz(freq) {
  const mhz = Number.parseFloat(str(freq));
  if (!Number.isFinite(mhz) || mhz <= 0) return null;
  return Math.round(mhz * 1000000);
}

export const pausedHeader = (n) => `Paused, ${n} new`;
export const resumedText = (n) => `Live spots resumed, ${n} new ${n === 1 ? 'spot' : 'spots'} added`;

// The nearby spotters' texts.
export function nearbyTexts(p) {
  const units = p?.units === 'km' ? 'km' : 'mi';
  const radius = num(p?.radiusValue) ?? 0;
  const list = Array.isArray(p?.spotters) ? p.spotters : [];
  const total = num(p?.totalRbnSpotters) ?? 0;
  if (!p?.hasGrid) return { hasGrid: false, link: 'set grid square', within: '', heading: '', entries: [] };
  const entries = list.map((s) => `${str(s?.callsign)} (${num(s?.distance) ?? 0}${units})`);
  return {
    hasGrid: true,
    count: list.length,
    link: `Nearby Spotters: ${list.length}`,
    within: `within ${radius} ${units}`,
    heading: list.length
      ? `${list.length} of ${total} RBN spotters are within ${radius} ${units}, sorted by distance.`
      : `No RBN spotters within ${radius} ${units}. (RBN reports ${total} spotters in total.)`,
    entries,
  };
}

// "Active - <status>" or "Active" while logged in to the sked page,
// "Inactive" (null) when not; an absent key hides the line (undefined).
export function skedStatusText(myStatus) {
  if (myStatus === undefined) return null;
  if (myStatus === null || typeof myStatus !== 'string') return 'Inactive';
  const s = myStatus.trim();
  return s ? `Active - ${s}` : 'Active';
}

export function titleText(info) {
  const path = str(info?.filePath);
  if (!path) return 'VORQ Skimmer';
  const name = path.split(/[\\/]/).pop();
  return `VORQ Skimmer - ${info.usingAlternate ? 'Standalone Log' : 'Integrated Log'} - ${name}`;
}
export const titleLogLabel = (title) => (title.startsWith('VORQ Skimmer - ') ? title.slice('VORQ Skimmer - '.length) : '');

// --- the settings dialog --------------------------------------------------------------

export const GOAL_TOKENS = ['D', 'H', 'J', 'WAS', 'WAS-D', 'WAS-H', 'WAS-J', 'P', 'DX', 'RC', 'TLV', 'QRP', 'VAUNT', 'QZ5V', 'CTGM', 'ASPEN'];
export const TARGET_TOKENS = ['D', 'H', 'J'];
export const BANDS = [160, 80, 60, 40, 30, 20, 17, 15, 12, 10, 6];
export const COLUMNS = ['age', 'vorq', 'name', 'spc', 'spotter', 'db', 'bearing', 'dist', 'wpm', 'you-need', 'they-need', 'status'];
export const DEFAULT_EXCLUSION = 'QX9BCN';
export const SOUND_VALUES = ['chime', 'descending', 'door', 'cw', 'ping'];
export const POLL_MIN = 15;
export const POLL_MAX = 600;

// Upper-cased, only A to Z, digits and "/", sorted, no duplicates.
export function cleanCall(text) { return str(text).toUpperCase().replace(/[^A-Z0-9/]/g, ''); }
export function callList(list) {
  const set = new Set((Array.isArray(list) ? list : []).map(cleanCall).filter(Boolean));
  return [...set].sort();
}

const intIn = (v, lo, hi, dflt) => {
  const n = num(v);
  return n !== null && Number.isInteger(n) && n >= lo && n <= hi ? n : dflt;
};
const oneOf = (v, allowed, dflt) => (allowed.includes(v) ? v : dflt);
const obj = (v) => (v && typeof v === 'object' && !Array.isArray(v) ? v : {});

// What the dialog shows for the stored settings; wrong types read as absent.
export function dialogValues(s) {
  const c = obj(s?.skimmerConfig);
  const n = obj(c.notification);
  const sw = obj(c.spotWindow);
  const sk = obj(c.sked);
  const bands = Array.isArray(c.bands) ? c.bands.map(Number).filter((b) => BANDS.includes(b)) : [];
  const goals = Array.isArray(s?.skimmerGoals) ? s.skimmerGoals.map(str) : null;
  const targets = Array.isArray(s?.skimmerTargets) ? s.skimmerTargets.map(str) : null;
  const conds = Array.isArray(n.condition) ? n.condition.map(str) : null;
  const poll = num(sk.checkSeconds);
  return {
    goals: goals === null ? [...GOAL_TOKENS] : GOAL_TOKENS.filter((g) => goals.includes(g)),
    targets: targets === null ? [...TARGET_TOKENS] : TARGET_TOKENS.filter((t) => targets.includes(t)),
    monitorCurrentBand: c.monitorCurrentBand === true,
    bands: bands.length === 0 ? [...BANDS] : BANDS.filter((b) => bands.includes(b)),
    highWPMAction: oneOf(obj(c.highWPM).action, ['always-display', 'warn', 'suppress'], 'always-display'),
    highWPMThreshold: intIn(obj(c.highWPM).threshold, 10, 60, 35),
    offFrequencyAction: oneOf(obj(c.offFrequency).action, ['suppress', 'warn'], 'suppress'),
    offFrequencyTolerance: intIn(obj(c.offFrequency).tolerance, 0, 50, 10),
    spotterRadius: intIn(c.spotterRadius, 50, 25000, 2000),
    distanceUnits: c.distanceUnits === 'km' ? 'km' : 'mi',
    friends: callList(c.friends),
    exclusions: Array.isArray(c.exclusions) ? callList(c.exclusions) : [DEFAULT_EXCLUSION],
    notifyEnabled: n.enabled === true,
    conditions: conds === null || conds.length === 0 ? ['goals', 'targets', 'friends'] : ['goals', 'targets', 'friends'].filter((x) => conds.includes(x)),
    sound: oneOf(n.sound, SOUND_VALUES, 'chime'),
    renotify: intIn(n.renotificationDelaySeconds, 0, 3600, 30),
    muted: n.muted === true,
    spotWindowEnabled: sw.enabled !== false,
    spotWindowSeconds: intIn(sw.seconds, 1, 60, 10),
    skedEnabled: sk.enabled !== false,
    pollText: poll === null || poll === 0 ? '' : String(poll),
    hiddenColumns: Array.isArray(c.hiddenColumns) ? c.hiddenColumns.map(str).filter((x) => COLUMNS.includes(x)) : [],
    mode: c.mode === 'standalone' ? 'standalone' : 'integrated',
    watchLogPath: str(c.watchLogPath),
  };
}

// The poll interval's check: blank or 0 is 0 (the server's default),
// else a whole number from 15 to 600.
export function checkPollInterval(text) {
  const t = str(text).trim();
  if (t === '' || /^0+$/.test(t)) return { ok: true, value: 0 };
  if (!/^\d+$/.test(t)) return { ok: false, error: `Enter a whole number between ${POLL_MIN} and ${POLL_MAX} (or leave blank for the default).` };
  const n = Number(t);
  if (n < POLL_MIN || n > POLL_MAX) return { ok: false, error: `Poll interval must be between ${POLL_MIN} and ${POLL_MAX} seconds.` };
  return { ok: true, value: n };
}

const clampInt = (v, lo, hi, dflt) => {
  const n = Math.round(Number(v));
  return Number.isFinite(n) ? Math.min(hi, Math.max(lo, n)) : dflt;
};

// The PATCH body from the dialog's values `v`, over the stored config `base`
// (keys the dialog does not show are kept). No goal box checked saves an
// empty list of goals, which stays what the operator chose: an absent list
// would stand for the default goals.
export function settingsBody(v, base, poll, muted) {
  const b = obj(base);
  const allBands = BANDS.every((x) => v.bands.includes(x));
  const standalone = v.mode === 'standalone' && str(v.watchLogPath).trim() !== '';
  return {
    skimmerGoals: GOAL_TOKENS.filter((g) => v.goals.includes(g)),
    skimmerTargets: TARGET_TOKENS.filter((t) => v.targets.includes(t)),
    skimmerConfig: {
      ...b,
      spotterRadius: clampInt(v.spotterRadius, 50, 25000, 2000),
      bands: allBands ? [] : BANDS.filter((x) => v.bands.includes(x)),
      monitorCurrentBand: !!v.monitorCurrentBand,
      exclusions: callList(v.exclusions),
      friends: callList(v.friends),
      distanceUnits: v.distanceUnits === 'km' ? 'km' : 'mi',
      highWPM: { action: v.highWPMAction, threshold: clampInt(v.highWPMThreshold, 10, 60, 35) },
      offFrequency: { action: v.offFrequencyAction, tolerance: clampInt(v.offFrequencyTolerance, 0, 50, 10) },
      notification: {
        enabled: !!v.notifyEnabled, condition: [...v.conditions], renotificationDelaySeconds: clampInt(v.renotify, 0, 3600, 30),
        sound: v.sound, muted: !!muted,
      },
      spotWindow: { enabled: !!v.spotWindowEnabled, seconds: clampInt(v.spotWindowSeconds, 1, 60, 10) },
      sked: { enabled: !!v.skedEnabled, checkSeconds: poll },
      hiddenColumns: COLUMNS.filter((c) => v.hiddenColumns.includes(c)),
      mode: standalone ? 'standalone' : 'integrated',
      watchLogPath: standalone ? str(v.watchLogPath).trim() : '',
    },
  };
}

// --- the map snapshot -----------------------------------------------------------------

// Stations of the visible live rows, then the visible sked rows, the first
// row per call winning; live rows older than 5 minutes left out. Answers
// the snapshot and the time the oldest included live row turns 5 minutes.
export function mapSnapshot(liveRows, skedRows, now, myCall, logLabel) {
  const seen = new Set();
  const stations = [];
  let oldest = null;
  for (const r of liveRows) {
    if (now - r.receivedAt >= SNAPSHOT_LIVE_MS) continue;
    const call = r.spot.callsign.toUpperCase();
    if (!call || seen.has(call)) continue;
    seen.add(call);
    stations.push({ callsign: call, freq: r.spot.freq, name: r.spot.name, vorq: r.spot.vorq, source: 'LIVE',
      heardAt: r.receivedAt, nowUntil: r.receivedAt + SNAPSHOT_NOW_MS });
    if (oldest === null || r.receivedAt < oldest) oldest = r.receivedAt;
  }
  for (const r of skedRows) {
    const call = str(r.callsign).trim().toUpperCase();
    if (!call || seen.has(call)) continue;
    seen.add(call);
    stations.push({ callsign: call, freq: str(r.freq), name: str(r.name), vorq: str(r.vorq), source: 'SKED' });
  }
  const me = str(myCall).trim().toUpperCase();
  const yourSpots = [];
  if (me) {
    for (const r of liveRows) {
      if (r.spot.callsign !== me) continue;
      const list = r.spot.spotters.length ? r.spot.spotters
        : [{ call: r.spot.spotter, db: r.spot.db, miles: r.spot.miles, bearing: r.spot.bearing }];
      for (const s of list) {
        if (!s.call || s.miles === null || s.bearing === null) continue;
        yourSpots.push({ spotter: s.call, db: s.db ?? null, miles: s.miles, bearing: s.bearing, heardAt: r.receivedAt });
      }
    }
  }
  return { snapshot: { logLabel, stations, yourSpots }, expiresAt: oldest === null ? null : oldest + SNAPSHOT_LIVE_MS };
}
