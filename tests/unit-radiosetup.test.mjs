// The Radio Setup window's page-free rules: the poll-rate warning, reading a
// stored profile into the form and writing the form back, the status view
// and the traffic lines.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  CUSTOM_PORT, connectCheck, connectTimeoutText, formFromProfile, pollWarning, profileFromForm, statusView, trafficText,
} from '../frontend/radio/radiosetup-form.js';
import { radioButtonView, radioTransition } from '../frontend/radio/main-radio.js';

test('poll-rate warning from the line speed', () => {
  const cases = [
    [{ model: 'X', baud: 9600, pollMs: 400, parity: 'none', stopBits: '1' }, 'Below 418 ms may cause disconnects. Try 500 ms or higher.'],
    [{ model: 'X', baud: 9600, pollMs: 418, parity: 'none', stopBits: '1' }, ''],
    [{ model: 'X', baud: 4800, pollMs: 500, parity: 'none', stopBits: '1' }, 'Below 586 ms may cause disconnects. Try 600 ms or higher.'],
    [{ model: 'X', baud: 4800, pollMs: 500, parity: 'even', stopBits: '2' }, 'Below 650 ms may cause disconnects. Try 700 ms or higher.'],
    [{ model: '', baud: 300, pollMs: 100 }, ''],
    [{ model: 'X', baud: '', pollMs: 100 }, ''],
    [{ model: 'X', baud: 9600, pollMs: 0 }, ''],
  ];
  for (const [f, want] of cases) assert.equal(pollWarning(f), want, JSON.stringify(f));
});

test('a stored profile in the form and back: defaults, the absent slice, fields of other types kept', () => {
  const flex = formFromProfile({ transportType: 'flex' });
  assert.equal(flex.flexSlice, '0', 'an absent slice is slice 0, as the server reads it');
  assert.equal(flex.flexDiscover, true);
  // The server leaves a false flag out: a FlexRadio profile with an address
  // was saved with discovery off.
  assert.equal(formFromProfile({ transportType: 'flex', tcpHost: '192.168.1.20' }).flexDiscover, false);
  assert.equal(formFromProfile({ transportType: 'flex', tcpHost: '192.168.1.20', flexDiscover: true }).flexDiscover, true);
  assert.equal(flex.pollMs, 500);
  assert.equal(formFromProfile({ transportType: 'flex', flexSlice: 'tx' }).flexSlice, 'tx');
  const rig = formFromProfile({ transportType: 'rigctld' });
  assert.deepEqual([rig.tcpHost, rig.tcpPort], ['localhost', 4532]);
  const odd = formFromProfile({ transportType: 'serial', port: '/dev/odd' }, ['/dev/ttyS0']);
  assert.deepEqual([odd.port, odd.customPort], [CUSTOM_PORT, '/dev/odd']);

  const stored = { id: 'r1', name: 'Shack', transportType: 'serial', model: 'K3', port: '/dev/ttyS0', baud: 38400, flexSlice: '2' };
  const saved = profileFromForm(stored, { ...formFromProfile({ transportType: 'rigctld' }), tcpHost: '  ', tcpPort: 'x', pollMs: 'fast' });
  assert.deepEqual(saved, { ...stored, transportType: 'rigctld', tcpHost: 'localhost', tcpPort: 4532, pollMs: 500, autoConnect: false });
  const serial = profileFromForm(stored, { ...formFromProfile(stored, ['/dev/ttyS0']), port: CUSTOM_PORT, customPort: ' /dev/usb1 ', baud: 'x' });
  assert.equal(serial.port, '/dev/usb1');
  assert.equal(serial.baud, 0);
  assert.equal(serial.flexSlice, '2', 'fields of other connection types stay');
});

test('status view, connect checks and traffic lines', () => {
  const mhz = (hz) => `${(hz / 1e6).toFixed(3)} MHz`;
  assert.equal(statusView({ connected: true, freqHz: 14025000, band: '20m' }, mhz).text, 'Connected  14.025 MHz (20m)');
  const nr = statusView({ connected: true, lastError: 'timeout' }, mhz);
  assert.deepEqual([nr.state, nr.text, nr.connectLabel, nr.send], ['noresponse', 'No Response: timeout', 'Reconnect', false]);
  assert.equal(statusView({ retrying: true, lastError: 'busy' }, mhz).text, 'Waiting for Radio: busy');
  assert.equal(statusView({ connected: false, lastError: 'x' }, mhz).text, 'Disconnected: x');
  assert.equal(connectCheck({ transportType: 'serial', model: '' }), 'Select a radio model first');
  assert.equal(connectCheck({ transportType: 'serial', model: 'K3', port: CUSTOM_PORT, customPort: ' ' }),
    'Enter a custom port path, or pick a detected port.');
  assert.equal(connectCheck({ transportType: 'icomlan', model: 'IC-705', tcpHost: '10.0.0.2', icomLanUser: '' }),
    "Enter the radio's network user name.");
  assert.equal(connectCheck({ transportType: 'rigctld' }), '');
  assert.equal(connectTimeoutText({ transportType: 'serial', port: '/dev/ttyS0' }),
    'Connection timed out. Check the port and radio power (port: /dev/ttyS0).');
  assert.equal(trafficText({ time: 'bad', direction: 'tx', hex: 'F 7030000', decoded: 'Set VFO A 7.030000 MHz' }),
    '??:??:??.??? WRITE F 7030000    Set VFO A 7.030000 MHz');
  assert.equal(trafficText({ time: 'bad', direction: 'rx', hex: '', decoded: 'Read VFO A', error: 'timeout' }),
    '??:??:??.??? READ      Read VFO A [ERR: timeout]');
  assert.equal(trafficText({ suppressedCount: 10 }), '... 10 identical reads suppressed ...');
});

test('main window radio button and its announcements', () => {
  const f = (hz) => String(hz / 1e6);
  assert.deepEqual(radioButtonView({ connected: true, freqHz: 7030000, band: '40m' }, true, f), { state: 'connected', text: 'Connected  7.03 (40m)' });
  assert.deepEqual(radioButtonView({ connected: true, freqHz: 0 }, true, f), { state: 'waiting', text: 'Waiting' });
  assert.deepEqual(radioButtonView({ retrying: true }, true, f), { state: 'waiting', text: 'Waiting' });
  assert.deepEqual(radioButtonView({ connected: false }, true, f), { state: 'disconnected', text: 'Disconnected' });
  assert.deepEqual(radioButtonView({ connected: false }, false, f), { state: 'none', text: '' });
  assert.equal(radioTransition('disconnected', 'waiting'), 'Waiting for radio');
  assert.equal(radioTransition('waiting', 'connected'), 'Radio connection restored');
  assert.equal(radioTransition('connected', 'disconnected'), 'Radio disconnected');
  assert.equal(radioTransition('disconnected', 'connected'), '');
});
