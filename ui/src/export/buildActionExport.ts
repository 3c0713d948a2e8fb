// The plain-text brief for a coding agent: title, audit context, a fixed instruction and the
// filtered actions in priority order with the blocks the format asks for.
import { categoryLabel, filterActions, playbookEntry, type ActionFilters } from '../actions/actionRules';
import type { AuditMode, Finding, Run } from '../lib/types';

export interface ActionExportFormat {
  context: boolean;
  meta: boolean;
  detail: boolean;
  evidence: boolean;
  steps: boolean;
  snippet: boolean;
  verification: boolean;
}

export const FORMAT_LABELS: Array<[keyof ActionExportFormat, string]> = [
  ['context', 'Audit context'],
  ['meta', 'Metadata'],
  ['detail', 'Detail'],
  ['evidence', 'Evidence'],
  ['steps', 'Recommended steps'],
  ['snippet', 'Starting point'],
  ['verification', 'Verification'],
];

export const FULL_FORMAT: ActionExportFormat = {
  context: true,
  meta: true,
  detail: true,
  evidence: true,
  steps: true,
  snippet: true,
  verification: true,
};

export const EXPORT_TITLE = 'PALVIN Agent action plan';

export const agentPrompt =
  'Inspect the repository and its local instructions before editing. Implement the tasks below in priority order, adapting each recommendation to the existing architecture and patterns. Validate the narrowest relevant builds or checks, then report completed work, skipped tasks, validation results, and any remaining concerns.';

/** The category options of the export, in order: all seven, spun content included. */
export const EXPORT_CATEGORY_OPTIONS: Array<[string, ActionFilters['category']]> = [
  ['All categories', 'All'],
  ['SEO', 'Seo'],
  ['AEO', 'Aeo'],
  ['Generative', 'Generative'],
  ['Local', 'Local'],
  ['Technical', 'Technical'],
  ['Content', 'SpunContent'],
];

/** created_at as an ISO 8601 UTC stamp with milliseconds; a stamp without a zone is UTC; an unreadable one stays as it came. */
export function exportDate(stamp: string): string {
  const hasZone = /(?:[zZ]|[+-]\d{2}:?\d{2})$/.test(stamp);
  const text = (hasZone ? stamp : `${stamp}Z`).replace(/^(\d{4}-\d{2}-\d{2}) (?=\d)/, '$1T');
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? stamp : date.toISOString();
}

export function scopeText(mode: AuditMode): string {
  if (mode === 'SingleUrl') return 'Single page';
  if (typeof mode === 'object' && mode !== null && 'SiteCrawl' in mode) {
    return `Site crawl (page budget: ${mode.SiteCrawl.max_pages})`;
  }
  const { competitors, max_pages_each } = (mode as { Competitor: { competitors: string[]; max_pages_each: number } }).Competitor;
  return `Competitor review (${competitors.length} competitors, page budget: ${max_pages_each} each)`;
}

export function filterText(filters: ActionFilters): string {
  const parts: string[] = [];
  if (filters.category !== 'All') {
    parts.push(EXPORT_CATEGORY_OPTIONS.find(([, value]) => value === filters.category)?.[0] ?? filters.category);
  }
  if (filters.severity !== 'All') parts.push(filters.severity);
  if (filters.effort !== 'All') parts.push(`${filters.effort} effort`);
  return parts.length > 0 ? parts.join(' · ') : 'All';
}

/** Length of a task's underline: the title plus three, between 12 and 80 UTF-16 code units. */
export function ruleLength(title: string): number {
  return Math.min(80, Math.max(12, title.length + 3));
}

/**
 * The header block that starts the text: the trimmed header and an empty line, or nothing for
 * a blank header. The rest of the text does not depend on the header, so the text for a header
 * is this block followed by the text for no header.
 */
export function exportHeaderPrefix(header: string): string {
  const trimmed = header.trim();
  return trimmed === '' ? '' : `${trimmed}\n\n`;
}

export function buildActionExport(
  run: Pick<Run, 'id' | 'target_url' | 'created_at' | 'mode'>,
  findings: readonly Finding[],
  filters: ActionFilters,
  format: ActionExportFormat,
  header: string,
): string {
  const actions = filterActions(findings, filters);
  const lines: string[] = [EXPORT_TITLE, '='.repeat(EXPORT_TITLE.length), ''];

  if (format.context) {
    lines.push(
      'AUDIT CONTEXT',
      `Run: #${run.id}`,
      `URL: ${run.target_url}`,
      `Audit date: ${exportDate(run.created_at)}`,
      `Scope: ${scopeText(run.mode)}`,
      `Filter: ${filterText(filters)}`,
      `Actions: ${actions.length}`,
      'Ordering: Highest impact first, with lower-effort actions prioritized within the same impact level.',
      '',
    );
  }

  lines.push('AGENT PROMPT', agentPrompt, '', 'TASKS');
  if (actions.length === 0) lines.push('', 'No actions matched the selected filters.', '');

  actions.forEach((finding, index) => {
    const entry = playbookEntry(finding);
    const title = finding.title.replace(/\s+/g, ' ').trim();
    lines.push('', `${index + 1}. ${title}`, '-'.repeat(ruleLength(title)));
    if (format.meta) {
      lines.push(
        `Page URL: ${finding.page_url}`,
        `Code: ${finding.code}`,
        `Category: ${categoryLabel(finding.category)}`,
        `Severity: ${finding.severity}`,
        `Impact: ${entry.impact}`,
        `Effort: ${entry.effort}`,
      );
    }
    if (format.detail) lines.push('', 'Detail:', finding.detail);
    if (format.evidence) {
      lines.push('', 'Evidence:', finding.evidence ? finding.evidence : 'No supporting evidence was recorded.');
    }
    if (format.steps) {
      lines.push('', 'Recommended steps:', ...entry.steps.map((step, i) => `  ${i + 1}) ${step}`));
    }
    if (format.snippet && entry.snippet !== undefined) lines.push('', 'Starting point:', entry.snippet);
    if (format.verification) lines.push('', 'Verification criteria:', entry.verify);
  });

  return `${exportHeaderPrefix(header)}${lines.join('\n').trimEnd()}\n`;
}
