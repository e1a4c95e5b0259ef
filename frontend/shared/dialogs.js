// In-page dialogs: the modal framework for dialogs declared in a page,
// the built-in dialogs that callers await, the file picker and the
// screen-reader announcer. Outside text always goes in as text.
import { api, setFilePickerHook } from './api.js';
import { CALLSIGN_EXAMPLE_MESSAGE, formatPickerSize, isValidCallsign } from './format.js';
import { currentZoom } from './theme.js';

// --- announcer -------------------------------------------------------------

let announcer = null;
let announceTimer = null;
export function announce(text) {
  if (!announcer) {
    announcer = document.createElement('div');
    announcer.id = 'sr-announcer';
    announcer.className = 'sr-only';
    announcer.setAttribute('role', 'status');
    announcer.setAttribute('aria-live', 'polite');
    announcer.setAttribute('aria-atomic', 'true');
    document.body.appendChild(announcer);
  }
  announcer.textContent = '';
  if (announceTimer) clearTimeout(announceTimer);
  announceTimer = setTimeout(() => { announcer.textContent = String(text ?? ''); }, 50);
}

// --- element helper ----------------------------------------------------------

// Builds an element; `text` always goes in as text, never as markup.
export function el(tag, props = {}, children = []) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(props)) {
    if (v === undefined || v === null || v === false) continue;
    if (k === 'text') e.textContent = String(v);
    else if (k === 'className') e.className = v;
    else if (k.startsWith('on') && typeof v === 'function') e.addEventListener(k.slice(2), v);
    else e.setAttribute(k, v === true ? '' : String(v));
  }
  for (const c of [].concat(children)) if (c) e.append(c);
  return e;
}

// A folder drawn in the text colour: no font carries the folder emoji on
// every system, and a missing one shows as an empty box.
function folderIcon() {
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  for (const [k, v] of [['class', 'fp-folder'], ['viewBox', '0 0 16 16'], ['aria-hidden', 'true'], ['focusable', 'false']]) svg.setAttribute(k, v);
  const path = document.createElementNS(ns, 'path');
  path.setAttribute('d', 'M1.5 3.5h4.5l1.5 1.5h7v8h-13z');
  svg.append(path);
  return svg;
}

// --- framework ---------------------------------------------------------------

const FOCUSABLE = 'button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), a[href], [tabindex]';

export function focusableIn(root) {
  const all = [...root.querySelectorAll(FOCUSABLE)].filter((e) => e.tabIndex >= 0 && e.getAttribute('tabindex') !== '-1'
    && !e.closest('.hidden') && e.offsetParent !== null);
  const positive = all.filter((e) => e.tabIndex > 0).sort((a, b) => a.tabIndex - b.tabIndex);
  return [...positive, ...all.filter((e) => e.tabIndex === 0)];
}

const registry = new Set();
const pending = new Map(); // built-in dialog id -> cancel function
const opened = new Map(); // overlay -> { previousFocus, cleanup }

export function anyDialogOpen() {
  return registry.size > 0 || pending.size > 0;
}

let lastBackdropNotice = 0;

function capSize(box) {
  box.style.left = '';
  box.style.top = '';
  box.style.position = '';
  box.style.margin = '';
  const maxW = Math.floor(innerWidth * 0.9);
  const maxH = Math.floor(innerHeight * 0.9);
  box.style.maxWidth = `${maxW}px`;
  box.style.maxHeight = `${maxH}px`;
  const cs = getComputedStyle(box);
  if (parseFloat(cs.minWidth) > maxW) box.style.minWidth = `${maxW}px`;
  if (parseFloat(cs.minHeight) > maxH) box.style.minHeight = `${maxH}px`;
  if (parseFloat(cs.width) > maxW) box.style.width = `${maxW}px`;
  if (parseFloat(cs.height) > maxH) box.style.height = `${maxH}px`;
}

function makeDraggable(overlay, box) {
  const header = box.querySelector('.modal-header');
  if (!header || header.dataset.dragReady) return;
  header.dataset.dragReady = '1';
  header.addEventListener('pointerdown', (e) => {
    if (e.button !== 0 || e.target.closest('.modal-close, button, input, select')) return;
    const z = currentZoom() || 1;
    const rect = box.getBoundingClientRect();
    const ov = overlay.getBoundingClientRect();
    box.style.position = 'absolute';
    box.style.margin = '0';
    const startX = e.clientX / z;
    const startY = e.clientY / z;
    const left0 = (rect.left - ov.left) / z;
    const top0 = (rect.top - ov.top) / z;
    const move = (ev) => {
      const maxL = ov.width / z - rect.width / z;
      const maxT = ov.height / z - rect.height / z;
      box.style.left = `${Math.max(0, Math.min(maxL, left0 + ev.clientX / z - startX))}px`;
      box.style.top = `${Math.max(0, Math.min(maxT, top0 + ev.clientY / z - startY))}px`;
    };
    const up = () => {
      document.removeEventListener('pointermove', move);
      document.removeEventListener('pointerup', up);
    };
    document.addEventListener('pointermove', move);
    document.addEventListener('pointerup', up);
    e.preventDefault();
  });
}

function resolveFocus(overlay, initial) {
  if (typeof initial === 'function') { initial(); return; }
  const target = typeof initial === 'string' ? document.getElementById(initial) : initial;
  (target || focusableIn(overlay)[0])?.focus();
}

let onShown = null;
// `fn` runs whenever a dialog of this page shows (the main window has the
// process raise it when another window is in front).
export function whenDialogShows(fn) { onShown = fn; }

// Shows an overlay with focus trap, backdrop notice and drag handle.
function openOverlay(overlay, initialFocus, onKey) {
  try { onShown?.(); } catch (err) { console.error(err); }
  const previousFocus = document.activeElement;
  // The newest dialog goes on top of any still open beneath it.
  if (overlay.parentElement === document.body && overlay !== document.body.lastElementChild) document.body.appendChild(overlay);
  overlay.classList.add('active');
  const box = overlay.querySelector('.modal');
  if (box) { capSize(box); makeDraggable(overlay, box); }
  const onDown = (e) => {
    if (e.target !== overlay) return;
    const now = Date.now();
    if (now - lastBackdropNotice >= 500) {
      lastBackdropNotice = now;
      announce('Dialog is open. Press Escape to close.');
    }
  };
  const keyHandler = (e) => {
    if (e.key === 'Tab') {
      const items = focusableIn(overlay);
      if (items.length === 0) { e.preventDefault(); return; }
      const first = items[0];
      const last = items[items.length - 1];
      if (e.shiftKey && (document.activeElement === first || !overlay.contains(document.activeElement))) {
        e.preventDefault(); last.focus();
      } else if (!e.shiftKey && (document.activeElement === last || !overlay.contains(document.activeElement))) {
        e.preventDefault(); first.focus();
      }
      return;
    }
    onKey?.(e);
  };
  // Until the initial focus lands (a moment later) the keys still go to
  // what had the focus; the top dialog takes them from the moment it shows,
  // so Escape pressed at once closes it.
  // Only Escape and Tab: other keys keep their meaning where they were typed.
  const strayKey = (e) => {
    if ((e.key !== 'Escape' && e.key !== 'Tab') || overlay.contains(e.target)) return;
    const open = document.querySelectorAll('.modal-overlay.active');
    if (open[open.length - 1] !== overlay) return;
    e.stopPropagation();
    keyHandler(e);
  };
  overlay.addEventListener('mousedown', onDown);
  overlay.addEventListener('keydown', keyHandler);
  document.addEventListener('keydown', strayKey, true);
  // The initial focus lands a moment later; a control of the dialog that the
  // operator (or a quick key) has focused by then keeps it, else a Tab or a
  // focus on the dialog's own button would be undone and the next Enter
  // would answer with the default instead.
  const focusTimer = setTimeout(() => {
    const a = document.activeElement;
    if (a && a !== overlay && overlay.contains(a)) return;
    resolveFocus(overlay, initialFocus);
  }, 50);
  opened.set(overlay, {
    previousFocus,
    cleanup: () => {
      clearTimeout(focusTimer);
      overlay.removeEventListener('mousedown', onDown);
      overlay.removeEventListener('keydown', keyHandler);
      document.removeEventListener('keydown', strayKey, true);
    },
  });
}

function closeOverlay(overlay) {
  overlay.classList.remove('active');
  const entry = opened.get(overlay);
  opened.delete(overlay);
  if (!entry) return;
  entry.cleanup();
  const prev = entry.previousFocus;
  if (prev && prev.isConnected && typeof prev.focus === 'function') prev.focus();
}

export function openModal(id, initialFocus) {
  const overlay = document.getElementById(id);
  if (!overlay) return;
  registry.add(id);
  openOverlay(overlay, initialFocus, (e) => {
    if (e.key !== 'Escape') return;
    e.preventDefault();
    const close = overlay.querySelector('.modal-close');
    if (close) close.click(); else closeModal(id);
  });
}

export function closeModal(id, afterClose) {
  const overlay = document.getElementById(id);
  registry.delete(id);
  if (overlay) closeOverlay(overlay);
  afterClose?.(id);
}

// --- built-in dialogs -----------------------------------------------------

function builtIn(id, role, titleId) {
  let overlay = document.getElementById(id);
  if (overlay) return overlay;
  overlay = el('div', { id, className: 'modal-overlay' }, [
    el('div', { className: 'modal', role, 'aria-modal': 'true', 'aria-labelledby': titleId }, [
      el('div', { className: 'modal-header' }, [el('h2', { className: 'modal-title', id: titleId })]),
      el('div', { className: 'modal-body' }),
      el('div', { className: 'modal-footer' }),
    ]),
  ]);
  document.body.appendChild(overlay);
  return overlay;
}

function setMessage(target, message, isHtml) {
  target.replaceChildren();
  const m = el('div', { className: 'message' });
  if (isHtml) m.innerHTML = message; // only for markup built by the caller from escaped parts
  else m.textContent = String(message ?? '');
  target.append(m);
  return m;
}

function arrowNav(footer, e) {
  if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return false;
  const buttons = [...footer.querySelectorAll('button')];
  const i = buttons.indexOf(document.activeElement);
  if (i < 0) return false;
  e.preventDefault();
  const n = buttons.length;
  buttons[(i + (e.key === 'ArrowRight' ? 1 : -1) + n) % n].focus();
  return true;
}

// Starts a built-in dialog: a still-pending earlier call is answered with
// its cancel value first, so two dialogs never stack.
function begin(id, fnName) {
  const prev = pending.get(id);
  if (prev) {
    console.warn(`${fnName}: concurrent call detected; closing previous dialog`);
    prev();
  }
}

function runBuiltIn(id, overlay, cancelValue, setup) {
  return new Promise((resolve) => {
    let done = false;
    const finish = (value) => {
      if (done) return;
      done = true;
      pending.delete(id);
      closeOverlay(overlay);
      resolve(value);
    };
    pending.set(id, () => finish(cancelValue));
    const { initialFocus, onKey } = setup(finish);
    openOverlay(overlay, initialFocus, onKey);
  });
}

function confirmLike(fnName, message, title, okLabel, cancelLabel, okDefault, isHtml, alertOnly) {
  const id = 'accessible-confirm-modal';
  begin(id, fnName);
  const overlay = builtIn(id, 'alertdialog', 'accessible-confirm-title');
  const box = overlay.querySelector('.modal');
  overlay.querySelector('.modal-title').textContent = String(title ?? '');
  const msg = setMessage(overlay.querySelector('.modal-body'), message, isHtml);
  msg.id = 'accessible-confirm-message';
  box.setAttribute('aria-describedby', msg.id);
  const footer = overlay.querySelector('.modal-footer');
  footer.replaceChildren();
  return runBuiltIn(id, overlay, false, (finish) => {
    const ok = el('button', { type: 'button', id: 'accessible-confirm-ok', text: okLabel || 'OK', onclick: () => finish(true) });
    let cancel = null;
    if (!alertOnly) {
      cancel = el('button', { type: 'button', id: 'accessible-confirm-cancel', text: cancelLabel || 'Cancel', onclick: () => finish(false) });
      footer.append(cancel);
    }
    footer.append(ok);
    const def = alertOnly || okDefault ? ok : cancel;
    def.classList.add('le-btn-default');
    return {
      initialFocus: def,
      onKey: (e) => {
        if (e.key === 'Escape') { e.preventDefault(); finish(false); return; }
        if (arrowNav(footer, e)) return;
        if (e.key === 'Enter' && e.target.tagName === 'BUTTON') { e.preventDefault(); e.target.click(); }
      },
    };
  });
}

export function showConfirm(message, title, okLabel = 'OK', cancelLabel = 'Cancel', okDefault = false, isHtml = false) {
  return confirmLike('showConfirm', message, title, okLabel, cancelLabel, okDefault, isHtml, false);
}

export function showRetry(title, message) {
  return showConfirm(message, title, 'Retry', 'Cancel', true);
}

export async function showAlert(message, title = 'Notice', isHtml = false, okLabel = 'OK') {
  await confirmLike('showAlert', message, title, okLabel, '', true, isHtml, true);
}

export function showConfirm3(message, title, labels = {}) {
  const id = 'accessible-confirm3-modal';
  begin(id, 'showConfirm3');
  const overlay = builtIn(id, 'alertdialog', 'accessible-confirm3-title');
  overlay.querySelector('.modal-title').textContent = String(title ?? '');
  setMessage(overlay.querySelector('.modal-body'), message, false);
  const footer = overlay.querySelector('.modal-footer');
  footer.replaceChildren();
  return runBuiltIn(id, overlay, 'cancel', (finish) => {
    const mk = (value, label) => el('button', { type: 'button', 'data-choice': value, text: label, onclick: () => finish(value) });
    const cancel = mk('cancel', labels.cancel || 'Cancel');
    const alternate = mk('alternate', labels.alternate || 'No');
    const action = mk('action', labels.action || 'Yes');
    footer.append(cancel, alternate, action);
    const def = labels.actionDefault ? action : cancel;
    def.classList.add('le-btn-default');
    return {
      initialFocus: def,
      onKey: (e) => {
        if (e.key === 'Escape') { e.preventDefault(); finish('cancel'); return; }
        if (arrowNav(footer, e)) return;
        if (e.key === 'Enter' && e.target.tagName === 'BUTTON') { e.preventDefault(); e.target.click(); }
      },
    };
  });
}

export function showPrompt(message, title = 'Input', defaultText = '') {
  const id = 'accessible-prompt-modal';
  begin(id, 'showPrompt');
  const overlay = builtIn(id, 'dialog', 'accessible-prompt-title');
  overlay.querySelector('.modal-title').textContent = String(title ?? '');
  const body = overlay.querySelector('.modal-body');
  const input = el('input', { type: 'text', id: 'accessible-prompt-input', autocomplete: 'off' });
  input.value = String(defaultText ?? '');
  body.replaceChildren(el('label', { for: input.id, text: message }), el('div', {}, [input]));
  const footer = overlay.querySelector('.modal-footer');
  footer.replaceChildren();
  return runBuiltIn(id, overlay, null, (finish) => {
    footer.append(
      el('button', { type: 'button', text: 'Cancel', onclick: () => finish(null) }),
      el('button', { type: 'button', className: 'le-btn-default', text: 'OK', onclick: () => finish(input.value) }),
    );
    return {
      initialFocus: () => { input.focus(); input.select(); },
      onKey: (e) => {
        if (e.key === 'Escape') { e.preventDefault(); finish(null); return; }
        if (e.key === 'Enter' && e.target === input) { e.preventDefault(); finish(input.value); return; }
        if (arrowNav(footer, e)) return;
        if (e.key === 'Enter' && e.target.tagName === 'BUTTON') { e.preventDefault(); e.target.click(); }
      },
    };
  });
}

function callField(id, label, value) {
  const input = el('input', {
    type: 'text', id, maxlength: '13', className: 'upper', autocomplete: 'off', spellcheck: 'false',
    autocapitalize: 'characters', 'aria-describedby': `${id}-error`,
  });
  input.value = String(value ?? '').trim().toUpperCase();
  const err = el('div', { id: `${id}-error`, className: 'error-text hidden', role: 'alert' });
  const row = el('div', {}, [el('div', { className: 'field-row' }, [el('label', { for: id, text: label }), input]), err]);
  return { input, err, row };
}

function setFieldError(f, message) {
  if (message) {
    f.err.textContent = message;
    f.err.classList.remove('hidden');
    f.input.setAttribute('aria-invalid', 'true');
  } else {
    f.err.textContent = '';
    f.err.classList.add('hidden');
    f.input.removeAttribute('aria-invalid');
  }
}

export function showStationIdentity(options = {}) {
  const id = 'station-identity-modal';
  begin(id, 'showStationIdentity');
  const overlay = builtIn(id, 'dialog', 'station-identity-title');
  overlay.querySelector('.modal-title').textContent = options.title ?? 'New Log';
  const body = overlay.querySelector('.modal-body');
  const station = callField('station-identity-station', 'Station Call:', options.station);
  const operator = callField('station-identity-operator', 'Operator Call:', options.operator);
  body.replaceChildren(
    el('div', { className: 'message', text: options.message ?? '' }),
    station.row, operator.row,
    el('div', { className: 'hint', text: options.examples ?? '' }),
  );
  const footer = overlay.querySelector('.modal-footer');
  footer.replaceChildren();
  return runBuiltIn(id, overlay, null, (finish) => {
    const submit = () => {
      const s = station.input.value.trim().toUpperCase();
      const o = operator.input.value.trim().toUpperCase();
      if (!s && !options.settingsCall) {
        setFieldError(operator, '');
        station.input.setAttribute('aria-invalid', 'true');
        station.input.focus();
        announce('Enter a Station Call.');
        return;
      }
      for (const [f, other, v] of [[station, operator, s], [operator, station, o]]) {
        if (v && !isValidCallsign(v)) {
          setFieldError(other, '');
          setFieldError(f, CALLSIGN_EXAMPLE_MESSAGE);
          f.input.focus();
          f.input.select();
          return;
        }
      }
      finish({ station: s, operator: o });
    };
    for (const f of [station, operator]) {
      f.input.addEventListener('input', () => setFieldError(f, ''));
    }
    footer.append(
      el('button', { type: 'button', text: 'Cancel', onclick: () => finish(null) }),
      el('button', { type: 'button', className: 'le-btn-default', text: options.okLabel ?? 'OK', onclick: submit }),
    );
    return {
      initialFocus: station.input,
      onKey: (e) => {
        if (e.key === 'Escape') { e.preventDefault(); finish(null); return; }
        if (e.key === 'Enter' && e.target.tagName === 'INPUT') { e.preventDefault(); submit(); return; }
        if (arrowNav(footer, e)) return;
        if (e.key === 'Enter' && e.target.tagName === 'BUTTON') { e.preventDefault(); e.target.click(); }
      },
    };
  });
}

// --- file picker --------------------------------------------------------------

// "*.adi;*.adif" -> choices "ADI files (*.adi)", "ADIF files (*.adif)", "All files (*)".
export function filterChoices(filter) {
  const f = String(filter || '*');
  const out = [];
  for (const p of f.split(';').map((s) => s.trim())) {
    const m = /^\*\.([A-Za-z0-9_]+)$/.exec(p);
    if (m) out.push({ label: `${m[1].toUpperCase()} files (${p})`, pattern: p, ext: m[1] });
  }
  if (f.trim() !== '*') out.push({ label: 'All files (*)', pattern: '*', ext: '' });
  return out;
}

function joinPath(dir, name) {
  if (name.startsWith('/')) return name;
  const sep = dir.includes('\\') && !dir.includes('/') ? '\\' : '/';
  return dir.endsWith(sep) ? dir + name : dir + sep + name;
}

export function filePicker(mode = 'open', filter = '*', title = '') {
  const id = 'file-picker-modal';
  begin(id, 'filePicker');
  const word = { open: 'Open', save: 'Save', directory: 'Choose' }[mode] || 'Open';
  const overlay = builtIn(id, 'dialog', 'file-picker-title');
  const box = overlay.querySelector('.modal');
  box.classList.add('file-picker', 'resizable');
  box.style.width = `${Math.min(820, innerWidth - 32)}px`;
  box.style.height = `${Math.min(620, innerHeight - 32)}px`;
  overlay.querySelector('.modal-title').textContent = title || word;
  const choices = filterChoices(filter);
  const st = { dir: '', history: [], req: 0, entries: [], selected: -1, typed: '', typedAt: 0, defaultName: '' };

  const pathInput = el('input', { type: 'text', id: 'fp-path', 'aria-label': 'Folder', readonly: mode === 'save', placeholder: mode === 'save' ? null : 'type a path and press Enter' });
  const back = el('button', { type: 'button', text: 'Back', disabled: true });
  const home = el('button', { type: 'button', text: 'Home' });
  const up = el('button', { type: 'button', text: 'Up' });
  const newFolder = el('button', { type: 'button', text: 'New Folder' });
  const nfName = el('input', { type: 'text', id: 'fp-newfolder', 'aria-label': 'New folder name' });
  const nfCreate = el('button', { type: 'button', text: 'Create' });
  const nfCancel = el('button', { type: 'button', text: 'Cancel' });
  const nfRow = el('div', { className: 'field-row hidden' }, [el('label', { for: 'fp-newfolder', text: 'New folder name' }), nfName, nfCreate, nfCancel]);
  const nameInput = el('input', { type: 'text', id: 'fp-name', autocomplete: 'off', spellcheck: 'false' });
  const typeSel = el('select', { id: 'fp-type' }, choices.map((c, i) => el('option', { value: String(i), text: c.label })));
  const list = el('div', { className: 'fp-list', role: 'listbox', 'aria-label': 'Files and folders', tabindex: '0' });
  const status = el('div', { className: 'fp-status', role: 'status' });

  const top = el('div', { className: 'field-row' }, [el('label', { for: 'fp-path', text: 'Folder' }), pathInput, back, home, up]);
  if (mode !== 'open') top.append(newFolder);
  const parts = [top, nfRow];
  if (mode !== 'directory') {
    const fileRow = el('div', { className: 'field-row' }, [el('label', { for: 'fp-name', text: 'File' }), nameInput]);
    if (choices.length > 1) fileRow.append(el('label', { for: 'fp-type', text: 'Type' }), typeSel);
    parts.push(fileRow);
  }
  parts.push(list, status);
  pathInput.style.flex = '1';
  overlay.querySelector('.modal-body').replaceChildren(...parts);
  const footer = overlay.querySelector('.modal-footer');
  footer.replaceChildren();

  const currentFilter = () => (choices.length ? choices[Number(typeSel.value) || 0].pattern : String(filter || '*'));
  const firstExt = choices.find((c) => c.ext)?.ext || '';

  const rows = () => [...list.querySelectorAll('.fp-row')];
  function select(i, { announceIt = true, toName = true } = {}) {
    const rs = rows();
    if (i < 0 || i >= rs.length) return;
    rs.forEach((r, j) => r.setAttribute('aria-selected', j === i ? 'true' : 'false'));
    st.selected = i;
    rs[i].scrollIntoView({ block: 'nearest' });
    list.setAttribute('aria-activedescendant', rs[i].id);
    const entry = st.entries[i];
    if (!entry || entry.parent) return;
    if (entry.isDir) {
      if (announceIt) announce(`Folder selected: ${entry.name}`);
    } else if (entry.selectable !== false) {
      if (toName && mode !== 'directory') nameInput.value = entry.name;
      if (announceIt) announce(`File selected: ${entry.name}`);
    }
  }

  return runBuiltIn(id, overlay, { success: false, path: '', error: 'cancelled' }, (finish) => {
    async function load(path, viaBack = false) {
      const req = ++st.req;
      const filt = currentFilter();
      status.textContent = 'Loading folder...';
      let res;
      try {
        res = await api.browseFiles(path, mode, filt);
      } catch (err) {
        res = { success: false, error: err.message };
      }
      if (req !== st.req || filt !== currentFilter()) return;
      if (!res || !res.success) {
        const msg = res?.error || 'Could not open folder';
        status.textContent = msg;
        announce(msg);
        return;
      }
      if (st.dir && !viaBack && st.dir !== res.path) st.history.push(st.dir);
      back.disabled = st.history.length === 0;
      st.dir = res.path;
      st.parent = res.parent;
      st.home = res.home;
      st.defaultName = res.defaultName || st.defaultName;
      pathInput.value = res.path;
      if (mode === 'save' && !nameInput.value) {
        nameInput.value = st.defaultName || (firstExt ? `file.${firstExt}` : 'file');
      }
      const entries = (res.entries || []).filter((e) => e.isDir || mode === 'save' || e.selectable !== false);
      st.entries = [{ parent: true, name: '.. (parent folder)', isDir: true, path: res.parent }, ...entries];
      list.replaceChildren(...st.entries.map((e, i) => {
        const disabled = !e.parent && !e.isDir && e.selectable === false;
        const row = el('div', {
          className: 'fp-row', role: 'option', id: `fp-row-${i}`, 'aria-selected': 'false', 'aria-disabled': disabled ? 'true' : null,
        }, [
          el('span', {}, [!e.parent && e.isDir ? folderIcon() : null, e.name]),
          el('span', { text: e.parent ? '' : (e.isDir ? 'Folder' : formatPickerSize(e.size)) }),
          el('span', { text: e.parent ? '' : String(e.modified ?? '') }),
        ]);
        row.addEventListener('click', () => { if (!disabled) select(i); });
        row.addEventListener('dblclick', () => { if (!disabled) activate(i); });
        return row;
      }));
      st.selected = -1;
      const n = entries.length;
      status.textContent = `${n} ${n === 1 ? 'item' : 'items'} in ${res.path}`;
      announce(`Loaded ${res.path}, ${n} ${n === 1 ? 'item' : 'items'}`);
    }

    function activate(i) {
      const e = st.entries[i];
      if (!e) return;
      if (e.parent) { if (e.path) load(e.path); return; }
      if (e.isDir) { load(e.path); return; }
      if (e.selectable === false) return;
      if (mode !== 'directory') { nameInput.value = e.name; choose(); }
    }

    async function choose() {
      if (mode === 'directory') { finish({ success: true, path: st.dir, error: '' }); return; }
      let name = nameInput.value.trim();
      if (mode === 'save') {
        if (!name) { status.textContent = 'Enter a file name.'; announce('Enter a file name.'); nameInput.focus(); return; }
        const ext = choices[Number(typeSel.value) || 0]?.ext || firstExt;
        if (!name.includes('.') && ext) name = `${name}.${ext}`;
        const exists = st.entries.find((e) => !e.parent && !e.isDir && e.name.toLowerCase() === name.toLowerCase());
        if (exists) {
          pending.delete(id);
          const ok = await showConfirm(`"${exists.name}" already exists in this folder. Replace it?`, 'Replace File', 'Yes, Replace', 'No, Cancel');
          pending.set(id, () => finish({ success: false, path: '', error: 'cancelled' }));
          if (!ok) { nameInput.focus(); return; }
        }
        finish({ success: true, path: joinPath(st.dir, name), error: '' });
        return;
      }
      if (name) { finish({ success: true, path: joinPath(st.dir, name), error: '' }); return; }
      const sel = st.entries[st.selected];
      if (sel && !sel.isDir && !sel.parent) { finish({ success: true, path: sel.path, error: '' }); return; }
      status.textContent = 'Select a file.';
      announce('Select a file.');
    }

    async function createFolder() {
      const name = nfName.value.trim();
      if (!name) { status.textContent = 'Enter a folder name.'; return; }
      if (/[/\\]/.test(name)) { status.textContent = 'Folder names cannot contain / or \\.'; return; }
      status.textContent = 'Creating folder...';
      nfCreate.disabled = true; nfCancel.disabled = true;
      let res;
      try { res = await api.makeDirectory(st.dir, name); } catch (err) { res = { success: false, error: err.message }; }
      nfCreate.disabled = false; nfCancel.disabled = false;
      if (!res || !res.success) { status.textContent = res?.error || 'Could not create the folder.'; return; }
      nfRow.classList.add('hidden');
      nfName.value = '';
      await load(st.dir, true);
      const i = st.entries.findIndex((e) => e.isDir && !e.parent && e.name === name);
      if (i >= 0) select(i, { announceIt: false });
      status.textContent = `Created folder ${name}`;
      announce(`Created folder ${name}`);
    }

    back.addEventListener('click', () => { const prev = st.history.pop(); if (prev) load(prev, true); });
    home.addEventListener('click', () => load(st.home || ''));
    up.addEventListener('click', () => { if (st.parent) load(st.parent); });
    newFolder.addEventListener('click', () => { nfRow.classList.remove('hidden'); nfName.focus(); });
    nfCancel.addEventListener('click', () => { nfRow.classList.add('hidden'); nfName.value = ''; });
    nfCreate.addEventListener('click', createFolder);
    nfName.addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); createFolder(); } });
    pathInput.addEventListener('keydown', (e) => { if (e.key === 'Enter' && mode !== 'save') { e.preventDefault(); load(pathInput.value.trim()); } });
    nameInput.addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); choose(); } });
    typeSel.addEventListener('change', () => load(st.dir));
    list.addEventListener('keydown', (e) => {
      const n = st.entries.length;
      if (!n) return;
      const cur = st.selected;
      if (e.key === 'ArrowDown') { e.preventDefault(); select(Math.min(n - 1, cur + 1)); } else if (e.key === 'ArrowUp') { e.preventDefault(); select(Math.max(0, cur - 1)); } else if (e.key === 'Home') { e.preventDefault(); select(0); } else if (e.key === 'End') { e.preventDefault(); select(n - 1); } else if (e.key === 'Enter') { e.preventDefault(); e.stopPropagation(); activate(cur); } else if (e.key === ' ') { e.preventDefault(); select(Math.max(0, cur)); } else if (e.key.length === 1 && !e.ctrlKey && !e.metaKey && !e.altKey) {
        const now = Date.now();
        st.typed = now - st.typedAt <= 700 ? st.typed + e.key.toLowerCase() : e.key.toLowerCase();
        st.typedAt = now;
        const start = st.typed.length > 1 ? Math.max(cur, 0) : cur + 1;
        for (let k = 0; k < n; k++) {
          const j = (start + k + n) % n;
          const en = st.entries[j];
          if (!en.parent && en.name.toLowerCase().startsWith(st.typed)) { select(j); break; }
        }
      }
    });

    const cancel = el('button', { type: 'button', text: 'Cancel', onclick: () => finish({ success: false, path: '', error: 'cancelled' }) });
    const action = el('button', { type: 'button', className: 'le-btn-default', text: word, onclick: choose });
    footer.append(cancel, action);
    let closeBtn = overlay.querySelector('.modal-close');
    if (!closeBtn) {
      closeBtn = el('button', { type: 'button', className: 'modal-close', 'aria-label': 'Close', text: '\u00d7' });
      overlay.querySelector('.modal-header').append(closeBtn);
    }
    closeBtn.onclick = () => finish({ success: false, path: '', error: 'cancelled' });
    load('');
    return {
      initialFocus: () => {
        if (mode === 'save') {
          nameInput.focus();
          const dot = nameInput.value.lastIndexOf('.');
          nameInput.setSelectionRange(0, dot > 0 ? dot : nameInput.value.length);
        } else {
          pathInput.focus();
        }
      },
      onKey: (e) => { if (e.key === 'Escape') { e.preventDefault(); finish({ success: false, path: '', error: 'cancelled' }); } },
    };
  });
}

setFilePickerHook(filePicker);
