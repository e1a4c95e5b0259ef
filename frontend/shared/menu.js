// Keyboard and mouse behaviour of a menu bar whose markup the page provides:
// top items (role menuitem, aria-haspopup) directly in the bar or in a
// role="none" wrapper that also holds the item's menu (role menu).
//
// Every item without a submenu names its command in `data-cmd`; the page
// hands the commands over as one table and this module runs them itself, by
// mouse and by keyboard. Nothing depends on the item's click travelling on to
// a listener of the page, so no menu handling can swallow a command.
import { isMac } from './theme.js';

const childItems = (menu) => [...menu.children].flatMap((c) => {
  if (c.getAttribute('role') === 'menuitem') return [c];
  if (c.getAttribute('role') === 'none') return [...c.children].filter((x) => x.getAttribute('role') === 'menuitem');
  return [];
});
const wrapperOf = (item) => (item.parentElement?.getAttribute('role') === 'none' ? item.parentElement : item);
const submenuOf = (item) => {
  const w = wrapperOf(item);
  return [...w.children].find((c) => c.getAttribute('role') === 'menu') || null;
};
const hasSub = (item) => item.getAttribute('aria-haspopup') === 'true' || item.getAttribute('aria-haspopup') === 'menu';
const disabled = (item) => item.getAttribute('aria-disabled') === 'true';
const label = (item) => [...item.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent).join('').trim()
  || item.textContent.trim();

// Runs the command an item names; a failure is reported, never thrown into
// the menu's own handling.
function runMenuCommand(commands, item) {
  const name = item.dataset.cmd;
  const fn = name && Object.hasOwn(commands, name) ? commands[name] : null;
  if (!fn) {
    console.error(`menu item "${label(item)}" has no command${name ? ` "${name}"` : ''}`);
    return;
  }
  try {
    const r = fn(item);
    if (r && typeof r.catch === 'function') r.catch((err) => console.error(`menu command "${name}" failed:`, err));
  } catch (err) {
    console.error(`menu command "${name}" failed:`, err);
  }
}

// Items of the bar that run a command: those without a submenu, apart from
// disabled placeholders ("No recent logs") that name none.
const commandItems = (bar) => [...bar.querySelectorAll('[role="menu"] [role="menuitem"]')]
  .filter((i) => !hasSub(i) && (i.dataset.cmd || !disabled(i)));

export function setupMenuBar(bar, { commands = {}, allTabbable = false, accessKeys = true } = {}) {
  const tops = childItems(bar);
  let openTop = null;
  const unbound = commandItems(bar).filter((i) => !i.dataset.cmd || !Object.hasOwn(commands, i.dataset.cmd));
  if (unbound.length) console.error(`menu items without a command: ${unbound.map(label).join(', ')}`);

  const setRoving = (item) => {
    if (allTabbable) { tops.forEach((t) => { t.tabIndex = 0; }); return; }
    tops.forEach((t) => { t.tabIndex = t === item ? 0 : -1; });
  };
  setRoving(tops[0]);
  bar.querySelectorAll('[role="menu"] [role="menuitem"]').forEach((i) => { i.tabIndex = -1; });

  const closeWrapper = (w) => {
    w.classList.remove('open');
    w.querySelectorAll('.open').forEach((x) => x.classList.remove('open'));
    w.querySelectorAll('[aria-expanded]').forEach((x) => x.setAttribute('aria-expanded', 'false'));
    const own = w.getAttribute('role') === 'none' ? [...w.children].find((c) => c.getAttribute('role') === 'menuitem') : w;
    own?.setAttribute('aria-expanded', 'false');
  };
  const closeAll = () => {
    if (openTop) closeWrapper(wrapperOf(openTop));
    openTop = null;
  };
  const openMenu = (top, focusFirst) => {
    if (openTop && openTop !== top) closeAll();
    const w = wrapperOf(top);
    w.classList.add('open');
    top.setAttribute('aria-expanded', 'true');
    openTop = top;
    setRoving(top);
    const menu = submenuOf(top);
    if (focusFirst && menu) childItems(menu)[0]?.focus();
  };
  const openSub = (item) => {
    const w = wrapperOf(item);
    w.classList.add('open');
    item.setAttribute('aria-expanded', 'true');
    const menu = submenuOf(item);
    if (menu) childItems(menu)[0]?.focus();
  };
  const moveTop = (from, delta, keepOpen) => {
    const i = tops.indexOf(from);
    const next = tops[(i + delta + tops.length) % tops.length];
    setRoving(next);
    if (keepOpen) openMenu(next, true);
    else { closeAll(); next.focus(); }
  };
  const topOfItem = (item) => tops.find((t) => wrapperOf(t).contains(item));
  // Where the focus was before it came into the bar (by click, access key
  // or F10): a command gives it back there, so that the keys act on what
  // the user was working in (the table), not on the bar.
  let returnTo = null;
  bar.addEventListener('focusin', (e) => {
    if (!bar.contains(e.relatedTarget)) returnTo = e.relatedTarget instanceof HTMLElement ? e.relatedTarget : null;
  });
  const giveFocusBack = (fallback) => {
    const back = returnTo;
    returnTo = null;
    if (back?.isConnected && !bar.contains(back)) back.focus();
    if (document.activeElement !== back) fallback?.focus();
  };
  // A chosen item: a disabled one does nothing and keeps its menu open;
  // otherwise the menu closes, the focus goes back where it was before the
  // menu (else to the item's top item) and the command runs, so that a
  // dialog the command opens keeps the focus and gives it back there.
  const choose = (item) => {
    if (disabled(item)) return;
    const t = topOfItem(item);
    closeAll();
    giveFocusBack(t);
    runMenuCommand(commands, item);
  };

  // Keys the menus use stay in the menus unless Ctrl, Cmd or Alt is held
  // (the window's shortcuts); other keys on a top item, and F10 anywhere,
  // reach the window.
  const TOP_KEYS = ['ArrowRight', 'ArrowLeft', 'ArrowDown', 'Enter', ' ', 'Home', 'End', 'Escape'];
  tops.forEach((top) => {
    top.addEventListener('keydown', (e) => {
      if (!TOP_KEYS.includes(e.key)) return;
      if (!e.altKey && !e.ctrlKey && !e.metaKey) e.stopPropagation();
      e.preventDefault();
      const wasOpen = openTop !== null;
      switch (e.key) {
        case 'ArrowRight': moveTop(top, 1, wasOpen); break;
        case 'ArrowLeft': moveTop(top, -1, wasOpen); break;
        case 'Home': setRoving(tops[0]); tops[0].focus(); break;
        case 'End': setRoving(tops.at(-1)); tops.at(-1).focus(); break;
        case 'Escape': closeAll(); top.focus(); break;
        default: openMenu(top, true); break;
      }
    });
    top.addEventListener('click', (e) => {
      e.stopPropagation();
      if (openTop === top) { closeAll(); top.focus(); } else openMenu(top, false);
    });
    top.addEventListener('mouseenter', () => {
      if (openTop && openTop !== top) { openMenu(top, false); top.focus(); }
    });
    const menu = submenuOf(top);
    if (!menu) return;
    menu.addEventListener('keydown', (e) => {
      const item = e.target.closest('[role="menuitem"]');
      if (!item) return;
      if (!e.altKey && !e.ctrlKey && !e.metaKey && e.key !== 'F10') e.stopPropagation();
      const parentMenu = item.closest('[role="menu"]');
      const items = childItems(parentMenu);
      const i = items.indexOf(item);
      const inSub = parentMenu !== menu;
      switch (e.key) {
        case 'ArrowDown': e.preventDefault(); items[(i + 1) % items.length].focus(); break;
        case 'ArrowUp': e.preventDefault(); items[(i - 1 + items.length) % items.length].focus(); break;
        case 'Home': e.preventDefault(); items[0].focus(); break;
        case 'End': e.preventDefault(); items.at(-1).focus(); break;
        case 'Enter': case ' ':
          e.preventDefault();
          if (hasSub(item)) openSub(item);
          else choose(item);
          break;
        case 'Escape': {
          e.preventDefault();
          if (inSub) {
            const parentItem = [...wrapperOf(parentMenu).children].find((c) => c.getAttribute('role') === 'menuitem');
            closeWrapper(wrapperOf(parentMenu));
            parentItem?.focus();
          } else { closeAll(); top.focus(); }
          break;
        }
        case 'ArrowRight':
          e.preventDefault();
          if (hasSub(item)) openSub(item);
          else if (!inSub) moveTop(top, 1, true);
          break;
        case 'ArrowLeft': {
          e.preventDefault();
          if (inSub) {
            const parentItem = [...wrapperOf(parentMenu).children].find((c) => c.getAttribute('role') === 'menuitem');
            closeWrapper(wrapperOf(parentMenu));
            parentItem?.focus();
          } else moveTop(top, -1, true);
          break;
        }
        default: break;
      }
    });
    menu.addEventListener('click', (e) => {
      const item = e.target.closest('[role="menuitem"]');
      if (!item || !menu.contains(item)) return;
      if (hasSub(item)) { openSub(item); return; }
      choose(item);
    });
  });
  document.addEventListener('click', (e) => { if (openTop && !bar.contains(e.target)) closeAll(); });
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && openTop) { const t = openTop; closeAll(); t.focus(); return; }
    if (e.key === 'F10' && !e.ctrlKey && !e.altKey && !e.shiftKey && !e.metaKey) {
      e.preventDefault(); closeAll(); setRoving(tops[0]); tops[0].focus(); return;
    }
    if (!accessKeys || !e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
    const m = /^Key([A-Z])$/.exec(e.code || '');
    if (!m) return;
    const letter = m[1].toLowerCase();
    const top = tops.find((t) => (t.dataset.accesskey || t.textContent.trim().charAt(0)).toLowerCase() === letter);
    if (!top) return;
    e.preventDefault();
    openMenu(top, true);
  });

  return { close: closeAll, isOpen: () => openTop !== null, mac: isMac() };
}
