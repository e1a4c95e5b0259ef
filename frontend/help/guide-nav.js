// The User's Guide's navigation: in-page links and the "Go to:" list move
// the view and the keyboard focus to their target; the licence links load
// the licence texts into the viewer below the Licenses section.

// The element to scroll to for a target: a section heading brings its
// whole section.
export function scrollTargetOf(target) {
  const section = target.closest('section');
  return section && section.firstElementChild === target ? section : target;
}

export function goTo(id, doc = document) {
  const target = id === 'top' ? doc.getElementById('top') : doc.getElementById(id);
  if (!target) return false;
  if (id === 'top') doc.querySelector('main')?.scrollTo({ top: 0, behavior: 'smooth' });
  else scrollTargetOf(target).scrollIntoView({ behavior: 'smooth', block: 'start' });
  if (!target.hasAttribute('tabindex') && !/^(A|BUTTON|INPUT|SELECT|TEXTAREA)$/.test(target.tagName)) {
    target.setAttribute('tabindex', '-1');
  }
  target.focus({ preventScroll: true });
  return true;
}

// The text a failed load shows.
export function loadErrorText(address, err) {
  return `Could not load ${address}: ${err?.message ?? String(err)}`;
}

export async function fetchText(address, fetchFn = fetch) {
  const res = await fetchFn(address);
  if (!res.ok) throw new Error(`HTTP ${res.status}`);
  return res.text();
}
