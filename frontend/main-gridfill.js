// Tools → Fill Grid Squares from QRZ: asks before a run, offers to resume an
// interrupted one, and shows a run's progress from the process's
// "qrz-fill-progress" messages until it ends.
import { api } from './shared/api.js';
import { announce, closeModal, el, openModal, showAlert, showConfirm, showConfirm3 } from './shared/dialogs.js';
import { formatNumber } from './shared/format.js';
import { showToast } from './shared/toast.js';

const MODAL_ID = 'grid-fill-modal';
let hooks = { onCompleted: () => {} };
let lastAnnounced = -1;
// The newest progress heard of the run being started: a message can arrive
// before the answer that starts the run, and must not be painted over by it.
let heard = null;

const resumable = (s) => Boolean(s?.runID) && (s.canceled || (!s.done && s.qsoIndex > 0));
const percent = (s) => (s.uniqueTotal > 0 ? Math.floor((s.uniqueDone / s.uniqueTotal) * 100) : 0);

function minutesLeft(s) {
  const n = Math.ceil(Math.max(0, s.uniqueTotal - s.uniqueDone) / 60);
  return `Estimated time remaining: about ${n} ${n === 1 ? 'minute' : 'minutes'}`;
}

function modal() {
  let overlay = document.getElementById(MODAL_ID);
  if (overlay) return overlay;
  const row = (label, id) => el('div', { className: 'field-row' }, [el('span', { text: label }), el('span', { id })]);
  overlay = el('div', { id: MODAL_ID, className: 'modal-overlay', role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'gf-title' }, [
    el('div', { className: 'modal' }, [
      el('div', { className: 'modal-header' }, [el('h2', { className: 'modal-title', id: 'gf-title', text: 'Filling Grid Squares from QRZ' })]),
      el('div', { className: 'modal-body' }, [
        row('Current call: ', 'gf-call'),
        row('Unique calls: ', 'gf-unique'),
        el('progress', { id: 'gf-bar', max: 100, value: 0, 'aria-label': 'Unique calls looked up' }),
        row('QSOs processed: ', 'gf-qsos'),
        row('Grids updated: ', 'gf-updated'),
        row('Not found: ', 'gf-notfound'),
        row('Errors: ', 'gf-errors'),
        el('div', { id: 'gf-eta' }),
        el('div', { id: 'gf-result', role: 'status' }),
      ]),
      el('div', { className: 'modal-footer' }, [
        el('button', { type: 'button', id: 'gf-cancel', text: 'Cancel', onclick: askCancel }),
        el('button', { type: 'button', id: 'gf-close', text: 'Close', hidden: true, onclick: close }),
      ]),
    ]),
  ]);
  document.body.append(overlay);
  return overlay;
}

const shown = () => Boolean(document.getElementById(MODAL_ID)?.classList.contains('active'));

function close() {
  closeModal(MODAL_ID);
}

async function askCancel() {
  const active = !document.getElementById('gf-cancel').hidden;
  if (!active) return close();
  const ok = await showConfirm('Cancel grid fill? Progress so far is saved. You can resume later.', 'Cancel Grid Fill?', 'Yes, Cancel', 'No, Keep Going');
  if (!ok) return;
  try { await api.cancelQRZFillGrids(); } catch (err) { showToast(`Error: ${err.message}`, 'error'); }
}

function render(s) {
  const $ = (id) => document.getElementById(id);
  $('gf-call').textContent = s.currentCall || '';
  $('gf-unique').textContent = `${formatNumber(s.uniqueDone)} of ${formatNumber(s.uniqueTotal)} (${percent(s)}%)`;
  $('gf-bar').value = percent(s);
  $('gf-qsos').textContent = `${formatNumber(s.qsoIndex)} of ${formatNumber(s.totalQSOs)}`;
  $('gf-updated').textContent = formatNumber(s.updated);
  $('gf-notfound').textContent = formatNumber(s.notFound);
  $('gf-errors').textContent = formatNumber(s.errors);
  const ended = s.done || s.canceled || Boolean(s.fatalError);
  $('gf-eta').textContent = ended ? '' : minutesLeft(s);
  $('gf-cancel').hidden = ended;
  $('gf-close').hidden = !ended;
  const counts = `${formatNumber(s.updated)} updated, ${formatNumber(s.notFound)} not found, ${formatNumber(s.errors)} errors.`;
  if (s.fatalError) {
    $('gf-result').textContent = `Stopped because: ${s.fatalError} ${counts}`;
  } else if (s.canceled) {
    $('gf-result').textContent = `Canceled. You can resume later from Tools → Fill Grid Squares from QRZ. ${counts}`;
  } else if (s.done) {
    $('gf-result').textContent = `Done. ${counts}`;
  } else {
    $('gf-result').textContent = '';
    if (s.qsoIndex > 0 && s.qsoIndex % 25 === 0 && s.qsoIndex !== lastAnnounced) {
      lastAnnounced = s.qsoIndex;
      announce(`${formatNumber(s.qsoIndex)} of ${formatNumber(s.totalQSOs)} QSOs processed`);
    }
  }
}

// How far a run's state has come; a later state of the same run is never
// behind an earlier one.
const reach = (s) => [s.done || s.canceled || s.fatalError ? 1 : 0, s.qsoIndex, s.uniqueDone];
function behind(a, b) {
  const [x, y] = [reach(a), reach(b)];
  for (let i = 0; i < x.length; i += 1) if (x[i] !== y[i]) return x[i] < y[i];
  return false;
}

function showProgress(s) {
  if (heard?.runID === s.runID && behind(s, heard)) s = heard;
  modal();
  render(s);
  if (!shown()) openModal(MODAL_ID, document.getElementById(s.active === false ? 'gf-close' : 'gf-cancel'));
}

// A run's progress, as the process sends it.
export function onProgress(s) {
  if (!s) return;
  heard = s;
  if (shown()) render(s);
  if (s.done && !s.fatalError) {
    announce('Grid fill complete');
    showToast(`Grid fill complete: ${formatNumber(s.updated)} grids updated`, 'success', false);
    hooks.onCompleted();
  }
}

function resumeSummary(s) {
  const started = s.startedAt ? new Date(s.startedAt).toLocaleString() : 'an earlier session';
  return `A previous grid fill from ${started} was interrupted.\n\n` +
    `Unique calls: ${formatNumber(s.uniqueDone)} of ${formatNumber(s.uniqueTotal)}; ` +
    `QSOs processed: ${formatNumber(s.qsoIndex)} of ${formatNumber(s.totalQSOs)}.\n` +
    `Updated: ${formatNumber(s.updated)}, not found: ${formatNumber(s.notFound)}, errors: ${formatNumber(s.errors)}.\n\n` +
    'Resume where it left off, start over, or cancel?';
}

const EXPLANATION =
  'Every QSO in the log is looked up in QRZ, and any grid square it has is replaced with the one QRZ gives.\n\n' +
  'QRZ is asked at 1 request per second, once per unique call. The log is saved every 25 QSOs, ' +
  'and a run that is cancelled or interrupted can be resumed later.';

async function start(resume) {
  let s;
  heard = null;
  try {
    s = await api.startQRZFillGrids(resume);
  } catch (err) {
    await showAlert(`Could not start grid fill: ${err.message}`, 'Grid Fill Failed');
    return;
  }
  showProgress(s);
}

// The Tools menu command.
export async function fillGridsFromQRZ() {
  let status;
  try { status = await api.getQRZStatus(); } catch (err) { showToast(`Error: ${err.message}`, 'error'); return; }
  if (!status?.enabled) {
    await showAlert('QRZ is not configured. Open Settings, enable the QRZ integration, and set your username and password file before running this tool.', 'QRZ Not Configured');
    return;
  }
  let fill;
  try { fill = await api.getQRZFillGridsStatus(); } catch (err) { showToast(`Error: ${err.message}`, 'error'); return; }
  if (fill?.active) { showProgress(fill); return; }
  if (resumable(fill)) {
    const choice = await showConfirm3(resumeSummary(fill), 'Resume Grid Fill?', {
      action: 'Yes, Resume', alternate: 'Start Over', cancel: 'No, Cancel', actionDefault: true,
    });
    if (choice === 'action') await start(true);
    else if (choice === 'alternate') await start(false);
    return;
  }
  const ok = await showConfirm(EXPLANATION, 'Fill Grid Squares from QRZ?', 'Yes, Replace All Grids', 'No, Cancel');
  if (ok) await start(false);
}

// onCompleted: the process saved the log; the window marks it saved and
// reloads its table.
export function setupGridFill(h) {
  hooks = { ...hooks, ...h };
}
