// Text rules of the Vaunt window: the rows of the monthly counts. No DOM
// access, so Node tests run it.
import { clubPage } from '../shared/club-site.js';
import { formatNumber } from '../shared/format.js';

// The club's page where the month's Vaunt results are viewed and submitted.
export const VAUNT_SUBMIT_URL = clubPage('/operating_activities/monthly_vaunt/vaunt_submit_display.php');

const count = (v) => (Number.isFinite(Number(v)) ? Number(v) : 0);

// One row per month, in the order given: the cells as text and whether it
// is the current month. Member contacts are the total less the others.
export function vauntRows(counts) {
  if (!Array.isArray(counts)) return [];
  return counts.map((c) => {
    const total = count(c?.totalQsos);
    const others = count(c?.nonMemberQsos);
    return {
      current: Boolean(c?.isCurrent),
      cells: [String(c?.yearMonth ?? ''), formatNumber(total), formatNumber(total - others), formatNumber(others),
        formatNumber(count(c?.vauntCount))],
    };
  });
}

// Whether an answer or a pushed record can be shown.
export const usable = (r) => Boolean(r?.success) && Array.isArray(r.counts);
