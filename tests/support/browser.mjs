// Browser side of the front-end tests: Debian's chromium through
// playwright-core with a fresh profile, screenshots into test-artifacts/.
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { endEach, endProcesses, removeFolder, startedHere } from './teardown.mjs';

const repo = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const ARTIFACTS = join(repo, 'test-artifacts');

export async function launchBrowser() {
  const profile = mkdtempSync(join(tmpdir(), 'vorq-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1100, height: 800 },
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
  // Actions wait for their element up to two minutes, not the library's
  // 30 s: a busy machine can take that long to lay out a page.
  context.setDefaultTimeout(120000);
  const errors = [];
  context.on('page', (p) => watch(p, errors));
  for (const p of context.pages()) watch(p, errors);
  return {
    context,
    errors,
    async newPage() { const p = await context.newPage(); return p; },
    // Closes the browser; one that does not close in time (or is gone
    // already) is ended by process id (found by its profile) before its
    // profile is removed.
    close() {
      return endEach('the test browser', [
        ['close it', () => Promise.race([context.close().catch(() => {}), delay(30000, undefined, { ref: false })]), 40000],
        ['end what is left of it', () => endProcesses((p) => startedHere(p) && p.cmdline.includes(`${profile}`)), 15000],
        ['remove its profile', () => removeFolder(profile), 20000],
      ]);
    },
  };
}

function watch(page, errors) {
  page.on('pageerror', (e) => errors.push(`${page.url()}: ${e.message}`));
}

export async function screenshot(page, name) {
  mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: join(ARTIFACTS, `${name}.png`), fullPage: true });
}

// Navigation start to first paint, in milliseconds.
export async function firstPaintMs(page) {
  return page.evaluate(() => new Promise((resolve) => {
    const find = () => performance.getEntriesByType('paint').find((e) => e.name === 'first-paint')
      || performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');
    const hit = find();
    if (hit) { resolve(Math.round(hit.startTime)); return; }
    new PerformanceObserver(() => { const h = find(); if (h) resolve(Math.round(h.startTime)); }).observe({ type: 'paint', buffered: true });
  }));
}

// Records, in the page's first animation frame (before the first paint),
// the root's classes, zoom and background colour.
export async function recordFirstFrame(page) {
  await page.addInitScript(() => {
    requestAnimationFrame(() => {
      const root = document.documentElement;
      const body = document.body;
      window.__firstFrame = {
        classes: root.className,
        zoom: root.style.zoom,
        background: getComputedStyle(body || root).backgroundColor,
        fontBase: getComputedStyle(root).getPropertyValue('--font-size-base').trim(),
      };
    });
  });
}

// Bytes of our own script and style a page loaded (uncompressed).
export function trackOwnBytes(page, origin) {
  const sizes = new Map();
  page.on('response', async (res) => {
    const url = res.url();
    if (!url.startsWith(origin) || url.includes('/vendor/') || url.includes('/api/')) return;
    const type = res.request().resourceType();
    if (type !== 'script' && type !== 'stylesheet') return;
    try { sizes.set(url, (await res.body()).length); } catch { /* navigated away */ }
  });
  return () => [...sizes.values()].reduce((a, b) => a + b, 0);
}

// Waits until the element's text is the expected one (announcements and
// status lines are written a moment after the action), then asserts it so a
// failure still shows what the element held.
export async function expectText(page, selector, expected, timeout = 60000) {
  await page.waitForFunction(([s, e]) => document.querySelector(s)?.textContent === e,
    [selector, expected], { timeout }).catch(() => {});
  const { strictEqual } = await import('node:assert/strict');
  strictEqual(await page.textContent(selector), expected);
}

// The window `action` opens, once its own document is there. The browser
// tells of a new window as soon as it exists: at about:blank, or with its
// page still being read on a busy machine, where a look at its elements
// finds none. `path` is the page's path ('/logedit.html').
export async function windowOpenedBy(browser, action, path, timeout = 120000) {
  const [page] = await Promise.all([browser.context.waitForEvent('page', { timeout }), action()]);
  await page.waitForURL((u) => u.pathname === path, { waitUntil: 'domcontentloaded', timeout });
  return page;
}

// A window opened by script from `opener` (so that it may close itself).
export function openFrom(browser, opener, url) {
  return windowOpenedBy(browser, () => opener.evaluate((u) => { window.open(u, '_blank', 'popup'); }, url),
    new URL(url, 'http://x').pathname);
}

// The main window and, opened from it, a log-entry window, both ready.
export async function openLogEntry(browser, app, timeout = 120000) {
  const main = await browser.newPage();
  await main.goto(`${app.url}/`);
  await main.waitForSelector('body[data-ready="1"]', { timeout });
  const le = await openFrom(browser, main, `${app.url}/logentry.html`);
  await le.waitForSelector('body[data-ready="1"]', { timeout });
  return { main, le };
}

// The log-entry layout a switch opened (`to`, from the window `from`),
// ready for the next call. Waits until the hand-over is over: `from` has
// closed (the form came across with its frequency and the caret in the
// call) or given up; a window that came up too slowly for the hand-over
// starts afresh, in the frequency, and the operator types `freq` there.
export async function switchedLogEntryReady(from, to, freq, timeout) {
  const closed = from.isClosed() ? Promise.resolve() : new Promise((resolve) => from.once('close', resolve));
  const gaveUp = from.waitForFunction(() => [...document.querySelectorAll('.notification')]
    .some((n) => n.textContent.startsWith('Failed to switch view')), null, { timeout }).catch(() => {});
  await Promise.race([closed, gaveUp]);
  await to.waitForSelector('body[data-ready="1"]', { timeout });
  await to.waitForFunction(() => ['qso-call', 'qso-freq'].includes(document.activeElement?.id), null, { timeout });
  if (await to.evaluate(() => document.activeElement.id === 'qso-freq')) {
    await to.keyboard.press('Control+A');
    await to.keyboard.type(freq);
    await to.keyboard.press('Tab');
  }
  await to.waitForFunction(() => document.activeElement?.id === 'qso-call' && document.getElementById('qso-band').value !== '', null, { timeout });
}

// The errors a page logs from now on, but for resources that failed to load
// (the browser reports those itself).
export function pageErrors(page) {
  const errors = [];
  page.on('console', (m) => { if (m.type() === 'error' && !/Failed to load resource/.test(m.text())) errors.push(m.text()); });
  page.on('pageerror', (e) => errors.push(e.message));
  return errors;
}
