// The notes window: edits one station's notes. The main window sends
// "notes-load" with the station; nothing is written until Save.
import { api } from './shared/api.js';
import { announce, anyDialogOpen, showConfirm } from './shared/dialogs.js';
import { errorText } from './shared/format.js';
import { failureText, insertAtSelection, notesHeading, notesTimestamp } from './shared/notes-text.js';
import { requestStartData } from './shared/start-data.js';
import { showToast } from './shared/toast.js';
import { setupChildWindow } from './shared/window.js';
import { appNow, wsOn } from './shared/ws.js';

const $ = (id) => document.getElementById(id);

const page = {
  settings: {},
  identifier: '',
  callsign: '',
  loaded: false,
  savedText: '',
  loadSeq: 0,
  closing: false,
};
let frame = null;

const text = () => $('notes-text');
const dirty = () => page.loaded && text().value !== page.savedText;

async function loadNotes(data) {
  if (dirty()) {
    const ok = await showConfirm('You have unsaved changes. Discard and load new notes?', 'Unsaved Changes', 'Yes, Discard', 'No, Cancel');
    if (!ok) return;
  }
  const seq = ++page.loadSeq;
  const callsign = String(data?.callsign ?? '');
  const vorq = String(data?.vorq ?? '');
  let r;
  try {
    r = await api.openNotes({ callsign, vorq });
  } catch (err) {
    if (seq === page.loadSeq) showToast(failureText('Failed to open notes: ', err), 'error');
    return;
  }
  if (seq !== page.loadSeq) return;
  page.identifier = String(r?.identifier ?? '');
  page.callsign = String(r?.callsign || callsign);
  page.loaded = true;
  page.savedText = String(r?.content ?? '');
  $('notes-heading').textContent = notesHeading(page.callsign, r?.vorq);
  const area = text();
  area.disabled = false;
  area.value = page.savedText;
  area.focus();
  area.setSelectionRange(area.value.length, area.value.length);
  area.scrollTop = area.scrollHeight;
  $('notes-delete').disabled = false;
  document.title = `Notes: ${page.callsign}`;
  announce(`Notes loaded for ${page.callsign}`);
}

async function save() {
  if (!page.loaded) return false;
  const content = text().value;
  try {
    if (!page.identifier) throw new Error('no callsign or VORQ number provided for notes');
    await api.saveNotes(page.identifier, { content });
    page.savedText = content;
    showToast('Notes saved', 'success');
    return true;
  } catch (err) {
    showToast(failureText('Failed to save notes: ', err), 'error');
    return false;
  }
}

function closeNow() {
  page.closing = true;
  frame.close();
}

async function requestClose() {
  if (dirty()) {
    const ok = await showConfirm('The notes have been changed. Do you want to close without saving?', 'Unsaved Changes',
      'Yes, Close Without Saving', 'No, Cancel');
    if (!ok) return;
  }
  closeNow();
}

async function deleteNotes() {
  if (!page.loaded) return;
  const ok = await showConfirm(`Are you sure you want to delete the notes for ${page.callsign}?`, 'Delete Notes', 'Yes, Delete', 'No, Cancel');
  if (!ok) return;
  try {
    if (page.identifier) await api.deleteNotes(page.identifier);
    text().value = '';
    page.savedText = '';
    announce('Notes deleted');
  } catch (err) {
    showToast(failureText('Failed to delete notes: ', err), 'error');
  }
}

function insertDateTime() {
  const area = text();
  if (area.disabled) return;
  const stamp = notesTimestamp(new Date(appNow()), page.settings?.dateFormat);
  const { value, caret } = insertAtSelection(area.value, area.selectionStart, area.selectionEnd, stamp);
  area.value = value;
  area.focus();
  area.setSelectionRange(caret, caret);
}

async function openFolder() {
  try {
    const r = await api.openNotesFolder();
    if (!r?.success) showToast('Could not open Notes folder', 'error');
  } catch (err) {
    showToast(`Could not open Notes folder: ${errorText(err)}`, 'error');
  }
}

function start() {
  frame = setupChildWindow('notes', {
    closeOnLogLoad: true,
    onBeforeClose: () => { page.closing = true; },
    preventUnloadIf: () => dirty() && !page.closing,
  });
  $('notes-save').addEventListener('click', save);
  $('notes-save-close').addEventListener('click', async () => { if (await save()) closeNow(); });
  $('notes-close').addEventListener('click', requestClose);
  $('notes-delete').addEventListener('click', deleteNotes);
  $('notes-insert-time').addEventListener('click', insertDateTime);
  $('notes-open-folder').addEventListener('click', openFolder);
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || e.defaultPrevented || anyDialogOpen()) return;
    e.preventDefault();
    requestClose();
  });
  wsOn('notes-load', (d) => { loadNotes(d); });
  wsOn('settings-changed', (d) => { if (d?.settings) page.settings = d.settings; });
  requestStartData(frame).then((s) => { page.settings = s; });
}

start();
