// Every character a window shows is drawn by a font the program brings to a
// fresh Debian machine: IBM Plex Mono, carried in the program, or DejaVu,
// which scripts/install-deps installs. A symbol outside them (an emoji, say)
// shows as an empty box on such a machine even where this one has a font
// for it, so the check takes the fonts' own character sets, not whatever
// fontconfig finds here. Each window of the registry is walked after it has
// drawn: its text, its placeholders and tooltips, and the text of ::before
// and ::after; the main window once more with the file dialog showing a
// folder.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from './support/browser.mjs';
import { seededDataDir, startApp } from './support/app.mjs';
import { WINDOWS } from '../frontend/shared/windows.js';

const repo = join(dirname(fileURLToPath(import.meta.url)), '..');
const PLEX = ['Regular', 'Medium', 'Bold', 'Italic']
  .map((f) => join(repo, 'node_modules', '@ibm', 'plex-mono', 'fonts', 'complete', 'woff2', `IBMPlexMono-${f}.woff2`));
const dejavu = () => execFileSync('dpkg', ['-L', 'fonts-dejavu-core'], { encoding: 'utf8' })
  .split('\n').filter((f) => f.endsWith('.ttf'));

// The code points of font files, as fontconfig reads them: "20-7e a0-17f ...".
function codePointsOf(files) {
  const have = new Set();
  for (const file of files) {
    const out = execFileSync('fc-query', ['-f', '%{charset}\n', file], { encoding: 'utf8' });
    for (const range of out.split(/\s+/).filter(Boolean)) {
      const [from, to = from] = range.split('-').map((h) => parseInt(h, 16));
      for (let c = from; c <= to; c++) have.add(c);
    }
  }
  return have;
}

// What the page shows as text, each character with the first place it is at.
function shownCharacters() {
  const seen = {};
  const where = (e) => {
    const named = e?.closest?.('[id]');
    return `${e?.tagName?.toLowerCase() ?? '?'}${named ? ` in #${named.id}` : ''}`;
  };
  const add = (text, e) => {
    for (const ch of String(text ?? '')) {
      const cp = ch.codePointAt(0);
      if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0)) continue;
      seen[cp] ??= where(e);
    }
  };
  const walker = document.createTreeWalker(document.documentElement, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (!n.parentElement?.closest('script, style')) add(n.data, n.parentElement);
  }
  for (const e of document.querySelectorAll('*')) {
    add(e.getAttribute('placeholder'), e);
    add(e.getAttribute('title'), e);
    if (e.matches('input:not([type="hidden"]), textarea')) add(e.value, e);
    for (const pseudo of ['::before', '::after']) {
      const content = getComputedStyle(e, pseudo).content;
      for (const m of content.matchAll(/"((?:[^"\\]|\\.)*)"/g)) add(m[1], e);
    }
  }
  return seen;
}

let app;
let browser;
let fonts;
before(async () => {
  fonts = codePointsOf([...PLEX, ...dejavu()]);
  // The outside services are a closed port: the windows draw as they do offline.
  const nowhere = 'http://127.0.0.1:9';
  app = await startApp({
    dataDir: seededDataDir(),
    env: {
      VORQLOGGER_CLUB_URL: nowhere, VORQLOGGER_RBN_URL: nowhere, VORQLOGGER_SKED_URL: nowhere, VORQLOGGER_CALLOOK_URL: nowhere,
      VORQLOGGER_QRZ_URL: nowhere, VORQLOGGER_TILES_URL: nowhere, VORQLOGGER_UPDATE_URL: nowhere,
      VORQLOGGER_RELAY_URL: 'wss://127.0.0.1:9', VORQLOGGER_RBN_TELNET_URL: 'telnet://127.0.0.1:9',
    },
  });
  browser = await launchBrowser();
  await app.admit(browser);
});
after(async () => {
  await browser?.close();
  await app?.stop();
});

async function missingOn(page) {
  await page.evaluate(() => document.fonts.ready.then(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))));
  const seen = await page.evaluate(shownCharacters);
  return Object.entries(seen).filter(([cp]) => !fonts.has(Number(cp)))
    .map(([cp, at]) => `U+${Number(cp).toString(16).toUpperCase().padStart(4, '0')} "${String.fromCodePoint(Number(cp))}" (${at})`);
}

test('the fonts the program brings carry the letters and the symbols its pages use', () => {
  for (const ch of 'Az09→…▲✓') assert.ok(fonts.has(ch.codePointAt(0)), ch);
  assert.ok(!fonts.has(0x1F4E1), 'an emoji is not among them');
});

for (const w of WINDOWS) {
  test(`${w.title}: every character shown has a font`, { timeout: 120000 }, async () => {
    const page = await browser.newPage();
    try {
      await page.goto(`${app.url}${w.page}`);
      await page.waitForLoadState('networkidle');
      if (w.type === 'main') await page.waitForSelector('body[data-ready="1"]');
      const missing = { [w.page]: await missingOn(page) };
      if (w.type === 'main') {
        // The file dialog, in a folder that holds a folder and a log.
        const folder = join(app.home, 'logs');
        mkdirSync(join(folder, 'older'), { recursive: true });
        writeFileSync(join(folder, 'home.adi'), '<EOH>\n');
        // Its answer comes when it closes, which the page's close does.
        page.evaluate(async () => (await import('/shared/dialogs.js')).filePicker('open', '*.adi', 'Open ADIF Log File')).catch(() => {});
        await page.waitForSelector('#fp-path');
        await page.fill('#fp-path', folder);
        await page.press('#fp-path', 'Enter');
        await page.waitForSelector('.fp-row:has-text("older")');
        missing['the file dialog'] = await missingOn(page);
      }
      assert.deepEqual(missing, Object.fromEntries(Object.keys(missing).map((k) => [k, []])), 'characters no font of the program has');
    } finally {
      await page.close();
    }
  });
}
