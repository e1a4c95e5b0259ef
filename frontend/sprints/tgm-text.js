// Text rules of the Telegraph Month window: the rows of the two grids, what
// a cell and its tooltip say, the summaries, the sweep lines, the tab shown
// first and the club's log-search page. No DOM access, so Node tests run it.
import { clubPage } from '../shared/club-site.js';

export const EVENTS = ['qz5v', 'ctgm'];
export const TAB_LABELS = { qz5v: 'QZ5V', ctgm: 'CTGM' };

// The rows of each grid in their groups; the window orders them itself.
export const GROUPS = {
  qz5v: [
    { title: 'US Call Areas', rows: ['0', '1', '2', '3', '4', '5', '6', '7', '8', '9'] },
    { title: 'US Possessions', rows: ['KH6', 'KL7', 'KP4'] },
    { title: 'DX', rows: ['AF', 'AS', 'EU', 'NA', 'OC', 'SA'], dx: true },
  ],
  ctgm: [
    { title: 'Provinces', rows: ['VE1', 'VE2', 'VE3', 'VE4', 'VE5', 'VE6', 'VE7', 'VE9', 'VO1', 'VO2', 'VY2'] },
    { title: 'Territories', rows: ['VE8', 'VY0', 'VY1'] },
    { title: 'Bonus Sections', rows: ['VE0', 'VY9'] },
  ],
};

const DX_ROWS = new Set(GROUPS.qz5v.find((g) => g.dx).rows);

// A row's label: the special-event call with the area, "TGM-" with a
// continent, or the Canadian section itself.
export function rowLabel(event, area) {
  if (event === 'ctgm') return area;
  return DX_ROWS.has(area) ? `TGM-${area}` : `QZ5V/${area}`;
}

export const EMPTY_CELL = '\u00b7';

const text = (v) => (typeof v === 'string' ? v : '');
const num = (v) => (Number.isFinite(Number(v)) ? Number(v) : 0);

// What a cell shows and its tooltip: the worked call (or "·" and no
// tooltip); the September cells list every station with its date.
export function cellOf(event, record, area, band) {
  const cells = event === 'qz5v' ? record?.bySuffix : record?.bySection;
  const call = text(cells?.[area]?.[band]);
  if (!call) return { text: EMPTY_CELL, title: '', worked: false };
  const list = event === 'ctgm' ? record?.workedBySection?.[area]?.[band] : null;
  const lines = Array.isArray(list) && list.length
    ? list.map((w) => (text(w?.date) ? `${text(w?.call)} worked on ${text(w.date)}` : `${text(w?.call)} worked`))
    : [`${call} worked`];
  return { text: call, title: lines.join('\n'), worked: true };
}

export function summaryText(event, record) {
  if (!record) return '';
  if (event === 'qz5v') {
    return `TGM ${num(record.year)}: ${num(record.areasWorked)} of 13 QZ5V areas worked, ${num(record.slotsWorked)} slots`;
  }
  return `CTGM ${num(record.year)}: ${num(record.sectionsWorked)} of 16 sections worked, ${num(record.slotsWorked)} slots`;
}

// "<label>: <worked> of <total>", with the rows still needed when there
// are one to five of them; the lines joined by a bar.
export function sweepText(sweeps) {
  if (!Array.isArray(sweeps)) return '';
  return sweeps.map((s) => {
    const need = Array.isArray(s?.need) ? s.need.map(text) : [];
    const tail = need.length >= 1 && need.length <= 5 ? ` (need ${need.join(', ')})` : '';
    return `${text(s?.label)}: ${num(s?.worked)} of ${num(s?.total)}${tail}`;
  }).join('   |   ');
}

// The tab shown first: CTGM while its season is live, or while the January
// season is not live and only September has worked slots.
export function firstTab(progress) {
  const live = progress?.live;
  if (num(live?.ctgmYear) > 0) return 'ctgm';
  if (num(live?.qz5vYear) > 0) return 'qz5v';
  const ctgmSlots = num(progress?.ctgm?.slotsWorked);
  const qz5vSlots = num(progress?.qz5v?.slotsWorked);
  return ctgmSlots > 0 && qz5vSlots === 0 ? 'ctgm' : 'qz5v';
}

const LOG_SEARCH = { qz5v: '/qz5v/qz5v-logsearch.php', ctgm: '/qx9vqrc/qx9vqrc-logsearch.php' };

// The club's log search of an event, for the log's station call when one
// is set (encoded: a call may hold "/" or worse).
export function officialResultsURL(event, station) {
  const url = clubPage(LOG_SEARCH[event] ?? LOG_SEARCH.qz5v);
  const call = text(station).trim();
  return call ? `${url}?callsign=${encodeURIComponent(call)}` : url;
}

// The years a selector offers (newest first, as given) and the one shown.
export function yearOptions(record) {
  const years = Array.isArray(record?.years) ? record.years.map(num).filter((y) => y > 0) : [];
  return { years, selected: num(record?.year) };
}

// ---- live slots: stations on the air now that could fill a cell ----

export const LIVE_TTL_SEC = 900;
export const LIVE_SWEEP_MS = 30000;
export const LIVE_ANNOUNCE_MS = 5 * 60 * 1000;
export const HINT_ON = 'Needed slots light up beige, worked slots blue. Click a station to tune and log it. '
  + 'Official results are updated after area coordinators process submitted TGM logs.';
export const HINT_OFF = 'Live spots are off. Use the Skimmer window to connect.';
export const LIVE_ON_TEXT = 'Live spots on.';
export const LIVE_OFF_TEXT = 'Live spots off. Use the Skimmer window to connect.';

export const liveKey = (event, area, band) => `${text(event)}|${text(area)}|${text(band)}`;

// A slot as the window keeps it: its expiry is the arrival plus what is left
// of its life.
export function liveSlotOf(data, nowMs, ttlSec = LIVE_TTL_SEC) {
  const ttl = num(ttlSec) > 0 ? num(ttlSec) : LIVE_TTL_SEC;
  const left = Math.max(0, ttl - Math.max(0, num(data?.ageSec)));
  return {
    event: text(data?.event), area: text(data?.area), band: text(data?.band), call: text(data?.call),
    realCall: data?.realCall === true, source: text(data?.source), freqKHz: num(data?.freqKHz),
    seenMs: nowMs - Math.max(0, num(data?.ageSec)) * 1000, expiresMs: nowMs + left * 1000,
  };
}

export function ageText(seenMs, nowMs) {
  const min = Math.floor(Math.max(0, nowMs - seenMs) / 60000);
  return min < 1 ? 'just now' : `${min} min ago`;
}

export const mhzText = (kHz) => (num(kHz) > 0 ? (num(kHz) / 1000).toFixed(4) : '');

export function liveTooltip(slot, nowMs) {
  const lines = [slot.call, slot.source === 'sked' ? 'Sked' : 'RBN', ageText(slot.seenMs, nowMs)];
  const mhz = mhzText(slot.freqKHz);
  if (mhz) lines.push(`${mhz} MHz`);
  lines.push('Click to tune');
  return lines.join('\n');
}

// "<call> on the air on <band>, <label> needed."
export function liveAnnouncement(slot) {
  const label = slot.event === 'ctgm' ? `section ${slot.area}` : rowLabel('qz5v', slot.area);
  return `${slot.call} on the air on ${slot.band}, ${label} needed.`;
}

// The year whose season is live for an event, 0 when none.
export function liveYear(live, event) {
  return num(event === 'qz5v' ? live?.qz5vYear : live?.ctgmYear);
}

// The hint below the tabs: nothing outside the seasons.
export function hintText(live, connected) {
  if (!(liveYear(live, 'qz5v') > 0 || liveYear(live, 'ctgm') > 0)) return '';
  return connected ? HINT_ON : HINT_OFF;
}
