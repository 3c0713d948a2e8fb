// How findings become actions: their playbook record (or a fallback), their priority, the
// filters of the action plan and the export, and the display tables.
import type { Finding, FindingCategory, FindingSeverity } from '../lib/types';
import { RemediationPlaybook, type Effort, type Impact, type PlaybookRecord } from './playbook';

const BY_CODE = new Map(RemediationPlaybook.map((record) => [record.code, record]));

/** Codes that only the site rules produce; a run that is not a site crawl cannot have them. */
export const siteOnlyCodes: ReadonlySet<string> = new Set([
  'PAGE_FETCH_FAILED',
  'SITEMAP_MISSING',
  'SITEMAP_COVERAGE_GAP',
  'SITEMAP_SCAN_LIMIT_REACHED',
  'CANONICAL_CONFLICTS',
  'DUPLICATE_TITLES',
  'DUPLICATE_CONTENT',
  'ORPHAN_PAGES',
  'CRAWL_BUDGET_REACHED',
]);

export const FALLBACK_VERIFY = 'Re-run the audit and confirm the finding is resolved.';

/** The playbook record of the finding's code, else one built from the finding itself. */
export function playbookEntry(finding: Finding): PlaybookRecord {
  return (
    BY_CODE.get(finding.code) ?? {
      code: finding.code,
      label: finding.title,
      category: finding.category,
      impact: finding.severity === 'Critical' ? 'Critical' : 'Medium',
      effort: 'Medium',
      steps: [finding.recommendation],
      verify: FALLBACK_VERIFY,
    }
  );
}

const IMPACT_WEIGHT: Record<Impact, number> = { Critical: 400, High: 300, Medium: 200, Low: 100 };
const EFFORT_WEIGHT: Record<Effort, number> = { Low: 30, Medium: 20, High: 10 };

/** Impact weight plus effort weight: every impact level outranks the next, lower effort first within one. */
export function priority(finding: Finding): number {
  const entry = playbookEntry(finding);
  return IMPACT_WEIGHT[entry.impact] + EFFORT_WEIGHT[entry.effort];
}

export interface ActionFilters {
  category: 'All' | FindingCategory;
  severity: 'All' | FindingSeverity;
  effort: 'All' | Effort;
}

export const ALL_ACTIONS: ActionFilters = { category: 'All', severity: 'All', effort: 'All' };

/** The findings by priority, highest first (a stable sort), that pass the three filters. */
export function filterActions(findings: readonly Finding[], filters: ActionFilters): Finding[] {
  return findings
    .map((finding, index) => ({ finding, index, rank: priority(finding) }))
    .sort((a, b) => b.rank - a.rank || a.index - b.index)
    .map((item) => item.finding)
    .filter(
      (finding) =>
        (filters.category === 'All' || finding.category === filters.category) &&
        (filters.severity === 'All' || finding.severity === filters.severity) &&
        (filters.effort === 'All' || playbookEntry(finding).effort === filters.effort),
    );
}

const CATEGORY_LABELS: Record<string, string> = {
  Seo: 'SEO',
  Local: 'Local',
  Generative: 'Generative',
  Aeo: 'AEO',
  SpunContent: 'Content',
  Technical: 'Technical',
};

/** The display label of a category; unknown values as they come. */
export function categoryLabel(category: string): string {
  return CATEGORY_LABELS[category] ?? category;
}

/** Left border, tinted background and word colour of a severity. */
export function severityStyle(severity: string): { card: string; word: string } {
  switch (severity) {
    case 'Critical':
      return { card: 'border-l-red-500 bg-red-950/20', word: 'text-red-400' };
    case 'Warning':
      return { card: 'border-l-amber-500 bg-amber-950/20', word: 'text-amber-400' };
    case 'Info':
      return { card: 'border-l-blue-500 bg-blue-950/20', word: 'text-blue-400' };
    default:
      return { card: 'border-l-surface-500 bg-surface-800', word: 'text-neutral-400' };
  }
}

/** The category chips of the action plan, in order (no chip for spun content). */
export const CATEGORY_CHIPS: Array<[string, ActionFilters['category']]> = [
  ['All', 'All'],
  ['SEO', 'Seo'],
  ['AEO', 'Aeo'],
  ['Generative', 'Generative'],
  ['Local', 'Local'],
  ['Technical', 'Technical'],
];

export const SEVERITY_OPTIONS: Array<[string, ActionFilters['severity']]> = [
  ['Any severity', 'All'],
  ['Critical', 'Critical'],
  ['Warning', 'Warning'],
  ['Info', 'Info'],
];

export const EFFORT_OPTIONS: Array<[string, ActionFilters['effort']]> = [
  ['Any effort', 'All'],
  ['Low effort', 'Low'],
  ['Medium effort', 'Medium'],
  ['High effort', 'High'],
];
