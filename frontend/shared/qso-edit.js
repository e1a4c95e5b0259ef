// Pure rules of the log-edit window: the event list, the form values of a
// loaded contact, the comparison that tells whether the form was changed,
// the body of the edit request and the bookkeeping of the edited contact's
// position while other changes move it. No DOM access (Node tests).
import {
  dateForDisplay, dateForServer, formatFrequency, normalizeGrid, stateFromSPC, timeForDisplay, timeForServer,
} from './qso-form.js';

export const EVENT_CHOICES = Object.freeze(['VORQ-GRM', 'VORQ-QDR', 'VORQ-QDRE', 'VORQ-QDRA', 'VORQ-LPW', 'VORQ-VQP']);
export const KEY_CHOICES = Object.freeze(['', 'SK', 'BUG', 'SS']);

// The event list for a contact's event: "(none)", an entry for a value the
// list does not offer (kept as it is, marked custom), then the club events.
// `selected` is the option value that shows the contact's event.
export function eventOptions(current) {
  const cur = String(current ?? '').trim();
  const listed = EVENT_CHOICES.find((e) => e === cur.toUpperCase());
  const options = [{ value: '', label: '(none)' }];
  if (cur && !listed) options.push({ value: cur, label: `${cur} (custom)` });
  for (const e of EVENT_CHOICES) options.push({ value: e, label: e });
  return { options, selected: listed ?? cur };
}

const text = (v) => (v === undefined || v === null ? '' : String(v));

// The form's values for a contact as the server sends it (QSOData). A
// contact without a state shows the state its SPC names only when that is a
// US or Canadian code (`usStates`, `caProvinces`); "UNK" or a country name in
// the SPC is no state.
export function formValuesFromQSO(qso, { dateFormat = 'mdy', freq = {}, usStates = [], caProvinces = [] } = {}) {
  const dxcc = Number(qso.dxcc);
  return {
    date: dateForDisplay(text(qso.date), dateFormat),
    'time-on': timeForDisplay(qso.timeOn),
    'time-off': timeForDisplay(qso.timeOff),
    freq: formatFrequency(text(qso.freq), freq),
    band: text(qso.band),
    mode: text(qso.mode).toUpperCase() || 'CW',
    'qsl-sent': text(qso.qslSent) === 'Y',
    'qsl-rcvd': text(qso.qslRcvd) === 'Y',
    call: text(qso.call),
    vorq: text(qso.vorq),
    'rst-rcvd': text(qso.rstRcvd),
    'rst-sent': text(qso.rstSent),
    'contest-id': text(qso.vorqEvent) || text(qso.contestId),
    qth: text(qso.qth),
    state: text(qso.state) || stateFromSPC(qso.spc, usStates, caProvinces),
    spc: text(qso.spc),
    country: text(qso.country),
    name: text(qso.name),
    grid: text(qso.grid),
    dxcc: Number.isFinite(dxcc) && dxcc > 0 ? String(dxcc) : '',
    'tx-pwr': text(qso.txPower),
    'rx-pwr': text(qso.rxPower),
    key: text(qso.keyType),
    comment: text(qso.comment),
    station: text(qso.stationCallsign),
    operator: text(qso.operator),
    'my-grid': text(qso.myGrid),
  };
}

const UPPER = new Set(['call', 'band', 'state', 'spc', 'contest-id', 'station', 'operator']);
const GRIDS = new Set(['grid', 'my-grid']);
export const COMPARED_KEYS = Object.freeze([
  'date', 'time-on', 'time-off', 'call', 'name', 'vorq', 'freq', 'band', 'rst-rcvd', 'rst-sent', 'state', 'spc',
  'qth', 'country', 'dxcc', 'grid', 'tx-pwr', 'rx-pwr', 'key', 'mode', 'comment', 'contest-id', 'qsl-sent',
  'qsl-rcvd', 'station', 'operator', 'my-grid',
]);

// The values as the comparison sees them: call, band, state, SPC, event,
// station call and operator upper-cased, grids in grid case, the mode
// upper-cased ("CW" when empty), QSL flags "Y" or empty.
export function editSnapshot(values) {
  const out = {};
  for (const k of COMPARED_KEYS) {
    const v = values?.[k];
    if (k === 'qsl-sent' || k === 'qsl-rcvd') out[k] = v === true || v === 'Y' ? 'Y' : '';
    else if (k === 'mode') out[k] = text(v).toUpperCase() || 'CW';
    else if (UPPER.has(k)) out[k] = text(v).toUpperCase();
    else if (GRIDS.has(k)) out[k] = normalizeGrid(text(v));
    else out[k] = text(v);
  }
  return out;
}

export function snapshotsDiffer(base, current) {
  if (!base || !current) return false;
  return COMPARED_KEYS.some((k) => text(base[k]) !== text(current[k]));
}

const upperTrim = (v) => text(v).trim().toUpperCase();

// The body of PUT /api/qsos/{index}. The three logged-as fields are always
// sent, so that emptying one stores it empty. The state is the one typed
// only when the user changed the field (`shownState`: the form's state as
// loaded) or the contact held a state already (`loadedState`); otherwise the
// contact keeps its own, so that a state the form showed from the SPC is
// not stored as if entered.
export function updateBody(values, {
  index, deferSort = false, dateFormat = 'mdy', confirmSelfQSO = false, loadedState = '', shownState = '',
}) {
  const v = (k) => text(values?.[k]);
  const stored = text(loadedState).trim();
  const changed = upperTrim(v('state')) !== upperTrim(shownState);
  const body = { index };
  if (deferSort) body.deferSort = true;
  Object.assign(body, {
    stationCallsign: upperTrim(v('station')),
    operator: upperTrim(v('operator')),
    myGrid: normalizeGrid(v('my-grid')),
    date: dateForServer(v('date'), dateFormat),
    timeOn: timeForServer(v('time-on')),
    timeOff: timeForServer(v('time-off')),
    call: upperTrim(v('call')),
    name: v('name'),
    // A padded display ("\u00a07.030") must not carry its padding to the server.
    freq: v('freq').replace(/\u00a0/g, '').trim(),
    band: v('band').toUpperCase(),
    mode: v('mode') || 'CW',
    rstSent: v('rst-sent'),
    rstRcvd: v('rst-rcvd'),
    vorq: v('vorq').trim(),
    qth: v('qth'),
    state: stored !== '' || changed ? v('state').trim() : stored,
    spc: v('spc').toUpperCase(),
    country: v('country'),
    dxcc: v('dxcc'),
    grid: normalizeGrid(v('grid')),
    txPower: v('tx-pwr'),
    rxPower: v('rx-pwr'),
    keyType: v('key'),
    qslSent: values?.['qsl-sent'] === true || values?.['qsl-sent'] === 'Y' ? 'Y' : '',
    qslRcvd: values?.['qsl-rcvd'] === true || values?.['qsl-rcvd'] === 'Y' ? 'Y' : '',
    comment: v('comment'),
    contestId: v('contest-id'),
    confirmSelfQSO: !!confirmSelfQSO,
  });
  return body;
}

// The position of the edited contact after another change to the log:
// an add at `p` moves it down when p is at or above it, a delete above it
// moves it up, an edit elsewhere that re-sorted takes the contact out at
// `from` and puts it back at `to`. Answers -1 when the edited contact
// itself was deleted.
export function shiftedIndex(mine, change) {
  if (!(mine >= 0)) return mine;
  const p = Number(change?.index);
  if (!Number.isInteger(p) || p < 0) return mine;
  switch (change.type) {
    case 'qso-added':
      return p <= mine ? mine + 1 : mine;
    case 'qso-deleted':
      if (p === mine) return -1;
      return p < mine ? mine - 1 : mine;
    case 'qso-updated': {
      const to = Number(change.to);
      if (!Number.isInteger(to) || to < 0) return mine;
      if (p === mine) return to;
      let m = mine;
      if (p < m) m--;
      if (to <= m) m++;
      return m;
    }
    default:
      return mine;
  }
}

// Whether the contact now at the edited position is still the one that was
// loaded: same call, date, times, band and frequency.
const IDENTITY = ['call', 'date', 'timeOn', 'timeOff', 'band', 'freq'];
export function sameContact(loaded, current) {
  if (!loaded || !current) return false;
  return IDENTITY.every((k) => text(loaded[k]) === text(current[k]));
}
