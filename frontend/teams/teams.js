// The Team window: the roster with each teammate's live status, the team
// chat and direct messages, the team's sprint progress, and the dialogs to
// connect, join, create, manage and leave teams. Everything drawn comes from
// the one team state the server pushes; every action is one request.
// Teammates' words arrive from the relay: they go in as text only, links
// only for https addresses, opened by the system browser.
import { api, canadianProvinces, loadConstants, usStates } from '../shared/api.js';
import {
  announce, closeModal, el, openModal, showAlert, showConfirm, showRetry,
} from '../shared/dialogs.js';
import { errorText } from '../shared/format.js';
import { showToast } from '../shared/toast.js';
import { setupChildWindow } from '../shared/window.js';
import { wsOn, wsSend } from '../shared/ws.js';
import { createSprintScoreboard } from '../sprints/sprint-scoreboard.js';
import { entryRows } from '../sprints/scoreboard-text.js';
import { askUnsavedChanges, joinEventAfterConnect, unreadItemText } from './teams-common.js';
import {
  addDM, chatTime, connectionLine, createQuestion, dmAnnouncement, elapsedText, emptyRosterText, flaggedLines,
  highlighter, highlightWords, logButton, logSwitchedText, nextOpMode, opModeGlyph, opModeWords, presenceChanges,
  progressHeader, rosterCells, sessionLine, shortenedLines, splitChat, teamLogBanner, unreadAnnouncement, unreadKey,
  unreadWhileClosed, windowTitle, withReply,
} from './teams-text.js';

const $ = (id) => document.getElementById(id);
const list = (v) => (Array.isArray(v) ? v : []);
const REFRESH_MS = 15000;

// --- page state -------------------------------------------------------------------

let state = null; // the last team state
let stateAtWall = 0; // Date.now() when it arrived
let firstShown = false;
const heldDMs = []; // pushed before the first state was shown
let view = 'team'; // 'team' | 'progress'
let tab = ''; // '' = the Team tab, else a peer key
const convs = new Map();
const shownDMs = new Set();
let teamBadge = 0;
let teamDraft = '';
let myMode = '';
let lastUnreadKey = '';
let rosterKey = null;
let chatKey = null;
let manageKey = null;
let highlightRe = null;
let highlightKey = '';
let chatFill = 0;
const lastQsoOf = new WeakMap(); // Last QSO cell -> the member's lastQso
const replyCall = new WeakMap(); // Reply button -> the call it answers
let tabSeq = 0;
const CHAT_FIRST_ROWS = 60;

// The page's clock: the state's `now` plus the time since it arrived.
function pageNow() {
  const base = Date.parse(state?.now ?? '');
  return Number.isFinite(base) ? base + (Date.now() - stateAtWall) : Date.now();
}

// A control whose name carries a teammate's words: the words go in as
// hidden text of the control, never into one of its attributes.
function named(tag, props, visible, hidden) {
  return el(tag, props, [visible, el('span', { className: 'sr-only', text: hidden })]);
}

function drawn() {
  document.body.dataset.drawn = String(Number(document.body.dataset.drawn || 0) + 1);
}

// A failed action: the answer's message, or the error's.
function failure(ansOrErr, fallback) {
  if (ansOrErr instanceof Error) return errorText(ansOrErr) || fallback;
  return ansOrErr?.message || ansOrErr?.error || fallback;
}
async function act(request, fallback = 'The request failed.') {
  try {
    const ans = await request();
    if (ans && ans.success === false) {
      showToast(failure(ans, fallback), 'error');
      return null;
    }
    return ans ?? {};
  } catch (err) {
    showToast(failure(err, fallback), 'error');
    return null;
  }
}

// --- chat text --------------------------------------------------------------------

function openLink(url) {
  api.openExternalURL(url, true).then((ans) => {
    if (ans && ans.success === false) showToast(failure(ans, 'Could not open the link.'), 'error');
  }).catch((err) => showToast(failure(err, 'Could not open the link.'), 'error'));
}

// One chat text as nodes: text, <mark> around names, and anchors whose
// address was checked to begin with https://.
function chatNodes(text) {
  return splitChat(text, highlightRe).map((seg) => {
    if (seg.kind === 'mark') return el('mark', { text: seg.text });
    if (seg.kind === 'link' && /^https:\/\//i.test(seg.text)) {
      const a = document.createElement('a');
      a.className = 'tm-link';
      a.href = seg.text;
      a.rel = 'noopener noreferrer';
      a.textContent = seg.text;
      return a;
    }
    return document.createTextNode(seg.text);
  });
}

function refreshHighlighter() {
  const words = highlightWords(state?.members);
  const key = JSON.stringify(words);
  if (key === highlightKey) return false;
  highlightKey = key;
  highlightRe = highlighter(words);
  return true;
}

// --- toolbar and lines --------------------------------------------------------------

function drawToolbar(s) {
  const connect = $('tm-connect');
  connect.textContent = s.connected ? 'Connected' : 'Connect';
  connect.setAttribute('aria-pressed', s.connected ? 'true' : 'false');
  connect.disabled = !s.connected && !list(s.known).length;
  $('tm-view-chat').disabled = !s.connected;
  const status = $('tm-status');
  status.disabled = !s.participating;
  status.textContent = opModeGlyph(myMode);
  status.setAttribute('aria-label', `Operating status: ${opModeWords(myMode)}`);
  const mute = $('tm-mute');
  mute.setAttribute('aria-pressed', s.chimeMuted ? 'true' : 'false');
  mute.textContent = s.chimeMuted ? 'Muted' : 'Mute';
  const lb = logButton(s);
  const log = $('tm-log');
  log.classList.toggle('hidden', !lb);
  if (lb) {
    log.textContent = lb.label;
    log.dataset.toTeam = lb.toTeam ? '1' : '';
  }
  const on = !!s.connected;
  $('tm-input').disabled = !on;
  $('tm-send').disabled = !on;
}

function drawLines(s) {
  $('tm-connection').textContent = connectionLine(s);
  drawSessionLine();
  const banner = teamLogBanner(s);
  $('tm-banner').textContent = banner;
  $('tm-banner').classList.toggle('hidden', !banner);
  $('tm-team-qsos').textContent = s.session ? `Team QSOs: ${Number(s.teamQsos) || 0}` : '';
}

function drawSessionLine() {
  if (state) $('tm-session').textContent = sessionLine(state, pageNow());
}

// --- roster -----------------------------------------------------------------------

function drawRoster(s) {
  const members = list(s.members);
  const catching = !!s.session && !s.qsoDataCurrent;
  const key = JSON.stringify([members, myMode, catching, s.connected, list(s.known).length]);
  if (key === rosterKey) return;
  rosterKey = key;
  const now = pageNow();
  const rows = members.map((m) => {
    const cells = rosterCells(m, myMode);
    const tds = cells.map((text, i) => {
      const cls = [i === 4 || i >= 6 ? 'num' : '', catching && i >= 6 ? 'catching-up' : ''].filter(Boolean).join(' ');
      return i === 0 ? el('th', { scope: 'row', text }) : el('td', { text, className: cls || undefined, title: catching && i >= 6 ? 'Catching up with the team log' : undefined });
    });
    tds.push(el('td', {
      className: ['num', 'tm-last-qso', catching ? 'catching-up' : ''].filter(Boolean).join(' '),
      title: catching ? 'Catching up with the team log' : undefined,
      text: elapsedText(m?.lastQso, now),
    }));
    lastQsoOf.set(tds.at(-1), m?.lastQso ?? '');
    const dm = m?.self ? el('td') : el('td', {}, [named('button', {
      type: 'button', className: 'tm-dm-btn',
      onclick: () => { openConversation(String(m?.call ?? '')); $('tm-input').focus(); },
    }, 'Message', ` ${m?.call ?? ''}`)]);
    tds.push(dm);
    return el('tr', { className: m?.online ? '' : 'offline' }, tds);
  });
  $('tm-roster-body').replaceChildren(...rows);
  const empty = $('tm-roster-empty');
  empty.textContent = members.length ? '' : emptyRosterText(s);
  empty.classList.toggle('hidden', members.length > 0);
}

function refreshElapsed() {
  const now = pageNow();
  for (const td of document.querySelectorAll('#tm-roster-body .tm-last-qso')) {
    const t = elapsedText(lastQsoOf.get(td), now);
    if (td.textContent !== t) td.textContent = t;
  }
  drawSessionLine();
}

function drawFlagged(s) {
  const damaged = String(s.outboxNotice ?? '');
  $('tm-outbox-damaged').classList.toggle('hidden', !damaged);
  $('tm-outbox-damaged').textContent = damaged;
  const lines = flaggedLines(s.flagged);
  $('tm-flagged').classList.toggle('hidden', !lines.length);
  $('tm-flagged-list').replaceChildren(...lines.map((text) => el('li', { text })));
  const cut = shortenedLines(s.shortened);
  $('tm-shortened').classList.toggle('hidden', !cut.length);
  $('tm-shortened-list').replaceChildren(...cut.map((text) => el('li', { text })));
}

// --- chat -------------------------------------------------------------------------

function memberName(call) {
  const c = String(call ?? '').toUpperCase();
  return list(state?.members).find((m) => String(m?.call ?? '').toUpperCase() === c)?.name ?? '';
}

// A chat or conversation line as a row of the message list: time, call,
// text, and for others' chat lines a Reply button (its clicks are handled
// once for the whole list).
function messageRow(time, call, textNodes, { system = false, reply = false, failed = false } = {}) {
  const row = document.createElement('div');
  row.setAttribute('role', 'row');
  row.className = system ? 'tm-row tm-system' : failed ? 'tm-row tm-failed' : 'tm-row';
  const cell = (cls, text) => {
    const c = document.createElement('span');
    c.setAttribute('role', 'cell');
    c.className = cls;
    if (text !== undefined) c.textContent = text;
    return c;
  };
  const text = cell('tm-text');
  text.append(...textNodes);
  if (system) row.append(cell('tm-time', time), text, cell('tm-act'));
  else row.append(cell('tm-time', time), cell('tm-call', call), text, cell('tm-act'));
  if (reply) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'tm-reply';
    replyCall.set(b, call);
    b.append('Reply', el('span', { className: 'sr-only', text: ` to ${call}` }));
    row.lastChild.append(b);
  }
  return row;
}

function chatRow(line, isOwn) {
  const call = String(line?.call ?? '');
  return messageRow(chatTime(line?.ts), call, chatNodes(line?.text), { system: !!line?.system, reply: !line?.system && !isOwn });
}

function reply(call) {
  const input = $('tm-input');
  input.value = withReply(input.value, call, memberName(call)).slice(0, 512);
  input.focus();
  input.setSelectionRange(input.value.length, input.value.length);
}

// Clicks in the message lists: links go to the system browser, Reply
// buttons fill the input.
function onListClick(e) {
  const a = e.target.closest?.('a.tm-link');
  if (a) {
    e.preventDefault();
    const url = a.getAttribute('href') ?? '';
    if (/^https:\/\//i.test(url)) openLink(url);
    return;
  }
  const b = e.target.closest?.('button.tm-reply');
  if (b) reply(replyCall.get(b) ?? '');
}

function drawChat(force = false) {
  if (!state || view !== 'team' || tab !== '') return;
  const chat = list(state.chat);
  const hl = refreshHighlighter();
  const key = JSON.stringify(chat);
  if (!force && !hl && key === chatKey) return;
  chatKey = key;
  const me = String(state.operator ?? '').toUpperCase();
  const row = (i) => chatRow(chat[i], String(chat[i]?.call ?? '').toUpperCase() === me);
  const token = ++chatFill;
  const body = $('tm-chat-body');
  // The newest lines, which fill the view, are drawn at once; the older
  // ones in a task of their own after that paint, so that a long chat
  // does not hold the window's first picture back.
  const rows = [];
  let i = chat.length - 1;
  for (; i >= 0 && rows.length < CHAT_FIRST_ROWS; i--) rows.push(row(i));
  body.replaceChildren(...rows);
  body.dataset.complete = i < 0 ? '1' : '';
  if (i < 0) return;
  requestAnimationFrame(() => setTimeout(() => {
    if (token !== chatFill) return;
    const t0 = performance.now();
    const older = document.createDocumentFragment();
    for (let k = i; k >= 0; k--) older.append(row(k));
    body.append(older);
    body.dataset.complete = '1';
    performance.measure('tm-chat-older', { start: t0 });
  }, 0));
}

// --- direct messages ----------------------------------------------------------------

const tabEls = new Map(); // peer key -> its tab in the strip

function drawTabs() {
  const strip = $('tm-tabs');
  for (const [key, t] of tabEls) if (!convs.has(key)) { t.remove(); tabEls.delete(key); }
  for (const [key, c] of convs) {
    let t = tabEls.get(key);
    if (!t) {
      c.tabId ??= `tm-tab-p${++tabSeq}`;
      const b = el('button', { type: 'button', role: 'tab', id: c.tabId, 'aria-controls': 'tm-pane', 'aria-selected': 'false', onclick: () => activateTab(key) },
        [el('span', { className: 'tm-peer', text: c.call }), el('span', { className: 'tm-unread' })]);
      const x = named('button', { type: 'button', className: 'tm-tab-close', onclick: () => closeConversation(key) },
        el('span', { 'aria-hidden': 'true', text: '\u00d7' }), `Close conversation with ${c.call}`);
      t = el('div', { className: 'tm-tab' }, [b, x]);
      strip.append(t);
      tabEls.set(key, t);
    }
    const u = t.querySelector('.tm-unread');
    const label = c.unread ? ` (${c.unread})` : '';
    if (u.textContent !== label) u.textContent = label;
  }
  const team = $('tm-tab-team').parentElement;
  for (const t of [team, ...tabEls.values()]) {
    const on = t === (tab ? tabEls.get(tab) : team);
    t.classList.toggle('selected', on);
    const b = t.querySelector('[role="tab"]');
    b.setAttribute('aria-selected', on ? 'true' : 'false');
    b.tabIndex = on ? 0 : -1;
  }
  const badge = $('tm-team-badge');
  badge.textContent = teamBadge ? ` (${teamBadge})` : '';
  badge.classList.toggle('hidden', !teamBadge);
  $('tm-pane').setAttribute('aria-labelledby', tab && convs.get(tab)?.tabId ? convs.get(tab).tabId : 'tm-tab-team');
}

function drawConversation() {
  const c = tab ? convs.get(tab) : null;
  $('tm-chat-wrap').classList.toggle('hidden', !!c);
  $('tm-dm-wrap').classList.toggle('hidden', !c);
  if (!c) return;
  const rows = [];
  for (let i = c.lines.length - 1; i >= 0; i--) {
    const l = c.lines[i];
    rows.push(messageRow(chatTime(l.ts), l.who, chatNodes(l.text), { failed: l.failed }));
  }
  $('tm-dm-body').replaceChildren(...rows);
  $('tm-dm-wrap').setAttribute('aria-labelledby', c.tabId);
}

// Marks what the current tab shows as seen.
function markSeen() {
  if (!tab) {
    if (teamBadge) { teamBadge = 0; drawTabs(); }
    return;
  }
  const c = convs.get(tab);
  if (!c) return;
  const had = c.unread;
  c.unread = 0;
  if (c.maxId > 0) wsSend({ type: 'teams-dm-seen', data: { call: c.call, id: c.maxId } });
  if (had) drawTabs();
}

function saveDraft() {
  const v = $('tm-input').value;
  if (!tab) teamDraft = v;
  else if (convs.get(tab)) convs.get(tab).draft = v;
}

function activateTab(key) {
  if (key && !convs.has(key)) key = '';
  saveDraft();
  tab = key;
  const input = $('tm-input');
  input.value = tab ? convs.get(tab).draft : teamDraft;
  $('tm-input-label').textContent = tab ? `Message to ${convs.get(tab).call}` : 'Message to the team';
  drawTabs();
  drawConversation();
  if (!tab) drawChat(true);
  markSeen();
}

function openConversation(call) {
  const key = call.trim().toUpperCase();
  if (!key) return;
  if (!convs.has(key)) convs.set(key, { call: call.trim(), lines: [], unread: 0, draft: '', maxId: 0 });
  setView('team');
  activateTab(key);
}

function closeConversation(key) {
  convs.delete(key);
  if (tab === key) {
    tab = '';
    $('tm-input').value = teamDraft;
    $('tm-input-label').textContent = 'Message to the team';
  }
  drawTabs();
  drawConversation();
  if (!tab) drawChat(true);
  $('tm-tab-team').focus();
}

function paneHasFocus() {
  return document.hasFocus() && $('tm-pane').contains(document.activeElement);
}

// Shows messages; pushed ones are announced. The tab strip and the open
// conversation are drawn once for the lot.
function showDMs(messages, pushed) {
  let current = false;
  let any = false;
  for (const m of messages) {
    const r = addDM(convs, shownDMs, m);
    if (!r) continue;
    any = true;
    if (pushed) announce(dmAnnouncement(m));
    if (r.key === tab) current = true;
  }
  if (!any) return;
  if (current && view === 'team') {
    drawConversation();
    if (paneHasFocus()) markSeen();
  }
  drawTabs();
}

function clearConversations() {
  convs.clear();
  shownDMs.clear();
  tab = '';
  $('tm-input').value = teamDraft;
  drawTabs();
  drawConversation();
}

// --- sending ----------------------------------------------------------------------

let sending = false;
async function send() {
  if (sending) return;
  const input = $('tm-input');
  const text = input.value.trim().slice(0, 512);
  if (!text) return;
  const target = tab;
  const c = target ? convs.get(target) : null;
  sending = true;
  try {
    let ans;
    try {
      ans = c ? await api.teamsDM({ to: c.call, text }) : await api.teamsChat({ text });
    } catch (err) {
      showToast(failure(err, 'Could not send the message.'), 'error');
      return;
    }
    if (!ans?.success) { showToast(failure(ans, 'Could not send the message.'), 'error'); return; }
    if (target === tab) input.value = '';
    if (c) c.draft = ''; else teamDraft = '';
  } finally {
    sending = false;
  }
}

// --- status, mute, log --------------------------------------------------------------

async function cycleStatus() {
  const next = nextOpMode(myMode);
  const ans = await act(() => api.teamsOpMode({ op: next }), 'Could not set the operating status.');
  if (!ans) return;
  myMode = next;
  if (state) { drawToolbar(state); rosterKey = null; drawRoster(state); }
  announce(`Operating status: ${opModeWords(next)}`);
}

async function toggleMute() {
  const muted = !(state?.chimeMuted);
  const mute = $('tm-mute');
  mute.setAttribute('aria-pressed', muted ? 'true' : 'false');
  mute.textContent = muted ? 'Muted' : 'Mute';
  const ans = await act(() => api.teamsChime({ muted }), 'Could not save the mute setting.');
  if (!ans) {
    if (state) drawToolbar(state);
    return;
  }
  if (state) state.chimeMuted = muted;
  announce(muted ? 'Team message chime muted' : 'Team message chime on');
}

async function switchLog() {
  const lb = logButton(state);
  if (!lb) return;
  if (lb.toTeam && !(await askUnsavedChanges())) return;
  const name = state?.myLogName;
  const ans = await act(() => api.teamsSwitchLog({ toTeam: lb.toTeam }), 'Could not switch logs.');
  if (ans) announce(logSwitchedText(lb.toTeam, name));
}

// --- connect, join, create, leave -------------------------------------------------

function knownName(code) {
  return list(state?.known).find((k) => k?.code === code)?.name || code;
}

async function connectTo(code) {
  const name = knownName(code);
  for (;;) {
    let ans;
    try { ans = await api.teamsJoin({ code }); } catch (err) { ans = { success: false, message: failure(err, 'Could not connect.') }; }
    if (ans?.success) {
      announce(`Connected to "${ans.team || name}".`);
      await joinEventAfterConnect();
      return true;
    }
    const msg = failure(ans, 'Could not connect.');
    let now = null;
    try { now = await api.getTeamsState(); } catch { /* treated as still stored */ }
    if (now) acceptState(now);
    const stored = !now || list(now.known).some((k) => k?.code === code);
    if (!stored) { await showAlert(msg, `Could not connect to ${name}`); return false; }
    if (!(await showRetry(`Could not connect to ${name}`, msg))) return false;
  }
}

async function pressConnected() {
  if (!state?.connected) { openConnectChooser(); return; }
  if (state.participating) {
    const ok = await showConfirm('Your QSOs will no longer be shared with the team. The team log stays open.',
      `Disconnect from ${state.team || 'the team'}?`, 'Yes, Disconnect', 'No, Stay Connected');
    if (!ok) return;
    await act(() => api.teamsLeaveEvent(), 'Could not disconnect.');
    return;
  }
  await act(() => api.teamsDisconnect(), 'Could not disconnect.');
}

let chooserCodes = [];
function openConnectChooser() {
  const known = list(state?.known);
  if (!known.length) { openJoinDialog(); return; }
  const sel = $('tm-connect-list');
  chooserCodes = known.map((k) => String(k?.code ?? ''));
  sel.replaceChildren(...known.map((k, i) => el('option', { value: String(i), text: `${k?.name ?? ''}${k?.station ? ` (${k.station})` : ''}` })));
  sel.selectedIndex = 0;
  openModal('tm-connect-dialog', sel);
}

async function connectChosen() {
  const code = chooserCodes[Number($('tm-connect-list').value)] ?? '';
  if (!code) return;
  closeModal('tm-connect-dialog');
  await connectTo(code);
}

function openJoinDialog() {
  $('tm-join-code').value = '';
  $('tm-join-error').textContent = '';
  openModal('tm-join-dialog', $('tm-join-code'));
}

let joining = false;
async function joinTeam() {
  if (joining) return;
  const code = $('tm-join-code').value.trim().toUpperCase();
  const err = $('tm-join-error');
  err.textContent = '';
  joining = true;
  let ans;
  try {
    ans = await api.teamsJoin({ code });
  } catch (e) {
    ans = { success: false, message: failure(e, 'Could not join the team.') };
  } finally {
    joining = false;
  }
  if (!ans?.success) { err.textContent = failure(ans, 'Could not join the team.'); return; }
  closeModal('tm-join-dialog');
  announce(`You are now on the team "${ans.team || code}".`);
  await joinEventAfterConnect();
}

function openCreateDialog() {
  $('tm-create-name').value = '';
  $('tm-create-station').value = '';
  $('tm-create-error').textContent = '';
  $('tm-create-form').classList.remove('hidden');
  $('tm-create-done').classList.add('hidden');
  $('tm-create-go').classList.remove('hidden');
  $('tm-create-cancel').classList.remove('hidden');
  $('tm-create-ok').classList.add('hidden');
  openModal('tm-create-dialog', $('tm-create-name'));
}

let creating = false;
async function createTeam() {
  if (creating) return;
  const name = $('tm-create-name').value.trim();
  const station = $('tm-create-station').value.trim().toUpperCase();
  const err = $('tm-create-error');
  err.textContent = '';
  if (!name || !station) {
    err.textContent = !name ? 'Enter the team name.' : 'Enter the team station callsign.';
    return;
  }
  if (!(await showConfirm(createQuestion(name, station), 'Create Team', 'Yes, Create Team', 'No, Cancel'))) return;
  creating = true;
  let ans;
  try {
    ans = await api.teamsCreate({ name, station });
  } catch (e) {
    ans = { success: false, message: failure(e, 'Could not create the team.') };
  } finally {
    creating = false;
  }
  if (!ans?.success) { err.textContent = failure(ans, 'Could not create the team.'); return; }
  $('tm-create-done-text').textContent = `The team "${ans.team || name}" was created.`;
  $('tm-create-code').textContent = ans.code || state?.code || '';
  $('tm-create-form').classList.add('hidden');
  $('tm-create-done').classList.remove('hidden');
  $('tm-create-go').classList.add('hidden');
  $('tm-create-cancel').classList.add('hidden');
  $('tm-create-ok').classList.remove('hidden');
  $('tm-create-ok').focus();
}

async function createDone() {
  closeModal('tm-create-dialog');
  await joinEventAfterConnect();
}

async function copyCode(code) {
  try {
    await navigator.clipboard.writeText(code);
    showToast('Join code copied to clipboard', 'success');
  } catch {
    showToast('Failed to copy join code', 'error');
  }
}

async function leaveTeam(code, name) {
  const ok = await showConfirm('Your teammates will see you go, and coming back needs the team code again. If you are the last member, the team is deleted and its join code stops working. Your own logs are not affected.',
    `Leave ${name}?`, 'Leave Team', 'Cancel');
  if (!ok) return;
  const ans = await act(() => api.teamsLeaveTeam(code), 'Could not leave the team.');
  if (ans) announce(ans.message || 'You have left the team.');
}

async function removeMember(call) {
  const ok = await showConfirm(`${call} will be removed from the team and must rejoin with the team code. Their logged QSOs stay in the team log.`,
    `Remove ${call} from the team?`, 'Remove', 'Cancel');
  if (!ok) return;
  const ans = await act(() => api.teamsEvict({ call }), 'Could not remove the member.');
  if (ans) announce(`${call} was removed from the team.`);
}

async function openFolder() {
  try {
    const ans = await api.openTeamsFolder();
    if (ans && ans.success === false) showToast(`Could not open the Teams folder: ${failure(ans, 'unknown error')}`, 'error');
  } catch (err) {
    showToast(`Could not open the Teams folder: ${failure(err, 'unknown error')}`, 'error');
  }
}

// --- manage dialog ------------------------------------------------------------------

function teamBlock(t, i, connected, s) {
  const code = String(t.code ?? '');
  const name = String(t.name ?? '') || code;
  const head = `tm-m-name-${i}`;
  const parts = [
    el('h3', { id: head, text: `${name}${connected ? ' (connected)' : ''}` }),
    el('p', { text: `Station: ${t.station ?? ''}` }),
    el('p', { className: 'tm-code-row' }, ['Join code: ', el('strong', { className: 'tm-code', text: code }), ' ',
      named('button', { type: 'button', id: `tm-m-copy-${i}`, onclick: () => copyCode(code) }, 'Copy', ` the join code of ${name}`)]),
    el('p', { className: 'hint', text: 'Share this code with your teammates so they can join the team.' }),
  ];
  if (connected) {
    if (s.teamLogPath) parts.push(el('p', { className: 'tm-path', text: `Team log: ${s.teamLogPath}` }));
    const rows = list(s.members).map((m, j) => el('tr', {}, [
      el('th', { scope: 'row', text: `${m?.call ?? ''}${m?.self ? ' (you)' : ''}` }), el('td', { text: m?.name ?? '' }),
      el('td', {}, m?.self ? [] : [named('button', {
        type: 'button', id: `tm-m-remove-${i}-${j}`, onclick: () => removeMember(String(m?.call ?? '')),
      }, 'Remove', ` ${m?.call ?? ''}`)]),
    ]));
    parts.push(el('table', { className: 'tm-table tm-members', 'aria-labelledby': head }, [el('tbody', {}, rows)]));
  } else {
    parts.push(el('p', { className: 'hint', text: 'Connect to this team to see and manage its members.' }));
  }
  parts.push(el('div', { className: 'button-row' }, [
    connected
      ? el('button', { type: 'button', id: `tm-m-connect-${i}`, text: 'Connected', 'aria-pressed': 'true', 'aria-describedby': head, onclick: () => pressConnected() })
      : el('button', { type: 'button', id: `tm-m-connect-${i}`, text: 'Connect', 'aria-describedby': head, onclick: () => connectTo(code) }),
    el('button', { type: 'button', id: `tm-m-leave-${i}`, text: 'Leave Team', 'aria-describedby': head, onclick: () => leaveTeam(code, name) }),
  ]));
  return el('section', { className: 'tm-team-block', 'aria-labelledby': head }, parts);
}

function drawManage(force = false) {
  const s = state;
  if (!s) return;
  const overlay = $('tm-manage-dialog');
  if (!force && !overlay.classList.contains('active')) return;
  const known = list(s.known);
  const cur = s.connected && s.code ? { code: s.code, name: s.team, station: s.station } : null;
  const teams = cur ? [cur, ...known.filter((k) => k?.code !== cur.code)] : known;
  const key = JSON.stringify([teams, cur && [s.members, s.teamLogPath], s.teamsDir]);
  if (key === manageKey) return;
  manageKey = key;
  const focusedId = overlay.contains(document.activeElement) ? document.activeElement.id : '';
  const body = $('tm-manage-body');
  body.replaceChildren(...teams.map((t, i) => teamBlock(t, i, !!cur && i === 0, s)));
  if (!teams.length) body.append(el('p', { text: 'You are not on a team yet.' }));
  $('tm-manage-folder').classList.toggle('hidden', !s.teamsDir);
  if (focusedId && !$(focusedId)) $('tm-manage-close').focus();
  else if (focusedId && document.activeElement !== $(focusedId)) $(focusedId).focus();
}

function openManage() {
  manageKey = null;
  drawManage(true);
  openModal('tm-manage-dialog');
}

// --- progress view ------------------------------------------------------------------

let board = null;
let progressAsked = 0;
let progressKey = null;

async function refreshProgress() {
  if (view !== 'progress') return;
  const n = ++progressAsked;
  let ans;
  let error = null;
  try {
    await loadConstants().catch(() => null);
    ans = await api.getTeamsScoreboard();
  } catch (err) {
    error = failure(err, 'unknown error');
  }
  if (n !== progressAsked) return;
  const key = JSON.stringify(error ? ['error', error] : ans);
  if (key === progressKey) return;
  progressKey = key;
  const show = (id, on) => $(id).classList.toggle('hidden', !on);
  if (error) {
    $('tm-progress-error').textContent = `Could not load the progress view: ${error}`;
    for (const id of ['tm-progress-header', 'tm-progress-note', 'tm-progress-table', 'tm-progress-board', 'tm-progress-none']) show(id, false);
    show('tm-progress-error', true);
    drawn();
    return;
  }
  show('tm-progress-error', false);
  const ok = !!(ans?.available && ans.scoreboard);
  show('tm-progress-none', !ok);
  show('tm-progress-header', ok);
  show('tm-progress-table', ok);
  show('tm-progress-board', ok);
  show('tm-progress-note', ok && !!ans.stale);
  if (ok) {
    $('tm-progress-header').textContent = progressHeader(ans);
    const rows = entryRows({ scoreboard: ans.scoreboard, sprintType: ans.sprintType }, ans.station, 0);
    $('tm-progress-rows').replaceChildren(...rows.map(([k, v]) => el('tr', {}, [el('th', { scope: 'row', text: k }), el('td', { className: 'num', text: v })])));
    if (!board) board = createSprintScoreboard($('tm-progress-board'), { constants: () => ({ usStates: usStates(), canadianProvinces: canadianProvinces() }) });
    board.render(ans.scoreboard);
  }
  drawn();
}

// --- views and unread -------------------------------------------------------------------

function setView(v) {
  view = v === 'progress' ? 'progress' : 'team';
  $('tm-team-view').classList.toggle('hidden', view !== 'team');
  $('tm-progress-view').classList.toggle('hidden', view !== 'progress');
  $('tm-view-chat').setAttribute('aria-pressed', view === 'team' ? 'true' : 'false');
  $('tm-view-progress').setAttribute('aria-pressed', view === 'progress' ? 'true' : 'false');
  if (view === 'progress') { progressKey = null; refreshProgress(); } else { drawChat(true); drawConversation(); }
  drawUnreadMark();
}

function drawUnreadMark() {
  const u = state?.unread;
  const any = view === 'progress' && Number(u?.count) > 0;
  $('tm-unread-text').textContent = any ? unreadItemText(u.latest) : '';
  $('tm-view-chat').classList.toggle('has-news', any);
  $('tm-view-chat').setAttribute('aria-description', any ? 'New messages' : '');
}

function handleUnread(s, first) {
  const u = s.unread;
  const k = unreadKey(u?.latest);
  if (first) {
    const t = unreadWhileClosed(u?.count);
    if (t) announce(t);
  } else if (k && k !== lastUnreadKey && u.latest.kind !== 'dm') {
    if (view !== 'team' || tab !== '') teamBadge++;
    announce(unreadAnnouncement(u.latest));
  }
  lastUnreadKey = k;
}

// --- each state -------------------------------------------------------------------

function acceptState(s) {
  if (!s || typeof s !== 'object') return;
  const prev = state;
  const first = !firstShown;
  if (prev && prev.code !== s.code) clearConversations();
  state = s;
  stateAtWall = Date.now();
  myMode = s.opMode === 'run' || s.opMode === 'sp' ? s.opMode : '';
  document.title = windowTitle(s);
  drawToolbar(s);
  drawLines(s);
  drawRoster(s);
  for (const text of presenceChanges(prev, s)) announce(text);
  drawFlagged(s);
  drawChat();
  showDMs(list(s.dms), false);
  handleUnread(s, first);
  drawTabs();
  drawUnreadMark();
  drawManage();
  if (view === 'progress') refreshProgress();
  if (first) {
    firstShown = true;
    showDMs(heldDMs.splice(0), true);
    sendFocus();
    if (location.hash === '#connect') {
      history.replaceState(null, '', location.pathname + location.search);
      if (!s.connected) openConnectChooser();
    }
  }
  drawn();
}

function sendFocus() {
  if (!firstShown) return;
  wsSend({ type: 'teams-focus', data: { front: document.hasFocus() && document.visibilityState === 'visible' } });
}

async function fetchState() {
  try {
    acceptState(await api.getTeamsState());
  } catch {
    $('tm-connection').textContent = 'Could not reach the logger backend.';
    drawn();
  }
}

function showTab(which) {
  if (which === 'manage') openManage();
  else if (which === 'connect') { if (!state?.connected) openConnectChooser(); else setView('team'); }
  else setView(which === 'progress' ? 'progress' : 'team');
}

// --- start ------------------------------------------------------------------------

function start() {
  const frame = setupChildWindow('teams', { escapeCloses: true });
  $('tm-close').addEventListener('click', () => frame.close());
  wsOn('teams-state', acceptState);
  const pushedDM = (m) => { if (firstShown) showDMs([m], true); else heldDMs.push(m); };
  wsOn('teams-dm', pushedDM);
  wsOn('teams-dm-failed', pushedDM);
  wsOn('teams-show-tab', (d) => showTab(d?.tab));
  wsOn('log-loaded', () => { if (view === 'progress') refreshProgress(); });
  wsOn('ws-reconnected', fetchState);

  $('tm-connect').addEventListener('click', pressConnected);
  $('tm-join').addEventListener('click', openJoinDialog);
  $('tm-manage').addEventListener('click', openManage);
  $('tm-view-chat').addEventListener('click', () => setView('team'));
  $('tm-view-progress').addEventListener('click', () => setView('progress'));
  $('tm-status').addEventListener('click', cycleStatus);
  $('tm-mute').addEventListener('click', toggleMute);
  $('tm-log').addEventListener('click', switchLog);
  $('tm-tab-team').addEventListener('click', () => activateTab(''));
  $('tm-send').addEventListener('click', send);
  $('tm-input').addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !e.isComposing) { e.preventDefault(); send(); }
  });
  $('tm-tabs').addEventListener('keydown', (e) => {
    if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
    const tabs = [...$('tm-tabs').querySelectorAll('[role="tab"]')];
    const i = tabs.indexOf(document.activeElement);
    if (i < 0) return;
    e.preventDefault();
    const nextTab = tabs[(i + (e.key === 'ArrowRight' ? 1 : -1) + tabs.length) % tabs.length];
    nextTab.focus();
    nextTab.click();
  });
  for (const id of ['tm-chat-body', 'tm-dm-body']) $(id).addEventListener('click', onListClick);
  const pane = $('tm-pane');
  pane.addEventListener('focusin', markSeen);
  pane.addEventListener('click', markSeen);

  $('tm-connect-go').addEventListener('click', connectChosen);
  $('tm-connect-cancel').addEventListener('click', () => closeModal('tm-connect-dialog'));
  $('tm-connect-list').addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); connectChosen(); } });
  $('tm-join-go').addEventListener('click', joinTeam);
  $('tm-join-cancel').addEventListener('click', () => closeModal('tm-join-dialog'));
  $('tm-join-code').addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); joinTeam(); } });
  $('tm-create-go').addEventListener('click', createTeam);
  // Once the team exists, closing the dialog in any way is its OK.
  $('tm-create-cancel').addEventListener('click', () => {
    if ($('tm-create-done').classList.contains('hidden')) closeModal('tm-create-dialog');
    else createDone();
  });
  $('tm-create-ok').addEventListener('click', createDone);
  $('tm-create-copy').addEventListener('click', () => copyCode($('tm-create-code').textContent));
  for (const id of ['tm-create-name', 'tm-create-station']) {
    $(id).addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); createTeam(); } });
  }
  $('tm-manage-close').addEventListener('click', () => closeModal('tm-manage-dialog'));
  $('tm-manage-join').addEventListener('click', () => { closeModal('tm-manage-dialog'); openJoinDialog(); });
  $('tm-manage-create').addEventListener('click', () => { closeModal('tm-manage-dialog'); openCreateDialog(); });
  $('tm-manage-folder').addEventListener('click', openFolder);

  window.addEventListener('focus', sendFocus);
  window.addEventListener('blur', sendFocus);
  document.addEventListener('visibilitychange', sendFocus);
  setInterval(refreshElapsed, REFRESH_MS);
  fetchState();
}

start();
