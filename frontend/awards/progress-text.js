// Text rules of the award progress window: which rows the operator's goals
// select, the level names, and the cells of every line. No DOM access, so
// Node tests run it; the page puts every text in as text.
import { formatNumber } from '../shared/format.js';

// The goals shown when the record carries none (no QRP).
export const DEFAULT_GOALS = Object.freeze(['D', 'H', 'J', 'WAS', 'WAS-D', 'WAS-H', 'WAS-J', 'P', 'DX', 'RC', 'TLV', 'VAUNT', 'ASPEN']);

const GOAL_KEYS = {
  D: ['D'], H: ['H'], J: ['J'], P: ['PREFIX'], WAS: ['WAS'], 'WAS-D': ['WASD'], 'WAS-H': ['WASH'], 'WAS-J': ['WASJ'],
  DX: ['DXC', 'DXQ'], RC: ['RC'], QRP: ['QRPx1', 'QRPx2'],
};
const WAS_LABELS = { WAS: 'WAS', WASD: 'WAS-D', WASH: 'WAS-H', WASJ: 'WAS-J' };
const QRP_LABELS = { QRPx1: '1xQRP', QRPx2: '2xQRP' };

export const NO_LOG_TEXT = 'No award data available. Load a log file first.';
export const WATCH_LOG_EMPTY_TEXT = "The Skimmer's watch log has no QSOs. To score your open log instead, open the Skimmer window, click Settings, and choose Integrated on the Skimmer Mode tab.";
export const NO_MATCH_TEXT = 'No matching award data for your configured goals. Open the Skimmer window, click Settings, and pick your awards on the Goals & Targets tab.';
export const GOALS_HINT = 'Shows only your Goals. To change them: Skimmer window > Settings > Goals & Targets.';
export const BANDS_HINT = 'Band endorsements cannot exceed the overall (ALL band) level you have received for any award.';
export const VAUNT_HINT = 'Vaunt details available in Tools > Monthly Vaunt Counts';
export const UNCLAIMED_LEGEND = 'Awards you qualify for but have yet to claim.';

const num = (v) => (Number.isFinite(Number(v)) ? Number(v) : 0);
const shown = (v) => (v === undefined || v === null || v === '' ? '' : formatNumber(num(v)));

export function rowLabel(key) {
  return WAS_LABELS[key] ?? QRP_LABELS[key] ?? (key === 'PREFIX' ? 'P' : String(key ?? ''));
}

// The name of level `level` of an award: "-" below 1, the WAS labels alone,
// "1xQRP x2" for QRP, "Dx3" or "Px10" for the others.
export function levelText(key, level) {
  const l = num(level);
  if (l <= 0) return '-';
  if (WAS_LABELS[key]) return WAS_LABELS[key];
  if (QRP_LABELS[key]) return l > 1 ? `${QRP_LABELS[key]} x${l}` : QRP_LABELS[key];
  const label = rowLabel(key);
  return l > 1 ? `${label}x${l}` : label;
}

// The bar's width in percent, or null when there is nothing to measure.
export function barPercent(progress, required) {
  const r = num(required);
  if (!(r > 0)) return null;
  return Math.min(100, Math.round((num(progress) * 100) / r));
}

// The goal list of a record, the award rows it selects (in the goals'
// order) and the sections it switches on.
export function selectAwards(record) {
  const goals = Array.isArray(record?.goals) && record.goals.length > 0 ? record.goals.map(String) : [...DEFAULT_GOALS];
  const byKey = new Map((Array.isArray(record?.awards) ? record.awards : []).map((a) => [a?.key, a]));
  const rows = [];
  for (const goal of goals) {
    for (const key of GOAL_KEYS[goal] ?? []) {
      if (byKey.has(key) && !rows.includes(byKey.get(key))) rows.push(byKey.get(key));
    }
  }
  const has = (token) => goals.includes(token);
  return {
    goals,
    rows,
    tlv: has('TLV') && Boolean(record?.tlv),
    vaunt: has('VAUNT') && Array.isArray(record?.vaunt?.months),
    aspen: has('ASPEN') && Array.isArray(record?.aspen?.tiers),
    anyAwards: byKey.size > 0,
  };
}

// A line of the overall or band table: the cells and whether "Qualifies"
// is highlighted.
function levelLine(key, label, p, rostersLoaded, isNewBand) {
  const qualified = num(p?.qualifiedLevel);
  const awarded = num(p?.awardedLevel);
  const highlight = rostersLoaded && (isNewBand === undefined ? qualified > awarded && qualified > 0 : Boolean(isNewBand));
  return {
    label,
    have: shown(p?.progress),
    current: rostersLoaded ? levelText(key, awarded) : '?',
    qualifies: levelText(key, qualified),
    highlight,
    next: levelText(key, p?.nextLevel === undefined || p?.nextLevel === null ? 1 : p.nextLevel),
    need: shown(p?.nextRequired),
    toGo: shown(p?.remaining),
    bar: barPercent(p?.progress, p?.nextRequired),
  };
}

export function overallLine(award, rostersLoaded) {
  return levelLine(award.key, rowLabel(award.key), award.overall, rostersLoaded);
}

export function bandLines(award, rostersLoaded) {
  const bands = Array.isArray(award?.bands) ? award.bands : [];
  return bands.map((b) => levelLine(award.key, `${rowLabel(award.key)} ${String(b?.band ?? '').toUpperCase()}`, b, rostersLoaded,
    Boolean(b?.isNew)));
}

// "only need" under a WAS row: the states by name, or their number past 14.
export function missingStatesText(states) {
  if (!Array.isArray(states) || states.length === 0) return '';
  return states.length > 14 ? `only need ${states.length} more` : `only need ${states.join(', ')}`;
}

export function tlvLine(tlv) {
  const unclaimed = Boolean(tlv?.qualified) && num(tlv?.awardedLevel) === 0;
  const of = (n, t) => `${formatNumber(num(n))}/${formatNumber(num(t))}`;
  return {
    label: unclaimed ? 'TLV (unclaimed)' : 'TLV',
    highlight: unclaimed,
    sk: of(tlv?.skCount, tlv?.target),
    bug: of(tlv?.bugCount, tlv?.target),
    ss: of(tlv?.ssCount, tlv?.target),
    unique: of(tlv?.uniqueCount, tlv?.uniqueTarget),
  };
}

export function aspenLines(aspen, rostersLoaded) {
  const tiers = Array.isArray(aspen?.tiers) ? aspen.tiers : [];
  return tiers.map((t) => {
    const label = t?.band ? `${t.tier} ${String(t.band).toUpperCase()}` : String(t?.tier ?? '');
    const current = !rostersLoaded ? '?' : t?.awarded ? label : '-';
    return {
      label,
      have: shown(t?.progress),
      current,
      qualifies: t?.achieved ? label : '-',
      highlight: rostersLoaded && Boolean(t?.achieved) && !t?.awarded,
      need: shown(t?.target),
      toGo: shown(t?.toGo),
      bar: barPercent(t?.progress, t?.target),
    };
  });
}

// The lines under the Aspen table, when entities are still missing.
export function aspenEntityText(aspen) {
  const missing = Array.isArray(aspen?.missingEntities) ? aspen.missingEntities.map(String) : [];
  if (missing.length === 0) return [];
  const total = num(aspen?.entityTotal);
  return [`Canadian entities: ${formatNumber(total - missing.length)} of ${formatNumber(total)} worked.`,
    `Still available: ${missing.join(', ')}.`];
}

export function vauntLines(vaunt) {
  const months = Array.isArray(vaunt?.months) ? vaunt.months : [];
  return months.map((m) => ({ label: `${m?.name ?? ''} ${m?.year ?? ''}`, count: formatNumber(num(m?.count)) }));
}

export function logLine(record) {
  if (!record?.awardLogPath) return '';
  return `${record.awardLogIsWatchLog ? 'Award log (Skimmer watch log)' : 'Award log'}: ${record.awardLogPath}`;
}

export function rosterFooter(record) {
  if (!record?.rosterLoaded) return { text: 'Roster: not loaded (awarded levels unavailable)', warn: true };
  if (record.rosterStale) return { text: 'Roster: loaded (stale, consider updating)', warn: true };
  return { text: 'Roster: loaded', warn: false };
}
