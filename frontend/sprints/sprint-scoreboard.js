// The compact sprint scoreboard: award level bonuses, the bonus station,
// the birthday members, the theme, the contacts by band, the multiplier
// grids and the theme details of one score record. The main window's sprint
// pane, the sprint results window and the team window each make one:
//
//   const board = createSprintScoreboard(container, {
//     constants: () => ({ usStates, canadianProvinces }),  // the lists of the constants route
//     onRender: (record) => {},                             // after each drawing (optional)
//   });
//   board.render(record);   // a ScoreboardResult, or null for none
//
// Every text goes in as text: calls and names may carry markup.
import { el } from '../shared/dialogs.js';
import {
  bandCounts, checklistWorked, contribText, namesOrNone, qsosPts, splitMultipliers, themeItems,
} from './scoreboard-text.js';

const list = (v) => (Array.isArray(v) ? v : []);

const section = (title, children, extra = {}) => el('section', { className: 'sb-section', ...extra }, [
  el('h3', { className: 'sb-heading', text: title }), ...children]);
const item = (label, text) => el('div', { className: 'sb-item' }, [el('span', { className: 'sb-label', text: label }), el('span', { className: 'sb-value', text })]);

// A read-only grid of check boxes, one per code, ticked when worked. They
// only show: drawn boxes that a screen reader reads as read-only check
// boxes, not form controls to tab through.
export function checkGrid(title, all, worked, label) {
  const got = new Set(worked);
  return el('fieldset', { className: 'sb-grid', 'aria-label': label || title }, [
    el('legend', { text: title }),
    el('div', { className: 'sb-grid-cells' }, all.map((code) => el('span', {
      className: got.has(code) ? 'sb-cell worked' : 'sb-cell',
      role: 'checkbox', 'aria-checked': got.has(code) ? 'true' : 'false', 'aria-readonly': 'true',
    }, [el('span', { className: 'sb-box', 'aria-hidden': 'true', text: got.has(code) ? '\u2611' : '\u2610' }), code]))),
  ]);
}

// The multipliers worked as the two grids and the DX line.
export function multiplierSections(multipliers, constants) {
  const { us, ca, dx } = splitMultipliers(multipliers, constants?.usStates, constants?.canadianProvinces);
  return [
    checkGrid(`US States & Possessions (${us.worked.length} of ${us.all.length})`, us.all, us.worked, 'US States & Possessions'),
    checkGrid(`Canadian Provinces (${ca.worked.length} of ${ca.all.length})`, ca.all, ca.worked, 'Canadian Provinces'),
    el('p', { className: 'sb-dx', text: `DX (${dx.length})${dx.length ? `: ${dx.join(' · ')}` : ''}` }),
  ];
}

export function createSprintScoreboard(container, callbacks = {}) {
  const constants = () => (callbacks.constants ? callbacks.constants() : null) || {};
  const root = el('div', { className: 'sprint-scoreboard' });
  container.replaceChildren(root);

  function render(sb) {
    if (!sb || typeof sb !== 'object') {
      root.replaceChildren(el('p', { className: 'sb-empty', text: 'No sprint data yet.' }));
      callbacks.onRender?.(sb);
      return;
    }
    const parts = [];
    const levels = [
      item('Dovrane', qsosPts(sb.dCount, sb.dPoints)),
      item('Halvert', qsosPts(sb.hCount, sb.hPoints)),
      item('Jorvath', qsosPts(sb.jCount, sb.jPoints)),
    ];
    if (sb.bonusCall) {
      const bands = list(sb.bonusBands);
      levels.push(item(sb.bonusCall, bands.length ? `${bands.join(', ')} · ${sb.bonusStationPoints ?? 0} pts` : 'not yet worked'));
    }
    parts.push(section('Award Level Bonuses', levels));
    if (Number(sb.bdBonusMembers) > 0) {
      parts.push(el('p', { className: 'sb-bd', text: `/BD members: ${sb.bdBonusMembers} × 30 pts = ${sb.bdBonusPoints ?? 0} pts` }));
    }
    const theme = themeItems(sb);
    if (theme.length) parts.push(section('Theme Bonus', theme.map((t) => item(t.label, t.text))));
    const bands = bandCounts(sb.bandsByCall);
    parts.push(section('QSOs by Band', bands.length ? bands.map(([b, n]) => item(b, String(n))) : [el('p', { className: 'sb-none', text: 'none' })]));
    parts.push(section('Multipliers', multiplierSections(sb.multipliers, constants())));
    const contribs = list(sb.themeContribs);
    const details = [];
    if (contribs.length) {
      details.push(el('p', { className: 'sb-contribs', text: contribs.map(contribText).join(' · ') }));
      if (sb.themeHint) details.push(el('p', { className: 'sb-tip', text: `Scoring Tip: ${sb.themeHint}` }));
    }
    for (const c of list(sb.themeChecklists)) {
      const w = checklistWorked(c);
      details.push(el('div', { className: 'sb-checklist' }, [
        el('h4', { text: `${c?.label ?? ''} (${w.worked.length} of ${w.total})` }),
        el('p', { text: `Worked: ${namesOrNone(w.worked)}. Needed: ${namesOrNone(w.needed)}.` }),
      ]));
    }
    if (!contribs.length && sb.themeHint) details.push(el('p', { className: 'sb-tip', text: `Scoring Tip: ${sb.themeHint}` }));
    if (details.length) parts.push(section(`Theme Bonus Details (${contribs.length})`, details));
    root.replaceChildren(...parts);
    callbacks.onRender?.(sb);
  }

  render(null);
  return { render, element: root };
}
