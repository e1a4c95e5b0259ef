// The QSO timer: how long the current contact has been running, counted from
// the begin time of the contact being typed in the log-entry window or from
// zero. The timer itself knows no page elements; the QSO timer window wires
// it to its display. Also the two date helpers that the log-entry and notes
// windows share: a typed form date read in the user's date order, and a
// "now" stamp in that order.

import { dateForServer, orderOf } from './qso-form.js';

const pad2 = (n) => String(n).padStart(2, '0');

// Minutes and seconds, each at least two digits; minutes do not wrap at 60.
export function formatElapsed(seconds) {
  const s = Math.max(0, Math.floor(Number(seconds) || 0));
  return `${pad2(Math.floor(s / 60))}:${pad2(s % 60)}`;
}

// HH:MM:SSZ of a UTC instant (milliseconds).
export function utcClock(ms) {
  const d = new Date(ms);
  return `${pad2(d.getUTCHours())}:${pad2(d.getUTCMinutes())}:${pad2(d.getUTCSeconds())}Z`;
}

// A form date typed in the user's order (dashed, or eight digits) as
// { year, month (0-based), day }, or null when it is no calendar day.
export function formDateParts(text, dateFormat) {
  const m = /^(\d{4})-(\d{1,2})-(\d{1,2})$/.exec(dateForServer(text, dateFormat));
  if (!m) return null;
  const year = Number(m[1]);
  const month = Number(m[2]) - 1;
  const day = Number(m[3]);
  const probe = new Date(Date.UTC(year, month, day));
  if (probe.getUTCFullYear() !== year || probe.getUTCMonth() !== month || probe.getUTCDate() !== day) return null;
  return { year, month, day };
}

// "Now" as the date in the user's order with a two-digit year, two blanks
// and the UTC time: 12-14-26  14:02:10Z for "mdy".
export function nowStamp(dateFormat, nowMs = Date.now()) {
  const d = new Date(nowMs);
  const yy = pad2(d.getUTCFullYear() % 100);
  const mm = pad2(d.getUTCMonth() + 1);
  const dd = pad2(d.getUTCDate());
  let date;
  switch (orderOf(dateFormat)) {
    case 'dmy': date = `${dd}-${mm}-${yy}`; break;
    case 'ymd': date = `${yy}-${mm}-${dd}`; break;
    default: date = `${mm}-${dd}-${yy}`; break;
  }
  return `${date}  ${utcClock(nowMs)}`;
}

// The UTC milliseconds of a form's date and begin time (HH:MM or HH:MM:SS,
// an optional Z), or null when either is empty or unreadable. The log-entry
// window answers the timer's begin requests with it.
export function beginMsFromForm(dateText, beginText, dateFormat) {
  const parts = formDateParts(dateText, dateFormat);
  const t = /^(\d{1,2}):(\d{2})(?::(\d{2}))?$/.exec(String(beginText ?? '').trim().replace(/[Zz]$/, ''));
  if (!parts || !t) return null;
  const [h, mi, s] = [Number(t[1]), Number(t[2]), Number(t[3] ?? 0)];
  if (h > 23 || mi > 59 || s > 59) return null;
  return Date.UTC(parts.year, parts.month, parts.day, h, mi, s);
}

// The timer. `getBeginMs` answers (a promise of) the begin instant of the
// contact being typed, or null; `useReference` says whether the reference
// box is checked; `onTick` is called with the state after every refresh.
// Every stop and reset raises the stop generation, so a begin answer that
// arrives after one is ignored.
export function createQsoTimer({
  getBeginMs, onStart = () => {}, onStop = () => {}, onReset = () => {}, onTick = () => {},
  useReference = () => true, now = () => Date.now(), setTicker = (fn) => setInterval(fn, 1000),
}) {
  const st = { elapsed: 0, startMs: 0, running: false, pending: false, stopGen: 0, ticker: null };

  function tick() {
    if (st.running) st.elapsed = Math.max(0, Math.floor((now() - st.startMs) / 1000));
    onTick(state());
  }

  function state() {
    return { elapsed: st.elapsed, running: st.running, pending: st.pending, nowMs: now() };
  }

  function run(startMs, fromBegin) {
    st.startMs = startMs;
    st.running = true;
    tick();
    onStart(fromBegin);
  }

  // Asks for the begin time; answers undefined when a stop or reset came
  // in between, else the answer (null for none).
  async function askBegin() {
    const gen = st.stopGen;
    st.pending = true;
    onTick(state());
    let begin = null;
    try {
      begin = await getBeginMs();
    } catch {
      begin = null;
    } finally {
      st.pending = false;
    }
    onTick(state());
    if (gen !== st.stopGen) return undefined;
    return Number.isFinite(begin) ? begin : null;
  }

  async function startByHand() {
    if (!useReference()) {
      // Resume from the time shown; the begin is still asked for so that the
      // window can show the call.
      run(now() - st.elapsed * 1000, false);
      Promise.resolve().then(() => getBeginMs()).catch(() => {});
      return;
    }
    const begin = await askBegin();
    if (begin === undefined || st.running) return;
    if (begin !== null) run(begin, true);
    else run(now(), false);
  }

  function startStop() {
    if (st.running) { stop(); return Promise.resolve(); }
    if (st.pending) return Promise.resolve();
    return startByHand();
  }

  function stop(reason = 'Stopped') {
    st.stopGen++;
    if (!st.running) return;
    st.elapsed = Math.max(0, Math.floor((now() - st.startMs) / 1000));
    st.running = false;
    onTick(state());
    onStop(reason);
  }

  function reset() {
    stop();
    st.stopGen++;
    st.elapsed = 0;
    st.startMs = 0;
    onTick(state());
    onReset();
  }

  async function open() {
    st.elapsed = 0;
    st.startMs = 0;
    st.running = false;
    if (st.ticker === null) st.ticker = setTicker(tick);
    tick();
    const begin = await askBegin();
    if (begin === undefined || st.running) return;
    if (useReference() && begin !== null) run(begin, true);
  }

  return { startStop, stop, reset, open, tick, state };
}
