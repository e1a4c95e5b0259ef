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
