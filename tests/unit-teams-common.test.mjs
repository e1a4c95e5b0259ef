// The team functions both windows share: which requests and questions the
// event join after a connect makes, and the unsaved-changes question.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { askUnsavedChanges, joinEventAfterConnect, unreadItemText } from '../frontend/teams/teams-common.js';

// A client and dialogs that answer from scripts and record every step.
function fixture({ state = { connected: true, participating: false, eventAtHand: true }, changes = { total: 0 },
  saves = [], joins = [{ success: true }], answers = [], sprint = { joinableSprintType: 'GRM' } } = {}) {
  const steps = [];
  const next = (list) => (list.length > 1 ? list.shift() : list[0]);
  const reply = (v) => (v instanceof Error ? Promise.reject(v) : Promise.resolve(v));
  const client = {
    getTeamsState: () => { steps.push('state'); return reply(state); },
    getChanges: () => { steps.push('changes'); return reply(changes); },
    saveFile: () => { steps.push('save'); return reply(next(saves)); },
    teamsJoinEvent: () => { steps.push('join'); return reply(next(joins)); },
    teamsDisconnect: () => { steps.push('disconnect'); return reply({ success: true }); },
    getSprintState: () => { steps.push('sprint'); return reply(sprint); },
  };
  const ui = {
    showConfirm3: (message, title, labels) => { steps.push(`ask:${labels.action}|${labels.alternate}|${labels.cancel}`); return Promise.resolve(answers.shift()); },
    showRetry: (title, message) => { steps.push(`retry:${title}:${message}`); return Promise.resolve(answers.shift()); },
  };
  return { steps, client, ui };
}

test('event join after a connect: the requests, questions and outcome of each case', async () => {
  const httpError = Object.assign(new Error('relay said no'), { status: 502 });
  const cases = [
    ['not connected', { state: { connected: false } }, 'skipped', ['state']],
    ['already taking part', { state: { connected: true, participating: true, eventAtHand: true } }, 'skipped', ['state']],
    ['no event at hand', { state: { connected: true, eventAtHand: false } }, 'skipped', ['state']],
    ['state unreadable', { state: new TypeError('fetch failed') }, 'skipped', ['state']],
    ['clean log joins at once', {}, 'joined', ['state', 'changes', 'join']],
    ['unreadable changes join', { changes: new TypeError('x') }, 'joined', ['state', 'changes', 'join']],
    ['unsaved, Cancel disconnects', { changes: { total: 2, hasChanges: true }, answers: ['cancel'] }, 'cancelled',
      ['state', 'changes', 'ask:Save & Continue|Continue Without Saving|Cancel', 'disconnect']],
    ['unsaved, continue without saving', { changes: { total: 1 }, answers: ['alternate'] }, 'joined',
      ['state', 'changes', 'ask:Save & Continue|Continue Without Saving|Cancel', 'join']],
    ['failed save retried, then join', { changes: { total: 1 }, saves: [{ success: false, message: 'disk full' }, { success: true }], answers: ['action', true] },
      'joined', ['state', 'changes', 'ask:Save & Continue|Continue Without Saving|Cancel', 'save', 'retry:Could not save the log:disk full', 'save', 'join']],
    ['failed save given up disconnects', { changes: { total: 1 }, saves: [{ success: false, message: 'disk full' }], answers: ['action', false] },
      'cancelled', ['state', 'changes', 'ask:Save & Continue|Continue Without Saving|Cancel', 'save', 'retry:Could not save the log:disk full', 'disconnect']],
    ['join retried until it succeeds, type asked once', { joins: [{ success: false, message: 'Not connected yet' }, new TypeError('fetch failed'), { success: true }], answers: [true, true] },
      'joined', ['state', 'changes', 'join', 'sprint', 'retry:Could not join the GRM sprint:Not connected yet', 'join',
        'retry:Could not join the GRM sprint:Could not reach your team.', 'join']],
    ['declined retry disconnects; no sprint type', { joins: [httpError], answers: [false], sprint: {} },
      'declined', ['state', 'changes', 'join', 'sprint', 'retry:Could not join the sprint:relay said no', 'disconnect']],
  ];
  for (const [name, setup, want, steps] of cases) {
    const f = fixture(setup);
    assert.equal(await joinEventAfterConnect({ client: f.client, ui: f.ui }), want, name);
    assert.deepEqual(f.steps, steps, name);
  }
});

test('event join options: a state at hand, a named type, no disconnect, no question', async () => {
  let f = fixture({ joins: [{ success: false }], answers: [false] });
  assert.equal(await joinEventAfterConnect({ client: f.client, ui: f.ui, state: { connected: true, eventAtHand: true }, sprintType: 'QDR-E', disconnectOnStop: false }), 'declined');
  assert.deepEqual(f.steps, ['changes', 'join', 'retry:Could not join the QDR-E sprint:Could not reach your team.']);
  f = fixture({ state: { connected: false }, changes: { total: 3 } });
  assert.equal(await joinEventAfterConnect({ client: f.client, ui: f.ui, checkState: false, askUnsaved: false }), 'joined');
  assert.deepEqual(f.steps, ['join']);
});

test('unsaved-changes question alone answers whether to go on', async () => {
  for (const [changes, answers, want] of [[{ total: 0 }, [], true], [{ hasChanges: true }, ['alternate'], true], [{ total: 4 }, ['cancel'], false],
    [{ total: 4 }, [undefined], false], [{ total: 4 }, ['action'], true]]) {
    const f = fixture({ changes, answers, saves: [{ success: true }] });
    assert.equal(await askUnsavedChanges({ client: f.client, ui: f.ui }), want, JSON.stringify([changes, answers]));
  }
});

test('unread item text by kind', () => {
  for (const [item, want] of [[{ kind: 'dm', call: 'QX9ZZQ', text: 'hi' }, 'Direct message from QX9ZZQ'],
    [{ kind: 'chat', call: 'QX1AB', text: 'hi' }, 'Team chat from QX1AB'], [{ kind: 'system', call: '', text: 'QX1AB joined the team' }, 'QX1AB joined the team'],
    [{ kind: 'system' }, ''], [null, ''], [undefined, '']]) {
    assert.equal(unreadItemText(item), want, JSON.stringify(item));
  }
});
