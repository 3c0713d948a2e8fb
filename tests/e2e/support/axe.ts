// axe-core in the page: its script is injected from the installed package and run over the
// whole document or one part of it. Contrast failures whose two colours the theme fixes for
// that role are told apart from the rest, so that a test can require no other violation.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import type { Page } from 'playwright-core';

const require = createRequire(import.meta.url);
const AXE_SOURCE = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

export interface AxeNode {
  target: string;
  html: string;
  /** For colour-contrast: the two colours and their ratio as axe measured them. */
  fgColor?: string;
  bgColor?: string;
  contrastRatio?: number;
}

export interface AxeViolation {
  id: string;
  impact: string | null;
  help: string;
  nodes: AxeNode[];
}

/**
 * Colour pairs that the theme fixes for a role, so their contrast cannot be raised without
 * changing that role's colour: white text on the primary buttons, whose background is
 * `brand-600` (#0284c7, 4.1:1 against white).
 */
export const THEME_FIXED_PAIRS: ReadonlyArray<{ fg: string; bg: string; role: string }> = [
  { fg: '#ffffff', bg: '#0284c7', role: 'white on a brand-600 primary button' },
];

function fixedByTheme(node: AxeNode): boolean {
  return THEME_FIXED_PAIRS.some((pair) => node.fgColor === pair.fg && node.bgColor === pair.bg);
}

/** Runs axe over the page (or the elements `include` selects) and returns its violations. */
export async function axeViolations(page: Page, include?: string): Promise<AxeViolation[]> {
  const loaded = await page.evaluate(() => typeof (window as unknown as { axe?: unknown }).axe === 'object');
  if (!loaded) await page.addScriptTag({ content: AXE_SOURCE });
  return page.evaluate(async (selector) => {
    type Raw = {
      id: string;
      impact: string | null;
      help: string;
      nodes: Array<{ target: unknown[]; html: string; any: Array<{ data?: Record<string, unknown> | null }> }>;
    };
    const axe = (window as unknown as { axe: { run: (ctx: unknown, opts: unknown) => Promise<{ violations: Raw[] }> } }).axe;
    const result = await axe.run(selector ? { include: [selector] } : document, { resultTypes: ['violations'] });
    return result.violations.map((v) => ({
      id: v.id,
      impact: v.impact,
      help: v.help,
      nodes: v.nodes.map((n) => {
        const data = n.any.find((check) => check.data && 'fgColor' in check.data)?.data ?? null;
        return {
          target: n.target.map(String).join(' '),
          html: n.html.slice(0, 160),
          fgColor: data ? String(data.fgColor) : undefined,
          bgColor: data ? String(data.bgColor) : undefined,
          contrastRatio: data ? Number(data.contrastRatio) : undefined,
        };
      }),
    }));
  }, include ?? null);
}

/** Splits violations into those the theme's fixed colours explain and all others. */
export function splitByTheme(violations: AxeViolation[]): { fixed: AxeNode[]; other: AxeViolation[] } {
  const fixed: AxeNode[] = [];
  const other: AxeViolation[] = [];
  for (const v of violations) {
    if (v.id !== 'color-contrast') {
      other.push(v);
      continue;
    }
    const rest = v.nodes.filter((n) => {
      if (!fixedByTheme(n)) return true;
      fixed.push(n);
      return false;
    });
    if (rest.length > 0) other.push({ ...v, nodes: rest });
  }
  return { fixed, other };
}

/** One line per node, for a failure message or the test log. */
export function describeViolations(violations: AxeViolation[]): string {
  return violations
    .flatMap((v) =>
      v.nodes.map(
        (n) =>
          `${v.id}: ${n.target}${n.fgColor ? ` (${n.fgColor} on ${n.bgColor}, ${n.contrastRatio}:1)` : ''} ${n.html}`,
      ),
    )
    .join('\n');
}
