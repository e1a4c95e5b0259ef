// Columns of the main contact table, in their default order. `label` is the
// name the Settings column chooser shows (the header when absent).
export const QSO_COLUMNS = [
  { id: 'lineNum', header: 'Line #', tooltip: 'Line number', width: 60, sortKey: '', field: 'rowNum', kind: 'lineNum' },
  { id: 'stationCall', header: 'Station', tooltip: "This log's station callsign (STATION_CALLSIGN)", width: 80, sortKey: 'stationCall', field: 'stationCallsign', kind: 'text', label: 'Station Call' },
  { id: 'operatorCall', header: 'Operator', tooltip: 'Operator callsign (OPERATOR)', width: 80, sortKey: 'operator', field: 'operator', kind: 'text', label: 'Operator Call' },
  { id: 'date', header: 'Date (Z)', tooltip: 'QSO date (UTC)', width: 95, sortKey: 'date', field: 'date', kind: 'date', label: 'Date' },
  { id: 'timeOn', header: 'Begin (Z)', tooltip: 'Begin time (UTC)', width: 110, sortKey: 'timeOn', field: 'timeOn', kind: 'text', label: 'Begin' },
  { id: 'call', header: 'Call', tooltip: 'Station callsign', width: 80, sortKey: 'call', field: 'call', kind: 'bold' },
  { id: 'timeOff', header: 'End (Z)', tooltip: 'End time (UTC)', width: 115, sortKey: 'timeOff', field: 'timeOff', kind: 'text', label: 'End' },
  { id: 'name', header: 'Name', tooltip: 'Operator name', width: 140, sortKey: 'name', field: 'name', kind: 'text' },
  { id: 'freq', header: 'Freq', tooltip: 'Frequency (MHz)', width: 93, sortKey: 'freq', field: 'freq', kind: 'freq', label: 'Frequency' },
  { id: 'band', header: 'Band', tooltip: 'Amateur radio band', width: 62, sortKey: 'band', field: 'band', kind: 'text' },
  { id: 'mode', header: 'Mode', tooltip: 'Operating mode (CW, SSB, etc.)', width: 62, sortKey: 'mode', field: 'mode', kind: 'text' },
  { id: 'rstSent', header: 'RST-Tx', tooltip: 'RST Sent', width: 72, sortKey: 'rstTx', field: 'rstSent', kind: 'text' },
  { id: 'rstRcvd', header: 'RST-Rx', tooltip: 'RST Received', width: 72, sortKey: 'rstRx', field: 'rstRcvd', kind: 'text' },
  { id: 'vorq', header: 'VORQ', tooltip: 'VORQ membership number', width: 80, sortKey: 'vorq', field: 'vorq', kind: 'member' },
  { id: 'city', header: 'City', tooltip: 'City / QTH', width: 130, sortKey: 'city', field: 'qth', kind: 'text' },
  { id: 'state', header: 'State', tooltip: 'State / Province / Country (SPC)', width: 55, sortKey: 'state', field: 'state', kind: 'text' },
  { id: 'country', header: 'Country', tooltip: 'DXCC country name', width: 120, sortKey: 'country', field: 'country', kind: 'text' },
  { id: 'spc', header: 'SPC', tooltip: 'State/Province/Country exchange', width: 60, sortKey: 'spc', field: 'spc', kind: 'text' },
  { id: 'dxcc', header: 'DXCC', tooltip: 'DXCC entity code', width: 60, sortKey: 'dxcc', field: 'dxcc', kind: 'number' },
  { id: 'qsl', header: 'QSL', tooltip: 'QSL card status (Sent/Received)', width: 55, sortKey: 'qsl', field: 'qsl', kind: 'text', label: 'QSL S/R' },
  { id: 'grid', header: 'Grid', tooltip: 'Maidenhead grid square', width: 60, sortKey: 'grid', field: 'grid', kind: 'text', label: 'Grid Square' },
  { id: 'txPower', header: 'TX Pwr', tooltip: 'Transmit power (watts)', width: 72, sortKey: 'txPwr', field: 'txPower', kind: 'number', label: 'TX Power' },
  { id: 'rxPower', header: 'RX Pwr', tooltip: 'Receive power (watts)', width: 72, sortKey: 'rxPwr', field: 'rxPower', kind: 'number', label: 'RX Power' },
  { id: 'keyType', header: 'Key', tooltip: 'Key type (SK, BUG, SS)', width: 50, sortKey: 'key', field: 'keyType', kind: 'text', label: 'Key Type' },
  { id: 'event', header: 'Event', tooltip: 'VORQ sprint event marker', width: 100, sortKey: 'event', field: 'vorqEvent', kind: 'text', label: 'Event' },
  { id: 'modified', header: 'MOD', tooltip: 'Unsaved changes', width: 55, sortKey: 'modified', field: 'modified', kind: 'modified', label: 'Modified' },
  { id: 'comment', header: 'Comment', tooltip: 'QSO comment / notes', width: 0, sortKey: 'comment', field: 'comment', kind: 'text' },
];

export const DEFAULT_COLUMN_ORDER = QSO_COLUMNS.map((c) => c.id);

export function columnLabel(id) {
  const c = QSO_COLUMNS.find((col) => col.id === id);
  return c ? (c.label ?? c.header) : id;
}

// An absent or empty order gives the default one. Unknown ids drop out; a
// column missing from the stored list (a newer column) goes right after the
// nearest column before it in the default order that the list has, or to
// the front when there is none.
export function normalizeColumnOrder(stored) {
  if (!Array.isArray(stored) || stored.length === 0) return [...DEFAULT_COLUMN_ORDER];
  const known = new Set(DEFAULT_COLUMN_ORDER);
  const out = [];
  for (const id of stored) {
    if (known.has(id) && !out.includes(id)) out.push(id);
  }
  DEFAULT_COLUMN_ORDER.forEach((id, i) => {
    if (out.includes(id)) return;
    let at = 0;
    for (let j = i - 1; j >= 0; j--) {
      const k = out.indexOf(DEFAULT_COLUMN_ORDER[j]);
      if (k >= 0) { at = k + 1; break; }
    }
    out.splice(at, 0, id);
  });
  return out;
}
