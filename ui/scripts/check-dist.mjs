// Checks the interface build output: exactly the four files the executable embeds,
// the document in its fixed form, and the properties the window relies on.
// CLI: node scripts/check-dist.mjs [folder]   (default: $PALVIN_UI_OUT_DIR or dist; exit 1 and one line per problem on failure)
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join, relative, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Window } from 'happy-dom';

export const TITLE = 'dudezodavar';
export const VIEWPORT = 'width=device-width, initial-scale=1.0, viewport-fit=cover';

const FILE_PATTERNS = [
  ['script', /^assets\/index-[A-Za-z0-9_-]+\.js$/],
  ['stylesheet', /^assets\/index-[A-Za-z0-9_-]+\.css$/],
  ['icon', /^assets\/app-icon-[A-Za-z0-9_-]+\.png$/],
];

/**
 * Sorts the relative paths of a build into its four roles.
 * @param {string[]} files relative paths with "/" separators
 * @returns {{ problems: string[], script?: string, stylesheet?: string, icon?: string }}
 */
export function classifyFiles(files) {
  /** @type {{ problems: string[], script?: string, stylesheet?: string, icon?: string }} */
  const out = { problems: [] };
  let hasIndex = false;
  for (const f of files) {
    if (f === 'index.html') {
      hasIndex = true;
      continue;
    }
    const match = FILE_PATTERNS.find(([, re]) => re.test(f));
    if (!match) {
      out.problems.push(`unexpected file in the build: ${f}`);
      continue;
    }
    const role = /** @type {'script' | 'stylesheet' | 'icon'} */ (match[0]);
    if (out[role]) out.problems.push(`more than one ${role}: ${out[role]}, ${f}`);
    else out[role] = f;
  }
  if (!hasIndex) out.problems.push('missing file: index.html');
  for (const [role] of FILE_PATTERNS) {
    if (!out[/** @type {'script' | 'stylesheet' | 'icon'} */ (role)]) out.problems.push(`missing ${role}`);
  }
  return out;
}

/**
 * Checks the document's fixed structure.
 * @param {string} html the document text
 * @param {{ script: string, stylesheet: string | null }} expect paths the document must load
 *   (`stylesheet: null` for the source document, whose stylesheet is imported by the script)
 * @returns {string[]} problems, empty when the document is right
 */
export function checkDocument(html, expect) {
  const problems = [];
  if (!/^<!doctype html>/i.test(html.trimStart())) problems.push('the document does not start with <!doctype html>');
  const window = new Window();
  const doc = new window.DOMParser().parseFromString(html, 'text/html');
  const root = doc.documentElement;
  if (root.getAttribute('lang') !== 'en') problems.push('html lang is not "en"');
  if (root.getAttribute('class') !== 'dark') problems.push('html class is not "dark"');

  const head = [...doc.head.children];
  const want = [
    ['meta charset UTF-8', (/** @type {Element} */ e) => e.tagName === 'META' && e.getAttribute('charset') === 'UTF-8' && e.attributes.length === 1],
    ['meta viewport', (/** @type {Element} */ e) => e.tagName === 'META' && e.getAttribute('name') === 'viewport' && e.getAttribute('content') === VIEWPORT],
    [`title ${TITLE}`, (/** @type {Element} */ e) => e.tagName === 'TITLE' && e.textContent === TITLE],
    [`module script ${expect.script}`, (/** @type {Element} */ e) =>
      e.tagName === 'SCRIPT' && e.getAttribute('type') === 'module' && e.getAttribute('src') === expect.script &&
      e.textContent === '' && (expect.stylesheet === null || e.getAttribute('crossorigin') === '')],
  ];
  if (expect.stylesheet !== null) {
    want.push([`stylesheet ${expect.stylesheet}`, (/** @type {Element} */ e) =>
      e.tagName === 'LINK' && e.getAttribute('rel') === 'stylesheet' && e.getAttribute('href') === expect.stylesheet &&
      e.getAttribute('crossorigin') === '']);
  }
  const heads = /** @type {Array<[string, (e: Element) => boolean]>} */ (want);
  heads.forEach(([name, ok], i) => {
    const el = head[i];
    if (!el || !ok(/** @type {Element} */ (/** @type {unknown} */ (el)))) problems.push(`head item ${i + 1} is not the ${name}`);
  });
  if (head.length > heads.length) {
    problems.push(`head has ${head.length - heads.length} extra element(s): ${head.slice(heads.length).map((e) => e.tagName.toLowerCase()).join(', ')}`);
  }

  const body = [...doc.body.children];
  if (body.length !== 1 || body[0].tagName !== 'DIV' || body[0].id !== 'root') {
    problems.push('the body must hold exactly one element, div#root');
  } else if (body[0].childNodes.length !== 0 || body[0].attributes.length !== 1) {
    problems.push('div#root must be empty and carry only its id');
  }
  if (doc.querySelectorAll('style, [style]').length > 0) problems.push('the document carries inline style');
  return problems;
}

/**
 * Reads the size and pixel format of a PNG.
 * @param {Uint8Array} bytes
 */
export function pngHeader(bytes) {
  const sig = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
  if (bytes.length < 33 || sig.some((b, i) => bytes[i] !== b)) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  return { width: view.getUint32(16), height: view.getUint32(20), bitDepth: bytes[24], colourType: bytes[25] };
}

/** @param {string} dir */
function listFiles(dir) {
  /** @type {string[]} */
  const out = [];
  const walk = (/** @type {string} */ d) => {
    for (const name of readdirSync(d)) {
      const p = join(d, name);
      if (statSync(p).isDirectory()) walk(p);
      else out.push(relative(dir, p).split(sep).join('/'));
    }
  };
  walk(dir);
  return out.sort();
}

/**
 * Checks a whole build folder.
 * @param {string} dir
 * @returns {string[]} problems
 */
export function checkDist(dir) {
  const files = classifyFiles(listFiles(dir));
  const problems = [...files.problems];
  if (problems.length > 0 || !files.script || !files.stylesheet || !files.icon) return problems;
  const read = (/** @type {string} */ f) => readFileSync(join(dir, f));

  problems.push(...checkDocument(read('index.html').toString('utf8'), { script: `/${files.script}`, stylesheet: `/${files.stylesheet}` }));

  const css = read(files.stylesheet).toString('utf8');
  if (!css.includes('-webkit-user-select:none')) problems.push('the stylesheet lacks -webkit-user-select:none');
  if (/\.dark\b/.test(css)) problems.push('a stylesheet rule keys on the class "dark"');

  const js = read(files.script).toString('utf8');
  if (!js.includes(`/${files.icon}`)) problems.push('the script does not name the icon');

  const png = pngHeader(read(files.icon));
  if (!png || png.width !== 256 || png.height !== 256 || png.bitDepth !== 8 || png.colourType !== 6) {
    problems.push(`the icon is not a 256 x 256 8-bit RGBA PNG: ${JSON.stringify(png)}`);
  }
  return problems;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const dir = process.argv[2] || process.env.PALVIN_UI_OUT_DIR || 'dist';
  const problems = checkDist(dir);
  for (const p of problems) console.error(`check-dist: ${p}`);
  if (problems.length > 0) process.exit(1);
  console.log(`check-dist: ${dir} holds the four interface files`);
}
