// Minimal main window: the start-up path every full main window needs
// (settings, first-run setup, tab host, window manager) and nothing else.
import { api } from './shared/api.js';
import { runFirstRunSetup, needsFirstRunSetup } from './shared/first-run.js';
import { setupWindowContextMenu } from './shared/context-menu.js';
import { applyDisplaySettings, loadSettingsAtStart, followSettingsChanges, setSettingsCache, startZoom, zoomStep } from './shared/theme.js';
import { installTabHost, openChildWindow, setupWindowManager, showConnectionBanner } from './shared/window.js';
import { startClientLog, wsConnect } from './shared/ws.js';

const status = document.getElementById('startup-status');

async function settingsStatusWithRetry() {
  for (;;) {
    try {
      return await api.getSettingsStatus();
    } catch (err) {
      status.textContent = `Cannot reach VORQLogger (${err.message}). Retrying...`;
      await new Promise((r) => setTimeout(r, 2000));
    }
  }
}

async function start() {
  startClientLog();
  startZoom();
  window.vorqZoomStep = zoomStep;
  setupWindowContextMenu();
  showConnectionBanner();
  wsConnect('main');
  followSettingsChanges();
  setupWindowManager();
  installTabHost();
  const st = await settingsStatusWithRetry();
  if (needsFirstRunSetup(st)) {
    status.textContent = 'Setup required.';
    await runFirstRunSetup(st);
  }
  const s = await loadSettingsAtStart();
  if (s) { setSettingsCache(s); applyDisplaySettings(s); }
  document.getElementById('station-heading').textContent = s?.myCallsign || '';
  status.textContent = 'Ready.';
  document.getElementById('open-settings').addEventListener('click', () => openChildWindow('settings', '/settings.html'));
}

start();
