// The front end's window registry against the real program: the window
// types the program sizes itself are exactly those the registry says it
// does, at the same default sizes. The program's own list of types is what
// a geometry reset with a work area stores (every type of its tables).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { WINDOWS } from '../frontend/shared/windows.js';
import { seededDataDir, startApp } from './support/app.mjs';

test('the registry holds the default size of every window type the program knows, and no other', async (t) => {
  const app = await startApp({ dataDir: seededDataDir() });
  t.after(() => app.harness.cleanup());
  await app.api('POST', '/window/geometry/reset', { availWidth: 1920, availHeight: 1040 });
  const serverTypes = Object.keys((await app.api('GET', '/settings')).windows ?? {}).sort();
  assert.ok(serverTypes.includes('main') && serverTypes.length > 1, `the program's window types: ${serverTypes}`);

  const registryTypes = WINDOWS.filter((w) => w.processSized).map((w) => w.type).sort();
  assert.deepEqual(registryTypes, serverTypes, 'the types the program sizes itself');

  // Every registry type asked for: the opener-sized ones must have no
  // default in the program, the others the registry's.
  const sizes = {};
  for (const w of WINDOWS) {
    const d = await app.api('GET', `/window/defaults?window=${encodeURIComponent(w.type)}`);
    sizes[w.type] = d.defaultWidth === undefined ? null : [d.defaultWidth, d.defaultHeight];
  }
  const want = Object.fromEntries(WINDOWS.map((w) => [w.type, w.processSized ? [...w.size] : null]));
  assert.deepEqual(sizes, want);
});
