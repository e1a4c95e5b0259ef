// Dialogs, menus and toasts in a real page: safe default buttons, keys,
// one dialog at a time, the station dialog rules, the picker's save path.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, screenshot } from './support/browser.mjs';
import { seededDataDir, startApp, tempDir } from './support/app.mjs';


let app;
let browser;
let page;
const folder = tempDir('vorq-files-');
before(async () => {
  writeFileSync(join(folder, 'LOG.ADI'), 'x');
  app = await startApp({ dataDir: seededDataDir(), home: folder });
  browser = await launchBrowser();
  await app.admit(browser);
  page = await browser.newPage();
  await page.goto(`${app.url}/settings.html`);
  await page.waitForFunction(() => document.getElementById('settings-column-list')?.children.length > 0);
});
after(async () => {
  await browser?.close();
  await app?.stop();
});

// Starts a shared dialog function in the page; the answer lands in window.__answer.
async function start(fn, ...args) {
  await page.evaluate(() => { window.__answer = '(pending)'; });
  page.evaluate(async ({ fn, args }) => {
    const d = await import('/shared/dialogs.js');
    window.__answer = await d[fn](...args);
  }, { fn, args });
  // The dialog module loads on demand; a slow machine can take a while, so
  // wait for the dialog itself to hold the focus rather than for a fixed time.
  await page.waitForFunction(() => {
    const open = document.querySelector('.modal-overlay.active');
    return open && open.contains(document.activeElement);
  });
}
const answer = async () => {
  await page.waitForFunction(() => window.__answer !== '(pending)');
  return page.evaluate(() => window.__answer);
};

test('confirm: Enter on an unchanged delete question answers no; arrows and Escape', async () => {
  await start('showConfirm', 'Delete 3 QSOs?', 'Delete', 'Delete', 'Cancel');
  assert.ok(await page.evaluate(() => document.activeElement.classList.contains('le-btn-default') && document.activeElement.id === 'accessible-confirm-cancel'));
  await page.keyboard.press('Enter');
  assert.equal(await answer(), false);

  await start('showConfirm', 'Save?', 'Save', 'Save', 'Cancel', true);
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'accessible-confirm-cancel', 'arrows wrap around');
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('Enter');
  assert.equal(await answer(), true);

  await start('showConfirm', 'Really?', 'Q');
  await page.keyboard.press('Escape');
  assert.equal(await answer(), false);
});

// An operator may press Escape as soon as a dialog shows, before its first
// button has the focus.
test('Escape at once, before the initial focus lands, closes the file picker', async () => {
  const result = await page.evaluate(async () => {
    const d = await import('/shared/dialogs.js');
    const picked = d.filePicker('open', '*.adi', 'Open ADIF Log File');
    document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    return Promise.race([picked, new Promise((r) => setTimeout(() => r('still open'), 60000))]);
  });
  assert.deepEqual(result, { success: false, path: '', error: 'cancelled' });
  assert.equal(await page.locator('.modal-overlay.active').count(), 0);
});

// A button of the dialog focused before its initial focus lands keeps the
// focus: Enter then answers with that button, not with the default.
test('a button focused before the initial focus lands keeps it', async () => {
  await page.evaluate(() => { window.__answer = '(pending)'; });
  const focused = await page.evaluate(async () => {
    const d = await import('/shared/dialogs.js');
    // Every timer the dialog sets as it opens (its initial focus among them)
    // is followed until it has run.
    const original = window.setTimeout;
    const ran = [];
    window.setTimeout = (fn, ms, ...args) => {
      let done;
      ran.push(new Promise((r) => { done = r; }));
      return original(() => { try { fn(...args); } finally { done(); } }, ms);
    };
    try {
      d.showConfirm('Remove QX2BB?', 'Remove', 'Remove', 'Cancel').then((v) => { window.__answer = v; });
    } finally {
      window.setTimeout = original;
    }
    document.getElementById('accessible-confirm-ok').focus();
    await Promise.all(ran);
    return { id: document.activeElement.id, timers: ran.length };
  });
  assert.ok(focused.timers > 0, 'the dialog sets its initial focus on a timer');
  assert.equal(focused.id, 'accessible-confirm-ok');
  await page.keyboard.press('Enter');
  assert.equal(await answer(), true);
});

test('a second confirm closes the first with its cancel value', { timeout: 300000 }, async () => {
  const logs = [];
  page.on('console', (m) => logs.push(m.text()));
  const holdsFocus = (message) => page.waitForFunction((text) => {
    const open = document.querySelector('.modal-overlay.active');
    return open && open.contains(document.activeElement) && document.getElementById('accessible-confirm-message')?.textContent === text;
  }, message);
  const first = page.evaluate(async () => (await import('/shared/dialogs.js')).showConfirm('one', 'One', 'OK', 'Cancel', true));
  await holdsFocus('one');
  const second = page.evaluate(async () => (await import('/shared/dialogs.js')).showConfirm('two', 'Two', 'OK', 'Cancel', true));
  assert.equal(await first, false);
  await holdsFocus('two');
  assert.equal(await page.locator('.modal-overlay.active').count(), 1);
  await page.keyboard.press('Enter');
  assert.equal(await second, true);
  assert.ok(logs.includes('showConfirm: concurrent call detected; closing previous dialog'));
});

test('three-button and prompt dialogs', async () => {
  await start('showConfirm3', 'Unsaved.', 'Unsaved', { action: 'Save', alternate: 'Discard', cancel: 'Cancel', actionDefault: true });
  assert.deepEqual(await page.$$eval('#accessible-confirm3-modal .modal-footer button', (b) => b.map((x) => x.textContent)), ['Cancel', 'Discard', 'Save']);
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('Enter');
  assert.equal(await answer(), 'alternate');
  await start('showConfirm3', 'Unsaved.', 'Unsaved', { action: 'Save', alternate: 'Discard', cancel: 'Cancel' });
  await page.keyboard.press('Escape');
  assert.equal(await answer(), 'cancel');

  await start('showPrompt', 'Name?', 'Input', 'default text');
  assert.equal(await page.evaluate(() => window.getSelection().toString() || document.activeElement.value.slice(document.activeElement.selectionStart, document.activeElement.selectionEnd)), 'default text');
  await page.keyboard.type('new');
  await page.keyboard.press('Enter');
  assert.equal(await answer(), 'new');
  await start('showPrompt', 'Name?');
  await page.keyboard.press('Escape');
  assert.equal(await answer(), null);
});

test('station dialog: empty station with a settings call, refusals stay open', async () => {
  await start('showStationIdentity', { settingsCall: 'QX9ZZQ', station: '', operator: '' });
  await page.keyboard.press('Enter');
  assert.deepEqual(await answer(), { station: '', operator: '' });

  await start('showStationIdentity', { station: '' });
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('sr-announcer')?.textContent === 'Enter a Station Call.');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'station-identity-station');
  await page.fill('#station-identity-station', 'qx9zzq-master');
  await page.keyboard.press('Enter');
  assert.equal(await page.textContent('#station-identity-station-error'), 'Enter a callsign such as QX9ZZQ or EA8/QX9ZZQ.');
  await page.fill('#station-identity-station', 'ea8/qx9zzq ');
  assert.ok(await page.isHidden('#station-identity-station-error'), 'typing clears the error');
  await page.keyboard.press('Enter');
  assert.deepEqual(await answer(), { station: 'EA8/QX9ZZQ', operator: '' });
});

test('file picker: saving "log" with the ADIF filter asks before replacing LOG.ADI', async () => {
  await start('filePicker', 'save', '*.adi;*.adif', '');
  await page.waitForFunction((dir) => document.getElementById('fp-path')?.value === dir, folder, { timeout: 120000 });
  assert.equal(await page.inputValue('#fp-name'), 'file.adi', 'default name from the first extension');
  await page.fill('#fp-name', 'log');
  await page.click('#file-picker-modal .le-btn-default');
  await page.waitForSelector('#accessible-confirm-modal.active');
  assert.equal(await page.textContent('#accessible-confirm-message'), '"LOG.ADI" already exists in this folder. Replace it?');
  assert.equal(await page.textContent('#accessible-confirm-modal .modal-title'), 'Replace File');
  await page.click('#accessible-confirm-cancel');
  assert.ok(await page.isVisible('#file-picker-modal .modal'), 'the picker stays open');
  await page.click('#file-picker-modal .le-btn-default');
  await page.waitForSelector('#accessible-confirm-modal.active');
  await page.click('#accessible-confirm-ok');
  assert.deepEqual(await answer(), { success: true, path: join(folder, 'log.adi'), error: '' });
});

test('toasts: the frame toast replaces its predecessor; a dialog fits a small window', async () => {
  // Read as they are shown: a toast leaves after some seconds of the page's clock.
  const toasts = await page.evaluate(async () => {
    const t = await import('/shared/toast.js');
    t.showToast('first', 'info');
    t.showToast('second', 'warning', false);
    return [...document.querySelectorAll('body > .notification')].map((x) => [x.textContent, x.className, x.getAttribute('aria-hidden')]);
  });
  assert.deepEqual(toasts, [['second', 'notification warning', 'true']]);
  await page.setViewportSize({ width: 400, height: 500 });
  await start('filePicker', 'open', '*.adi', '');
  const w = await page.$eval('#file-picker-modal .modal', (m) => m.getBoundingClientRect().width);
  assert.ok(w <= 360, `dialog ${w}px wide in a 400px window`);
  await screenshot(page, 'dialog-small-window');
  await page.keyboard.press('Escape');
  await answer();
  await page.setViewportSize({ width: 1100, height: 800 });
});

test('menu bar keys and clicks, the window context menu, the stacked toasts', async () => {
  await page.evaluate(async () => {
    document.body.insertAdjacentHTML('afterbegin', `
      <div class="menu-bar" role="menubar" id="mb">
        <div role="none"><button role="menuitem" aria-haspopup="true" id="m-file">File</button>
          <div role="menu"><div role="none"><button role="menuitem" id="f-open" data-cmd="open">Open</button></div>
            <div role="none"><button role="menuitem" id="f-dis" data-cmd="disabled" aria-disabled="true">Disabled</button></div></div></div>
        <div role="none"><button role="menuitem" aria-haspopup="true" id="m-tools" data-accesskey="e">Tools</button>
          <div role="menu"><div role="none"><button role="menuitem" id="t-a" data-cmd="a">A</button></div></div></div>
      </div>`);
    window.__ran = [];
    const ran = (name) => () => window.__ran.push(name);
    (await import('/shared/menu.js')).setupMenuBar(document.getElementById('mb'),
      { commands: { open: ran('open'), disabled: ran('disabled'), a: ran('a') } });
  });
  const focused = () => page.evaluate(() => document.activeElement?.id);
  await page.focus('#m-file');
  await page.keyboard.press('ArrowDown');
  assert.equal(await focused(), 'f-open');
  await page.keyboard.press('ArrowRight');
  assert.equal(await focused(), 't-a', 'Right opens the next menu at its first item');
  assert.equal(await page.getAttribute('#m-tools', 'aria-expanded'), 'true');
  assert.equal(await page.getAttribute('#m-file', 'aria-expanded'), 'false');
  await page.keyboard.press('Escape');
  assert.equal(await focused(), 'm-tools');
  assert.equal(await page.getAttribute('#m-tools', 'aria-expanded'), 'false');

  await page.click('#m-file');
  await page.click('#f-dis', { force: true });
  assert.deepEqual(await page.evaluate(() => window.__ran), []);
  assert.equal(await page.getAttribute('#m-file', 'aria-expanded'), 'true', 'a disabled item keeps the menu open');
  await page.click('#f-open');
  assert.deepEqual(await page.evaluate(() => window.__ran), ['open']);
  assert.equal(await page.getAttribute('#m-file', 'aria-expanded'), 'false');

  // By keyboard: Enter and Space each run the command once and close the
  // menu; on a disabled item they do nothing.
  for (const key of ['Enter', ' ']) {
    await page.focus('#m-file');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press(key);
    assert.equal(await page.getAttribute('#m-file', 'aria-expanded'), 'false');
    assert.equal(await focused(), 'm-file', 'the top item takes the focus back');
  }
  await page.focus('#m-file');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  assert.equal(await focused(), 'f-dis');
  await page.keyboard.press('Enter');
  assert.equal(await page.getAttribute('#m-file', 'aria-expanded'), 'true');
  await page.keyboard.press('Escape');
  assert.deepEqual(await page.evaluate(() => window.__ran), ['open', 'open', 'open']);

  await page.keyboard.press('Alt+KeyE');
  assert.equal(await focused(), 't-a', 'Alt+E opens the menu whose access key is e');
  await page.keyboard.press('Enter');
  assert.deepEqual(await page.evaluate(() => window.__ran), ['open', 'open', 'open', 'a']);
  await page.evaluate(() => document.getElementById('mb').remove());

  await page.mouse.click(600, 700, { button: 'right' });
  await page.waitForSelector('#window-context-menu:not(.hidden)');
  assert.deepEqual(await page.$$eval('#window-context-menu [role="menuitem"]', (b) => b.map((x) => x.textContent)),
    ['Reset Window Size', 'Reset Zoom to 100%', 'Reset Column Widths']);
  assert.equal(await page.getAttribute('#window-context-menu [data-action="reset-columns"]', 'aria-disabled'), 'true');
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Reset Window Size');
  await page.keyboard.press('Escape');
  assert.ok(await page.isHidden('#window-context-menu'));

  const stack = await page.evaluate(async () => {
    const t = await import('/shared/toast.js');
    t.showNotification('same');
    t.showNotification('same');
    for (let i = 1; i <= 7; i++) t.showNotification(`n${i}`, i === 7 ? 'bogus' : 'info');
    return [...document.querySelectorAll('#notification-stack .notification')].map((x) => [x.textContent, x.className]);
  });
  assert.deepEqual(stack.map(([text]) => text), ['n3', 'n4', 'n5', 'n6', 'n7']);
  assert.equal(stack.at(-1)[1], 'notification info');
});
