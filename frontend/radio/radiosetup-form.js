// The Radio Setup window's rules that need no page: the defaults of a new
// profile, the form values of a stored profile and the profile fields a
// save writes, the poll-rate warning, the status view and the text of a
// traffic line. Pure functions, so Node tests read them too.

export const DEFAULTS = Object.freeze({
  transportType: 'serial', model: '', port: '', customPort: '', baud: 9600, parity: 'none', stopBits: '1',
  civAddr: '', vfo: '', dtr: false, rts: false, tcpHost: '', tcpPort: '', icomLanUser: '',
  flexDiscover: true, flexSlice: 'tx', pollMs: 500, autoConnect: false,
});

const DEFAULT_PORTS = { k4tcp: 9200, icomlan: 50001, rigctld: 4532, flrig: 12345 };

export const CUSTOM_PORT = '__custom__';

// The form values of a stored profile (absent fields get their defaults; an
// absent slice is slice "0", as the server reads it). The server leaves
// unset keys out, so an absent discovery flag is off only for a FlexRadio
// profile with an address of its own: a save with discovery on empties it.
export function formFromProfile(p, ports = []) {
  const t = p?.transportType || 'serial';
  const port = String(p?.port ?? '');
  const custom = port !== '' && !ports.includes(port);
  let host = String(p?.tcpHost ?? '');
  if (!host && (t === 'rigctld' || t === 'flrig')) host = 'localhost';
  return {
    transportType: t,
    model: String(p?.model ?? ''),
    port: custom ? CUSTOM_PORT : port,
    customPort: custom ? port : '',
    baud: Number(p?.baud) > 0 ? Number(p.baud) : '',
    parity: p?.parity || 'none',
    stopBits: p?.stopBits || '1',
    civAddr: String(p?.civAddr ?? ''),
    vfo: String(p?.vfo ?? ''),
    dtr: !!p?.dtr,
    rts: !!p?.rts,
    tcpHost: host,
    tcpPort: Number(p?.tcpPort) > 0 ? Number(p.tcpPort) : (DEFAULT_PORTS[t] ?? ''),
    icomLanUser: String(p?.icomLanUser ?? ''),
    flexDiscover: p?.flexDiscover === undefined ? !(t === 'flex' && host) : !!p.flexDiscover,
    flexSlice: p?.flexSlice === undefined || p?.flexSlice === '' ? '0' : String(p.flexSlice),
    pollMs: Number(p?.pollMs) > 0 ? Number(p.pollMs) : 500,
    autoConnect: !!p?.autoConnect,
  };
}

const num = (v, fallback) => {
  const n = parseInt(String(v).trim(), 10);
  return Number.isFinite(n) ? n : fallback;
};

// The stored profile with the form's fields of its connection type merged
// in; the fields of other types stay as they were.
export function profileFromForm(stored, f) {
  const p = { ...stored };
  const t = f.transportType;
  p.transportType = t;
  p.pollMs = num(f.pollMs, 500);
  p.autoConnect = !!f.autoConnect;
  const trim = (v) => String(v ?? '').trim();
  switch (t) {
    case 'serial':
      p.model = trim(f.model);
      p.port = f.port === CUSTOM_PORT ? trim(f.customPort) : trim(f.port);
      p.baud = num(f.baud, 0);
      p.parity = trim(f.parity);
      p.stopBits = trim(f.stopBits);
      p.civAddr = trim(f.civAddr);
      p.vfo = trim(f.vfo);
      p.dtr = !!f.dtr;
      p.rts = !!f.rts;
      break;
    case 'k4tcp':
      p.tcpHost = trim(f.tcpHost);
      p.tcpPort = num(f.tcpPort, 9200);
      p.vfo = trim(f.vfo);
      break;
    case 'icomlan':
      p.model = trim(f.model);
      p.tcpHost = trim(f.tcpHost);
      p.tcpPort = num(f.tcpPort, 50001);
      p.icomLanUser = trim(f.icomLanUser);
      p.civAddr = trim(f.civAddr);
      break;
    case 'rigctld':
    case 'flrig':
      p.tcpHost = trim(f.tcpHost) || 'localhost';
      p.tcpPort = num(f.tcpPort, DEFAULT_PORTS[t]);
      break;
    case 'flex':
      p.flexDiscover = !!f.flexDiscover;
      p.tcpHost = f.flexDiscover ? '' : trim(f.tcpHost);
      p.flexSlice = trim(f.flexSlice);
      break;
    default:
      break;
  }
  return p;
}

// The warning for a poll interval too short for the serial line, or ''.
export function pollWarning({ model, baud, pollMs, parity, stopBits }) {
  const b = Number(baud);
  const poll = Number(pollMs);
  if (!model || !(b > 0) || !(poll > 0)) return '';
  const bits = 9 + (Number(stopBits) || 1) + (parity && parity !== 'none' ? 1 : 0);
  const limit = Math.ceil((20 * bits * 1000) / b) * 8 + 250;
  if (poll >= limit) return '';
  return `Below ${limit} ms may cause disconnects. Try ${Math.ceil(limit / 100) * 100} ms or higher.`;
}

// What the status area shows for a status.
export function statusView(s, formatMHz) {
  const freq = Number(s?.freqHz) || 0;
  if (s?.connected && s.lastError) {
    return { state: 'noresponse', text: `No Response: ${s.lastError}`, connectLabel: 'Reconnect', connectEnabled: true,
      disconnect: true, send: false, announce: 'Radio not responding', locked: false };
  }
  if (s?.connected) {
    const band = s.band ? ` (${s.band})` : '';
    return { state: 'connected', text: `Connected  ${freq > 0 ? formatMHz(freq) : ''}${band}`.trimEnd(),
      connectLabel: 'Connect', connectEnabled: false, disconnect: true, send: true, announce: '', locked: true };
  }
  if (s?.retrying) {
    return { state: 'noresponse', text: `Waiting for Radio: ${s.lastError ?? ''}`, connectLabel: 'Connect',
      connectEnabled: true, disconnect: true, send: false, announce: 'Waiting for radio', locked: false };
  }
  return { state: 'disconnected', text: s?.lastError ? `Disconnected: ${s.lastError}` : 'Disconnected',
    connectLabel: 'Connect', connectEnabled: true, disconnect: false, send: false, announce: '', locked: false };
}

// hours:minutes:seconds.milliseconds of a log time in local time.
export function trafficTime(text) {
  const d = new Date(text);
  if (Number.isNaN(d.getTime())) return '??:??:??.???';
  const p = (n, w = 2) => String(n).padStart(w, '0');
  return `${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}.${p(d.getMilliseconds(), 3)}`;
}

// The text of a traffic line; a summary line's short form.
export function trafficText(e) {
  if (Number(e?.suppressedCount) > 0) return `... ${e.suppressedCount} identical reads suppressed ...`;
  const dir = e?.direction === 'tx' ? 'WRITE' : 'READ ';
  const err = e?.error ? ` [ERR: ${e.error}]` : '';
  return `${trafficTime(e?.time)} ${dir} ${e?.hex ?? ''}    ${e?.decoded ?? ''}${err}`;
}

// The text a summary line expands to.
export function summaryDetail(e) {
  return `${trafficTime(e?.time)} READ  ${e?.hex ?? ''}    ${e?.decoded ?? ''}`;
}

// The connect checks of the form; the first failing one's text, or ''.
export function connectCheck(f) {
  switch (f.transportType) {
    case 'serial':
      if (!f.model) return 'Select a radio model first';
      if (f.port === CUSTOM_PORT && !String(f.customPort).trim()) return 'Enter a custom port path, or pick a detected port.';
      return '';
    case 'flex':
      if (!f.flexDiscover && !String(f.tcpHost).trim()) return 'Enter the radio or SmartSDR IP address.';
      return '';
    case 'icomlan':
      if (!f.model) return 'Select the radio model.';
      if (!String(f.tcpHost).trim()) return "Enter the radio's IP address.";
      if (!String(f.icomLanUser).trim()) return "Enter the radio's network user name.";
      return '';
    default:
      return '';
  }
}

// The page's own connect time-out text.
export function connectTimeoutText(f) {
  if (f.transportType === 'icomlan') {
    return 'Connection timed out. Check the IP address, that the radio is on, and that Network Control is ON.';
  }
  const port = f.transportType === 'serial' ? ` (port: ${f.port === CUSTOM_PORT ? f.customPort : f.port})` : '';
  return `Connection timed out. Check the port and radio power${port}.`;
}
