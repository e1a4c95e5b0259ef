// Requests of a window held by the test and let go when it chooses, to put
// a slow or silent answer where a test wants it.

// Holds the window's requests that `matches` picks, by call: a request about
// a call held waits until that call is let go. `callOf` reads the call a
// request is about.
export async function gate(page, matches, callOf) {
  const holding = new Set();
  const held = [];
  const seen = [];
  await page.route((url) => matches(new URL(url)), (route) => {
    const call = callOf(route.request());
    seen.push(call);
    if (holding.has(call)) held.push({ call, route });
    else route.continue().catch(() => {});
  });
  return {
    seen,
    hold(call) { holding.add(call); },
    // Lets the call's requests go, or answers them with `fulfil`.
    release(call, fulfil = null) {
      holding.delete(call);
      for (let i = held.length - 1; i >= 0; i--) {
        if (held[i].call !== call) continue;
        const [{ route }] = held.splice(i, 1);
        (fulfil ? route.fulfill(fulfil) : route.continue()).catch(() => {});
      }
    },
    isHeld: (call) => held.some((h) => h.call === call),
  };
}
