import { describe, expect, it } from 'vitest';
import { ALL_ACTIONS } from '../actions/actionRules';
import type { AuditMode } from '../lib/types';
import { finding, run } from '../testing/records';
import { buildActionExport, exportDate, FULL_FORMAT, ruleLength, scopeText, type ActionExportFormat } from './buildActionExport';

const RUN = run(12, { target_url: 'https://shop.example/', created_at: '2026-03-01 10:00:00', mode: { SiteCrawl: { max_pages: 50 } } });
const NONE: ActionExportFormat = {
  context: false,
  meta: false,
  detail: false,
  evidence: false,
  steps: false,
  snippet: false,
  verification: false,
};

const PROMPT =
  'Inspect the repository and its local instructions before editing. Implement the tasks below in priority order, adapting each recommendation to the existing architecture and patterns. Validate the narrowest relevant builds or checks, then report completed work, skipped tasks, validation results, and any remaining concerns.';

const FINDINGS = [
  finding(1, {
    code: 'TITLE_LENGTH',
    title: 'Title is  too\nlong',
    page_url: 'https://shop.example/a',
    detail: 'The title has 92 characters.\nSecond line.',
    evidence: '<title>Very long</title>',
  }),
  finding(2, {
    code: 'VIEWPORT_MISSING',
    category: 'Technical',
    severity: 'Critical',
    title: 'No viewport',
    page_url: 'https://shop.example/',
    detail: 'No viewport meta element.',
    evidence: null,
  }),
];

describe('buildActionExport', () => {
  it('writes the whole brief in priority order with every block', () => {
    expect(buildActionExport(RUN, FINDINGS, ALL_ACTIONS, FULL_FORMAT, '  repo: shop-web, branch main  ')).toBe(
      [
        'repo: shop-web, branch main',
        '',
        'PALVIN Agent action plan',
        '========================',
        '',
        'AUDIT CONTEXT',
        'Run: #12',
        'URL: https://shop.example/',
        'Audit date: 2026-03-01T10:00:00.000Z',
        'Scope: Site crawl (page budget: 50)',
        'Filter: All',
        'Actions: 2',
        'Ordering: Highest impact first, with lower-effort actions prioritized within the same impact level.',
        '',
        'AGENT PROMPT',
        PROMPT,
        '',
        'TASKS',
        '',
        '1. No viewport',
        '--------------',
        'Page URL: https://shop.example/',
        'Code: VIEWPORT_MISSING',
        'Category: Technical',
        'Severity: Critical',
        'Impact: High',
        'Effort: Low',
        '',
        'Detail:',
        'No viewport meta element.',
        '',
        'Evidence:',
        'No supporting evidence was recorded.',
        '',
        'Recommended steps:',
        '  1) Add the viewport declaration to the document head.',
        '  2) Test layouts at narrow widths.',
        '  3) Check that controls remain readable and usable.',
        '',
        'Starting point:',
        '<meta name="viewport" content="width=device-width, initial-scale=1">',
        '',
        'Verification criteria:',
        'Open the page at mobile width and re-audit.',
        '',
        '2. Title is too long',
        '--------------------',
        'Page URL: https://shop.example/a',
        'Code: TITLE_LENGTH',
        'Category: SEO',
        'Severity: Warning',
        'Impact: Medium',
        'Effort: Low',
        '',
        'Detail:',
        'The title has 92 characters.',
        'Second line.',
        '',
        'Evidence:',
        '<title>Very long</title>',
        '',
        'Recommended steps:',
        '  1) Put the primary topic in the first words of the title.',
        '  2) Trim boilerplate such as long brand suffixes or lists of keywords.',
        '  3) Keep the title between 10 and 70 characters.',
        '',
        'Verification criteria:',
        'Re-audit and confirm the title length is inside the recommended range.',
        '',
      ].join('\n'),
    );
  });

  it('says so when no action matches, with 0 in the context and no trailing empty line', () => {
    const text = buildActionExport(RUN, FINDINGS, { ...ALL_ACTIONS, category: 'Local' }, FULL_FORMAT, '');
    expect(text).toContain('Filter: Local\nActions: 0\n');
    expect(text.endsWith('TASKS\n\nNo actions matched the selected filters.\n')).toBe(true);
  });

  it('with every format box off writes only numbered titles and their rules', () => {
    expect(buildActionExport(RUN, FINDINGS, ALL_ACTIONS, NONE, '   ')).toBe(
      [
        'PALVIN Agent action plan',
        '========================',
        '',
        'AGENT PROMPT',
        PROMPT,
        '',
        'TASKS',
        '',
        '1. No viewport',
        '--------------',
        '',
        '2. Title is too long',
        '--------------------',
        '',
      ].join('\n'),
    );
  });

  it('names the content category and the filters in the filter line', () => {
    const spun = finding(3, { category: 'SpunContent', code: 'X_SPUN', severity: 'Info', title: 'Spun' });
    const text = buildActionExport(RUN, [...FINDINGS, spun], { category: 'SpunContent', severity: 'Info', effort: 'Medium' }, FULL_FORMAT, '');
    expect(text).toContain('Filter: Content · Info · Medium effort\nActions: 1\n');
    expect(text).toContain('Category: Content\n');
    // A fallback record carries the finding's recommendation as its single step, and no snippet.
    expect(text).toContain('Recommended steps:\n  1) Do the thing.\n');
    expect(text).not.toContain('Starting point:');
  });

  it('ends with exactly one line feed whatever the last block is', () => {
    const trailing = finding(1, { code: 'TITLE_LENGTH', detail: 'ends with blanks   \n\n' });
    for (const format of [FULL_FORMAT, { ...NONE, detail: true }, NONE]) {
      const text = buildActionExport(RUN, [trailing], ALL_ACTIONS, format, '');
      expect(text.endsWith('\n')).toBe(true);
      expect(text.endsWith('\n\n')).toBe(false);
      expect(/\s\n$/.test(text)).toBe(false);
    }
  });

  it('keeps the line breaks of a snippet of several lines', () => {
    const text = buildActionExport(RUN, [finding(1, { code: 'ANSWER_STRUCTURE_MISSING' })], ALL_ACTIONS, FULL_FORMAT, '');
    expect(text).toContain('Starting point:\n<h2>How does the process work?</h2>\n<p>The process begins with …</p>\n');
  });
});

describe('ruleLength', () => {
  it.each<[string, number]>([
    ['abcde', 12],
    ['a'.repeat(9), 12],
    ['a'.repeat(10), 13],
    ['a'.repeat(40), 43],
    ['a'.repeat(77), 80],
    ['a'.repeat(100), 80],
    ['😀'.repeat(10), 23],
  ])('%s → %i', (title, want) => {
    expect(ruleLength(title)).toBe(want);
  });
});

describe('exportDate', () => {
  it.each([
    ['2026-03-01 10:00:00', '2026-03-01T10:00:00.000Z'],
    ['2026-03-01T10:00:00z', '2026-03-01T10:00:00.000Z'],
    ['2026-03-01T10:00:00+02:00', '2026-03-01T08:00:00.000Z'],
    ['2026-03-01T10:00:00-0130', '2026-03-01T11:30:00.000Z'],
    ['yesterday', 'yesterday'],
  ])('%s → %s', (stamp, want) => {
    expect(exportDate(stamp)).toBe(want);
  });
});

describe('scopeText', () => {
  it.each<[AuditMode, string]>([
    ['SingleUrl', 'Single page'],
    [{ SiteCrawl: { max_pages: 250 } }, 'Site crawl (page budget: 250)'],
    [{ Competitor: { competitors: ['a', 'b'], max_pages_each: 20 } }, 'Competitor review (2 competitors, page budget: 20 each)'],
  ])('%j', (mode, want) => {
    expect(scopeText(mode)).toBe(want);
  });
});
