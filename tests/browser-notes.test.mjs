// The notes window: notes written for a station are saved, survive closing
// the window, and come back when it is opened again; a number learned later
// takes over the notes; unsaved changes are asked about; delete empties them.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, openFrom, screenshot } from './support/browser.mjs';
import { seededDataDir, startApp, tempDir } from './support/app.mjs';


let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// Opens the notes page by script (so that it may close itself, as the
// launcher's windows can) and hands it a station the way the main window does.
async function openNotes(app, main, station) {
  const opener = await browser.newPage();
  await opener.goto(`${app.url}/base.css`);
  const ready = main.next('window-ready', 60000);
  const page = await openFrom(browser, opener, `${app.url}/notes.html`);
  await ready;
  await opener.close();
  main.send('notes-load', station);
  await page.waitForFunction(() => document.title.startsWith('Notes: '), null, { timeout: 60000 });
  return page;
}

async function confirmDialog(page, button) {
  await page.waitForSelector('#accessible-confirm-modal.active', { timeout: 60000 });
  const message = await page.textContent('#accessible-confirm-message');
  await page.click(button === 'ok' ? '#accessible-confirm-ok' : '#accessible-confirm-cancel');
  await page.waitForFunction(() => !document.querySelector('#accessible-confirm-modal.active'), null, { timeout: 60000 });
  return message;
}

test('notes are written, closed and reopened', { timeout: 160000 }, async () => {
  const dataDir = seededDataDir({ dateFormat: 'ymd' });
  const app = await startApp({ dataDir, home: tempDir('vorq-home-') });
  await app.admit(browser);
  const main = await app.harness.ws({ register: 'main' });
  const notesFile = (name) => path.join(dataDir, 'Notes', name);
  try {
    let page = await openNotes(app, main, { callsign: 'ea8/qx9zzq', vorq: '' });
    assert.equal(await page.textContent('#notes-heading'), 'Notes for: QX9ZZQ - No VORQ Number');
    assert.equal(await page.title(), 'Notes: QX9ZZQ');
    assert.equal(await page.inputValue('#notes-text'), '');
    assert.ok(!existsSync(notesFile('QX9ZZQ.txt')), 'opening creates no file');

    await page.fill('#notes-text', 'Met at the club field day.');
    await page.click('#notes-insert-time');
    const typed = await page.inputValue('#notes-text');
    assert.match(typed, /^Met at the club field day\. \d\d-\d\d-\d\d at \d\d:\d\d:\d\dZ $/);
    const year = String(new Date().getUTCFullYear()).slice(2);
    assert.ok(typed.includes(` ${year}-`), `year first for "ymd": ${typed}`);
    await page.click('#notes-save');
    await page.waitForFunction(() => document.querySelector('.notification')?.textContent === 'Notes saved', null, { timeout: 60000 });
    assert.equal(readFileSync(notesFile('QX9ZZQ.txt'), 'utf8'), typed);

    // Close with a change not saved asks; "No" keeps the window and the text.
    await page.type('#notes-text', 'second line');
    await page.click('#notes-close');
    assert.equal(await confirmDialog(page, 'cancel'), 'The notes have been changed. Do you want to close without saving?');
    assert.equal(await page.inputValue('#notes-text'), `${typed}second line`);

    // Save & Close writes and closes the window.
    const closed = page.waitForEvent('close', { timeout: 60000 });
    await page.click('#notes-save-close');
    await closed;
    assert.equal(readFileSync(notesFile('QX9ZZQ.txt'), 'utf8'), `${typed}second line`);
    await main.next('window-closing', 60000);

    // Reopened with the member number: the notes move to the number's file.
    page = await openNotes(app, main, { callsign: 'QX9ZZQ/P', vorq: '0012345' });
    assert.equal(await page.textContent('#notes-heading'), 'Notes for: QX9ZZQ - VORQ #12345');
    assert.equal(await page.inputValue('#notes-text'), `${typed}second line`);
    assert.ok(existsSync(notesFile('12345.txt')) && !existsSync(notesFile('QX9ZZQ.txt')));

    // Loading another station over unsaved changes asks first.
    await page.type('#notes-text', ' more');
    main.send('notes-load', { callsign: 'QX7<b>X', vorq: '' });
    assert.equal(await confirmDialog(page, 'ok'), 'You have unsaved changes. Discard and load new notes?');
    await page.waitForFunction(() => document.title === 'Notes: QX7<B>X', null, { timeout: 60000 });
    assert.equal(await page.textContent('#notes-heading'), 'Notes for: QX7<B>X - No VORQ Number', 'the call is shown as text');
    assert.equal(await page.locator('#notes-heading b').count(), 0);
    assert.equal(readFileSync(notesFile('12345.txt'), 'utf8'), `${typed}second line`, 'discarded text was not written');

    // Back to the member's notes, then delete them.
    main.send('notes-load', { callsign: 'QX9ZZQ', vorq: '12345' });
    await page.waitForFunction(() => document.getElementById('notes-heading').textContent.endsWith('VORQ #12345'), null, { timeout: 60000 });
    await page.click('#notes-delete');
    assert.equal(await confirmDialog(page, 'ok'), 'Are you sure you want to delete the notes for QX9ZZQ?');
    await page.waitForFunction(() => document.getElementById('notes-text').value === '', null, { timeout: 60000 });
    assert.ok(!existsSync(notesFile('12345.txt')));
    await screenshot(page, 'notes-after-delete');

    // Another log loaded in the main window closes the window without asking.
    await page.type('#notes-text', 'unsaved');
    const gone = page.waitForEvent('close', { timeout: 60000 });
    main.send('log-loaded', {});
    await gone;
    assert.deepEqual(browser.errors, []);
  } finally {
    await main.close();
    await app.stop();
  }
});
