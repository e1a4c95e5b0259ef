// QRZ and grid lookup, a plug-in of the contact form: once a call is looked
// up, its grid square (from the grid cache) and, for a station that is no
// member, its name, QTH, state and country from QRZ fill the fields still
// empty; the bearing to the grid shows beside it; the QRZ button opens the
// station's QRZ page and the indicator says whether QRZ is logged in.
// The rules are pure and tested under Node; the plug-in wires them.
import { api } from './api.js';
import { byOperator } from './held-keys.js';
import { openPage } from './open-page.js';
import { normalizeGrid } from './qso-form.js';

export const QRZ_PAGE_BASE = 'https://www.qrz.com/db/';

// ------------------------------------------------------------------ rules

// Values from a QRZ answer for the fields still empty: name, QTH, state
// (the visible SPC in the compact form), country, DXCC (never "0"), and
// the SPC when the state was empty. The grid is handled by mayWriteGrid.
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

// The grid the grid and QRZ answers bring to a contact taken from the form
// before they came: QRZ's before the grid cache's, as in the form; "" when
// neither has one.
export function takenGrid(gridAnswer, qrzAnswer) {
  const qrz = qrzAnswer && qrzAnswer.success !== false ? qrzAnswer : null;
  const grid = String(qrz?.grid ?? '').trim() || String(gridAnswer?.grid ?? '').trim();
  return grid ? normalizeGrid(grid) : '';
}

// What the grid and QRZ answers bring to such a contact: the grid, and
// QRZ's fields unless the station is known to be a member (`memberFound`
// true): when the member lookup did not answer, what QRZ knows of the
// station is all there is. The caller writes only the fields still empty.
export function takenStationChanges(gridAnswer, qrzAnswer, memberFound, compact = false) {
  const qrz = qrzAnswer && qrzAnswer.success !== false ? qrzAnswer : null;
  const out = memberFound !== true && qrz ? qrzFillChanges({}, qrz, compact) : {};
  const grid = takenGrid(gridAnswer, qrzAnswer);
  if (grid) out.grid = grid;
  return out;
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

// ----------------------------------------------------------------- plug-in

// The plug-in; `openQRZ` is the window's command, `updateButton` and
// `showBearing` follow a call or grid the window wrote itself.
export function qrzGridLookup() {
  let form = null;
  // The call whose lookup wrote the grid; typing a grid makes it the user's.
  let autoGridCall = '';
  let bearingSeq = 0;
  const byId = (part) => document.getElementById(form.id(part));

  function updateButton() {
    const b = byId('qrz-btn');
    if (b) b.disabled = form.currentCall() === '';
  }

  async function showBearing() {
    const target = byId('grid-bearing');
    if (!target) return;
    const grid = form.value('grid').trim();
    const seq = ++bearingSeq;
    const hide = () => { target.textContent = ''; target.title = ''; target.classList.add('hidden'); };
    if (!grid) { hide(); return; }
    let answer = null;
    try { answer = await api.getGridBearing(grid); } catch { answer = null; }
    if (seq !== bearingSeq) return;
    const shown = bearingDisplay(answer, grid);
    if (!shown) { hide(); return; }
    target.textContent = shown.text;
    target.title = shown.title;
    target.classList.remove('hidden');
  }

  function hideBearing() {
    const t = byId('grid-bearing');
    if (t) { t.textContent = ''; t.classList.add('hidden'); }
  }

  // The grid and QRZ lookups of the call in the form, kept until their
  // answers are in the form: a contact taken before that is completed
  // from them.
  let asked = null;
  const askGrid = (call) => api.resolveGrid(call).catch(() => null);
  const askQRZ = (call) => api.lookupQRZ(call).catch(() => null);

  async function lookUp(call, memberFound) {
    if (!call || !form.autoFill()) return;
    const mine = { call, memberFound, grid: askGrid(call), qrz: askQRZ(call), inForm: false };
    asked = mine;
    await takeIn(mine);
    if (form.currentCall() === call) mine.inForm = true;
  }

  function taken(call) {
    const mine = asked?.call === call ? asked : null;
    if (mine?.inForm) return null;
    // Not asked yet (the member lookup had not answered): asked now,
    // beside the member lookup's answer.
    const gridP = mine ? mine.grid : askGrid(call);
    const qrzP = mine ? mine.qrz : askQRZ(call);
    return async (contact, earlier) => {
      const [grid, qrz] = await Promise.all([contact.within(gridP), contact.within(qrzP)]);
      // The grid is the station's whoever it is; QRZ's fields wait for the
      // member lookup (a plug-in before this one) to say whether it is a member.
      contact.fill('grid', takenGrid(grid, qrz));
      await earlier;
      const memberFound = mine ? mine.memberFound : contact.memberFound;
      for (const [k, v] of Object.entries(takenStationChanges(grid, qrz, memberFound, contact.compact))) contact.fill(k, v);
    };
  }

  async function takeIn({ call, memberFound, grid: gridP, qrz: qrzP }) {
    const grid = await gridP;
    if (form.currentCall() !== call) return;
    const writeGrid = (g) => {
      if (!g || !mayWriteGrid(form.value('grid'), autoGridCall, call)) return;
      if (!form.fill('grid', normalizeGrid(g))) return;
      autoGridCall = call;
      showBearing();
    };
    writeGrid(grid?.grid);
    const qrz = await qrzP;
    if (form.currentCall() !== call || !qrz || qrz.success === false) return;
    if (!memberFound) {
      for (const [k, v] of Object.entries(qrzFillChanges(form.untypedValues(), qrz, form.compact))) form.fill(k, v);
    }
    writeGrid(qrz.grid);
  }

  async function updateIndicator() {
    const host = byId('qrz-state-host');
    if (!host) return;
    let status;
    try { status = await api.getQRZStatus(); } catch { host.textContent = ''; return; }
    if (status?.enabled && !status.hasSession) {
      host.textContent = qrzIndicatorText(status, true);
      try { status = await api.authenticateQRZ(); } catch { /* keep the last answer */ }
    }
    host.textContent = qrzIndicatorText(status);
  }

  function openQRZ() {
    const call = form.currentCall();
    if (!call) return;
    openPage(QRZ_PAGE_BASE + encodeURIComponent(call));
  }

  return {
    name: 'QRZ and grid lookup',
    attach(f) {
      form = f;
      const grid = form.field('grid');
      if (grid) {
        // The form writes the grid in grid case on leaving it, before this.
        grid.addEventListener('blur', showBearing);
        grid.addEventListener('input', (e) => { if (byOperator(e)) autoGridCall = ''; });
        grid.addEventListener('change', showBearing);
      }
      updateButton();
      updateIndicator();
    },
    onCallChanged: updateButton,
    onLookedUp(call, { memberFound, byNumber }) {
      updateButton();
      // A member number not found says nothing of the call typed.
      if (byNumber && !memberFound) return;
      lookUp(call, memberFound);
    },
    taken,
    onContactCleared() {
      asked = null;
      hideBearing();
      updateButton();
    },
    onContactLoaded(call) {
      asked = { call, inForm: true };
      updateButton();
    },
    openQRZ,
    updateButton,
    showBearing,
  };
}
