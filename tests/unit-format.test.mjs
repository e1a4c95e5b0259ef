// Pure front-end helpers: formatters, callsign and grid rules, column order.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as f from '../frontend/shared/format.js';
import { DEFAULT_COLUMN_ORDER, normalizeColumnOrder, columnLabel } from '../frontend/shared/columns.js';
import { customFolderFromDataDir, initialLocation, pathSeparatorOf } from '../frontend/shared/first-run.js';

const NB = '\u00a0';

test('frequency display follows padding and sub-kHz digits', () => {
  const cases = [
    ['7.030250', {}, '7.030.250'],
    ['7.030', {}, '7.030'],
    ['7.030000', { freqTrailingDigits: 0 }, '7.030'],
    ['7.0305', { freqTrailingDigits: 1 }, '7.030.5'],
    ['7.030', { freqTrailingDigits: 3 }, '7.030.000'],
    ['14.06', { freqTrailingDigits: 2 }, '14.060.00'],
    ['7.0555', { freqLeadingPad: 'zero' }, '07.055.500'],
    ['7.0555', { freqLeadingPad: 'space' }, `${NB}7.055.500`],
    ['14.0555', { freqLeadingPad: 'zero' }, '14.055.500'],
    ['7.030.250', {}, '7.030.250'],
    ['', {}, ''],
  ];
  for (const [v, o, want] of cases) assert.equal(f.formatFrequency(v, o), want, `${v} ${JSON.stringify(o)}`);
});

test('frequency reading and conversion to Hz', () => {
  assert.equal(f.parseFrequency('7.030.250'), 7.03025);
  assert.equal(f.freqToHz('7.030'), 7030000);
  assert.equal(f.freqToHz('7030.25'), 7030250);
  assert.equal(f.freqToHz('7030250'), 7030250);
  assert.equal(f.freqToHz('abc'), 0);
  assert.equal(f.freqToHz('-5'), 0);
  assert.equal(f.hzToMHz(7030250), '7.030250');
});

test('date display by date format; other text unchanged', () => {
  assert.equal(f.formatDate('2026-12-14', 'mdy'), '12-14-2026');
  assert.equal(f.formatDate('2026-12-14', ''), '12-14-2026');
  assert.equal(f.formatDate('2026-12-14', 'dmy'), '14-12-2026');
  assert.equal(f.formatDate('2026-12-14', 'ymd'), '2026-12-14');
  assert.equal(f.formatDate('20261214', 'dmy'), '20261214');
  assert.equal(f.todayText('dmy', new Date(Date.UTC(2026, 0, 5, 23, 30))), '05-01-2026');
});

test('number, size, plural, saved message, line number, names', () => {
  assert.equal(f.formatNumber(1234), '1,234');
  // Whole numbers are grouped without the browser's formatter: the text
  // must be the formatter's own, for every length, sign and kind of input.
  const intl = new Intl.NumberFormat('en-US');
  for (const n of [0, -0, 7, 999, 1000, -1000, 12345, 123456, 1234567, -7654321, 2 ** 53 - 1, 2 ** 53, 1e21, 1234.5678, -0.5, '4321', ' 12 ']) {
    assert.equal(f.formatNumber(n), intl.format(Number(n)), `formatNumber(${JSON.stringify(n)})`);
  }
  assert.equal(f.formatNumber('abc'), 'abc');
  assert.equal(f.formatBytes(1023), '1023 B');
  assert.equal(f.formatBytes(1536), '1.5 KB');
  assert.equal(f.formatBytes(5 * 1024 * 1024), '5.0 MB');
  assert.equal(f.formatBytes(3 * 1024 ** 3), '3.0 GB');
  assert.equal(f.formatPickerSize(500), '500');
  assert.equal(f.formatPickerSize(2048), '2 KB');
  assert.equal(f.formatPickerSize(1572864), '1.5 MB');
  assert.equal(f.plural(1, 'QSO'), 'QSO');
  assert.equal(f.plural(2, 'entry', 'entries'), 'entries');
  assert.equal(f.savedMessage(1), 'Log file saved (1 QSO)');
  assert.equal(f.savedMessage(1234), 'Log file saved (1,234 QSOs)');
  assert.equal(f.savedMessage(), 'Log file saved');
  assert.equal(f.formatLineNumber(7), '0007');
  assert.equal(f.fileName('C:\\logs\\field-day.adi'), 'field-day.adi');
  assert.equal(f.fileName('/home/a/log.adi'), 'log.adi');
  assert.equal(f.withoutExtension('field-day.adi'), 'field-day');
  assert.equal(f.withoutExtension('.hidden'), '.hidden');
  // A heading is not repeated when the process's message carries it already.
  assert.equal(f.headed('Download failed: ', 'Download failed: status 500'), 'Download failed: status 500');
  assert.equal(f.headed('Download failed: ', 'status 500'), 'Download failed: status 500');
  assert.equal(f.headed('Download failed: ', undefined), 'Download failed: ');
});

test('escape and member numbers never pass markup through', () => {
  assert.equal(f.escapeHtml('<img src=x onerror="a(\'b\')">&'), '&lt;img src=x onerror=&quot;a(&#39;b&#39;)&quot;&gt;&amp;');
  assert.equal(f.escapeHtml(undefined), '');
  assert.equal(f.formatMemberNumber('1234H'), '1234<b>H</b>');
  assert.equal(f.formatMemberNumber('1234'), `1234${NB}`);
  assert.equal(f.formatMemberNumber('<b>x'), `&lt;b&gt;x${NB}`);
  assert.equal(f.formatMemberNumberPadded('1234Hx8'), `${NB}1234${NB}<b>H</b>x8${NB}${NB}`);
  assert.equal(f.formatMemberNumberPadded('77'), `${NB.repeat(3)}77${NB.repeat(5)}`);
  assert.equal(f.formatMemberNumberPadded('<script>'), '&lt;script&gt;');
});

test('callsign rule', () => {
  for (const ok of ['QX9ZZQ', 'EA8/QX9ZZQ', 'qx9zzq/p', ' K1ABC ', 'QX9ZZQ/P/MM']) assert.ok(f.isValidCallsign(ok), ok);
  for (const bad of ['QX9ZZQ-MASTER', 'ABCDEFGH12345X', 'ABC', '1234', '', '/QX9ZZQ', 'QX9ZZQ/', 'QX9//ZZQ']) assert.ok(!f.isValidCallsign(bad), bad);
});

test('grid normalisation', () => {
  assert.equal(f.normalizeGrid('fn31PR'), 'FN31pr');
  assert.equal(f.normalizeGrid(' fn31pr12 '), 'FN31pr12');
  assert.equal(f.normalizeGrid(''), '');
});

test('column order normalisation', () => {
  assert.deepEqual(normalizeColumnOrder(undefined), DEFAULT_COLUMN_ORDER);
  assert.deepEqual(normalizeColumnOrder([]), DEFAULT_COLUMN_ORDER);
  const withoutEvent = DEFAULT_COLUMN_ORDER.filter((c) => c !== 'event');
  const got = normalizeColumnOrder(withoutEvent);
  assert.equal(got[got.indexOf('keyType') + 1], 'event');
  const custom = normalizeColumnOrder(['call', 'bogus', 'date', 'call']);
  assert.equal(custom.length, DEFAULT_COLUMN_ORDER.length);
  // Missing columns follow their nearest default predecessor that the list has.
  assert.deepEqual(custom.slice(0, 7), ['lineNum', 'stationCall', 'operatorCall', 'call', 'timeOff', 'name', 'freq']);
  assert.deepEqual(custom.slice(custom.indexOf('date'), custom.indexOf('date') + 2), ['date', 'timeOn']);
  assert.equal(columnLabel('qsl'), 'QSL S/R');
  assert.equal(columnLabel('name'), 'Name');
});

test('first-run location choices', () => {
  const base = { homeDirPath: '/h/vorqlogger-data/vorqlogger-settings.json', execDirPath: '/x/vorqlogger-data/vorqlogger-settings.json' };
  assert.equal(initialLocation({ ...base, isFirstRun: true }), 'home');
  assert.equal(initialLocation({ ...base, forceInit: true, currentPath: base.execDirPath }), 'executable');
  assert.equal(initialLocation({ ...base, forceInit: true, currentPath: base.homeDirPath }), 'home');
  assert.equal(initialLocation({ ...base, forceInit: true, currentPath: '/data/usb/vorqlogger-data/vorqlogger-settings.json' }), 'custom');
  assert.equal(customFolderFromDataDir('/data/usb/vorqlogger-data'), '/data/usb');
  assert.equal(customFolderFromDataDir('D:\\usb\\vorqlogger-data'), 'D:\\usb');
  assert.equal(pathSeparatorOf('D:\\usb'), '\\');
  assert.equal(pathSeparatorOf('/data/usb'), '/');
});

test('zoom is clamped to 50-300% and kept in hundredths', async () => {
  const { clampZoom } = await import('../frontend/shared/theme.js');
  let z = 1;
  for (let i = 0; i < 10; i++) z = clampZoom(z + 0.1);
  assert.equal(z, 2);
  for (let i = 0; i < 20; i++) z = clampZoom(z + 0.1);
  assert.equal(z, 3);
  for (let i = 0; i < 40; i++) z = clampZoom(z - 0.1);
  assert.equal(z, 0.5);
  assert.equal(clampZoom(1.234), 1.23);
});

test('file picker filter choices', async () => {
  const { filterChoices } = await import('../frontend/shared/dialogs.js');
  assert.deepEqual(filterChoices('*.adi;*.adif').map((c) => c.label), ['ADI files (*.adi)', 'ADIF files (*.adif)', 'All files (*)']);
  assert.deepEqual(filterChoices('*').map((c) => c.label), []);
  assert.deepEqual(filterChoices('*.csv').map((c) => c.ext), ['csv', '']);
});
