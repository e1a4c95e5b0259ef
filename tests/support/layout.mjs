// The layout check of the browser tests: every visible control of a page
// whose box leaves the viewport, or whose centre hits another element. With
// `scroll` each control is first scrolled into view, as a user would to
// reach it. Gives the faults and the number of controls checked.
export function controlCheck(page, { scroll = false } = {}) {
  return page.evaluate((scrollFirst) => {
    const out = [];
    const controls = [...document.querySelectorAll('input:not([type="hidden"]), select, textarea, button')]
      .filter((e) => e.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true }));
    for (const e of controls) {
      if (scrollFirst) e.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      const r = e.getBoundingClientRect();
      const name = e.id || e.textContent.trim() || e.outerHTML.slice(0, 60);
      if (r.left < 0 || r.top < 0 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5) {
        out.push(`${name} cut: ${Math.round(r.left)},${Math.round(r.top)}-${Math.round(r.right)},${Math.round(r.bottom)} in ${innerWidth}x${innerHeight}`);
        continue;
      }
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      if (!hit || !(hit === e || e.contains(hit))) out.push(`${name} covered by ${hit?.id || hit?.className || hit?.tagName || 'nothing'}`);
    }
    return { count: controls.length, out };
  }, scroll);
}

export const controlFaults = async (page, opts) => (await controlCheck(page, opts)).out;

// The check at the window's default zoom and at 120 %, set as the window
// stores it (Ctrl+plus does the same), then the zoom put back.
export async function checkZoomedLayout(page, { scroll = false, shot = null } = {}) {
  const found = {};
  for (const zoom of [1, 1.2]) {
    await page.evaluate(async (z) => (await import('/shared/theme.js')).setZoom(z), zoom);
    // Two frames: the zoom's layout is done before the next is drawn.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    if (shot) await shot(zoom);
    const faults = await controlFaults(page, { scroll });
    if (faults.length) found[`${zoom * 100} %`] = faults;
  }
  await page.evaluate(async () => (await import('/shared/theme.js')).setZoom(1));
  return found;
}
