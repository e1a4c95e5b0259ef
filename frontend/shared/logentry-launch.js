// Hands a station to the log-entry window from another window (skimmer,
// map, Telegraph Month): opens the layout the settings choose and sends it
// the call, frequency and marker once it is ready.
import { api } from './api.js';
import { announce } from './dialogs.js';
import { parseFrequency } from './format.js';
import { getSettingsCache } from './theme.js';
import { openChildWindow } from './window.js';
import { logEntryType } from './windows.js';
import { wsOn, wsSend } from './ws.js';

const READY_WAIT_MS = 15000;
const AFTER_READY_MS = 100;

export function prefillData(call, freq = '', tgmMarker = '') {
  return { call: String(call ?? '').trim().toUpperCase(), freq: String(freq ?? '').trim(), tgmMarker: String(tgmMarker ?? '') };
}

export function populatedText(call, freq) {
  return `Populated log entry with ${call}${freq ? ` on ${freq}` : ''}`;
}

async function loggingMode() {
  const cached = getSettingsCache();
  if (cached?.leLoggingMode) return cached.leLoggingMode;
  try { return (await api.getSettings())?.leLoggingMode || 'normal'; } catch { return 'normal'; }
}

// Opens the log entry with the station. `tune` also sets the radio to the
// frequency (MHz text) when one is given.
export async function launchLogEntry({ call, freq = '', tgmMarker = '', tune = false } = {}) {
  const data = prefillData(call, freq, tgmMarker);
  const type = logEntryType(await loggingMode());
  let off = null;
  let timer = null;
  const ready = new Promise((resolve) => {
    off = wsOn('window-ready', (d) => { if (d?.windowId === type) resolve(true); });
    timer = setTimeout(() => resolve(false), READY_WAIT_MS);
  });
  const opened = await openChildWindow(type);
  let sent = false;
  if (opened.alreadyOpen) {
    wsSend({ type: 'logentry-prefill', data });
    sent = true;
  } else if (await ready) {
    await new Promise((r) => setTimeout(r, AFTER_READY_MS));
    wsSend({ type: 'logentry-prefill', data });
    sent = true;
  }
  off?.();
  clearTimeout(timer);
  // A window that never reported ready got nothing: saying it was filled
  // would be false.
  if (sent) announce(populatedText(data.call, data.freq));
  else console.warn('log entry did not report ready; the station was not handed over');
  // The frequency as MHz text, also in the shown form 7.030.500.
  const mhz = parseFrequency(data.freq);
  if (tune && data.freq && Number.isFinite(mhz) && mhz > 0) {
    api.radioSetFrequency({ freqHz: Math.round(mhz * 1000000) }).catch(() => {});
  }
}
