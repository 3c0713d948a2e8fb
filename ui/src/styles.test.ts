// @vitest-environment node
// Compiles the real stylesheet with the project's Tailwind configuration and checks the
// global rules and the theme tokens that the screens rely on.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import autoprefixer from 'autoprefixer';
import postcss from 'postcss';
import tailwindcss from 'tailwindcss';
import { beforeAll, describe, expect, it } from 'vitest';
import config from '../tailwind.config';

const STYLES = fileURLToPath(new URL('./styles.css', import.meta.url));

async function compile(classes: string): Promise<string> {
  const result = await postcss([
    tailwindcss({ ...config, content: [{ raw: `<div class="${classes}"></div>`, extension: 'html' }] }),
    autoprefixer({ overrideBrowserslist: ['safari >= 15'] }),
  ]).process(readFileSync(STYLES, 'utf8'), { from: STYLES });
  return result.css.replace(/\/\*[\s\S]*?\*\//g, '').replace(/\s+/g, ' ').replace(/ ;/g, ';');
}

/** The declarations of every rule whose selector is exactly `selector`, joined. */
function rule(css: string, selector: string): string {
  const escaped = selector.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const re = new RegExp(`(?:^|[}\\s])${escaped} \\{([^}]*)\\}`, 'g');
  return [...css.matchAll(re)].map((m) => m[1].trim()).join(' ');
}

describe('global rules', () => {
  let css = '';
  beforeAll(async () => {
    css = await compile('');
  });

  it('declares a dark colour scheme on the root, so native controls follow the theme', () => {
    expect(rule(css, ':root')).toContain('color-scheme: dark');
  });

  it('keeps the document from scrolling', () => {
    expect(rule(css, 'html, body, #root')).toMatch(/height: 100%; overflow: hidden/);
  });

  it('makes chrome unselectable in the WebKit form too, fields and marked text selectable', () => {
    expect(rule(css, '*')).toContain('-webkit-user-select: none; user-select: none');
    expect(rule(css, 'input, textarea, pre, pre *, [data-selectable], [data-selectable] *')).toContain(
      '-webkit-user-select: text; user-select: text',
    );
  });

  it('draws thin dark scrollbars', () => {
    expect(rule(css, '::-webkit-scrollbar')).toContain('width: 6px; height: 6px');
    expect(rule(css, '::-webkit-scrollbar-thumb')).toContain('background: #2c2c3a; border-radius: 3px');
    expect(rule(css, '::-webkit-scrollbar-thumb:hover')).toContain('background: #3a3a4a');
  });

  it('resets borders to a solid zero width of the default colour', () => {
    expect(rule(css, '*, ::before, ::after')).toContain('box-sizing: border-box; border-width: 0; border-style: solid; border-color: #e5e7eb');
  });

  it('has no rule keyed on the class "dark" and no unused utility', () => {
    expect(css).not.toMatch(/\.dark\b/);
    expect(css).not.toContain('.safe-top');
  });
});

describe('theme tokens', () => {
  const cases: Array<[string, string, string]> = [
    ['bg-surface-900', '.bg-surface-900', 'rgb(10 10 15'],
    ['bg-surface-500', '.bg-surface-500', 'rgb(44 44 58'],
    ['bg-brand-600', '.bg-brand-600', 'rgb(2 132 199'],
    ['text-brand-400', '.text-brand-400', 'rgb(56 189 248'],
    ['bg-brand-950/20', '.bg-brand-950\\/20', 'rgb(8 47 73 / 0.2)'],
    ['text-neutral-100', '.text-neutral-100', 'rgb(245 245 245'],
    ['text-amber-950', '.text-amber-950', 'rgb(69 26 3'],
    ['text-[9px]', '.text-\\[9px\\]', 'font-size: 9px'],
    ['text-xs', '.text-xs', 'font-size: 0.75rem; line-height: 1rem'],
    ['text-3xl', '.text-3xl', 'font-size: 1.875rem; line-height: 2.25rem'],
    ['tracking-label', '.tracking-label', 'letter-spacing: 0.18em'],
    ['tracking-eyebrow', '.tracking-eyebrow', 'letter-spacing: 0.2em'],
    ['z-dialog', '.z-dialog', 'z-index: 70'],
    ['duration-drawer', '.duration-drawer', 'transition-duration: 200ms'],
    ['h-dvh', '.h-dvh', 'height: 100dvh'],
    ['safe-top', '.safe-top', 'padding-top: max(0px, env(safe-area-inset-top))'],
    ['safe-bottom', '.safe-bottom', 'padding-bottom: max(0.75rem, env(safe-area-inset-bottom))'],
    ['backdrop-blur', '.backdrop-blur', '-webkit-backdrop-filter'],
    ['animate-pulse', '.animate-pulse', 'animation: pulse 2s cubic-bezier(0.4, 0, 0.6, 1) infinite'],
    ['transition-colors', '.transition-colors', 'transition-timing-function: cubic-bezier(0.4, 0, 0.2, 1); transition-duration: 150ms'],
  ];
  it.each(cases)('%s', async (cls, selector, declaration) => {
    const css = await compile(cls);
    expect(rule(css, selector)).toContain(declaration);
  });

  it('has exactly the three layout breakpoints', async () => {
    const css = await compile('sm:flex md:flex lg:flex xl:flex 2xl:flex');
    const widths = [...css.matchAll(/@media \(min-width: (\d+)px\)/g)].map((m) => m[1]);
    expect(widths).toEqual(['640', '1024', '1280']);
  });

  it('leaves the 9 to 11 pixel steps without their own line height', async () => {
    const css = await compile('text-[11px]');
    expect(rule(css, '.text-\\[11px\\]')).toBe('font-size: 11px;');
  });
});
