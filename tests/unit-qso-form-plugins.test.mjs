// The contact form's plug-in contract, on the real form controller with a
// few stand-in fields: each plug-in is called at its moments, in order, and
// one that throws or fails cannot break the form or the other plug-ins; a
// contact taken before its lookups answered is completed from them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createQSOForm } from '../frontend/shared/qso-form-ui.js';
import { autoComment } from '../frontend/shared/qso-form-comment.js';
import { memberLookup, takenMemberChanges } from '../frontend/shared/qso-form-members.js';
import { qrzGridLookup, takenStationChanges } from '../frontend/shared/qso-form-qrz.js';

// Just enough of a page for the controller: fields found by id that take
// listeners, values, marks and focus.
class Field extends EventTarget {
  constructor(id) {
    super();
    this.id = id;
    this.value = '';
    this.attrs = new Map();
    const classes = new Set();
    this.classList = {
      toggle: (c, on) => (on ? classes.add(c) : classes.delete(c)),
      add: (c) => classes.add(c),
      remove: (c) => classes.delete(c),
      contains: (c) => classes.has(c),
    };
  }

  setAttribute(k, v) { this.attrs.set(k, String(v)); }
  removeAttribute(k) { this.attrs.delete(k); }
  focus() { globalThis.document.activeElement = this; }
  select() { this.selected = this.value; }
}

function page(keys = ['call', 'vorq', 'name', 'date', 'time-on', 'band', 'freq', 'comment']) {
  const fields = new Map(keys.map((k) => [`qso-${k}`, new Field(`qso-${k}`)]));
  globalThis.document = { activeElement: null, getElementById: (id) => fields.get(id) ?? null };
  globalThis.fetch = async (url) => new Response(String(url).includes('/qsos/validate') ? '{"valid":true,"fields":{}}' : '{}');
  const field = (k) => fields.get(`qso-${k}`);
  return {
    type(k, text) { field(k).value = text; field(k).dispatchEvent(new Event('input')); },
    // Typed by the typist's own keys (the browser marks those events trusted).
    keys(k, text) {
      field(k).value = text;
      field(k).dispatchEvent(Object.defineProperty(new Event('input'), 'isTrusted', { value: true }));
    },
    field,
    leave(k) { field(k).dispatchEvent(new Event('blur')); },
    key(k, key) { field(k).dispatchEvent(Object.assign(new Event('keydown', { cancelable: true }), { key })); },
  };
}

// Lets the form's awaited lookups run to their end.
const settle = () => new Promise((r) => setTimeout(r, 10));

const MOMENTS = ['onCallChanged', 'lookup', 'onLookedUp', 'onContactCleared', 'onContactLoaded', 'beforeLogging'];

// A plug-in that records every call as [name, moment, ...arguments];
// `answers` gives what a moment returns.
function recorder(name, log, answers = {}) {
  const p = { name, attach: (form) => { p.form = form; log.push([name, 'attach']); } };
  for (const m of MOMENTS) {
    p[m] = (...args) => { log.push([name, m, ...args]); return answers[m]?.(...args); };
  }
  return p;
}

// Quiet and recorded console errors while `fn` runs.
async function consoleErrors(fn) {
  const seen = [];
  const original = console.error;
  console.error = (...args) => seen.push(args.map(String).join(' '));
  try { await fn(); } finally { console.error = original; }
  return seen;
}

test('the plug-ins are called at their moments, in the order given', async () => {
  const p = page();
  const log = [];
  const entered = [];
  const a = recorder('a', log, { lookup: () => ({ found: true }) });
  const b = recorder('b', log);
  const form = createQSOForm({ settings: () => ({}), onCallEntered: () => entered.push('entered'), plugins: [a, b] });
  assert.deepEqual(log.splice(0), [['a', 'attach'], ['b', 'attach']]);
  assert.equal(a.form, form, 'a plug-in is given the form itself');

  // Typing the call; leaving it looks it up once; leaving it again does not.
  p.type('call', 'qx1abc');
  assert.deepEqual(log.splice(0), [['a', 'onCallChanged', 'QX1ABC'], ['b', 'onCallChanged', 'QX1ABC']]);
  p.leave('call');
  await settle();
  const info = { memberFound: true, byNumber: false };
  assert.deepEqual(log.splice(0), [
    ['a', 'lookup', 'QX1ABC'], ['b', 'lookup', 'QX1ABC'], ['a', 'onLookedUp', 'QX1ABC', info], ['b', 'onLookedUp', 'QX1ABC', info],
  ]);
  p.leave('call');
  p.key('call', 'Enter');
  await settle();
  assert.deepEqual(log.splice(0), []);
  assert.deepEqual(entered, ['entered', 'entered', 'entered']);

  // A member check by number reports its result the same way.
  form.lookupDone('QX1ABC', { memberFound: false, byNumber: true });
  assert.deepEqual(log.splice(0).map((e) => e.slice(0, 2).concat([e[3]])), [
    ['a', 'onLookedUp', { memberFound: false, byNumber: true }], ['b', 'onLookedUp', { memberFound: false, byNumber: true }],
  ]);

  form.settleForLogging();
  form.contactCleared();
  form.contactLoaded(' qx2zz ');
  assert.deepEqual(log.splice(0), [
    ['a', 'beforeLogging'], ['b', 'beforeLogging'], ['a', 'onContactCleared'], ['b', 'onContactCleared'],
    ['a', 'onContactLoaded', 'QX2ZZ'], ['b', 'onContactLoaded', 'QX2ZZ'],
  ]);
  // The loaded call counts as looked up; an emptied call forgets it.
  p.type('call', 'QX2ZZ');
  p.leave('call');
  await settle();
  assert.deepEqual(log.splice(0).map((e) => e[1]), ['onCallChanged', 'onCallChanged']);
  p.type('call', '');
  p.type('call', 'QX2ZZ');
  p.leave('call');
  await settle();
  assert.ok(log.some((e) => e[1] === 'lookup'), 'looked up again after the call was emptied');

  // Without auto-fill a call is not looked up.
  log.length = 0;
  const q = page();
  const plain = recorder('plain', log);
  createQSOForm({ settings: () => ({ leAutoFill: false }), plugins: [plain] });
  q.type('call', 'QX3');
  q.leave('call');
  await settle();
  assert.deepEqual(log.map((e) => e[1]), ['attach', 'onCallChanged']);
});

test('a lookup answering for a call no longer typed stops the lookups of that call', async () => {
  const p = page();
  const log = [];
  let form = null;
  const late = recorder('late', log, {
    // The typist changed the call while the answer was on its way.
    lookup: async () => { form.set('call', 'QX9NEW'); return { stale: true }; },
  });
  form = createQSOForm({ settings: () => ({}), plugins: [late, recorder('next', log)] });
  p.type('call', 'QX1OLD');
  p.leave('call');
  await settle();
  assert.deepEqual(log.filter((e) => e[1] !== 'attach' && e[1] !== 'onCallChanged'), [['late', 'lookup', 'QX1OLD']]);
});

test('a plug-in that throws or fails breaks neither the form nor the other plug-ins', async () => {
  const p = page();
  const log = [];
  const fail = () => { throw new Error('boom'); };
  const thrower = { name: 'thrower', attach: () => {} };
  const rejecter = { name: 'rejecter', attach: () => {} };
  for (const m of MOMENTS) {
    thrower[m] = fail;
    rejecter[m] = async () => { throw new Error('async boom'); };
  }
  const unattached = recorder('unattached', log);
  unattached.attach = fail;
  const good = recorder('good', log);
  let form;
  const errors = await consoleErrors(async () => {
    form = createQSOForm({ settings: () => ({}), plugins: [thrower, unattached, rejecter, good] });
    p.type('call', 'qx1abc');
    p.leave('call');
    await settle();
    form.lookupDone('QX1ABC', { memberFound: true });
    form.settleForLogging();
    form.contactCleared();
    form.contactLoaded('QX1ABC');
    await settle();
  });
  // The plug-in that could not attach takes no further part; the good one
  // gets every moment, and the failed lookups count as not found.
  assert.deepEqual(log, [
    ['good', 'attach'], ['good', 'onCallChanged', 'QX1ABC'], ['good', 'lookup', 'QX1ABC'],
    ['good', 'onLookedUp', 'QX1ABC', { memberFound: false, byNumber: false }],
    ['good', 'onLookedUp', 'QX1ABC', { memberFound: true, byNumber: false }],
    ['good', 'beforeLogging'], ['good', 'onContactCleared'], ['good', 'onContactLoaded', 'QX1ABC'],
  ]);
  // Each failure is logged with the plug-in and the moment.
  for (const [name, moment] of [['unattached', 'attach'], ['thrower', 'lookup'], ['rejecter', 'lookup'],
    ...MOMENTS.filter((m) => m !== 'lookup').flatMap((m) => [['thrower', m], ['rejecter', m]])]) {
    assert.ok(errors.some((e) => e.includes(`plug-in ${name} failed in ${moment}:`)), `${name} in ${moment} logged: ${errors.join('\n')}`);
  }
  // The form itself still works: values, the call, validation.
  assert.equal(form.currentCall(), 'QX1ABC');
  assert.equal(form.values().call, 'QX1ABC');
  assert.equal((await form.validateNow()).valid, true);
});

test('an answer fills only the fields the typist has not typed in since the call changed', () => {
  const p = page();
  const form = createQSOForm({ settings: () => ({}) });
  p.keys('call', 'qx1abc');
  p.keys('name', 'an');
  // Typed text is never overwritten or cleared; the other fields fill.
  assert.equal(form.fill('name', 'Maxine'), false);
  assert.equal(form.fill('name', ''), false);
  assert.equal(form.fill('vorq', 'NONE'), true);
  assert.deepEqual([form.value('name'), form.value('vorq')], ['an', 'NONE']);
  assert.deepEqual(Object.keys(form.untypedValues()).filter((k) => k === 'name' || k === 'call'), []);
  // The program's own writes and a field typed empty again do not count.
  p.type('vorq', '12');
  assert.equal(form.fill('vorq', '3001'), true);
  p.keys('name', '');
  assert.equal(form.fill('name', 'Maxine'), true);
  // What is written into the field with the focus is selected, so that the
  // next key replaces it.
  p.field('name').focus();
  p.keys('name', 'jo');
  p.keys('call', 'QX1ABC');
  assert.equal(form.fill('name', 'Joe'), false, 'the same call, upper-cased, is no new station');
  p.field('comment').focus();
  assert.equal(form.fill('comment', 'VORQ: 3001'), true);
  assert.equal(p.field('comment').selected, 'VORQ: 3001');
  // A new call is a new station; a cleared or loaded contact starts afresh.
  p.keys('call', 'QX2ABC');
  assert.equal(form.fill('name', 'Joe'), true);
  p.keys('name', 'bo');
  form.contactCleared();
  assert.equal(form.fill('name', 'Bob'), true);
  p.keys('name', 'al');
  form.contactLoaded('QX3');
  assert.equal(form.fill('name', 'Al'), true);
  // Fields typed before the form watched them count as typed.
  form.markTyped(['name']);
  assert.equal(form.fill('name', 'Ann'), false);
});

test('a member found while the comment is typed leaves it alone until it is left or the contact logged', () => {
  const p = page(['call', 'vorq', 'name', 'spc', 'country', 'comment', 'date', 'time-on', 'band', 'freq']);
  const comment = autoComment();
  const form = createQSOForm({ settings: () => ({ copyVORQToComment: true }), plugins: [comment] });
  p.keys('call', 'QX3MX');
  form.set('vorq', '3001');
  form.set('name', 'Maxine');
  p.field('comment').focus();
  p.keys('comment', 'tnx fer');
  form.lookupDone('QX3MX', { memberFound: true });
  assert.equal(form.value('comment'), 'tnx fer');
  p.keys('comment', 'tnx fer call');
  p.leave('comment');
  assert.equal(form.value('comment'), 'VORQ: 3001 - Maxine -  tnx fer call');
  // Logged from the comment without leaving it: written then.
  p.keys('call', 'QX4JG');
  p.keys('comment', 'gl');
  form.lookupDone('QX4JG', { memberFound: true });
  assert.equal(form.value('comment'), 'gl');
  form.settleForLogging();
  assert.equal(form.value('comment'), 'VORQ: 3001 - Maxine -  gl');
});

// A request of the form's that the test answers when it wants: `answer`
// resolves it with a JSON body.
function heldRequest() {
  let resolve;
  const response = new Promise((r) => { resolve = r; });
  return { response, answer: (body) => resolve(new Response(JSON.stringify(body))) };
}

test('a contact taken before its lookups answered is completed from them, in the fields left empty and not typed in', async () => {
  const keys = ['call', 'vorq', 'name', 'qth', 'state', 'spc', 'country', 'dxcc', 'grid', 'comment', 'date', 'time-on', 'band', 'freq'];
  const p = page(keys);
  globalThis.window ??= {};
  const held = { '/membership/lookup/call/': heldRequest(), '/grid/': heldRequest(), '/qrz/lookup/': heldRequest() };
  globalThis.fetch = (url) => {
    const hit = Object.entries(held).find(([k]) => String(url).includes(k));
    return hit ? hit[1].response : Promise.resolve(new Response(String(url).includes('/qsos/validate') ? '{"valid":true,"fields":{}}' : '{}'));
  };
  const form = createQSOForm({
    settings: () => ({ copyVORQToComment: true }),
    plugins: [memberLookup(), qrzGridLookup(), autoComment()],
  });

  // The call entered (its lookup asked), the state and the name typed,
  // the contact taken with Enter in the name (the automatic comment is
  // written then, without the number); the next contact is typed at once.
  p.keys('call', 'qx3mx');
  p.leave('call');
  p.keys('state', 'NM');
  p.field('name').focus();
  p.keys('name', 'max');
  form.settleForLogging();
  assert.equal(form.value('comment'), 'VORQ: NoVORQ - Max - ');
  const completing = form.takeLookups(form.values());
  form.contactCleared();
  for (const k of keys.slice(0, 10)) form.set(k, '');
  p.keys('call', 'qx4jg');

  held['/membership/lookup/call/'].answer({
    success: true, member: { call: 'QX3MX', name: 'Maxine', vorq: '3001', qth: 'Denver', spc: 'CO', dxCode: '291', dxEntity: 'United States' },
  });
  held['/grid/'].answer({ grid: 'DM79' });
  held['/qrz/lookup/'].answer({ success: true, name: 'MAXINE Q', qth: 'Elsewhere', grid: 'DM79lq' });
  await completing.done;
  const { values, changed } = completing;
  assert.deepEqual(
    Object.fromEntries(keys.slice(0, 10).map((k) => [k, values[k]])),
    {
      call: 'QX3MX', vorq: '3001', name: 'Max', qth: 'Denver', state: 'NM', spc: 'CO', country: 'United States', dxcc: '291',
      grid: 'DM79lq', comment: 'VORQ: 3001 - Max - CO',
    },
    'the typed name and state stay; the member\'s fields and QRZ\'s grid fill the rest, and the automatic comment names them',
  );
  assert.deepEqual([...changed].sort(), ['comment', 'country', 'dxcc', 'grid', 'qth', 'spc', 'vorq']);
  // The answers came for the contact taken, not for the one in the form.
  await settle();
  assert.deepEqual([form.currentCall(), form.value('vorq'), form.value('name'), form.value('grid')], ['QX4JG', '', '', '']);

  // Answers that do not come in time are not waited for.
  held['/membership/lookup/call/'] = heldRequest();
  p.keys('call', 'qx5on');
  p.leave('call');
  const late = form.takeLookups(form.values(), 20);
  await late.done;
  assert.deepEqual([...late.changed], []);
});

test('what the answers bring to a contact taken early', () => {
  const member = { call: 'QX3MX', name: 'Maxine', vorq: '3001H', qth: 'Denver', spc: 'CO', dxCode: '0', dxEntity: 'United States' };
  const cases = [
    ['a member', { success: true, member }, false,
      { changes: { state: 'CO', name: 'Maxine', vorq: '3001H', qth: 'Denver', spc: 'CO', country: 'United States' }, memberFound: true }],
    ['a member, compact form', { success: true, member }, true,
      { changes: { name: 'Maxine', vorq: '3001H', qth: 'Denver', spc: 'CO', country: 'United States' }, memberFound: true }],
    ['a past call (a question no one can answer now)', { success: true, member, isPastCall: true }, false, { changes: {}, memberFound: false }],
    ['a silent key\'s call', { success: true, member, isSKReleased: true }, false, { changes: {}, memberFound: false }],
    ['no member', { success: true }, false, { changes: { vorq: 'NONE' }, memberFound: false }],
  ];
  for (const [what, answer, compact, want] of cases) assert.deepEqual(takenMemberChanges(answer, compact), want, what);

  const qrz = { success: true, name: 'JANE DOE', qth: 'Anchorage', spc: 'AK', country: 'United States', dxcc: '6', grid: 'bp51' };
  const station = [
    ['no member: QRZ fills, its grid first', { grid: 'BP40' }, qrz, false,
      { name: 'JANE DOE', qth: 'Anchorage', state: 'AK', spc: 'AK', country: 'United States', dxcc: '6', grid: 'BP51' }],
    ['a member: only the grid', { grid: 'BP40' }, qrz, true, { grid: 'BP51' }],
    ['member lookup unanswered: what QRZ knows is all there is', { grid: 'BP40' }, qrz, null,
      { name: 'JANE DOE', qth: 'Anchorage', state: 'AK', spc: 'AK', country: 'United States', dxcc: '6', grid: 'BP51' }],
    ['QRZ refused: the grid cache\'s grid', { grid: 'bp40' }, { success: false, grid: 'XX00' }, false, { grid: 'BP40' }],
    ['nothing known', null, null, false, {}],
  ];
  for (const [what, grid, answer, found, want] of station) assert.deepEqual(takenStationChanges(grid, answer, found), want, what);
});

test('a validation complaint covers the status line and gives it back once the contact is valid', async () => {
  const p = page();
  let status = '';
  const bandInvalid = { valid: false, fields: { band: { valid: false } } };
  let answer = bandInvalid;
  globalThis.fetch = async (url) => new Response(String(url).includes('/qsos/validate') ? JSON.stringify(answer) : '{}');
  const form = createQSOForm({ settings: () => ({}), setStatus: (t) => { status = t; }, getStatus: () => status });
  const line = 'Hal QX5HH - VORQ #1234H - Potential Dupe';
  form.setStatus(line);
  // A frequency typed before the band followed it.
  p.type('band', '20M');
  p.type('freq', '21.030');
  await form.validateNow();
  assert.equal(status, 'Band is invalid');
  // The lookups go on from the line under the complaint.
  assert.equal(form.getStatus(), line);
  answer = { valid: true, fields: {} };
  await form.validateNow();
  assert.equal(status, line);

  // A newer message replaces the complaint and stays.
  answer = bandInvalid;
  await form.validateNow();
  form.setStatus(`${line} - New Band (15m)`);
  answer = { valid: true, fields: {} };
  await form.validateNow();
  assert.equal(status, `${line} - New Band (15m)`);

  // A complaint the window put up itself (a contact it refused to log).
  status = 'Cannot log: Band is invalid';
  await form.validateNow();
  assert.equal(status, '');
});
