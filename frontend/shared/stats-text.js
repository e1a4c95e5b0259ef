// Texts of the two statistics windows (QSO Stats and SPC Details): the scope
// banner, the SPC counts and the announcement, the column count of the
// non-US/Canadian list. No DOM access, so Node's test runner checks them.
import { formatNumber } from './format.js';

export const US_TOTAL = 54;
export const CA_TOTAL = 13;
export const DEFAULT_SPC_COLUMNS = 5;

// The banner shown while the main window's sprint view limits the counts.
export function scopeBanner(scope) {
  return scope ? `Showing Sprint QSOs only: ${scope}` : '';
}

// The column field as typed: a decimal integer from 1 to 10; anything that
// is not a number, or below 1, is 1.
export function clampColumns(text) {
  const n = parseInt(String(text ?? '').trim(), 10);
  if (!Number.isFinite(n) || n < 1) return 1;
  return Math.min(10, n);
}

// The stored column setting; missing or 0 means the default.
export function columnsFromSettings(settings) {
  const n = Number(settings?.spcDetailsColumns);
  if (!Number.isFinite(n) || n <= 0) return DEFAULT_SPC_COLUMNS;
  return clampColumns(n);
}

const distinct = (list) => [...new Set(Array.isArray(list) ? list.map(String) : [])];

// The worked sets of an SPC answer and the texts shown for them. A code
// that the constants' list lacks still counts.
export function spcFigures(result) {
  const us = distinct(result?.us);
  const ca = distinct(result?.ca);
  const dx = distinct(result?.dx);
  const dxTotal = Number(result?.dxTotal) || 0;
  const total = us.length + ca.length + dx.length;
  const dxCount = dxTotal !== 0 ? `${formatNumber(dx.length)} of ${formatNumber(dxTotal)}` : formatNumber(dx.length);
  return {
    us, ca, dx, total, dxCount,
    summary: `${formatNumber(total)} SPC${total === 1 ? '' : 's'} Worked`,
    usTitle: `US States & Possessions (${formatNumber(us.length)} of ${US_TOTAL})`,
    caTitle: `Canadian Provinces & Territories (${formatNumber(ca.length)} of ${CA_TOTAL})`,
    dxTitle: `Non-US/Canadian (worked ${dxCount})`,
  };
}

export function spcAnnouncement(figures, scope) {
  const f = figures;
  return `SPC Details: ${scope ? `Sprint QSOs only, ${scope}. ` : ''}${formatNumber(f.total)} SPCs worked. `
    + `${formatNumber(f.us.length)} of ${US_TOTAL} US, ${formatNumber(f.ca.length)} of ${CA_TOTAL} Canadian, `
    + `${f.dxCount} Non-US/Canadian.`;
}

// The per-band table's columns: key of `BandStats` and heading.
export const BAND_COLUMNS = Object.freeze([
  ['qsoCount', 'QSOs'], ['dsLogged', 'Ds'], ['hsLogged', 'Hs'], ['jsLogged', 'Js'], ['spcCount', 'SPCs'],
]);

export const NO_BAND_DATA = 'No band data. Load a log with QSOs to see a breakdown.';
