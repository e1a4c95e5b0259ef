// The open log's own station and operator calls (bonus or special-event
// station), asked through the station dialog and stored in the log.
import { api } from './api.js';
import { showAlert, showStationIdentity } from './dialogs.js';
import { showToast } from './toast.js';
import { wsSend } from './ws.js';

export const STATION_EXAMPLES = 'Your own call sign, a special event call or a bonus station call sign.';

export function stationErrorText(message) {
  const m = String(message ?? '').trim();
  if (!m) return "Could not change this log's calls.";
  return `${m.charAt(0).toUpperCase()}${m.slice(1)}${m.endsWith('.') ? '' : '.'}`;
}

// Answers true when the log's calls were changed.
export async function editLogStationCalls(settingsCall, notify = showToast) {
  let id;
  try {
    id = await api.getLogStationIdentity();
  } catch (err) {
    notify(`Error: ${err.message}`, 'error');
    return false;
  }
  if (!id || !id.logPath) {
    await showAlert('Open a log first, then set its station call here.', 'No Log Open');
    return false;
  }
  if (id.teamLog) {
    await showAlert('Team logs use the team station call.', 'Team Log');
    return false;
  }
  const answer = await showStationIdentity({
    title: id.logName ? `Set Up Calls to Use for This Log (${id.logName})` : 'Set Up Calls to Use for This Log',
    message: 'Enter the call sign to use for this logfile.',
    examples: STATION_EXAMPLES,
    settingsCall,
    station: id.headerStation,
    operator: id.headerOperator,
    okLabel: 'Save',
  });
  if (!answer) return false;
  let res;
  try {
    res = await api.setLogStationIdentity(answer.station, answer.operator, id.logGen);
  } catch (err) {
    notify(stationErrorText(err.message), 'error');
    return false;
  }
  if (!res || !res.success) {
    notify(stationErrorText(res?.message), 'error');
    return false;
  }
  wsSend({ type: 'log-station-changed', data: {} });
  const call = answer.station || String(settingsCall || '').toUpperCase();
  notify(`This log now uses the station call ${call}.`, 'success');
  return true;
}
