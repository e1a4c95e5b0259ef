// The frame of the reading pages (User's Guide, What's New, Accessibility
// Features): the child window set-up, Escape and the Close button.
import { setupChildWindow } from '../shared/window.js';

export function startHelpPage(windowType) {
  const frame = setupChildWindow(windowType, { escapeCloses: true });
  document.getElementById('btn-close').addEventListener('click', () => frame.close());
  document.body.dataset.loaded = 'true';
  return frame;
}
