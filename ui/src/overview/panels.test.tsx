import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import type { Comparison, RunEvidence } from '../lib/types';
import { finding } from '../testing/records';
import { ComparisonPanel, signedText } from './ComparisonPanel';
import { EvidencePanel, evidenceTiles } from './EvidencePanel';
import { coverageRows, PathTo90Panel, quickWins } from './PathTo90Panel';
import { ringGeometry, ScoreRing } from './ScoreRing';

afterEach(cleanup);

describe('ScoreRing', () => {
  it.each<[number | null, number, string]>([
    [0, 1, '#ef4444'],
    [59, 0.41, '#ef4444'],
    [60, 0.4, '#f59e0b'],
    [80, 0.2, '#22c55e'],
    [100, 0, '#22c55e'],
    [140, 0, '#22c55e'],
    [null, 1, '#2c2c3a'],
  ])('score %s leaves %s of the circle and draws in %s', (score, restFraction, colour) => {
    const g = ringGeometry(score, 96, 8);
    expect(g.radius).toBe(44);
    expect(g.circumference).toBeCloseTo(2 * Math.PI * 44);
    expect(g.offset / g.circumference).toBeCloseTo(restFraction);
    expect(g.colour).toBe(colour);
  });

  it('uses the large figure from 112 px and shows "—" without a score', () => {
    render(<ScoreRing label="Overall" score={null} size={112} />);
    expect(screen.getByTestId('score-value').textContent).toBe('—');
    expect(screen.getByTestId('score-value').className).toContain('text-3xl');
    expect(screen.getByText('Overall').className).toContain('text-[11px]');
  });
});

describe('ComparisonPanel', () => {
  const comparison: Comparison = {
    baseline_run_id: 7,
    baseline_created_at: '2024-05-01 22:30:00',
    score_delta: { overall: 4, seo: -3, aeo: 0, generative: null, local: null },
    pages_delta: -2,
    new_findings: ['A'],
    resolved_findings: ['B', 'C'],
  };

  it('shows baseline, signed deltas, resolved and new counts and the page change', () => {
    const { container } = render(<ComparisonPanel comparison={comparison} />);
    // 22:30 UTC on May 1 is May 1 in New York.
    expect(screen.getByText(/^Run #7 · /).textContent).toBe('Run #7 · May 1, 2024');
    const chips = [...container.querySelectorAll('.flex-wrap.gap-2 > span')].map((c) => c.textContent);
    expect(chips).toEqual(['Overall+4', 'SEO-3', 'AEO0', 'Gen—', 'Local—']);
    expect(screen.getByText('2 resolved')).toBeTruthy();
    expect(screen.getByText('1 new')).toBeTruthy();
    expect(screen.getByText('-2 pages in scope')).toBeTruthy();
  });

  it('says "Same page coverage" and "unknown date" where they apply', () => {
    render(<ComparisonPanel comparison={{ ...comparison, pages_delta: 0, baseline_created_at: 'garbage' }} />);
    expect(screen.getByText('Same page coverage')).toBeTruthy();
    expect(screen.getByText('Run #7 · unknown date')).toBeTruthy();
    expect(signedText(3)).toBe('+3');
    expect(signedText(0)).toBe('0');
  });
});

const EVIDENCE: RunEvidence = {
  run_id: 1,
  pages_crawled: 40,
  pages_failed: 2,
  indexable_pages: 35,
  max_depth: 4,
  average_response_ms: 1000,
  sitemap_found: true,
  sitemap_robots_declared: true,
  sitemap_urls: 120,
  sitemap_limited: false,
  sitemap_coverage_percent: 70,
  canonical_coverage_percent: 90,
  canonical_clusters: 3,
  canonical_conflicts: 1,
  duplicate_title_groups: 2,
  duplicate_content_groups: 1,
  orphan_pages: 0,
  client_render_risk_pages: 0,
  crawl_budget_reached: false,
  top_authority_pages: [
    { url: 'https://a.example/', authority: 100, inbound_links: 12, depth: 0 },
    { url: 'https://a.example/b', authority: 40, inbound_links: 3, depth: 1 },
  ],
};

describe('evidenceTiles', () => {
  it('gives a site crawl six tiles with their values, details and colours', () => {
    expect(evidenceTiles(EVIDENCE, true).map((t) => [t.label, t.value, t.detail, t.tone])).toEqual([
      ['Pages inspected', '40', '2 failed', 'white'],
      ['Indexable', '35', 'Max depth 4', 'white'],
      ['Average response', '1000 ms', 'HTML request duration', 'green'],
      ['Canonical coverage', '90%', '1 conflicts · 3 clusters', 'green'],
      ['Sitemap alignment', '70%', '120 URLs discovered', 'amber'],
      ['Authority gaps', '0', '2 title · 1 content duplicates', 'green'],
    ]);
  });

  it.each<[Partial<RunEvidence>, string, string, string]>([
    [{ average_response_ms: 3000 }, 'Average response', '3000 ms', 'amber'],
    [{ average_response_ms: 3001 }, 'Average response', '3001 ms', 'red'],
    [{ canonical_coverage_percent: 70 }, 'Canonical coverage', '70%', 'amber'],
    [{ canonical_coverage_percent: 69 }, 'Canonical coverage', '69%', 'red'],
    [{ sitemap_found: false }, 'Sitemap alignment', 'Missing', 'red'],
    [{ orphan_pages: 3 }, 'Authority gaps', '3', 'amber'],
  ])('%j', (fields, label, value, tone) => {
    const tile = evidenceTiles({ ...EVIDENCE, ...fields }, true).find((t) => t.label === label)!;
    expect([tile.value, tile.tone]).toEqual([value, tone]);
  });

  it('names a missing sitemap and a capped one, and reads a clean fetch as such', () => {
    const site = (fields: Partial<RunEvidence>) => evidenceTiles({ ...EVIDENCE, ...fields }, true);
    expect(site({ sitemap_found: false })[4].detail).toBe('No valid sitemap found');
    expect(site({ sitemap_limited: true })[4].detail).toBe('120 URLs · safety cap reached');
    expect(site({ pages_failed: 0 })[0].detail).toBe('No fetch failures');
  });
});

describe('EvidencePanel', () => {
  it('a page panel: three tiles and no authority leaders', () => {
    render(<EvidencePanel evidence={EVIDENCE} mode="SingleUrl" />);
    expect(screen.getByText('Page evidence')).toBeTruthy();
    expect(screen.getAllByTestId('evidence-tile')).toHaveLength(3);
    expect(screen.queryByText('Review authority leaders')).toBeNull();
    expect(screen.queryByText('Partial coverage')).toBeNull();
  });

  it('a site panel: partial coverage badge and the authority leaders behind a toggle', () => {
    render(<EvidencePanel evidence={{ ...EVIDENCE, crawl_budget_reached: true }} mode={{ SiteCrawl: { max_pages: 50 } }} />);
    expect(screen.getByText('Site evidence')).toBeTruthy();
    expect(screen.getByText('Partial coverage')).toBeTruthy();
    expect(screen.queryAllByTestId('authority-row')).toHaveLength(0);
    fireEvent.click(screen.getByRole('button', { name: 'Review authority leaders' }));
    expect(screen.getAllByTestId('authority-row').map((r) => r.textContent)).toEqual([
      'https://a.example/Authority 10012 inboundDepth 0',
      'https://a.example/bAuthority 403 inboundDepth 1',
    ]);
    fireEvent.click(screen.getByRole('button', { name: 'Hide authority leaders' }));
    expect(screen.queryAllByTestId('authority-row')).toHaveLength(0);
  });
});

describe('PathTo90Panel', () => {
  it.each<[boolean, boolean, number]>([
    [true, true, 50],
    [false, true, 45],
    [true, false, 41],
    [false, false, 36],
  ])('Local %s, site crawl %s: %i rows', (local, site, rows) => {
    expect(coverageRows(local, site)).toHaveLength(rows);
  });

  it('counts every finding as a quick win when critical or high impact and not high effort', () => {
    expect(
      quickWins([
        finding(1, { code: 'HTTP_STATUS' }),
        finding(2, { code: 'HTTP_STATUS' }),
        finding(3, { code: 'CONTENT_THIN' }),
        finding(4, { code: 'TITLE_LENGTH' }),
        finding(5, { code: 'UNKNOWN', severity: 'Critical' }),
      ]),
    ).toBe(3);
  });

  it('without findings: 0 wins in the plural, the green line, and every row clean', () => {
    render(<PathTo90Panel scores={{ seo: 90, aeo: 90, generative: 90, local: null, overall: 91 }} findings={[]} localApplicable={false} siteAudit />);
    expect(screen.getByText('0 high-impact quick wins')).toBeTruthy();
    expect(screen.getByText(/^No deterministic findings were recorded\./)).toBeTruthy();
    expect(screen.getByTestId('clean-checks').textContent).toBe('45');
    fireEvent.click(screen.getByRole('button', { name: 'Review coverage' }));
    const rows = screen.getAllByTestId('coverage-row');
    expect(rows).toHaveLength(45);
    expect(rows.every((r) => r.textContent?.startsWith('✓'))).toBe(true);
  });

  it('lists the top three by priority and counts one found code once in the coverage', () => {
    const findings = [
      finding(1, { code: 'TITLE_LENGTH', title: 'Long title' }),
      finding(2, { code: 'HTTP_STATUS', title: 'Bad status', page_url: 'https://a.example/1' }),
      finding(3, { code: 'HTTP_STATUS', title: 'Bad status again', page_url: 'https://a.example/2' }),
      finding(4, { code: 'STRUCTURED_DATA_INVALID', title: 'Broken JSON-LD' }),
    ];
    render(<PathTo90Panel scores={{ seo: 1, aeo: 1, generative: 1, local: 1, overall: 64 }} findings={findings} localApplicable siteAudit={false} />);
    expect(screen.getByText('3 high-impact quick wins')).toBeTruthy();
    expect([...document.querySelectorAll('ol li')].map((li) => li.textContent)).toEqual([
      '1Broken JSON-LDCritical · Low',
      '2Bad statusCritical · Medium',
      '3Bad status againCritical · Medium',
    ]);
    expect(screen.getByTestId('clean-checks').textContent).toBe('38');
    expect(screen.getByText('of 41', { exact: false })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Review coverage' }));
    const flagged = screen.getAllByTestId('coverage-row').filter((r) => r.textContent?.startsWith('!'));
    expect(flagged.map((r) => r.textContent)).toEqual([
      '!Successful HTTP responseTechnical',
      '!Useful title lengthSeo',
      '!Valid JSON-LDAeo',
    ]);
  });

  it('reads one quick win in the singular', () => {
    render(<PathTo90Panel scores={{ seo: 1, aeo: 1, generative: 1, local: 1, overall: 10 }} findings={[finding(1, { code: 'HTTP_STATUS' })]} localApplicable siteAudit />);
    expect(screen.getByText('1 high-impact quick win')).toBeTruthy();
  });
});
