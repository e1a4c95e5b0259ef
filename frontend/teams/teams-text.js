// The Team window's texts and rules, free of the page: the title, the
// session and connection lines, the roster's cells, elapsed times, the
// splitting of chat text into plain text, links and highlighted names, and
// the direct-message conversations.

const two = (n) => String(n).padStart(2, '0');
const list = (v) => (Array.isArray(v) ? v : []);
const str = (v) => (v === undefined || v === null ? '' : String(v));

export const DM_LINES_MAX = 500;
export const INPUT_MAX = 512;

// The instant of an RFC 3339 text, or NaN.
export const instant = (text) => (text ? Date.parse(text) : Number.NaN);

export const hhmmUTC = (ms) => {
  const d = new Date(ms);
  return `${two(d.getUTCHours())}:${two(d.getUTCMinutes())}`;
};

// Elapsed time since `lastQso`: 12m, 3h 5m, 2d 4h; "--" for none.
export function elapsedText(lastQso, nowMs) {
  const t = instant(lastQso);
  if (!Number.isFinite(t)) return '--';
  const minutes = Math.max(0, Math.floor((nowMs - t) / 60000));
  if (minutes < 60) return `${minutes}m`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h ${minutes % 60}m`;
  return `${Math.floor(hours / 24)}d ${hours % 24}h`;
}

export function windowTitle(s) {
  if (s?.connected) {
    return ['Team', str(s.team), s.station ? `Station ${s.station}` : '', s.operator ? `Operator ${s.operator}` : '']
      .filter(Boolean).join(' - ');
  }
  return list(s?.known).length ? 'Team - Not connected' : 'Team';
}

export function connectionLine(s) {
  // Why it cannot share now, as the state words it.
  if (s?.unavailable) return str(s.lastError) || 'Teams server unavailable; reconnecting. Logging continues as normal.';
  if (!s?.connected && s?.lastError) return str(s.lastError);
  // Connected, but own QSO changes wait or the event's history is full.
  if (s?.connected && s?.sharingNotice) return str(s.sharingNotice);
  return '';
}

const JOIN_HINT = ' To log QSOs with this team, choose Sprint > Join Sprint.';

// The next event's day: "Wed, Jan 14" in UTC.
export function utcDay(ms) {
  return new Date(ms).toLocaleDateString('en-US', { timeZone: 'UTC', weekday: 'short', month: 'short', day: 'numeric' });
}

export function sessionLine(s, nowMs) {
  if (!s) return '';
  if (s.session && s.eventAtHand) {
    const start = instant(s.session.start);
    let t = str(s.session.label);
    t += Number.isFinite(start) && start > nowMs ? ` starts at ${hhmmUTC(start)} UTC` : ' in progress';
    if (!s.session.synced) t += ' (catching up...)';
    t += '.';
    if (s.participating) {
      if (s.exchange) t += ` Exchange: ${s.exchange}.`;
    } else {
      t += JOIN_HINT;
    }
    return t.trim();
  }
  if (!s.connected) return '';
  let t = '';
  const next = instant(s.nextEvent?.startUtc);
  if (s.nextEvent && Number.isFinite(next)) t += ` Next: ${str(s.nextEvent.label)}, ${utcDay(next)}, ${hhmmUTC(next)} UTC.`;
  if (s.eventAtHand && !s.participating) t += JOIN_HINT;
  return t.trim();
}

export const OP_MODES = ['', 'run', 'sp'];
export const nextOpMode = (mode) => OP_MODES[(OP_MODES.indexOf(mode === 'run' || mode === 'sp' ? mode : '') + 1) % OP_MODES.length];
export const opModeGlyph = (mode) => ({ run: 'RUN', sp: 'S&P' }[mode] ?? 'IDLE');
export const opModeWords = (mode) => ({ run: 'Run', sp: 'Search and pounce' }[mode] ?? 'Idle');
const opModeCell = (mode) => ({ run: 'Run', sp: 'S&P' }[mode] ?? '--');

// The Log button: null when hidden, else its label and where a press goes.
export function logButton(s) {
  if (!s) return null;
  const name = str(s.myLogName);
  if (s.teamLogOpen && name) return { toTeam: false, label: `Logging to the team log. Click to switch to ${name}.` };
  if (!s.teamLogOpen && s.participating && s.session) {
    return { toTeam: true, label: `Logging to ${name || 'another log'}. Click to switch to the team log.` };
  }
  return null;
}

export const logSwitchedText = (toTeam, name) => (toTeam ? 'Logging to the team log.' : `Logging to ${name || 'your own log'}.`);

export function teamLogBanner(s) {
  if (s?.participating && s.session && !s.teamLogOpen) return `Team log is not open. QSOs go to ${s.myLogName || 'another log'}.`;
  return '';
}

export function emptyRosterText(s) {
  if (s?.connected) return 'No members yet. Share the join code!';
  if (list(s?.known).length) {
    return 'Not connected. You can Connect to one of your teams, Join an existing team with its code, or create a new team under Manage.';
  }
  return 'You are not on a team yet. You can Join an existing team with its code, or create a new team under Manage.';
}

const freqText = (f) => (f === null || f === undefined || f === '' || !Number.isFinite(Number(f)) ? '--' : Number(f).toFixed(1));

// The cells of one roster row, Last QSO left to elapsedText.
export function rosterCells(m, myMode) {
  const status = !m?.online ? 'Offline' : opModeCell(m.self ? myMode : m.op);
  return [
    `${str(m?.call)}${m?.self ? ' (you)' : ''}`, str(m?.name), str(m?.nr) || '--', str(m?.band) || '--', freqText(m?.freq), status,
    String(Number(m?.qsos) || 0), String(Number(m?.rate30) || 0),
  ];
}

// Up to `max` lines "<who>: <reason>", then how many more there are.
function reasonLines(items, who, max) {
  const all = list(items);
  const lines = all.slice(0, max).map((f) => `${str(f?.[who])}: ${str(f?.reason)}`);
  if (all.length > max) lines.push(`...and ${all.length - max} more`);
  return lines;
}

// Teammates' records the team log could not take, by sender.
export const flaggedLines = (flagged, max = 5) => reasonLines(flagged, 'from', max);
// Own contacts shared with their free text cut, by the station worked.
export const shortenedLines = (shortened, max = 5) => reasonLines(shortened, 'call', max);

// Presence changes of teammates between two states of the same team.
export function presenceChanges(prev, cur) {
  if (!prev || !cur || prev.code !== cur.code) return [];
  const before = new Map(list(prev.members).map((m) => [str(m?.call).toUpperCase(), !!m?.online]));
  const out = [];
  for (const m of list(cur.members)) {
    if (m?.self) continue;
    const was = before.get(str(m?.call).toUpperCase());
    if (was === undefined || was === !!m.online) continue;
    out.push(`${m.call} ${m.online ? 'is back online' : 'is offline'}`);
  }
  return out;
}

// "01-14 18:05" in UTC.
export function chatTime(ts) {
  const t = instant(ts);
  if (!Number.isFinite(t)) return '';
  const d = new Date(t);
  return `${two(d.getUTCMonth() + 1)}-${two(d.getUTCDate())} ${hhmmUTC(t)}`;
}

// The prefix the Reply button puts in front of the input.
export function replyPrefix(call, name) {
  const n = str(name).trim();
  return n ? `${n} ${call} ` : `${call} `;
}
export function withReply(input, call, name) {
  const p = replyPrefix(call, name);
  return input.startsWith(p) ? input : p + input;
}

// --- links and highlighting -------------------------------------------------------

const URL_RE = /https:\/\/[^\s<>"']+/gi;
const TRAILING = /[.,;:!?'"\]}>]+$/;

// Where a link found in text ends: trailing punctuation and an unmatched
// closing parenthesis stay outside.
function trimLink(url) {
  let u = url;
  for (;;) {
    const before = u;
    u = u.replace(TRAILING, '');
    if (u.endsWith(')') && (u.match(/\(/g) || []).length < (u.match(/\)/g) || []).length) u = u.slice(0, -1);
    if (u === before) return u;
  }
}

const escapeRe = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// A matcher of the given words as whole words, any case, longest first;
// null when there are none.
export function highlighter(words) {
  const uniq = [...new Set(list(words).map((w) => str(w).trim()).filter(Boolean))].sort((a, b) => b.length - a.length);
  if (!uniq.length) return null;
  return new RegExp(`(?<![\\p{L}\\p{N}])(?:${uniq.map(escapeRe).join('|')})(?![\\p{L}\\p{N}])`, 'giu');
}

function marks(text, re, out) {
  if (!re) { if (text) out.push({ kind: 'text', text }); return; }
  re.lastIndex = 0;
  let at = 0;
  for (let m = re.exec(text); m; m = re.exec(text)) {
    if (m[0] === '') { re.lastIndex++; continue; }
    if (m.index > at) out.push({ kind: 'text', text: text.slice(at, m.index) });
    out.push({ kind: 'mark', text: m[0] });
    at = m.index + m[0].length;
  }
  if (at < text.length) out.push({ kind: 'text', text: text.slice(at) });
}

// Splits a chat text into segments {kind: 'text' | 'mark' | 'link', text}:
// only addresses beginning with https:// become links; `re` (from
// highlighter) marks names outside links.
export function splitChat(text, re) {
  const s = str(text);
  const out = [];
  let at = 0;
  URL_RE.lastIndex = 0;
  for (let m = URL_RE.exec(s); m; m = URL_RE.exec(s)) {
    const url = trimLink(m[0]);
    if (url.length <= 'https://'.length) continue;
    marks(s.slice(at, m.index), re, out);
    out.push({ kind: 'link', text: url });
    at = m.index + url.length;
    URL_RE.lastIndex = at;
  }
  marks(s.slice(at), re, out);
  return out;
}

// The words highlighted in chat: every member's call and name.
export function highlightWords(members) {
  return list(members).flatMap((m) => [str(m?.call), str(m?.name)]);
}

// --- direct messages -----------------------------------------------------------

export const dmPeer = (m) => (m?.own || m?.failed ? str(m?.to) : str(m?.from));
export const dmLine = (m) => ({
  id: Number(m?.id) || 0,
  who: m?.failed || m?.own ? 'You' : str(m?.from),
  text: m?.failed ? `Not delivered: ${str(m?.text)}` : str(m?.text),
  ts: str(m?.ts),
  failed: !!m?.failed,
});
export const dmCountsUnread = (m) => !!((m?.failed || !m?.own) && m?.live && !m?.seen);

// Conversations: Map of peer key (upper-case call) -> {call, lines, unread,
// draft, maxId}; `shown`: the ids already shown. Answers what changed, or
// null when the message was shown before or names no peer.
export function addDM(convs, shown, m) {
  const id = Number(m?.id) || 0;
  if (id && shown.has(id)) return null;
  const call = dmPeer(m).trim();
  if (!call) return null;
  if (id) shown.add(id);
  const key = call.toUpperCase();
  let c = convs.get(key);
  const opened = !c;
  if (!c) {
    c = { call, lines: [], unread: 0, draft: '', maxId: 0 };
    convs.set(key, c);
  }
  c.lines.push(dmLine(m));
  if (c.lines.length > DM_LINES_MAX) c.lines.splice(0, c.lines.length - DM_LINES_MAX);
  if (id > c.maxId) c.maxId = id;
  if (dmCountsUnread(m)) c.unread++;
  return { key, conv: c, opened };
}

export function dmAnnouncement(m) {
  return m?.failed ? `Message to ${str(m?.to)} not delivered: ${str(m?.text)}` : `Direct message from ${str(m?.from)}: ${str(m?.text)}`;
}

// --- unread -----------------------------------------------------------------------

export function unreadWhileClosed(count) {
  const n = Number(count) || 0;
  return n > 0 ? `${n} new team message${n === 1 ? '' : 's'} while this window was closed` : '';
}
export function unreadAnnouncement(item) {
  if (!item || item.kind === 'dm') return '';
  return item.kind === 'system' ? str(item.text) : `Team chat from ${str(item.call)}: ${str(item.text)}`;
}
export const unreadKey = (item) => (item ? JSON.stringify([item.kind, item.call, item.text, item.ts]) : '');

// --- progress view ----------------------------------------------------------------

export function progressHeader(sb) {
  return [sb?.station ? `Station ${sb.station}` : '', str(sb?.label).split(' ')[0], str(sb?.start)].filter(Boolean).join(', ');
}

// --- create ------------------------------------------------------------------------

export function createQuestion(name, station) {
  return `This team will sign ${station} on the air in every member's QSOs. The station callsign cannot be changed later; a team signing a different call is a new team.\n\nCreate the team "${name}" signing ${station}?`;
}
