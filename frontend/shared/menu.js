// Keyboard and mouse behaviour of a menu bar whose markup the page provides:
// top items (role menuitem, aria-haspopup) directly in the bar or in a
// role="none" wrapper that also holds the item's menu (role menu).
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

export function setupMenuBar(bar, { allTabbable = false, accessKeys = true } = {}) {
  const tops = childItems(bar);
  let openTop = null;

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

  // Keys the menus use stay in the menus; the window's shortcuts (Ctrl or
  // Cmd) still reach it while the focus is on the menu bar.
  tops.forEach((top) => {
    top.addEventListener('keydown', (e) => {
      if (!e.altKey && !e.ctrlKey && !e.metaKey) e.stopPropagation();
      const wasOpen = openTop !== null;
      switch (e.key) {
        case 'ArrowRight': e.preventDefault(); moveTop(top, 1, wasOpen); break;
        case 'ArrowLeft': e.preventDefault(); moveTop(top, -1, wasOpen); break;
        case 'ArrowDown': case 'Enter': case ' ': e.preventDefault(); openMenu(top, true); break;
        case 'Home': e.preventDefault(); setRoving(tops[0]); tops[0].focus(); break;
        case 'End': e.preventDefault(); setRoving(tops.at(-1)); tops.at(-1).focus(); break;
        case 'Escape': e.preventDefault(); closeAll(); top.focus(); break;
        default: break;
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
      if (!e.altKey && !e.ctrlKey && !e.metaKey) e.stopPropagation();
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
          else if (!disabled(item)) { item.click(); }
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
      if (!item) return;
      e.stopPropagation();
      if (disabled(item)) { e.preventDefault(); e.stopImmediatePropagation(); return; }
      if (hasSub(item)) { openSub(item); return; }
      const t = topOfItem(item);
      closeAll();
      t?.focus();
    });
    // Disabled items swallow the click before any action handler runs.
    menu.addEventListener('click', (e) => {
      const item = e.target.closest('[role="menuitem"]');
      if (item && disabled(item)) { e.stopImmediatePropagation(); e.preventDefault(); }
    }, true);
  });

  document.addEventListener('click', (e) => { if (openTop && !bar.contains(e.target)) closeAll(); });
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && openTop) { const t = openTop; closeAll(); t.focus(); return; }
    if (e.key === 'F10' && !e.ctrlKey && !e.altKey && !e.shiftKey && !e.metaKey) {
      e.preventDefault(); setRoving(tops[0]); tops[0].focus(); return;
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
