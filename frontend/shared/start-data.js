// The start-up data of a child window: the process answers "request-data"
// (init) with the settings; when nothing came within the wait, the frame's
// own settings read stands in (an error leaves empty settings).
import { applyDark, applyFontFamily } from './theme.js';
import { wsOn, wsSend } from './ws.js';

export function requestStartData(frame, waitMs = 500) {
  return new Promise((resolve) => {
    let done = false;
    const finish = (settings) => {
      if (done) return;
      done = true;
      off();
      const s = settings && typeof settings === 'object' ? settings : {};
      if (Object.keys(s).length) {
        applyFontFamily(s.fontFamily);
        applyDark(!!s.darkMode);
      }
      resolve(s);
    };
    const off = wsOn('data-response', (d) => { if (d?.type === 'init') finish(d.settings); });
    wsSend({ type: 'request-data', data: { requestType: 'init' } });
    setTimeout(() => {
      if (done) return;
      Promise.resolve(frame?.settingsReady).then(finish, () => finish(null));
    }, waitMs);
  });
}
