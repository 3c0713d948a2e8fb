// @vitest-environment node
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { checkDocument, classifyFiles, pngHeader } from './check-dist.mjs';

const SCRIPT = '/assets/index-AbC123_-.js';
const STYLE = '/assets/index-Zz9-_x.css';
const BUILT = `<!doctype html>
<html lang="en" class="dark">
  <head>
    <meta charset="UTF-8" />
    <meta name="viewport" content="width=device-width, initial-scale=1.0, viewport-fit=cover" />
    <title>dudezodavar</title>
    <script type="module" crossorigin src="${SCRIPT}"></script>
    <link rel="stylesheet" crossorigin href="${STYLE}">
  </head>
  <body>
    <div id="root"></div>
  </body>
</html>`;
const built = { script: SCRIPT, stylesheet: STYLE };

describe('checkDocument', () => {
  it('accepts the source document, whose script imports the stylesheet', () => {
    const source = readFileSync(new URL('../index.html', import.meta.url), 'utf8');
    expect(checkDocument(source, { script: '/src/main.tsx', stylesheet: null })).toEqual([]);
  });

  it('accepts the built document', () => {
    expect(checkDocument(BUILT, built)).toEqual([]);
  });

  const broken: Array<[string, string, RegExp]> = [
    ['missing doctype', BUILT.replace('<!doctype html>\n', ''), /doctype/],
    ['no class "dark"', BUILT.replace(' class="dark"', ''), /class/],
    ['wrong language', BUILT.replace('lang="en"', 'lang="de"'), /lang/],
    ['wrong title', BUILT.replace('<title>dudezodavar</title>', '<title>App</title>'), /title/],
    ['icon link added', BUILT.replace('</head>', '<link rel="icon" href="/x.png"></head>'), /extra element.*link/],
    ['inline script added', BUILT.replace('</head>', '<script>1</script></head>'), /extra element.*script/],
    ['script without crossorigin', BUILT.replace('crossorigin src', 'src'), /module script/],
    ['stylesheet before script', BUILT.replace(
      /(<script[^>]*><\/script>)\n\s*(<link[^>]*>)/, '$2\n$1'), /head item 4/],
    ['other script name', BUILT.replace(SCRIPT, '/assets/index-other.js'), /module script/],
    ['second body element', BUILT.replace('<div id="root"></div>', '<div id="root"></div><p>x</p>'), /exactly one element/],
    ['root not empty', BUILT.replace('<div id="root"></div>', '<div id="root">x</div>'), /must be empty/],
    ['inline style', BUILT.replace('<div id="root">', '<div id="root" style="color:red">'), /carry only its id|inline style/],
  ];
  it.each(broken)('refuses a document with %s', (_why, html, problem) => {
    const problems = checkDocument(html, built);
    expect(problems.some((p) => problem.test(p)), problems.join('; ')).toBe(true);
  });
});

describe('classifyFiles', () => {
  const four = ['assets/app-icon-Q1.png', 'assets/index-A1.css', 'assets/index-B2.js', 'index.html'];

  it('sorts the four build files into their roles', () => {
    expect(classifyFiles(four)).toEqual({
      problems: [],
      script: 'assets/index-B2.js',
      stylesheet: 'assets/index-A1.css',
      icon: 'assets/app-icon-Q1.png',
    });
  });

  const wrong: Array<[string, string[], RegExp]> = [
    ['a split chunk', [...four, 'assets/vendor-C3.js'], /unexpected file.*vendor/],
    ['a second stylesheet', [...four, 'assets/index-D4.css'], /more than one stylesheet/],
    ['a favicon', [...four, 'favicon.svg'], /unexpected file.*: favicon\.svg/],
    ['no icon', four.filter((f) => !f.endsWith('.png')), /missing icon/],
    ['no document', four.filter((f) => f !== 'index.html'), /missing file: index.html/],
    ['a source map', [...four, 'assets/index-B2.js.map'], /unexpected file/],
  ];
  it.each(wrong)('reports %s', (_why, files, problem) => {
    const { problems } = classifyFiles(files);
    expect(problems.some((p) => problem.test(p)), problems.join('; ')).toBe(true);
  });
});

describe('pngHeader', () => {
  it('reads the committed icon as 256 x 256 RGBA', () => {
    const bytes = readFileSync(new URL('../src/assets/app-icon.png', import.meta.url));
    expect(pngHeader(bytes)).toEqual({ width: 256, height: 256, bitDepth: 8, colourType: 6 });
  });

  it('refuses bytes that are not a PNG', () => {
    expect(pngHeader(new TextEncoder().encode('GIF89a'.padEnd(40, ' ')))).toBeNull();
  });
});
