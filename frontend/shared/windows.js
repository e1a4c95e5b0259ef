// The one registry of the program's windows. A window's type is its page's
// name; each entry says where the page is, what the window is called, the
// size it opens at, whether it may show as a tab of the main window and
// what else the pages need to know of it. Every child window is single:
// opening one that is open raises it. Pure data and lookups, so Node tests
// read it too.
//
//   type          the window type (the page's name, "main" for the main window)
//   page          the page the window opens, fragment included
//   title         its name: the tab title for a window that may be a tab,
//                 the name used in messages otherwise
//   pageTitle     the page's own title (its <title>), where it differs from `title`
//   tab           whether it may show as a tab of the main window
//   size          [width, height] it opens at while no size of its own is stored
//   processSized  the process holds `size` as the type's default (and fits it
//                 to the screen on a reset): the opener asks for no size. The
//                 other windows have no default in the process; their opener
//                 asks for `size`.
//   command       the main window's menu command that opens it
//   alreadyOpen   what the main window says when the window is already open
//                 and could not be raised
//   loggingMode   for a log-entry window, the logging mode (setting
//                 leLoggingMode) that opens it

const entry = (type, fields) => Object.freeze({
  type, page: `/${type}.html`, tab: false, processSized: false, command: '', alreadyOpen: '', loggingMode: '', ...fields,
  pageTitle: fields.pageTitle ?? fields.title,
  size: Object.freeze([...fields.size]),
});

const LOG_ENTRY_OPEN = 'The Log Entry window is already open.';

export const WINDOWS = Object.freeze([
  entry('main', { page: '/index.html', title: 'Logger', pageTitle: 'VORQLogger v2', size: [1200, 800], processSized: true }),
  entry('logentry', {
    title: 'Log Entry', pageTitle: 'Add Log Entry', tab: true, size: [612, 475], processSized: true,
    alreadyOpen: LOG_ENTRY_OPEN, loggingMode: 'normal',
  }),
  entry('logentry-compact', {
    title: 'Compact Log Entry', size: [464, 360], processSized: true, alreadyOpen: LOG_ENTRY_OPEN, loggingMode: 'compact',
  }),
  entry('settings', { title: 'Settings', tab: true, size: [745, 611], processSized: true, alreadyOpen: 'The Settings window is already open.' }),
  entry('logedit', { title: 'Edit Log Entry', tab: true, size: [612, 500], processSized: true }),
  entry('radiosetup', {
    title: 'Radio Setup', tab: true, size: [655, 593], processSized: true, command: 'radiosetup',
    alreadyOpen: 'The Radio Setup window is already open.',
  }),
  entry('notes', { title: 'QSO Notes', size: [429, 300], processSized: true }),
  entry('qsotimer', { title: 'QSO Timer', size: [400, 270], processSized: true }),
  entry('spcdetails', {
    title: 'SPC Details', tab: true, size: [423, 500], processSized: true, command: 'spcdetails',
    alreadyOpen: 'The SPC Details window is already open.',
  }),
  entry('vaunt', { title: 'Monthly Vaunt', tab: true, size: [560, 462], processSized: true, command: 'vaunt' }),
  entry('awards', { title: 'Award Applications', tab: true, size: [720, 502], processSized: true }),
  entry('accessibility', { title: 'Accessibility', tab: true, size: [600, 700], processSized: true, command: 'accessibility' }),
  entry('userguide', { title: "User's Guide", size: [800, 750], processSized: true, command: 'userguide' }),
  entry('whatsnew', { title: "What's New", tab: true, size: [690, 640], processSized: true, command: 'whatsnew' }),
  entry('recover', {
    title: 'Recover QSOs', pageTitle: 'Recover Missing/Deleted QSOs', tab: true, size: [650, 515], processSized: true, command: 'recover',
  }),
  entry('recoversession', { title: 'Recover from Session', tab: true, size: [650, 515], processSized: true, command: 'recover-session' }),
  entry('member-search', { title: 'Member Search', pageTitle: 'VORQ Member Search', tab: true, size: [700, 500] }),
  entry('skimmer', { title: 'Skimmer', tab: true, size: [900, 600] }),
  entry('progress', { title: 'Award Progress', tab: true, size: [700, 600] }),
  entry('sprint-submit', { title: 'Sprint Results', tab: true, size: [600, 600] }),
  entry('sprint-history', { title: 'Event History', tab: true, size: [820, 520] }),
  entry('teams', { page: '/teams.html#connect', title: 'Team', tab: true, size: [820, 620], processSized: true }),
  entry('config-details', { title: 'Config Details', tab: true, size: [680, 420], processSized: true, command: 'config-details' }),
  entry('event-preferences', { title: 'Event Preferences', tab: true, size: [720, 500] }),
  entry('qsostats', { title: 'QSO Stats', tab: true, size: [720, 640], command: 'qsostats' }),
  entry('tgm', { title: 'Telegraph Month', tab: true, size: [900, 700], command: 'tgm' }),
  entry('skimmer-map', { title: 'Skimmer Map', tab: true, size: [900, 650] }),
]);

const byType = new Map(WINDOWS.map((w) => [w.type, w]));

// The entry of a window type, or null for a type the program does not have.
export function windowOf(type) {
  return byType.get(String(type)) ?? null;
}

// The name of a window for messages; an unknown type names itself.
export function windowName(type) {
  return windowOf(type)?.title ?? String(type);
}

// The tab title of a type that may show as a tab, else ''.
export function tabTitle(type) {
  const w = windowOf(type);
  return w?.tab ? w.title : '';
}

// The page of a window type; an unknown type's page is named after it.
export function pageOf(type) {
  return windowOf(type)?.page ?? `/${type}.html`;
}

// The size an opener asks the process for: nothing (0 by 0) for a window
// the process sizes itself, so that its stored and fitted sizes apply.
export function openerSize(type) {
  const w = windowOf(type);
  if (!w || w.processSized) return { width: 0, height: 0 };
  return { width: w.size[0], height: w.size[1] };
}

// The log-entry window of a logging mode (setting leLoggingMode); any mode
// but the compact one is the full layout.
export function logEntryType(mode) {
  return WINDOWS.find((w) => w.loggingMode && w.loggingMode === mode)?.type ?? 'logentry';
}

// The window type of a page path: the file name without ".html", query and
// fragment; an empty name or "index" is the main window.
export function windowTypeFromPath(pathname) {
  const last = String(pathname || '').replace(/[?#].*$/, '').split('/').pop() || '';
  const name = last.replace(/\.html$/, '');
  return name === '' || name === 'index' ? 'main' : name;
}
