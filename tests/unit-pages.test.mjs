// Every page's head: the two start-up scripts first and blocking, then the
// character set, the shared style sheets, and a preload of the page's whole
// module graph so that no import waits for another. Every page is a window
// of the registry and carries its title.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join, normalize, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { windowOf, windowTypeFromPath } from '../frontend/shared/windows.js';

const fe = join(dirname(fileURLToPath(import.meta.url)), '..', 'frontend');

const importsOf = (f, pattern) => [...readFileSync(f, 'utf8').matchAll(pattern)].map((m) => normalize(join(dirname(f), m[1])));

// The modules `entry` imports, directly or not, and those its graph loads
// later with import().
function moduleGraph(entry) {
  const seen = new Set();
  const later = new Set();
  const stack = [entry];
  while (stack.length) {
    const f = stack.pop();
    if (seen.has(f)) continue;
    seen.add(f);
    stack.push(...importsOf(f, /from '(\.\.?\/[^']+)'/g));
    for (const m of importsOf(f, /import\('(\.\.?\/[^']+)'\)/g)) later.add(`/${relative(fe, m)}`);
  }
  seen.delete(entry);
  return { graph: [...seen].map((f) => `/${relative(fe, f)}`).sort(), later };
}

// What a page preloads: its entry's graph, and the whole graph of each
// module loaded later that it chooses to preload too.
function preloadsOf(entry, preloads) {
  const { graph, later } = moduleGraph(join(fe, entry));
  const want = new Set(graph);
  for (const p of preloads) {
    if (want.has(p) || !later.has(p)) continue;
    want.add(p);
    for (const g of moduleGraph(join(fe, p)).graph) want.add(g);
  }
  return [...want].sort();
}

test('page heads', () => {
  const pages = readdirSync(fe).filter((f) => f.endsWith('.html'));
  assert.ok(pages.length >= 2);
  for (const page of pages) {
    const html = readFileSync(join(fe, page), 'utf8');
    const head = html.slice(html.indexOf('<head>'), html.indexOf('</head>'));
    const tags = [...head.matchAll(/<(script|meta|link|title)\b[^>]*>/g)].map((m) => m[0]);
    assert.equal(tags[0], '<script src="/theme-init.js"></script>'.replace('</script>', ''), `${page}: theme-init first`);
    assert.equal(tags[1], '<script src="/zoom-init.js">', `${page}: zoom-init second`);
    assert.match(tags[2], /<meta charset="utf-8">/, `${page}: charset third`);
    const sheets = tags.filter((t) => t.includes('rel="stylesheet"')).map((t) => /href="([^"]+)"/.exec(t)[1]);
    assert.deepEqual(sheets.slice(0, 2), ['/theme-dark.css', '/base.css'], page);
    const entry = /<script type="module" src="\/([^"]+)"[^>]*>/.exec(head)[1];
    const preloads = tags.filter((t) => t.includes('rel="modulepreload"')).map((t) => /href="([^"]+)"/.exec(t)[1]).sort();
    assert.deepEqual(preloads, preloadsOf(entry, preloads), `${page}: preloads match the module graph of ${entry}`);
  }
});

test('every page this version carries is a window of the registry, titled as its entry says', () => {
  const pages = readdirSync(fe).filter((f) => f.endsWith('.html'));
  for (const page of pages) {
    const w = windowOf(windowTypeFromPath(`/${page}`));
    assert.ok(w, `${page}: a window of the registry`);
    assert.equal(w.page.replace(/#.*$/, ''), `/${page}`, `${page}: the registry's page`);
    const title = /<title>([^<]*)<\/title>/.exec(readFileSync(join(fe, page), 'utf8'))?.[1];
    assert.equal(title?.replace(/&#39;|&apos;/g, "'").replace(/&amp;/g, '&'), w.pageTitle, `${page}: title`);
  }
});
