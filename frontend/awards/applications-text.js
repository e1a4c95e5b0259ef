// Text rules of the award applications window: the applicant's line, the
// log line and its questions, the awards' dialogs and the summaries of a
// batch of applications. No DOM access, so Node tests run it.
import { formatNumber, plural } from '../shared/format.js';

export const CALL_REQUIRED_TEXT = 'Please enter your callsign in the "Callsign to Use for Application Generation" field below, or set it in Settings.';
export const GATE_NOTE = 'Band endorsements need the All Band Award first.';
export const NO_SELECTION_TEXT = 'Please select at least one band/award to create an application';
export const NO_APPLICANT_TEXT = 'Please set your callsign in Settings (My Station section)';
export const REMINDER_TEXT = 'Reminder: You must send your award applications to the appropriate Award Administrator as an attachment to an email.';

// The Aspen Orange rows, one per counting band.
export const ASPEN_ORANGE_BANDS = Object.freeze(['10m', '12m', '15m', '17m', '20m', '30m', '40m', '80m', '160m']);

// The awards' dialogs: the button, the route of the status and of the
// applications, and for the band-table awards the columns (award key of the
// endorsement gate, field of the status, award type of the application).
export const AWARD_DIALOGS = Object.freeze([
  { id: 'dhj', label: 'Dovrane / Halvert / Jorvath', name: 'Dovrane/Halvert/Jorvath', route: 'dhj', columns: [
    { key: 'D', field: 'dovrane', title: 'Dovrane', type: 'D' },
    { key: 'H', field: 'halvert', title: 'Halvert', type: 'H' },
    { key: 'J', field: 'jorvath', title: 'Jorvath', type: 'J' }] },
  { id: 'dx', label: 'DXQ / DXC', name: 'DX', route: 'dx', columns: [
    { key: 'DXQ', field: 'dxq', title: 'DXQ', type: 'DXQ', count: 'memberCount', marked: true },
    { key: 'DXC', field: 'dxc', title: 'DXC', type: 'DXC', count: 'memberCount', marked: true }] },
  { id: 'prefix', label: 'Prefix', name: 'Prefix', route: 'prefix', columns: [
    { key: 'PREFIX', field: 'prefix', title: 'Prefix points', type: '' }] },
  { id: 'qrp', label: 'QRPx1 / QRPx2', name: 'QRP', route: 'qrp' },
  { id: 'ragchew', label: 'RagChew', name: 'RagChew', route: 'ragchew' },
  { id: 'tlv', label: 'Tri-Lever', name: 'Tri-Lever', route: 'tlv' },
  { id: 'was', label: 'WAS / WAS-D', name: 'WAS', route: 'was', columns: [
    { key: 'WAS', field: 'was', title: 'WAS', type: 'WAS', marked: true },
    { key: 'WASD', field: 'wasd', title: 'WAS-D', type: 'WASD', marked: true }] },
  { id: 'wash', label: 'WAS-H / WAS-J', name: 'WAS', route: 'was', needsDovrane: true, columns: [
    { key: 'WASH', field: 'wash', title: 'WAS-H', type: 'WASH', marked: true },
    { key: 'WASJ', field: 'wasj', title: 'WAS-J', type: 'WASJ', marked: true }] },
  { id: 'aspen', label: 'Canadian Aspen', name: 'Canadian Aspen', route: 'aspen' },
]);

const norm = (call) => String(call ?? '').trim().toUpperCase();

export const dialogOf = (id) => AWARD_DIALOGS.find((d) => d.id === id) ?? null;

// The member number that names the member for every award route, read as
// the server reads it: without its multiple and level letter ("1234Hx8" ->
// "1234"); empty for a text that is no member number.
export function plainNumber(vorq) {
  const t = String(vorq ?? '').trim().replace(/^(.*[DHJdhj])[xX]\d+$/, '$1').replace(/[DHJdhj]$/, '');
  return /^\d+$/.test(t) ? t : '';
}

// The applicant, from the operator's own record or from a member found by
// call: the fields every application request carries.
export function applicantFromOperator(op) {
  return {
    call: norm(op?.callsign), firstName: op?.firstName ?? '', lastName: op?.lastName ?? '', vorq: op?.vorqNr ?? '',
    qth: op?.qth ?? '', spc: op?.spc ?? '', dxcc: Number(op?.dxcc) || 291, mbrDate: op?.joinedDate ?? '',
    dovrDate: op?.dovraneDate ?? '', halvDate: op?.halvertDate ?? '', hx8Date: op?.hx8Date ?? '', jorvDate: op?.jorvathDate ?? '',
  };
}

export function applicantFromMember(call, m) {
  if (!m) return { call: norm(call), found: false };
  return {
    call: norm(call), found: true, firstName: m.name ?? '', lastName: m.lastName ?? '', vorq: m.vorq || m.vorqNr || '',
    qth: m.qth ?? '', spc: m.spc ?? '', dxcc: Number.parseInt(m.dxCode, 10) || 291, mbrDate: m.joinDate ?? '',
    dovrDate: m.dovrDate ?? '', halvDate: m.halvDate ?? '', hx8Date: m.hx8Date ?? '', jorvDate: m.jorvDate ?? '',
  };
}

// The line under the call field for an applicant looked up.
export function memberLine(applicant) {
  if (!applicant?.call) return 'Enter a callsign';
  if (!applicant.found) return 'Not found in VORQ membership database';
  return `${applicant.firstName} ${applicant.lastName} - VORQ# ${applicant.vorq}`.trim();
}

// The body of an application request for an award type and band.
export function applicationBody(applicant, awardType, band) {
  return {
    awardType, band, callsign: applicant.call, firstName: applicant.firstName, lastName: applicant.lastName, vorq: applicant.vorq,
    qth: applicant.qth, spc: applicant.spc, mbrDate: applicant.mbrDate, dovrDate: applicant.dovrDate, halvDate: applicant.halvDate,
    jorvDate: applicant.jorvDate, hx8Date: applicant.hx8Date,
  };
}

// The label of the WAS-H/WAS-J button while the applicant has no Dovrane date.
export function buttonLabel(dialog, applicant) {
  return dialog.needsDovrane && !applicant?.dovrDate ? `${dialog.label} (Requires Dovrane)` : dialog.label;
}

const calls = (info) => (Array.isArray(info?.operators) ? info.operators : []);
const countOf = (c) => `${c.call} (${formatNumber(Number(c.count) || 0)})`;

// The log line of the window and whether the alternate log's Clear shows.
export function logLineText(info) {
  if (!info) return { text: 'No log loaded', alternate: false };
  if (info.usingAlternate) {
    return { text: `${info.filePath} - Using alternate log (${formatNumber(Number(info.qsoCount) || 0)} QSOs)`, alternate: true };
  }
  if (!info.filePath) return { text: 'No log loaded', alternate: false };
  return { text: `Using currently loaded log - Current log: ${formatNumber(Number(info.qsoCount) || 0)} QSOs`, alternate: false };
}

// After a log is loaded or cleared: the question to put the log's call into
// the field, or null when the field's call is one of the log's operators.
export function logCallQuestion(info, fieldCall) {
  const ops = calls(info);
  if (ops.length === 0) return null;
  const call = norm(fieldCall);
  if (norm(ops[0].call) === call || ops.some((c) => norm(c.call) === call)) return null;
  return {
    logCall: ops[0].call,
    text: `This log is logged under ${countOf(ops[0])}, but the application callsign is ${call || '(not set)'}. Use ${ops[0].call} for the application?`,
  };
}

// Before creating: the question when the log's main call is not the applicant.
export function createCallQuestion(info, applicantCall) {
  const ops = calls(info);
  const call = norm(applicantCall);
  if (ops.length === 0 || norm(ops[0].call) === call) return null;
  return `The loaded log is logged under ${ops.slice(0, 5).map(countOf).join(', ')}, but you are generating for ${call}, which is not the main call in this log. Generate anyway?`;
}

// The summary of a batch of application requests: a success line, or the
// text and title of the dialog that lists what failed.
export function batchSummary(results, awardName) {
  const created = results.filter((r) => r?.success).length;
  const failed = results.length - created;
  if (failed === 0) {
    return { ok: true, text: `Successfully created ${created} ${awardName} ${plural(created, 'application')}` };
  }
  const messages = [...new Set(results.filter((r) => !r?.success).map((r) => r?.message || 'The application could not be created.'))];
  return {
    ok: false,
    created,
    title: results.length === 1 ? 'Application Not Created' : 'Some Applications Not Created',
    text: `Created ${created} ${plural(created, 'application')}, ${failed} ${plural(failed, 'error')}.\n\n${messages.join('\n')}`,
  };
}

export const NO_TLV_MEMBERS_TEXT = 'No qualifying TLV members to create application';

// The one Tri-Lever application: its success line, or the text of the
// dialog that tells why none was made.
export function tlvSummary(result) {
  if (result?.success) return { ok: true, text: `TLV application created: ${formatNumber(Number(result.qsoCount) || 0)} qualifying members` };
  return { ok: false, created: 0, title: 'Application Not Created', text: result?.message || 'The application could not be created.' };
}

export const createdText = (awardName) =>
  `The award applications have been created and saved in the AwardApplications folder. You may create more ${awardName} applications or close this window.`;

// Rag-chew: the level's name and the application rows, "All bands" first,
// then each band that has minutes from the highest band down.
export function ragchewLevel(level) {
  const l = Number(level) || 0;
  return l > 1 ? `x${l}` : 'Basic';
}

export function ragchewRows(status, bandOrder) {
  const minutes = status?.bandTotals ?? {};
  const levels = status?.bandLevels ?? {};
  const hasQSOs = (Number(status?.qsoCount) || 0) > 0;
  const rows = [{
    band: 'ALL', label: 'All bands', text: `${formatNumber(Number(status?.totalMinutes) || 0)} min (${ragchewLevel(status?.level)})`,
    enabled: hasQSOs, checked: hasQSOs,
  }];
  for (const band of bandOrder) {
    if (band === 'ALL' || !(Number(minutes[band]) > 0)) continue;
    const level = Number(levels[band]) || 0;
    rows.push({
      band, label: band,
      text: level > 0 ? `${formatNumber(Number(minutes[band]))} min (x${level})` : `${formatNumber(Number(minutes[band]))} / 300`,
      enabled: level > 0, checked: false,
    });
  }
  return rows;
}

// QRP points with one decimal.
export const points = (v) => (Number(v) || 0).toFixed(1);

// Aspen: the tier rows, Orange once per counting band.
export function aspenRows(status) {
  const tier = (name, t) => ({ tier: name, band: 'ALL', label: name, text: `${formatNumber(Number(t?.progress) || 0)} / ${formatNumber(Number(t?.target) || 0)}`, achieved: Boolean(t?.achieved) });
  const bands = status?.bands ?? {};
  const orange = ASPEN_ORANGE_BANDS.map((band) => {
    const b = bands[band] ?? {};
    return { tier: 'Orange', band, label: `Orange ${band}`, text: `${formatNumber(Number(b.progress) || 0)} / 10`, achieved: (Number(b.progress) || 0) >= 10 };
  });
  return [tier('Yellow', status?.yellow), ...orange, tier('Red', status?.red), tier('Gold (QRP)', status?.gold)]
    .map((r) => (r.tier === 'Gold (QRP)' ? { ...r, tier: 'Gold' } : r));
}

// The band point multipliers of the QRP award, shown as the QRP dialog's legend.
export const QRP_MULTIPLIER_LEGEND = 'Points per member: 160m ×4, 80m ×3, 60m ×2, 40m ×2, 30m ×2, 20m ×1, 17m ×1, 15m ×1, 12m ×1, 10m ×3, 6m ×0.5';
