// The award applications window's text rules: the applicant, the log line
// and its questions, the rag-chew and Aspen rows and batch summaries.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  applicantFromMember, applicantFromOperator, applicationBody, aspenRows, batchSummary, buttonLabel, createCallQuestion,
  dialogOf, logCallQuestion, logLineText, memberLine, plainNumber, ragchewLevel, ragchewRows, tlvSummary, NO_TLV_MEMBERS_TEXT,
} from '../frontend/awards/applications-text.js';

test('the applicant from the operator record or a member, and its line', () => {
  const op = applicantFromOperator({ callsign: ' qx9zzq ', firstName: 'Ann', lastName: 'Lee', vorqNr: '1234H', dxcc: 0, joinedDate: '2010-03-05', dovraneDate: '2012-01-02' });
  assert.deepEqual([op.call, op.dxcc, op.mbrDate, op.dovrDate, op.halvDate], ['QX9ZZQ', 291, '2010-03-05', '2012-01-02', '']);
  const m = applicantFromMember('qx1aa', { name: 'Al', lastName: 'Bee', vorq: '77Jx2', dxCode: '1', joinDate: '2011-01-01' });
  assert.equal(memberLine(m), 'Al Bee - VORQ# 77Jx2');
  assert.equal(m.dxcc, 1);
  assert.equal(memberLine(applicantFromMember('QX0NO', null)), 'Not found in VORQ membership database');
  assert.equal(memberLine(applicantFromMember('', null)), 'Enter a callsign');
  for (const [v, want] of [['1234', '1234'], ['1234H', '1234'], ['77Jx2', '77'], [' 5D ', '5'], ['', ''], ['abc', ''],
    ['9000Hx8', '9000'], ['9000hX12', '9000'], ['1234Q', ''], ['12x3', ''], ['H', ''], ['1234HH', '']]) {
    assert.equal(plainNumber(v), want, v);
  }
  const body = applicationBody(m, 'WASD', '20m');
  assert.deepEqual(Object.keys(body), ['awardType', 'band', 'callsign', 'firstName', 'lastName', 'vorq', 'qth', 'spc', 'mbrDate',
    'dovrDate', 'halvDate', 'jorvDate', 'hx8Date']);
  assert.equal(buttonLabel(dialogOf('wash'), m), 'WAS-H / WAS-J (Requires Dovrane)');
  assert.equal(buttonLabel(dialogOf('wash'), { ...m, dovrDate: '2012-01-01' }), 'WAS-H / WAS-J');
  assert.equal(buttonLabel(dialogOf('was'), m), 'WAS / WAS-D');
});

test('the log line and the questions about the log call', () => {
  const info = { usingAlternate: false, filePath: '/l/a.adi', qsoCount: 1200, operators: [{ call: 'QX1AA', count: 1100 }, { call: 'QX9ZZQ', count: 100 }] };
  assert.deepEqual(logLineText(info), { text: 'Using currently loaded log - Current log: 1,200 QSOs', alternate: false });
  assert.deepEqual(logLineText({ ...info, usingAlternate: true }), { text: '/l/a.adi - Using alternate log (1,200 QSOs)', alternate: true });
  assert.equal(logLineText({ filePath: '' }).text, 'No log loaded');
  // An operator of the log matches: no question; none does: the log's main call is offered.
  assert.equal(logCallQuestion(info, 'qx9zzq'), null);
  assert.deepEqual(logCallQuestion(info, 'QX5EE'), {
    logCall: 'QX1AA', text: 'This log is logged under QX1AA (1,100), but the application callsign is QX5EE. Use QX1AA for the application?',
  });
  assert.match(logCallQuestion(info, '').text, /application callsign is \(not set\)\./);
  assert.equal(createCallQuestion(info, 'QX1AA'), null);
  assert.equal(createCallQuestion(info, 'QX9ZZQ'),
    'The loaded log is logged under QX1AA (1,100), QX9ZZQ (100), but you are generating for QX9ZZQ, which is not the main call in this log. Generate anyway?');
  const six = { operators: Array.from({ length: 6 }, (_, i) => ({ call: `QX${i}A`, count: 10 - i })) };
  assert.doesNotMatch(createCallQuestion(six, 'QX9ZZ'), /QX5A/);
});

test('batch summaries: all created, some failed with one message listed once, one failed', () => {
  assert.deepEqual(batchSummary([{ success: true }, { success: true }], 'WAS'), { ok: true, text: 'Successfully created 2 WAS applications' });
  assert.deepEqual(batchSummary([{ success: true }], 'DX'), { ok: true, text: 'Successfully created 1 DX application' });
  // The one Tri-Lever application has texts of its own.
  assert.deepEqual(tlvSummary({ success: true, qsoCount: 5 }), { ok: true, text: 'TLV application created: 5 qualifying members' });
  assert.deepEqual(tlvSummary({ success: false, message: 'No qualifying TLV QSOs found' }),
    { ok: false, created: 0, title: 'Application Not Created', text: 'No qualifying TLV QSOs found' });
  assert.equal(NO_TLV_MEMBERS_TEXT, 'No qualifying TLV members to create application');
  const some = batchSummary([{ success: true }, { success: false, message: 'No qualifying QSOs' }, { success: false, message: 'No qualifying QSOs' }], 'WAS');
  assert.equal(some.title, 'Some Applications Not Created');
  assert.equal(some.text, 'Created 1 application, 2 errors.\n\nNo qualifying QSOs');
  const one = batchSummary([{ success: false }], 'Prefix');
  assert.equal(one.title, 'Application Not Created');
  assert.match(one.text, /The application could not be created\.$/);
});

test('rag-chew rows and Aspen tiers', () => {
  assert.deepEqual([0, 1, 2, 11].map(ragchewLevel), ['Basic', 'Basic', 'x2', 'x11']);
  const rows = ragchewRows({ qsoCount: 4, totalMinutes: 950, level: 3, bandTotals: { '40m': 620, '20m': 330 }, bandLevels: { '40m': 2 } },
    ['ALL', '6m', '20m', '40m', '80m']);
  assert.deepEqual(rows.map((r) => [r.label, r.text, r.enabled, r.checked]), [
    ['All bands', '950 min (x3)', true, true], ['20m', '330 / 300', false, false], ['40m', '620 min (x2)', true, false],
  ]);
  assert.deepEqual(ragchewRows({ qsoCount: 0 }, ['ALL']).map((r) => [r.enabled, r.checked]), [[false, false]]);
  const tiers = aspenRows({ yellow: { progress: 10, target: 10, achieved: true }, red: { progress: 40, target: 90 }, gold: {}, bands: { '20m': { progress: 12 } } });
  assert.deepEqual(tiers.map((t) => t.label), ['Yellow', 'Orange 10m', 'Orange 12m', 'Orange 15m', 'Orange 17m', 'Orange 20m', 'Orange 30m',
    'Orange 40m', 'Orange 80m', 'Orange 160m', 'Red', 'Gold (QRP)']);
  assert.deepEqual(tiers.filter((t) => t.achieved).map((t) => t.label), ['Yellow', 'Orange 20m']);
  assert.deepEqual([tiers.at(-1).tier, tiers.at(-1).band, tiers[5].tier, tiers[5].band], ['Gold', 'ALL', 'Orange', '20m']);
});
