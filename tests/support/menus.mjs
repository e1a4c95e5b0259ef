// Helpers of the menu tests: reading a menu bar as the user sees it,
// choosing an item by mouse, and watching what the chosen command asks of
// the program.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';

// The menus of a bar as [top label, [item labels]], submenus as
// [label, [item labels]]; an item's label is its own text without the key
// shown beside it. Submenus named in `dataMenus` (filled from data, such as
// the recent logs) are listed without their items.
export function readMenus(page, bar, dataMenus = []) {
  return page.$eval(bar, (b, data) => {
    const own = (i) => [...i.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent).join('').trim();
    const itemsOf = (menu) => [...menu.children].flatMap((c) => (c.getAttribute('role') === 'menuitem' ? [c]
      : [...c.children].filter((x) => x.getAttribute('role') === 'menuitem')));
    const subOf = (item) => [...item.parentElement.children].find((c) => c.getAttribute('role') === 'menu');
    const read = (menu) => itemsOf(menu).map((i) => {
      const sub = i.getAttribute('aria-haspopup') === 'true' ? subOf(i) : null;
      if (!sub) return own(i);
      return data.includes(own(i)) ? [own(i), '(data)'] : [own(i), read(sub)];
    });
    return itemsOf(b).map((t) => [own(t), read(subOf(t))]);
  }, dataMenus);
}

// The keys shown beside the items of one top menu.
export function shownKeys(page, bar, top) {
  return page.$eval(bar, (b, t) => {
    const topItem = [...b.querySelectorAll(':scope > [role="none"] > [role="menuitem"]')].find((x) => x.textContent.trim() === t);
    return [...topItem.parentElement.querySelectorAll('[role="menu"] [role="menuitem"]')].map((i) => i.querySelector('.shortcut')?.textContent ?? '');
  }, top);
}

// Every item of a bar that runs a command, as "Top > Label" ("#n" added for
// a repeated label), in the order of the menus. Items of data submenus count
// once, as "Top > Submenu > (item)".
export function commandItemNames(page, bar, dataMenus = []) {
  return page.$eval(bar, (b, data) => {
    const own = (i) => [...i.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent).join('').trim();
    const names = [];
    const seen = new Map();
    const walk = (menu, prefix) => {
      for (const i of menu.querySelectorAll(':scope > [role="menuitem"], :scope > [role="none"] > [role="menuitem"]')) {
        const label = own(i);
        if (i.getAttribute('aria-haspopup') === 'true') {
          const sub = [...i.parentElement.children].find((c) => c.getAttribute('role') === 'menu');
          if (data.includes(label)) names.push(`${prefix}${label} > (item)`);
          else walk(sub, `${prefix}${label} > `);
          continue;
        }
        const key = `${prefix}${label}`;
        const n = (seen.get(key) ?? 0) + 1;
        seen.set(key, n);
        names.push(n === 1 ? key : `${key} #${n}`);
      }
    };
    for (const t of b.querySelectorAll(':scope > [role="none"] > [role="menuitem"]')) {
      walk([...t.parentElement.children].find((c) => c.getAttribute('role') === 'menu'), `${own(t)} > `);
    }
    return names;
  }, dataMenus);
}

// Chooses an item by mouse: the menus on the way are opened (below), then
// the item is clicked.
// `name` is "Top > [Submenu > ]Label" with an optional " #n" for the n-th
// item of that label; a label also matches its form with a count in
// parentheses ("Save Log (2)"); "(item)" is the first item of a submenu.
// Answers the name, so that a test can count what it walked.
export async function chooseByMouse(page, bar, name) {
  const m = /^(.*?)(?: #(\d+))?$/.exec(name);
  const parts = m[1].split(' > ');
  const nth = Number(m[2] ?? 1);
  const pick = async (scope, label, n) => {
    const items = scope.locator(':scope > [role="menuitem"], :scope > [role="none"] > [role="menuitem"]');
    const labels = await items.evaluateAll((els) => els.map((i) => [...i.childNodes]
      .filter((x) => x.nodeType === Node.TEXT_NODE).map((x) => x.textContent).join('').trim()));
    const at = label === '(item)' ? [0]
      : labels.flatMap((l, i) => (l === label || l.startsWith(`${label} (`) ? [i] : []));
    assert.ok(at[n - 1] !== undefined, `no item "${label}" #${n} among ${JSON.stringify(labels)}`);
    return items.nth(at[n - 1]);
  };
  const top = await pick(page.locator(bar), parts[0], 1);
  const parents = [];
  let scope = top.locator('xpath=..').locator(':scope > [role="menu"]');
  for (const sub of parts.slice(1, -1)) {
    const parent = await pick(scope, sub, 1);
    parents.push(parent);
    scope = parent.locator('xpath=..').locator(':scope > [role="menu"]');
  }
  const item = await pick(scope, parts.at(-1), nth);
  // The menus on the way are opened, a top one by a click and a submenu by
  // the pointer on its item (the main window's open on hover; a click only
  // when that did not open it, since a click on an open one closes it). A
  // submenu opened by hover closes again when what lies under the pointer
  // changes (a menu settling in place, a list filled late), so the way is
  // walked again until the item is shown and is what the pointer would hit.
  const walk = async () => {
    if ((await top.getAttribute('aria-expanded')) !== 'true') await top.click();
    for (const parent of parents) {
      await parent.hover();
      if ((await parent.getAttribute('aria-expanded')) !== 'true') await parent.click();
    }
  };
  // The check and the click are one step tried again: the submenu can
  // still close between them.
  await waitUntil(async () => {
    await walk();
    const shown = await item.evaluate((el) => {
      const r = el.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return r.width > 0 && hit !== null && el.contains(hit);
    });
    if (!shown) return false;
    try {
      await item.click({ timeout: 5000 });
      return true;
    } catch (err) {
      if (err?.name === 'TimeoutError') return false;
      throw err;
    }
  }, 120000, `the item "${name}" to be shown, uncovered and clicked`);
  return name;
}

// A menu item chosen until what it does shows (`answered`, polled): a click
// on a submenu's item can be lost while the submenu still settles under the
// pointer, and a person would choose it again when nothing happened. It is
// never chosen again while a dialog is up, so nothing is asked twice.
export async function chooseUntil(page, bar, name, answered, what) {
  for (let tries = 1; ; tries++) {
    await chooseByMouse(page, bar, name);
    const ok = await waitUntil(answered, 20000, '').then(() => true, () => false);
    if (ok) return;
    const busy = await page.evaluate(() => document.querySelector('.modal-overlay.active') !== null);
    if (busy || tries === 3) {
      await waitUntil(answered, 120000, `${what} after "${name}"`);
      return;
    }
  }
}

// A request the page is about to make: method, path and, optionally, a test
// of its JSON body. Answers the request once its answer has come. A page
// that closes on the answer (a window done with its work) may be gone
// before its answer can be read: that page had its answer.
export function nextRequest(page, method, pathname, bodyTest = () => true, timeout = 60000) {
  return page.waitForRequest((r) => {
    if (r.method() !== method || new URL(r.url()).pathname !== pathname) return false;
    let body = null;
    try { body = r.postDataJSON(); } catch { body = null; }
    return bodyTest(body, new URL(r.url()));
  }, { timeout }).then(async (r) => {
    await r.response().catch((err) => { if (!page.isClosed()) throw err; });
    return r;
  });
}

// Window openings of a page. The test program has no browser to open
// windows with: each request goes on to the program (whose answer is
// recorded) and the page is told the window opened, so that no notice about
// the missing browser stands between one menu item and the next. A program
// with its own browser would open the window for real; with `open: false`
// the request is only recorded, for a test that plays that window itself.
export async function recordWindowOpens(page, { open = true } = {}) {
  const opens = [];
  await page.route('**/api/window/open', async (route) => {
    const asked = route.request().postDataJSON();
    if (open) {
      const res = await route.fetch();
      opens.push({ ...asked, status: res.status(), answer: await res.text() });
    } else {
      opens.push(asked);
    }
    await route.fulfill({ json: { success: true, alreadyOpen: false, openWindowId: '', raised: false } });
  });
  return opens;
}

// Waits for the opening of a page and checks the program's answer: it
// carries the pages it serves and refuses the others.
export async function expectWindowOpen(page, opens, appUrl, pagePath, timeout = 60000) {
  // (A window opened on something, the edit window on its contact, has it
  // in its address's query.)
  const isIt = (o) => o.path === pagePath || o.path.startsWith(`${pagePath}?`);
  await waitUntil(() => opens.some(isIt), timeout, `no window opening of ${pagePath}; seen ${JSON.stringify(opens.map((o) => o.path))}`);
  const o = opens.find(isIt);
  opens.splice(opens.indexOf(o), 1);
  const served = (await fetch(appUrl + pagePath, { method: 'HEAD' })).status === 200;
  if (served) assert.equal(o.status, 200, `${pagePath}: ${o.answer}`);
  else assert.deepEqual([o.status, o.answer.trim()], [400, 'path must name a page of this program']);
  return o;
}

// A stand-in for the desktop's opener (xdg-open): a program that writes
// what it was asked to open into a file. Answers the folder to put first on
// the program's PATH and a reader of the lines written so far.
export function recordingOpener(dir) {
  const record = path.join(dir, 'opened.txt');
  const prog = path.join(dir, 'xdg-open');
  writeFileSync(prog, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`);
  chmodSync(prog, 0o755);
  return { dir, opened: () => (existsSync(record) ? readFileSync(record, 'utf8').split('\n').filter(Boolean) : []) };
}

export async function waitUntil(fn, timeout, message) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(typeof message === 'function' ? message() : message);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Opens each top menu of a bar in turn (and each submenu that has items)
// and answers what does not show properly: a menu reaching out of the
// window, an item whose key wrapped under its label or crowds it, an item
// cut off by its menu.
export async function menuLayoutFaults(page, bar) {
  const faults = [];
  const tops = page.locator(`${bar} > [role="none"] > [role="menuitem"]`);
  for (let t = 0; t < await tops.count(); t++) {
    await tops.nth(t).click();
    const subs = tops.nth(t).locator('xpath=..').locator('[role="menu"] [aria-haspopup="true"]');
    const opened = [null];
    for (let s = 0; s < await subs.count(); s++) opened.push(s);
    for (const s of opened) {
      if (s !== null) await subs.nth(s).click();
      faults.push(...await tops.nth(t).evaluate((top) => {
        const out = [];
        const menus = [...top.parentElement.querySelectorAll('[role="menu"]')].filter((m) => m.offsetParent !== null);
        for (const m of menus) {
          const r = m.getBoundingClientRect();
          if (r.left < 0 || r.top < 0 || r.right > innerWidth || r.bottom > innerHeight) out.push(`${top.textContent}: a menu reaches out of the window`);
          for (const i of m.querySelectorAll(':scope > [role="none"] > [role="menuitem"], :scope > [role="menuitem"]')) {
            const ir = i.getBoundingClientRect();
            if (ir.right > r.right + 0.5 || ir.left < r.left - 0.5) out.push(`${i.textContent}: cut off by its menu`);
            const key = i.querySelector(':scope > .shortcut');
            const text = [...i.childNodes].find((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim());
            if (!key || !text) continue;
            const range = document.createRange();
            range.selectNodeContents(text);
            const tr = range.getBoundingClientRect();
            const kr = key.getBoundingClientRect();
            if (kr.top >= tr.bottom - 1) out.push(`${i.textContent}: the key wraps under the label`);
            else if (kr.left < tr.right + 8) out.push(`${i.textContent}: the key crowds the label`);
          }
        }
        return out;
      }));
    }
    await page.keyboard.press('Escape');
    if ((await tops.nth(t).getAttribute('aria-expanded')) === 'true') await page.keyboard.press('Escape');
  }
  return faults;
}
