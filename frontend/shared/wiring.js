// The callbacks a part of a window is built with. Every named one must be
// given, so that a missing wire fails when the window starts rather than
// doing nothing at its first use.
export function requireCallbacks(part, given, names) {
  const missing = names.filter((n) => typeof given?.[n] !== 'function');
  if (missing.length) throw new TypeError(`${part}: no ${missing.join(', ')} given`);
  return Object.freeze(Object.fromEntries(names.map((n) => [n, given[n]])));
}
