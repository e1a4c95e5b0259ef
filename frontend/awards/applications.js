// Award applications: the status of each club award per band for the call
// typed in the window, and the application files made from it. The server
// counts; the window picks bands and posts one request per award and band.
import { api, loadConstants, standardBands } from '../shared/api.js';
import { closeModal, el, openModal, showAlert, showConfirm } from '../shared/dialogs.js';
import { errorText, formatNumber } from '../shared/format.js';
import { setupChildWindow } from '../shared/window.js';
import { wsOn } from '../shared/ws.js';
import {
  AWARD_DIALOGS, CALL_REQUIRED_TEXT, GATE_NOTE, NO_APPLICANT_TEXT, NO_SELECTION_TEXT, NO_TLV_MEMBERS_TEXT, QRP_MULTIPLIER_LEGEND,
  REMINDER_TEXT,
  applicantFromMember, applicantFromOperator, applicationBody, aspenRows, batchSummary, buttonLabel, createCallQuestion,
  createdText, logCallQuestion, logLineText, memberLine, plainNumber, points, ragchewLevel, ragchewRows, tlvSummary,
} from './applications-text.js';

const $ = (id) => document.getElementById(id);
const DIALOG = 'aw-dialog';

const page = {
  operator: null, // the operator's own applicant record
  applicant: null, // the applicant of the call in the field
  lookedUp: '', // the call the applicant belongs to
  lookupSeq: 0,
  logInfo: null,
  dialog: null, // the open award dialog
  dialogSeq: 0,
  tlvCount: 0, // the qualifying members of the Tri-Lever dialog's status
  settings: {},
};

const fieldCall = () => $('aw-call').value.trim().toUpperCase();

// --- the applicant -------------------------------------------------------------------

function showApplicant() {
  $('aw-member').textContent = memberLine(page.applicant);
  const own = page.operator?.call ?? '';
  $('aw-warning').classList.toggle('hidden', !fieldCall() || fieldCall() === own);
  for (const d of AWARD_DIALOGS) {
    const b = $(`aw-btn-${d.id}`);
    if (b) b.textContent = buttonLabel(d, page.applicant);
  }
}

// Looks the field's call up; only the answer to the latest request counts.
async function lookUp() {
  const call = fieldCall();
  const seq = ++page.lookupSeq;
  page.lookedUp = call;
  if (!call) {
    page.applicant = applicantFromMember('', null);
    showApplicant();
    return;
  }
  if (page.operator && call === page.operator.call) {
    page.applicant = page.operator;
    showApplicant();
    return;
  }
  $('aw-member').textContent = 'Looking up...';
  let member = null;
  try {
    const r = await api.lookupMemberByCall(call);
    member = r?.member ?? null;
  } catch (err) {
    console.error('Member lookup failed:', err);
  }
  if (seq !== page.lookupSeq) return;
  page.applicant = applicantFromMember(call, member);
  showApplicant();
}

async function lookUpIfChanged() {
  if (fieldCall() !== page.lookedUp) await lookUp();
}

async function loadOperator() {
  let op = null;
  try { op = await api.getOperatorInfo(); } catch (err) { console.error('Operator info failed:', err); }
  page.operator = op?.success && op.callsign ? { ...applicantFromOperator(op), found: Boolean(op.vorqNr) } : null;
  $('aw-my-call').textContent = page.operator?.call ?? '';
  return page.operator;
}

// --- the award log -------------------------------------------------------------------

async function refreshLogLine() {
  try {
    page.logInfo = await api.getAwardLogInfo();
  } catch (err) {
    console.error('Award log info failed:', err);
    page.logInfo = null;
  }
  const line = logLineText(page.logInfo);
  $('aw-log').textContent = line.text;
  $('aw-log-clear').hidden = !line.alternate;
}

// When the log belongs to another call than the field's, offer the log's.
async function checkLogCall() {
  const q = logCallQuestion(page.logInfo, fieldCall());
  if (!q) return;
  if (await showConfirm(q.text, 'Different Callsign', 'Yes', 'No', true)) {
    $('aw-call').value = q.logCall;
    await lookUp();
  }
}

async function browseLog() {
  let picked;
  try {
    picked = await api.openFileDialog('open', '*.adi;*.adif', 'Select ADIF Log File for Awards');
  } catch (err) {
    $('aw-log-status').textContent = `Error: ${err.message}`;
    return;
  }
  if (!picked?.success || !picked.path) return;
  let r;
  try { r = await api.loadAwardLog(picked.path); } catch (err) { r = { success: false, message: err.message }; }
  $('aw-log-status').textContent = r?.success ? `Loaded alternate log: ${formatNumber(Number(r.qsoCount) || 0)} QSOs`
    : (r?.message || 'Failed to load log file');
  await refreshLogLine();
  if (r?.success) await checkLogCall();
}

async function clearLog() {
  try {
    await api.clearAwardLog();
    $('aw-log-status').textContent = 'Reverted to currently loaded log';
  } catch (err) {
    $('aw-log-status').textContent = `Error: ${err.message}`;
  }
  await refreshLogLine();
  await checkLogCall();
}

// --- award dialogs -------------------------------------------------------------------

const bands = () => {
  const list = standardBands();
  return list.includes('ALL') ? ['ALL', ...list.filter((b) => b !== 'ALL')] : ['ALL', ...list];
};

function box(type, band, { disabled = false, checked = false, label = '' } = {}) {
  const input = el('input', { type: 'checkbox', 'data-type': type, 'data-band': band, 'aria-label': label || `${type} ${band}` });
  input.disabled = disabled;
  input.checked = checked && !disabled;
  return input;
}

const statusFor = (d, number) => {
  switch (d.route) {
    case 'dhj': return api.getDHJAwardStatus(number);
    case 'dx': return api.getDXAwardStatus(number, page.applicant?.dxcc ?? 291);
    case 'prefix': return api.getPrefixAwardStatus(number);
    case 'qrp': return api.getQRPAwardStatus(number);
    case 'ragchew': return api.getRagChewAwardStatus(number);
    case 'tlv': return api.getTLVAwardStatus(number);
    case 'was': return api.getWASAwardStatus(number);
    default: return api.getAspenAwardStatus(number);
  }
};

// The band columns of an award: a box and the count per band; a held-false
// all-band award keeps every band box but ALL unticked and disabled.
function bandColumns(d, status, held) {
  let gated = false;
  const columns = d.columns.map((c) => {
    const map = status?.[c.field] ?? {};
    const closed = held?.[c.key] === false;
    gated ||= closed;
    const rows = bands().map((band) => {
      const b = map[band] ?? {};
      const count = Number(c.count ? b[c.count] : b.progress) || 0;
      return el('tr', { className: c.marked && b.achieved ? 'achieved' : '' }, [
        el('td', {}, [box(c.type || c.key, band, { disabled: closed && band !== 'ALL', label: `${c.title} ${band}` })]),
        el('th', { scope: 'row', text: band }),
        el('td', { text: formatNumber(count) }),
      ]);
    });
    return el('div', { className: 'aw-column' }, [
      el('h3', { text: c.title }),
      el('table', { className: 'award-table aw-bands', 'aria-label': c.title }, [el('tbody', {}, rows)]),
    ]);
  });
  const parts = [el('div', { className: 'aw-columns' }, columns)];
  if (gated) parts.unshift(el('p', { className: 'aw-gate', text: GATE_NOTE }));
  return parts;
}

function qrpBody(status, held) {
  const closed = { QRPx1: held?.QRPx1 === false, QRPx2: held?.QRPx2 === false };
  const cell = (type, band, b) => el('td', {}, [
    box(type, band, { disabled: closed[type] && band !== 'ALL', label: `${type} ${band}` }),
    el('span', { text: ` ${formatNumber(Number(b?.qsoCount) || 0)} / ${points(b?.points)}` }),
  ]);
  const rows = bands().map((band) => el('tr', {}, [
    el('th', { scope: 'row', text: band }), cell('QRPx1', band, status?.qrpx1?.[band]), cell('QRPx2', band, status?.qrpx2?.[band]),
  ]));
  rows.push(el('tr', { className: 'total' }, [
    el('th', { scope: 'row', text: 'Total' }),
    el('td', { text: `${formatNumber(Number(status?.x1TotalQSOs) || 0)} / ${points(status?.x1TotalPts)}` }),
    el('td', { text: `${formatNumber(Number(status?.x2TotalQSOs) || 0)} / ${points(status?.x2TotalPts)}` }),
  ]));
  const parts = [
    el('table', { className: 'award-table', 'aria-label': 'QRP' }, [
      el('thead', {}, [el('tr', {}, ['Band', 'QRPx1 QSOs / points', 'QRPx2 QSOs / points'].map((t) => el('th', { scope: 'col', text: t })))]),
      el('tbody', {}, rows),
    ]),
    el('p', { className: 'hint', text: QRP_MULTIPLIER_LEGEND }),
  ];
  if (closed.QRPx1 || closed.QRPx2) parts.unshift(el('p', { className: 'aw-gate', text: GATE_NOTE }));
  return parts;
}

function ragchewBody(status, held) {
  const qsos = Array.isArray(status?.qsos) ? status.qsos : [];
  if (qsos.length === 0) return [el('p', { text: 'No qualifying RagChew QSOs found (30+ minutes required)' })];
  const parts = [];
  if ((Number(status.longQsoCount) || 0) > 0) {
    parts.push(el('p', { className: 'aw-gate', text: `Check before you apply: ${formatNumber(Number(status.longQsoCount))} QSOs are longer than 2 hours (marked !). Fix their end time in the log if it is wrong.` }));
  }
  parts.push(el('div', { className: 'table-wrap aw-qsos' }, [el('table', { className: 'award-table', 'aria-label': 'RagChew QSOs' }, [
    el('thead', {}, [el('tr', {}, ['Date', 'Call', 'Name', 'VORQ #', 'State', 'Band', 'Minutes', 'Total'].map((t) => el('th', { scope: 'col', text: t })))]),
    el('tbody', {}, qsos.map((q) => el('tr', {}, [
      el('td', { text: q.date }), el('td', { text: q.call }), el('td', { text: q.name }), el('td', { text: q.vorq }),
      el('td', { text: q.state }), el('td', { text: q.band }),
      el('td', { text: `${formatNumber(Number(q.minutes) || 0)}${q.longQso ? ' !' : ''}` }),
      el('td', { text: formatNumber(Number(q.totalMinutes) || 0) }),
    ]))),
  ])]));
  parts.push(el('p', { text: `Total Minutes: ${formatNumber(Number(status.totalMinutes) || 0)}  Level: ${ragchewLevel(status.level)}` }));
  const closed = held?.RC === false;
  const rows = ragchewRows(status, [...bands()].reverse());
  parts.push(el('table', { className: 'award-table aw-bands', 'aria-label': 'RagChew applications' }, [el('tbody', {}, rows.map((r) => el('tr', {}, [
    el('td', {}, [box('RC', r.band, { disabled: !r.enabled || (closed && r.band !== 'ALL'), checked: r.checked, label: `RagChew ${r.label}` })]),
    el('th', { scope: 'row', text: r.label }), el('td', { text: r.text }),
  ])))]));
  if (closed) parts.unshift(el('p', { className: 'aw-gate', text: GATE_NOTE }));
  return parts;
}

function tlvBody(status) {
  const pairs = [
    ['Unique members logged', status?.uniqueMembersLogged], ['Members worked with a bug', status?.uniqueBugMembers],
    ['Members worked with a straight key', status?.uniqueSKMembers], ['Members worked with a sideswiper', status?.uniqueSSMembers],
    ['Assigned to BUG', status?.tlvBugCount], ['Assigned to SK', status?.tlvSKCount], ['Assigned to SS', status?.tlvSSCount],
    ['Qualifying members', status?.tlvCount],
  ];
  return [
    el('dl', { className: 'aw-pairs' }, pairs.flatMap(([k, v]) => [el('dt', { text: k }), el('dd', { text: formatNumber(Number(v) || 0) })])),
    el('label', { className: 'aw-single' }, [box('TLV', '', { checked: (Number(status?.tlvCount) || 0) > 0, label: 'Tri-Lever application' }), ' Tri-Lever application']),
  ];
}

function aspenBody(status) {
  const rows = aspenRows(status).map((r) => el('tr', { className: r.achieved ? 'achieved' : '' }, [
    el('td', {}, [box(r.tier, r.band, { label: `Aspen ${r.label}` })]),
    el('th', { scope: 'row', text: r.label }),
    el('td', { text: r.text }),
  ]));
  return [el('table', { className: 'award-table aw-bands', 'aria-label': 'Canadian Aspen' }, [el('tbody', {}, rows)])];
}

function dialogBody(d, status, held) {
  if (d.columns) {
    const parts = bandColumns(d, status, held);
    if (d.route === 'prefix') parts.push(el('p', { text: `Total points: ${formatNumber(Number(status?.prefix?.ALL?.progress) || 0)}` }));
    return parts;
  }
  if (d.route === 'qrp') return qrpBody(status, held);
  if (d.route === 'ragchew') return ragchewBody(status, held);
  if (d.route === 'tlv') return tlvBody(status);
  return aspenBody(status);
}

const ticked = () => [...$('aw-dialog-body').querySelectorAll('input[type="checkbox"]:checked')];

function updateCreate() {
  $('aw-create').disabled = ticked().length === 0;
}

async function fillDialog(d) {
  const seq = ++page.dialogSeq;
  const number = plainNumber(page.applicant?.vorq);
  $('aw-dialog-body').replaceChildren(el('p', { text: 'Loading...' }));
  let status;
  let held = null;
  try {
    [status, held] = await Promise.all([
      statusFor(d, number),
      d.route === 'tlv' || d.route === 'aspen' ? null : api.getBaseAwardsHeld(number).then((r) => r?.held ?? null).catch(() => null),
    ]);
  } catch (err) {
    status = { success: false, message: err.message };
  }
  if (seq !== page.dialogSeq) return;
  page.tlvCount = d.route === 'tlv' && status?.success ? Number(status.tlvCount) || 0 : 0;
  if (!status?.success) {
    $('aw-dialog-body').replaceChildren(el('p', { className: 'aw-error', text: `Error: ${status?.message ?? 'no answer'}` }));
  } else {
    $('aw-dialog-body').replaceChildren(...dialogBody(d, status, held));
  }
  updateCreate();
}

async function openDialog(d) {
  await lookUpIfChanged();
  page.dialog = d;
  $('aw-dialog-title').textContent = `${d.label} - ${page.applicant?.call ?? ''}`;
  openModal(DIALOG, $('aw-dialog-close'));
  await fillDialog(d);
}

// --- creating applications -------------------------------------------------------------

function requestFor(d, input) {
  const a = page.applicant;
  const type = input.dataset.type;
  const band = input.dataset.band;
  switch (d.route) {
    case 'dx': return api.generateDXApplication({ ...applicationBody(a, type, band), operatorDxcc: a.dxcc });
    case 'aspen': {
      const { awardType, ...rest } = applicationBody(a, '', band);
      return api.generateAspenApplication({ ...rest, tier: type });
    }
    case 'tlv': return api.generateTLVApplication(applicationBody(a, '', ''));
    case 'prefix': return api.generatePrefixApplication(applicationBody(a, '', band));
    case 'ragchew': return api.generateRagChewApplication(applicationBody(a, '', band));
    case 'qrp': return api.generateQRPApplication(applicationBody(a, type, band));
    case 'was': return api.generateWASApplication(applicationBody(a, type, band));
    default: return api.generateDHJApplication(applicationBody(a, type, band));
  }
}

async function createApplications() {
  const d = page.dialog;
  const boxes = ticked();
  if (boxes.length === 0) { await showAlert(NO_SELECTION_TEXT, 'Nothing Selected'); return; }
  await lookUpIfChanged();
  const question = createCallQuestion(page.logInfo, page.applicant?.call);
  if (question && !(await showConfirm(question, 'Different Callsign', 'Generate', 'Cancel'))) return;
  if (!page.applicant?.call || !page.applicant?.vorq) { await showAlert(NO_APPLICANT_TEXT, 'Callsign Required'); return; }
  if (d.route === 'tlv' && !((Number(page.tlvCount) || 0) > 0)) { await showAlert(NO_TLV_MEMBERS_TEXT, 'Nothing to Apply For'); return; }
  $('aw-create').disabled = true;
  const results = await Promise.all(boxes.map((b) => requestFor(d, b).catch((err) => ({ success: false, message: err.message }))));
  updateCreate();
  const summary = d.route === 'tlv' ? tlvSummary(results[0]) : batchSummary(results, d.name);
  if (summary.ok) $('aw-result').textContent = summary.text;
  else await showAlert(summary.text, summary.title);
  if (results.some((r) => r?.success)) {
    if (!page.settings.hideAwardEmailReminder) {
      const hide = !(await showConfirm(REMINDER_TEXT, 'Reminder', 'OK', "Don't Show Again", true));
      if (hide) {
        // Stored before the window goes on, so that closing it at once
        // cannot lose the choice; a choice not stored is asked again.
        try {
          await api.patchSettings({ hideAwardEmailReminder: true });
          page.settings.hideAwardEmailReminder = true;
        } catch (err) {
          console.error('Could not store the reminder choice:', err);
          await showAlert(`The reminder choice could not be saved: ${errorText(err)}`, 'Reminder');
        }
      }
    }
    await showAlert(createdText(d.name), 'Applications Created');
  }
}

// --- start -----------------------------------------------------------------------------

// A reminder choice an earlier edition kept in the browser moves into the
// settings once.
function moveStoredReminder() {
  const key = 'hideAwardEmailReminder';
  let stored = null;
  try { stored = localStorage.getItem(key); } catch { return; }
  if (stored === null) return;
  try { localStorage.removeItem(key); } catch { /* ignore */ }
  if (stored === 'true' && !page.settings.hideAwardEmailReminder) {
    page.settings.hideAwardEmailReminder = true;
    api.patchSettings({ hideAwardEmailReminder: true }).catch((err) => console.error('Could not move the reminder choice:', err));
  }
}

async function start() {
  const frame = setupChildWindow('awards', { escapeCloses: true });
  $('aw-close').addEventListener('click', () => frame.close());
  $('aw-buttons').replaceChildren(...AWARD_DIALOGS.map((d) => el('button', {
    type: 'button', id: `aw-btn-${d.id}`, text: d.label, onclick: () => openDialog(d),
  })));
  $('aw-call').addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); lookUpIfChanged(); } });
  $('aw-call').addEventListener('change', lookUpIfChanged);
  $('aw-refresh').addEventListener('click', lookUp);
  $('aw-log-browse').addEventListener('click', browseLog);
  $('aw-log-clear').addEventListener('click', clearLog);
  $('aw-open-folder').addEventListener('click', async () => {
    let r;
    try { r = await api.openAwardFolder(); } catch (err) { r = { success: false }; }
    if (!r?.success) await showAlert('Could not open folder', 'Award Applications');
  });
  $('aw-dialog-body').addEventListener('change', updateCreate);
  $('aw-create').addEventListener('click', createApplications);
  $('aw-dialog-close').addEventListener('click', () => closeModal(DIALOG));
  wsOn('settings-changed', async () => {
    await loadOperator();
    showApplicant();
  });
  wsOn('award-progress-changed', () => { if (page.dialog && $(DIALOG).classList.contains('active')) fillDialog(page.dialog); });

  try { await loadConstants(); } catch (err) { console.error('Could not load constants:', err); }
  page.settings = (await frame.settingsReady) ?? {};
  moveStoredReminder();
  const op = await loadOperator();
  await refreshLogLine();
  if (!op) {
    page.applicant = applicantFromMember('', null);
    showApplicant();
    document.body.dataset.ready = '1';
    await showAlert(CALL_REQUIRED_TEXT, 'Callsign Required');
    return;
  }
  $('aw-call').value = op.call;
  page.lookedUp = op.call;
  page.applicant = op;
  showApplicant();
  document.body.dataset.ready = '1';
  await checkLogCall();
}

start();
