// The Help pages' own rules: Config Details' rows against fixture answers,
// and the documents' structure (the guide's sections, links and images,
// the licence notices against what the executable needs).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  copyable, membersText, radioView, sessionsView, versionRows,
} from '../frontend/help/config-details-view.js';

const ok = (value) => ({ ok: true, value });
const failed = { ok: false };
const mhz = (hz) => (hz / 1e6).toFixed(3);

test('Config Details: the rows of the version answer', () => {
  const full = versionRows(ok({
    version: '2.0.1', commitSHA: 'abc1234', commitDate: '2026-12-01', logFilePath: '/home/op/log.adi',
    awardLogMode: 'standalone', awardLogPath: '/home/op/<watch> "log".adi', settingsFilePath: '/d/settings.json',
    awardApplicationsPath: '/d/AwardApplications', teamsFolderPath: '/d/teams', executablePath: '/usr/bin/vorqlogger',
  }));
  assert.equal(full['cd-log'], '/home/op/log.adi');
  assert.equal(full['cd-watch'], '/home/op/<watch> "log".adi');
  assert.equal(full.watchCopyable, true);
  assert.equal(full['cd-version'], '2.0.1 / abc1234 / 2026-12-01');
  const cases = [
    [{ version: '2.0.1', commitSHA: '', commitDate: '2026-12-01', logFilePath: '' }, 'cd-log', 'None'],
    [{ version: '2.0.1', commitSHA: '', commitDate: '2026-12-01' }, 'cd-version', '2.0.1 / 2026-12-01'],
    [{}, 'cd-version', 'unknown'],
    [{ awardLogMode: 'integrated', awardLogPath: '/x.adi' }, 'cd-watch', 'Same as Logger'],
    [{ awardLogMode: 'standalone', awardLogPath: '' }, 'cd-watch', 'Same as Logger'],
    [{ settingsFilePath: '' }, 'cd-settings', 'unknown'],
    [{}, 'cd-award-folder', 'unknown'],
    [{}, 'cd-teams', 'unknown'],
    [{}, 'cd-program', 'unknown'],
  ];
  for (const [answer, row, want] of cases) assert.equal(versionRows(ok(answer))[row], want, `${row} of ${JSON.stringify(answer)}`);
  assert.equal(versionRows(ok({ awardLogMode: 'integrated' })).watchCopyable, false);
  const none = versionRows(failed);
  assert.equal(none['cd-log'], 'unknown');
  assert.equal(none['cd-version'], 'unknown');
  assert.equal(none.watchCopyable, false);
});

test('Config Details: members, sessions and radio lines', () => {
  const members = [
    [ok({ loaded: true, memberCount: 23456, lastDownloaded: '2026-12-15 10:00' }), '23,456 members, updated 2026-12-15 10:00'],
    [ok({ loaded: true, memberCount: 12, lastDownloaded: '' }), '12 members'],
    [ok({ loaded: false, memberCount: 0 }), 'No membership data loaded'],
    [ok({ loaded: true, memberCount: 0 }), 'No membership data loaded'],
    [failed, 'unknown'],
  ];
  for (const [r, want] of members) assert.equal(membersText(r), want);

  const sessions = [
    [ok({ path: '/d/sessions', count: 1, totalSize: 512 }), { path: '/d/sessions', stats: '(1 session, 512 B)' }],
    [ok({ path: '/d/sessions', count: 3, totalSize: 3 * 1024 * 1024 }), { path: '/d/sessions', stats: '(3 sessions, 3.0 MB)' }],
    [ok({ path: '/d/sessions', count: 0, totalSize: 0 }), { path: '/d/sessions', stats: '' }],
    [ok({ path: '', count: 0 }), { path: 'unknown', stats: '' }],
    [failed, { path: 'unknown', stats: '' }],
  ];
  for (const [r, want] of sessions) assert.deepEqual(sessionsView(r), want);

  const radio = [
    [ok({ connected: true, lastError: 'timeout', freqHz: 7030000 }), { dot: 'no-response', text: 'No Response: timeout' }],
    [ok({ connected: true, freqHz: 7030000, band: '40m' }), { dot: 'connected', text: 'Connected  7.030 MHz (40m)' }],
    [ok({ connected: true, freqHz: 7030000 }), { dot: 'connected', text: 'Connected  7.030 MHz' }],
    [ok({ connected: true, freqHz: 0 }), { dot: 'connected', text: 'Connected' }],
    [ok({ connected: false, lastError: 'port busy' }), { dot: 'disconnected', text: 'Disconnected: port busy' }],
    [ok({ connected: false }), { dot: 'disconnected', text: 'Disconnected' }],
    [failed, { dot: 'disconnected', text: 'unknown' }],
  ];
  for (const [r, want] of radio) assert.deepEqual(radioView(r, mhz), want);
});

test('Config Details: only real values are copied', () => {
  for (const v of ['', 'loading...', 'None', 'unknown', undefined]) assert.equal(copyable(v), false, String(v));
  for (const v of ['/d/settings.json', '2.0.1 / abc', 'Same as Logger x']) assert.equal(copyable(v), true, v);
});

// --- the documents ------------------------------------------------------------

import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { execFileSync } from 'node:child_process';
import { loadErrorText } from '../frontend/help/guide-nav.js';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const fe = join(root, 'frontend');
const read = (f) => readFileSync(join(fe, f), 'utf8');
const strip = (h) => h.replace(/<[^>]+>/g, '').replace(/&amp;/g, '&').replace(/&#x27;|&#39;/g, "'").trim();

test('the guide: the drop-down lists the 17 sections in order, every link reaches an id, every subsection has prose', () => {
  const html = read('userguide.html');
  const ids = new Set([...html.matchAll(/\bid="([^"]+)"/g)].map((m) => m[1]));
  const options = [...html.matchAll(/<option value="([^"]*)">([^<]*)<\/option>/g)].map((m) => [m[1], strip(m[2])]);
  const headings = [...html.matchAll(/<h2 id="([^"]+)">([^<]*)<\/h2>/g)].map((m) => [m[1], strip(m[2])])
    .filter(([id]) => id !== 'contents-title');
  assert.equal(headings.length, 17);
  headings.forEach(([, text], i) => assert.match(text, new RegExp(`^${i + 1}\\. `)));
  assert.deepEqual(options.slice(0, 2), [['', 'Select a section...'], ['top', 'Top (Contents)']]);
  assert.deepEqual(options.slice(2), headings);
  for (const [, href] of html.matchAll(/href="#([^"]*)"/g)) assert.ok(ids.has(href), `#${href} reaches an id`);
  const parts = html.split(/(?=<h[23] )/);
  for (const part of parts.filter((p) => p.startsWith('<h3 ') && !p.includes('id="licence-title"'))) {
    const title = strip(/<h3[^>]*>([^<]*)/.exec(part)[1]);
    const prose = strip(part.replace(/<h3[^>]*>[^<]*<\/h3>/, '').replace(/<p><a href="#top">Back to top<\/a><\/p>[\s\S]*$/, ''));
    assert.ok(prose.length >= 40, `${title}: prose under the heading`);
  }
  assert.match(html, /class="licence-link" href="\/licenses\/THIRD-PARTY-NOTICES\.txt"/);
  assert.match(html, /class="licence-link" href="\/fonts\/LICENSE\.txt"/);
});

test('the guide\'s images exist, and every image in its folder is used', () => {
  const html = read('userguide.html');
  const used = new Set([...html.matchAll(/<img [^>]*src="\/images\/guide\/([^"]+)"/g)].map((m) => m[1]));
  for (const img of used) assert.ok(existsSync(join(fe, 'images', 'guide', img)), `${img} exists`);
  const dir = join(fe, 'images', 'guide');
  for (const f of existsSync(dir) ? readdirSync(dir) : []) assert.ok(used.has(f), `${f} is referenced`);
  for (const tag of html.match(/<img [^>]*>/g) ?? []) {
    assert.match(tag, /alt="[^"]{10,}"/, tag);
    assert.match(tag, /loading="lazy"/, tag);
  }
});

test('the guide\'s pictures are the ones its script makes, each with its real size and once, within the budget', () => {
  const html = read('userguide.html');
  const dir = join(fe, 'images', 'guide');
  const script = readFileSync(join(root, 'scripts', 'guide-shots'), 'utf8');
  const made = [...script.matchAll(/^ {2}\{ name: '([^']+)'/gm)].map((m) => `${m[1]}.png`);
  assert.equal(made.length, 44);
  assert.deepEqual([...readdirSync(dir)].sort(), [...made].sort());
  let bytes = 0;
  for (const [tag, src] of html.matchAll(/<img [^>]*src="\/images\/guide\/([^"]+)"[^>]*>/g)) {
    const png = readFileSync(join(dir, src));
    bytes += png.length;
    // The width and height of a PNG sit in its header chunk.
    const size = [png.readUInt32BE(16), png.readUInt32BE(20)];
    assert.deepEqual([Number(/width="(\d+)"/.exec(tag)?.[1]), Number(/height="(\d+)"/.exec(tag)?.[1])], size, tag);
  }
  assert.equal([...html.matchAll(/src="\/images\/guide\//g)].length, made.length, 'each picture shown once');
  assert.ok(bytes < 6 * 1048576, `${bytes} bytes of pictures`);
});

test('the licence notices cover every library the executable needs and every embedded npm package, and nothing else', () => {
  const text = read('licenses/THIRD-PARTY-NOTICES.txt');
  const lines = text.split('\n');
  assert.match(lines[0], /licence of each piece of outside software/);
  assert.match(lines[1], /\/fonts\/LICENSE\.txt/);
  const blocks = text.split(/^==== /m).slice(1);
  const titles = blocks.map((b) => b.slice(0, b.indexOf('\n')));
  for (const b of blocks) assert.ok(b.length > 200, `${b.slice(0, 40)}: carries its licence text`);
  const bin = process.env.VORQ_BIN || join(root, 'build', 'vorqlogger');
  const linked = new Set();
  if (existsSync(bin)) {
    const needed = [...execFileSync('readelf', ['-d', bin], { encoding: 'utf8' }).matchAll(/\(NEEDED\).*\[([^\]]+)\]/g)].map((m) => m[1]);
    assert.ok(needed.length > 5);
    for (const so of needed) {
      assert.ok(titles.some((t) => t.includes(so)), `${so} has a block`);
      linked.add(so);
    }
  }
  const embedded = readFileSync(join(root, 'cmake', 'embed_assets.cmake'), 'utf8');
  for (const [pkg, name] of [['leaflet', 'Leaflet']]) {
    assert.ok(embedded.includes(`${'${nm}'}/${pkg}/`), `${pkg} is embedded`);
    const version = JSON.parse(readFileSync(join(root, 'node_modules', pkg, 'package.json'), 'utf8')).version;
    assert.ok(titles.some((t) => t.startsWith(`${name} ${version} `)), `${name} ${version} has a block`);
  }
  // Every block names a linked library, a library compiled in, an embedded
  // package or the map tile service.
  for (const t of titles) {
    const sonames = [...t.matchAll(/\(([^)]*\.so[^)]*)\)/g)].flatMap((m) => m[1].split(', '));
    const named = sonames.length > 0 ? (linked.size === 0 || sonames.every((s) => linked.has(s)))
      : /compiled in from|\(npm |map tile service/.test(t);
    assert.ok(named, `${t}: names something the program uses`);
  }
  assert.ok(titles.some((t) => /map tile service/.test(t)), 'the map tiles\' terms');
});

test('the licence viewer\'s error text', () => {
  assert.equal(loadErrorText('/x.txt', new Error('HTTP 404')), 'Could not load /x.txt: HTTP 404');
  assert.equal(loadErrorText('/x.txt', 'Failed to fetch'), 'Could not load /x.txt: Failed to fetch');
});

// --- the keys the Help pages name are the keys the windows bind ---------------

import { LOG_ENTRY_KEYS, MAIN_KEYS, matchKey, parseKey } from '../frontend/shared/shortcuts.js';

const keysOf = (table) => table.map((k) => k.key).sort();
const kbds = (html) => [...html.matchAll(/<kbd>([^<]*)<\/kbd>/g)].map((m) => m[1].replace(/&amp;/g, '&'));

test('the keyboard tables of the guide and the Quick Reference are the windows\' key tables', () => {
  const guide = read('userguide.html');
  const tableAfter = (id) => {
    const at = guide.indexOf(`id="${id}"`);
    const t = guide.slice(at, guide.indexOf('</table>', at));
    return [...t.matchAll(/<th>([^<]*)<\/th>/g)].map((m) => m[1].replace(/&amp;/g, '&')).sort();
  };
  assert.deepEqual(tableAfter('keys-main'), keysOf(MAIN_KEYS));
  assert.deepEqual(tableAfter('keys-log-entry'), keysOf(LOG_ENTRY_KEYS));

  const ax = read('accessibility.html');
  const row = (name) => {
    const at = ax.indexOf(`<td>${name}</td>`);
    return kbds(ax.slice(at, ax.indexOf('</tr>', at)));
  };
  const logEntry = [...row('Log entry shortcuts'), ...row('Function keys')].sort();
  assert.deepEqual([...new Set(logEntry)].sort(), keysOf(LOG_ENTRY_KEYS));
  const at = ax.indexOf('id="keyboard-shortcuts"');
  const section = ax.slice(at, ax.indexOf('</p>', at));
  assert.deepEqual(kbds(section).filter((k) => k.includes('+')).sort(), keysOf(MAIN_KEYS));
});

test('key events match their table entry', () => {
  const ev = (key, code, mods = {}) => ({ key, code, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods });
  const cases = [
    [MAIN_KEYS, ev('s', 'KeyS', { ctrlKey: true }), true, 'save'],
    [MAIN_KEYS, ev('S', 'KeyS', { ctrlKey: true, shiftKey: true }), true, 'save-as'],
    [MAIN_KEYS, ev(',', 'Comma', { ctrlKey: true }), true, 'settings'],
    [MAIN_KEYS, ev('å', 'KeyA', { altKey: true }), false, 'start-logging'],
    [MAIN_KEYS, ev('n', 'KeyN', { ctrlKey: true, altKey: true }), true, null],
    [MAIN_KEYS, ev('n', 'KeyN'), false, null],
    [LOG_ENTRY_KEYS, ev('F3', 'F3'), false, 'f-state'],
    [LOG_ENTRY_KEYS, ev('F3', 'F3', { shiftKey: true }), false, null],
    [LOG_ENTRY_KEYS, ev('Escape', 'Escape'), false, 'clear'],
    [LOG_ENTRY_KEYS, ev('ß', 'KeyS', { altKey: true }), false, 'log'],
    [LOG_ENTRY_KEYS, ev('s', 'KeyS', { altKey: true, ctrlKey: true }), false, null],
  ];
  for (const [table, e, mod, want] of cases) assert.equal(matchKey(table, e, mod)?.cmd ?? null, want, JSON.stringify(e));
  assert.deepEqual(parseKey('Ctrl++'), { ctrl: true, shift: false, alt: false, name: '+' });
});
