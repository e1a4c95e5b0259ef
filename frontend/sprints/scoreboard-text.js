// The texts and figures of a sprint score as the sprint windows show them.
// Pure functions of the score record (and the constants), so Node tests read
// them too. A record's lists may be null or missing: every helper takes that
// as empty.

import { formatNumber } from '../shared/format.js';

const list = (v) => (Array.isArray(v) ? v : []);
const num = (v) => (Number.isFinite(Number(v)) ? Number(v) : 0);
const plural = (n, one, many) => (n === 1 ? one : many);

// The band order of the "QSOs by Band" list; other bands follow alphabetically.
export const BAND_ORDER = ['160M', '80M', '60M', '40M', '30M', '20M', '17M', '15M', '12M', '10M', '6M', '2M'];

// [band in lower case, number of calls that worked it], in the band order.
export function bandCounts(bandsByCall) {
  const counts = new Map();
  for (const bands of Object.values(bandsByCall || {})) {
    for (const b of new Set(list(bands).map((x) => String(x).toUpperCase()))) counts.set(b, (counts.get(b) || 0) + 1);
  }
  const rank = (b) => { const i = BAND_ORDER.indexOf(b); return i < 0 ? BAND_ORDER.length : i; };
  return [...counts.entries()]
    .sort(([a], [b]) => rank(a) - rank(b) || (a < b ? -1 : a > b ? 1 : 0))
    .map(([b, n]) => [b.toLowerCase(), n]);
}

// The multipliers split into US states and possessions, Canadian provinces
// and the rest (DX).
export function splitMultipliers(multipliers, usStates, provinces) {
  const us = new Set(list(usStates));
  const ca = new Set(list(provinces));
  const worked = new Set(list(multipliers));
  return {
    us: { all: list(usStates), worked: list(usStates).filter((s) => worked.has(s)) },
    ca: { all: list(provinces), worked: list(provinces).filter((s) => worked.has(s)) },
    dx: list(multipliers).filter((m) => !us.has(m) && !ca.has(m)),
  };
}

// "<n> QSOs · <points> pts".
export const qsosPts = (n, pts) => `${formatNumber(num(n))} QSOs · ${formatNumber(num(pts))} pts`;

// The theme's lines: contributions without a token grouped as one line per
// theme, each metric, each checklist.
export function themeItems(sb) {
  const items = [];
  const untokened = list(sb?.themeContribs).filter((c) => !c?.token);
  if (untokened.length) items.push({ label: sb.themeName || 'Theme', text: qsosPts(untokened.length, untokened.reduce((s, c) => s + num(c.value), 0)) });
  for (const m of list(sb?.themeMetrics)) items.push({ label: m?.label ?? '', text: qsosPts(m?.count, m?.points) });
  for (const c of list(sb?.themeChecklists)) items.push({ label: c?.label ?? '', text: checklistSummary(c) });
  if (!items.length && sb?.themeName && !sb.themeManualOnly) items.push({ label: sb.themeName, text: qsosPts(0, 0) });
  return items;
}

export function checklistWorked(c) {
  const targets = list(c?.targets);
  const worked = targets.filter((t) => t?.worked).map((t) => t.name);
  const needed = targets.filter((t) => !t?.worked).map((t) => t.name);
  return { worked, needed, total: targets.length };
}

// "<worked> of <targets> · <points+sweep> pts (incl. <sweep> sweep)", or
// "<credits> QSOs · <points> pts" for a checklist that counts credits.
export function checklistSummary(c) {
  if (num(c?.credits) > 0) return qsosPts(c.credits, c.points);
  const { worked, total } = checklistWorked(c);
  const sweep = num(c?.sweepPoints);
  return `${worked.length} of ${total} · ${formatNumber(num(c?.points) + sweep)} pts${sweep ? ` (incl. ${formatNumber(sweep)} sweep)` : ''}`;
}

export const namesOrNone = (names) => (names.length ? names.join(', ') : 'none');

// "CALL /TOKEN" (or the value when there is no token).
export const contribText = (c) => `${c?.call ?? ''} /${c?.token || c?.value || ''}`;

// The self-score: count mode multiplies the entered whole number by the
// points, flag mode gives points × qsoCount when ticked.
export function selfScorePoints(sb, entry) {
  const s = sb?.themeSelfScore;
  if (!s) return 0;
  if (s.mode === 'flag') return entry === true ? num(s.points) * num(sb.qsoCount) : 0;
  const n = Math.floor(Number(entry));
  return Number.isFinite(n) && n > 0 ? n * num(s.points) : 0;
}

export const totalShown = (sb, self) => num(sb?.qsoCount) * num(sb?.multiplierCount) + num(sb?.bonusPoints) + self;

export const shortLabel = (label) => String(label ?? '').split(' (')[0];

export function untaggedHint(event) {
  const n = num(event?.untaggedInWindow);
  if (n <= 0) return '';
  return `${n} ${plural(n, 'QSO', 'QSOs')} in this window aren't tagged for ${shortLabel(event.sprintLabel)} and aren't scored. Use Tools > Update Logs > Add VORQ Event Tags to Log to include them.`;
}

export const themeApplies = (sb) => Boolean(sb?.themeName);

// The entries table: [label, value] rows.
export function entryRows(event, teamStation, self) {
  const sb = event?.scoreboard || {};
  const rows = [];
  if (teamStation) rows.push(['Callsign', teamStation], ['Entry Category', 'Multi-Operator']);
  rows.push(['Total QSOs', formatNumber(num(sb.qsoCount))]);
  if (event?.sprintType === 'LPW') return rows;
  rows.push(['Unique SPCs', formatNumber(num(sb.multiplierCount))],
    ['Unique Dovranes', formatNumber(num(sb.dCount))],
    ['Unique Halverts', formatNumber(num(sb.hCount))],
    ['Unique Jorvaths', formatNumber(num(sb.jCount))]);
  if (sb.bonusCall) rows.push([`${sb.bonusCall} bands worked`, String(list(sb.bonusBands).length)]);
  if (event?.sprintType === 'QDR-A') rows.push(['Unique /BD members worked', formatNumber(num(sb.bdBonusMembers))]);
  if (themeApplies(sb)) {
    if (event?.sprintType === 'VQP') {
      rows.push(['Unique grids worked', formatNumber(list(sb.themeMetrics).reduce((s, m) => s + num(m?.count), 0))]);
    } else if (sb.themeManualOnly) {
      rows.push(['Theme bonus points', 'score manually']);
    } else {
      rows.push(['Theme bonus points', formatNumber(num(sb.themeBonusPoints) + self)]);
    }
  }
  return rows;
}

// The score breakdown: [label, value] rows. `units` holds the point values
// of the settings.
export function breakdownRows(event, units, self) {
  const sb = event?.scoreboard || {};
  const u = { dovr: 5, halv: 10, jorv: 15, bonus: 25, ...units };
  const q = num(sb.qsoCount);
  const m = num(sb.multiplierCount);
  const rows = [['QSOs', formatNumber(q)], ['Multipliers (SPCs)', formatNumber(m)], ['QSOs times Multipliers', formatNumber(q * m)],
    [`Dovrane bonus (${num(sb.dCount)} x ${u.dovr} pts)`, formatNumber(num(sb.dPoints))],
    [`Halvert bonus (${num(sb.hCount)} x ${u.halv} pts)`, formatNumber(num(sb.hPoints))],
    [`Jorvath bonus (${num(sb.jCount)} x ${u.jorv} pts)`, formatNumber(num(sb.jPoints))]];
  if (num(sb.bonusStationPoints)) {
    const bands = list(sb.bonusBands);
    rows.push([`Bonus Station ${sb.bonusCall} (${bands.length} band${bands.length === 1 ? '' : 's'}: ${bands.join(', ')} x ${u.bonus} pts)`,
      formatNumber(num(sb.bonusStationPoints))]);
  }
  if (event?.sprintType === 'QDR-A') rows.push([`/BD Bonus (${num(sb.bdBonusMembers)} members x 30 pts)`, formatNumber(num(sb.bdBonusPoints))]);
  rows.push(['D/H/J + Bonus subtotal', formatNumber(num(sb.bonusPoints) - num(sb.themeBonusPoints))]);
  if (themeApplies(sb) && !sb.themeManualOnly && num(sb.themeBonusPoints)) rows.push([`Theme Bonus (${sb.themeName})`, formatNumber(num(sb.themeBonusPoints))]);
  if (sb.themeSelfScore) rows.push([`Self-Score (${sb.themeSelfScore.label ?? ''})`, formatNumber(self)]);
  rows.push(['Total', formatNumber(totalShown(sb, self))]);
  return rows;
}

// The score strip.
export function scoreStrip(event, teamStation) {
  const sb = event?.scoreboard || {};
  const head = `${event?.sprintLabel ?? ''} ${event?.sprintMonth ?? ''}${teamStation ? ` as ${teamStation}` : ''}`;
  const parts = [head, `${formatNumber(num(sb.qsoCount))} QSOs`, `${formatNumber(num(sb.multiplierCount))} SPCs`,
    `${num(sb.dCount)} D`, `${num(sb.hCount)} H`, `${num(sb.jCount)} J`, `Raw Score: ${formatNumber(num(sb.total))}`];
  return parts.join(' | ');
}

export function bonusReadout(sb) {
  const bands = list(sb?.bonusBands);
  if (!bands.length) return 'Not worked on any band yet.';
  return `Worked on ${bands.length} band${bands.length === 1 ? '' : 's'}: ${bands.join(', ')}`;
}

// One row of the history: the seven cells.
export function historyCells(entry) {
  const sb = entry?.scoreboard || {};
  const q = num(sb.qsoCount);
  if (entry?.sprintType === 'LPW') return [entry.sprintLabel ?? '', entry.sprintMonth ?? '', formatNumber(q), '--', '--', '--', formatNumber(q)];
  const dhj = [['D', sb.dCount], ['H', sb.hCount], ['J', sb.jCount]].filter(([, n]) => num(n) > 0).map(([l, n]) => `${num(n)}${l}`).join(' ');
  return [entry?.sprintLabel ?? '', entry?.sprintMonth ?? '', formatNumber(q), formatNumber(num(sb.multiplierCount)), dhj || '--',
    formatNumber(num(sb.bonusPoints)), formatNumber(q * num(sb.multiplierCount) + num(sb.bonusPoints))];
}
