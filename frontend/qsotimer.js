// The QSO timer window: shows how long the contact being typed in the
// log-entry window has been running, or counts from zero.
import { applyDisplaySettings, setSettingsCache } from './shared/theme.js';
import { createQsoTimer, formatElapsed, utcClock } from './shared/qso-timer.js';
import { setupChildWindow } from './shared/window.js';
import { appNow, wsConnected, wsOn, wsSend } from './shared/ws.js';

const $ = (id) => document.getElementById(id);
const REFERENCE_KEY = 'qsoTimerReference';
const ANSWER_WAIT_MS = 1500;
const BETTER_ANSWER_WAIT_MS = 300;
const CONNECT_WAIT_MS = 10000;

const page = { requestId: 0, resetGen: 0, cancelWait: null };

function setStatus(text) {
  $('status-bar-text').textContent = text;
}

function showQSO(call, begin) {
  $('qso-timer-qso').textContent = call || 'No QSO';
  $('qso-timer-began').textContent = call && begin ? begin : '--';
}

function restoreReference() {
  let v = null;
  try { v = localStorage.getItem(REFERENCE_KEY); } catch { /* storage refused */ }
  $('qso-timer-use-qso-start').checked = v !== '0';
}

function storeReference() {
  try { localStorage.setItem(REFERENCE_KEY, $('qso-timer-use-qso-start').checked ? '1' : '0'); } catch { /* storage refused */ }
}

// Asks the log-entry window (either layout) for the begin time of the
// contact being typed. An answer without a begin time may be followed by a
// better one from the other layout, so it is waited for a little longer.
function getBeginMs() {
  const id = ++page.requestId;
  const resetGen = page.resetGen;
  return new Promise((resolve) => {
    let timer = null;
    let off = null;
    let done = false;
    const finish = (value) => {
      done = true;
      if (timer) clearTimeout(timer);
      off?.();
      page.cancelWait = null;
      resolve(value);
    };
    page.cancelWait = () => finish(null);
    off = wsOn('qsotimer-begin', (data) => {
      if (!data || data.id !== id || page.resetGen !== resetGen) return;
      const call = typeof data.call === 'string' ? data.call.trim() : '';
      const begin = typeof data.begin === 'string' ? data.begin : '';
      if (Number.isFinite(data.beginMs)) {
        showQSO(call, begin);
        finish(data.beginMs);
        return;
      }
      showQSO(call, call ? begin : '');
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => finish(null), BETTER_ANSWER_WAIT_MS);
    });
    const giveUp = () => {
      showQSO('', '');
      finish(null);
    };
    wsSend({ type: 'qsotimer-begin-request', data: { id } });
    // The wait for an answer runs from when the request really goes out: a
    // window just opened may still be connecting, and its request waits in
    // the client's queue until then (never longer than the connection wait).
    if (wsConnected()) {
      timer = setTimeout(giveUp, ANSWER_WAIT_MS);
    } else {
      timer = setTimeout(giveUp, CONNECT_WAIT_MS);
      const offOpen = wsOn('ws-open', () => {
        offOpen();
        if (done) return;
        clearTimeout(timer);
        timer = setTimeout(giveUp, ANSWER_WAIT_MS);
      });
    }
  });
}

function render(state) {
  $('qso-timer-current').textContent = utcClock(state.nowMs);
  $('qso-timer-elapsed').textContent = formatElapsed(state.elapsed);
  // Busy while the begin time is being asked for: a press then does nothing.
  $('qso-timer-start-stop').setAttribute('aria-busy', state.pending ? 'true' : 'false');
}

const timer = createQsoTimer({
  getBeginMs,
  now: appNow,
  useReference: () => $('qso-timer-use-qso-start').checked,
  onTick: render,
  onStart: (fromBegin) => {
    $('qso-timer-start-stop').textContent = 'Stop';
    setStatus(fromBegin ? 'Running from the QSO begin time' : 'Running');
  },
  onStop: (reason) => {
    $('qso-timer-start-stop').textContent = 'Start';
    setStatus(reason);
  },
  onReset: () => {
    showQSO('', '');
    setStatus('Reset');
  },
});

function reset() {
  page.resetGen++;
  page.cancelWait?.();
  timer.reset();
}

function start() {
  restoreReference();
  setupChildWindow('qsotimer', { escapeCloses: true });
  wsOn('data-response', (data) => {
    if (data?.type !== 'init' || !data.settings) return;
    setSettingsCache(data.settings);
    applyDisplaySettings(data.settings);
  });
  wsOn('qso-added', () => timer.stop('Stopped, QSO logged'));
  $('qso-timer-use-qso-start').addEventListener('change', storeReference);
  $('qso-timer-start-stop').addEventListener('click', () => timer.startStop());
  $('qso-timer-reset').addEventListener('click', reset);
  document.addEventListener('visibilitychange', () => { if (!document.hidden) timer.tick(); });
  wsSend({ type: 'request-data', data: { requestType: 'init' } });
  timer.open();
  setTimeout(() => $('qso-timer-start-stop').focus(), 50);
  document.body.dataset.ready = '1';
}

start();
