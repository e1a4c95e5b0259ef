// Keys the operator typed while the page could not take them where they
// belong (the log-entry window switching its layout): held in the order
// typed, then typed into the page as the operator typed them. A key typed
// later is never handled before one held earlier.
//
// A key typed again is dispatched as the key it was, to the element with
// the focus, so that the page's own handlers (Enter logs, Tab after the
// call looks it up, F4 jumps to the name) run as for a key from the
// keyboard; what the browser would have done with it by itself (the
// character written at the caret, Tab to the next field, Backspace) is
// done here when no handler took the key.

const MODIFIER_KEYS = new Set(['Shift', 'Control', 'Alt', 'Meta', 'AltGraph', 'CapsLock', 'NumLock', 'ScrollLock']);
const TEXT_TYPES = new Set(['text', 'search', 'url', 'tel', 'password', 'email', 'number', '']);

// The events this module made: they stand for keys the operator typed.
const replayed = new WeakSet();

// Whether an event comes from the operator's keyboard: the browser's own,
// or one standing for a key held and typed again.
export const byOperator = (e) => !!e && (e.isTrusted || replayed.has(e));

// A key as held: what its keydown said.
export function keyOf(e) {
  return { key: String(e.key ?? ''), code: String(e.code ?? ''), alt: !!e.altKey, ctrl: !!e.ctrlKey, shift: !!e.shiftKey, meta: !!e.metaKey };
}

// A held key as a message carries it, or null for anything else.
export function heldKey(k) {
  if (!k || typeof k !== 'object' || typeof k.key !== 'string' || !k.key || k.key.length > 32) return null;
  return { key: k.key, code: String(k.code ?? '').slice(0, 32), alt: !!k.alt, ctrl: !!k.ctrl, shift: !!k.shift, meta: !!k.meta };
}

// Holds every key typed in this window from now on, before any handler of
// the page sees it; each one goes to `sink(key, event)` (which may keep it
// or send it on) until `to` names another sink. `typeInto(typist, keys)`
// gives the typist `keys` and every key held from then on, and ends the
// holding once all of them are typed: a key typed meanwhile waits for
// those before it. `release()` ends the holding at once.
export function holdKeys(sink) {
  let to = sink;
  const stop = (e) => {
    if (replayed.has(e)) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    if (e.type !== 'keydown' || MODIFIER_KEYS.has(e.key) || e.isComposing) return;
    to(keyOf(e), e);
  };
  const types = ['keydown', 'keypress', 'keyup'];
  for (const t of types) window.addEventListener(t, stop, true);
  let held = true;
  const hold = {
    get holding() { return held; },
    to(next) { to = next; },
    release() {
      if (!held) return;
      held = false;
      for (const t of types) window.removeEventListener(t, stop, true);
    },
    async typeInto(typist, keys = []) {
      to = (k) => { typist.type([k]); };
      typist.type(keys);
      // The typist's last task ends with an empty queue, and no key event
      // comes between its end and this continuation.
      await typist.settled();
      hold.release();
    },
  };
  return hold;
}

const isTextField = (el) => (el?.tagName === 'INPUT' && TEXT_TYPES.has(el.type)) || el?.tagName === 'TEXTAREA';
const writable = (el) => isTextField(el) && !el.readOnly && !el.disabled;

function visible(el) {
  if (el.getClientRects().length === 0) return false;
  return getComputedStyle(el).visibility !== 'hidden';
}

// The elements Tab moves through, in the browser's order: positive tab
// indexes first, in their order, then the rest in the page's order.
function tabOrder() {
  const all = [...document.querySelectorAll('input:not([type="hidden"]), select, textarea, button, a[href], [tabindex]')]
    .filter((el) => el.tabIndex >= 0 && !el.disabled && !el.closest('[inert]') && visible(el));
  const ranked = all.map((el, i) => ({ el, i, t: el.tabIndex }));
  ranked.sort((a, b) => {
    if (a.t > 0 && b.t > 0) return a.t - b.t || a.i - b.i;
    if (a.t > 0) return -1;
    if (b.t > 0) return 1;
    return a.i - b.i;
  });
  return ranked.map((r) => r.el);
}

function moveFocus(from, back) {
  const order = tabOrder();
  if (!order.length) return;
  const at = order.indexOf(from);
  const next = at < 0 ? order[back ? order.length - 1 : 0] : order[(at + (back ? -1 : 1) + order.length) % order.length];
  next.focus();
  if (isTextField(next)) next.select?.();
}

function inputEvent(el, inputType, data = null) {
  const e = new InputEvent('input', { bubbles: true, inputType, data });
  replayed.add(e);
  el.dispatchEvent(e);
}

function writeText(el, text) {
  if (el.maxLength >= 0 && el.value.length - ((el.selectionEnd ?? 0) - (el.selectionStart ?? 0)) >= el.maxLength) return;
  if (el.selectionStart === null || el.selectionStart === undefined) el.value += text;
  else el.setRangeText(text, el.selectionStart, el.selectionEnd, 'end');
  inputEvent(el, 'insertText', text);
}

function erase(el, forward) {
  let start = el.selectionStart;
  let end = el.selectionEnd;
  if (start === null || start === undefined) {
    if (forward) return;
    el.value = el.value.slice(0, -1);
  } else {
    if (start === end) {
      if (forward) end = Math.min(el.value.length, end + 1);
      else start = Math.max(0, start - 1);
    }
    if (start === end) return;
    el.setRangeText('', start, end, 'end');
  }
  inputEvent(el, forward ? 'deleteContentForward' : 'deleteContentBackward');
}

function moveCaret(el, key) {
  if (el.selectionStart === null || el.selectionStart === undefined) return;
  const n = el.value.length;
  const at = { ArrowLeft: Math.max(0, el.selectionStart - 1), ArrowRight: Math.min(n, el.selectionEnd + 1), Home: 0, End: n }[key];
  el.setSelectionRange(at, at);
}

// What the browser does with a key no handler took.
function byDefault(el, k) {
  const plain = !k.alt && !k.ctrl && !k.meta;
  if (k.key === 'Tab' && !k.alt && !k.ctrl && !k.meta) {
    moveFocus(el, k.shift);
    return;
  }
  if (!plain) {
    if (k.ctrl && !k.alt && (k.code === 'KeyA' || k.key === 'a') && isTextField(el)) el.select();
    return;
  }
  if ((el?.tagName === 'BUTTON' && (k.key === 'Enter' || k.key === ' '))
    || (el?.tagName === 'INPUT' && ['checkbox', 'radio'].includes(el.type) && k.key === ' ')) {
    el.click();
    return;
  }
  if (!writable(el)) return;
  if (k.key.length === 1 || (k.key.length === 2 && k.key.codePointAt(0) > 0xffff)) writeText(el, k.key);
  else if (k.key === 'Backspace' || k.key === 'Delete') erase(el, k.key === 'Delete');
  else if (['ArrowLeft', 'ArrowRight', 'Home', 'End'].includes(k.key)) moveCaret(el, k.key);
}

// Types one held key into the page, as the operator typed it.
export function typeKey(k) {
  const el = document.activeElement && document.activeElement !== document.documentElement ? document.activeElement : document.body;
  const init = {
    key: k.key, code: k.code, altKey: k.alt, ctrlKey: k.ctrl, shiftKey: k.shift, metaKey: k.meta, bubbles: true, cancelable: true,
  };
  const down = new KeyboardEvent('keydown', init);
  replayed.add(down);
  if (el.dispatchEvent(down)) byDefault(el, k);
}

// Types held keys one after the other, each in a task of its own as keys
// from the keyboard come, in the order they were given; `type(keys)` may
// be called again while earlier ones are still being typed.
export function keyTypist() {
  const queue = [];
  let running = null;
  const nextTask = () => new Promise((r) => setTimeout(r, 0));
  return {
    type(keys) {
      for (const k of keys) { const h = heldKey(k); if (h) queue.push(h); }
      running ??= (async () => {
        try {
          while (queue.length) {
            await nextTask();
            const k = queue.shift();
            try { typeKey(k); } catch (err) { console.error('held key:', err); }
          }
        } finally {
          running = null;
        }
      })();
      return running;
    },
    // Settles once every key given so far is typed.
    settled: () => running ?? Promise.resolve(),
  };
}
