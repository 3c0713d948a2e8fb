import { cleanup, render, screen, within } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import { TONE_TEXT } from '../lib/scores';
import type { Page } from '../lib/types';
import { finding } from '../testing/records';
import { failedPage, page, scores } from '../testing/pageRecords';
import { PageDetail, pageState } from './PageDetail';

afterEach(cleanup);

function show(p: Page | null, extra: Partial<{ findings: ReturnType<typeof finding>[]; loading: boolean; error: boolean }> = {}) {
  return render(
    <PageDetail page={p} findings={extra.findings ?? []} findingsLoading={extra.loading ?? false} findingsError={extra.error ?? false} />,
  );
}

const cells = () =>
  screen.getAllByTestId('evidence-cell').map((cell) => [...cell.children].map((c) => c.textContent));

describe('PageDetail', () => {
  it('without a page asks for one', () => {
    show(null);
    expect(screen.getByText('Select a page to inspect its scorecard.')).toBeTruthy();
  });

  it.each<[Partial<Page>, string, string]>([
    [{ fetch_error: 'Timed out.', status_code: 200 }, 'Unavailable', 'red'],
    [{ status_code: 503, scores: null, breakdown: null }, 'Unavailable', 'red'],
    [{}, 'Evaluated', 'green'],
    [{ indexable: false }, 'Not indexable', 'amber'],
    [{ scores: null, breakdown: null }, 'Unevaluated', 'neutral'],
    // A missing status without an error is unevaluated here, though the table counts it unavailable.
    [{ status_code: null, scores: null, breakdown: null }, 'Unevaluated', 'neutral'],
  ])('state badge of %j', (fields, text, tone) => {
    expect(pageState(page(1, '/', fields))).toEqual([text, tone]);
    show(page(1, '/', fields));
    expect(screen.getByTestId('page-state').textContent).toBe(text);
  });

  it.each<[Partial<Page>, string]>([
    [{ fetch_error: 'Disallowed by robots.txt.', status_code: 200 }, 'The page could not be evaluated: Disallowed by robots.txt.'],
    [{ status_code: 404 }, 'The captured response returned HTTP 404. Failed responses are inventory, not low scores.'],
    [{ status_code: null }, 'This page was captured without a persisted evaluation. It is not treated as a zero.'],
    [{ status_code: 200 }, 'This page was captured without a persisted evaluation. It is not treated as a zero.'],
  ])('a page without scores explains why and shows no number: %j', (fields, reason) => {
    show(page(1, '/x', { scores: null, breakdown: null, ...fields }));
    expect(screen.getByText('No score is available for this page')).toBeTruthy();
    expect(screen.getByText(reason)).toBeTruthy();
    expect(screen.queryAllByTestId('score-value')).toHaveLength(0);
    expect(screen.queryAllByTestId('dimension-row')).toHaveLength(0);
  });

  it('a scored page: header, five rings ("—" for a null pillar) and the sub-scores grouped by pillar', () => {
    show(page(42, '/menu?day=1#top', { scores: scores(66, { seo: 81, aeo: 58, generative: null, local: null }) }));
    const title = screen.getByRole('heading', { level: 2 });
    expect(title.textContent).toBe('/menu?day=1');
    expect(title.getAttribute('title')).toBe('https://site1.example/menu?day=1#top');
    expect(screen.getByText('Captured page #42 · audit snapshot')).toBeTruthy();
    const rings = within(screen.getByTestId('page-rings'));
    expect(rings.getAllByTestId('score-value').map((v) => v.textContent)).toEqual(['66', '81', '58', '—', '—']);
    expect(screen.getByTestId('page-rings').textContent).toBe('66Overall81SEO58AEO—Generative—Local');

    const groups = screen.getAllByTestId('dimension-group').map((g) => [
      g.firstElementChild?.textContent,
      ...[...g.querySelectorAll('[data-testid=dimension-row]')].map((r) => `${r.children[0].textContent}=${r.children[1].textContent}`),
    ]);
    expect(groups).toEqual([
      ['SEO', 'Technical=90', 'On-page=70', 'Content=50'],
      ['AEO', 'Schema=40', 'Answer patterns=85', 'Entity coverage=N/A'],
      ['Generative', 'Extractability=81', 'Entity clarity=60', 'Source quality=59'],
      ['Local', 'NAP=N/A', 'Schema=N/A', 'Relevance=N/A'],
    ]);
    const bars = screen.getAllByTestId('dimension-bar') as HTMLElement[];
    expect(bars.map((b) => b.style.width)).toEqual(['90%', '70%', '50%', '40%', '85%', '0%', '81%', '60%', '59%', '0%', '0%', '0%']);
    expect(bars[0].className).toContain('bg-green-500');
    expect(bars[1].className).toContain('bg-amber-500');
    expect(bars[2].className).toContain('bg-red-500');
    expect(bars[5].className).not.toMatch(/bg-(green|amber|red)/);
  });

  it('shows scores without a sub-score grid when the breakdown is missing', () => {
    show(page(1, '/', { breakdown: null }));
    expect(screen.getAllByTestId('score-value')).toHaveLength(5);
    expect(screen.queryAllByTestId('dimension-group')).toHaveLength(0);
  });

  it('captured evidence of a full record', () => {
    show(
      page(1, '/a', {
        status_code: 200,
        content_type: 'text/html',
        response_ms: 1000,
        html_bytes: 1536,
        indexable: false,
        x_robots_tag: 'noindex',
        canonical_url: 'https://site1.example/a/',
        depth: 3,
        in_sitemap: true,
        internal_authority: 57,
        internal_links: 12,
        external_links: 2,
      }),
    );
    expect(cells()).toEqual([
      ['Response', '200', 'text/html'],
      ['Response time', '1.0 s', '2 KB'],
      ['Indexability', 'Not indexable', 'X-Robots-Tag: noindex'],
      ['Canonical', 'Points elsewhere', 'https://site1.example/a/'],
      ['Crawl depth', '3', 'Included in sitemap'],
      ['Internal authority', '57', '12 internal · 2 external links'],
    ]);
    const values = screen.getAllByTestId('evidence-cell').map((c) => c.children[1].className);
    expect(values[1]).toContain(TONE_TEXT.green);
    expect(values[2]).toContain(TONE_TEXT.amber);
  });

  it('captured evidence falls back for missing values', () => {
    show(failedPage(1, '/gone', { x_robots_tag: '', in_sitemap: false, depth: 0 }));
    expect(cells()).toEqual([
      ['Response', 'No status', 'Unknown content type'],
      ['Response time', '—', 'Size unavailable'],
      ['Indexability', 'Not indexable', 'No X-Robots-Tag captured'],
      ['Canonical', 'Not captured', 'No canonical URL captured'],
      ['Crawl depth', '0', 'Not observed in sitemap'],
      ['Internal authority', '40', '5 internal · 1 external links'],
    ]);
    expect(screen.getAllByTestId('evidence-cell')[1].children[1].className).toContain(TONE_TEXT.neutral);
  });

  it('an empty canonical shows "Not captured" with an empty detail', () => {
    show(page(1, '/', { canonical_url: '' }));
    expect(cells()[3]).toEqual(['Canonical', 'Not captured', '']);
  });

  it('shows the requested address only when it differs from the captured one', () => {
    show(page(1, '/menu', { requested_url: 'https://site1.example/old-menu' }));
    const line = screen.getByTestId('requested-url');
    expect(line.textContent).toBe('Requested https://site1.example/old-menu');
    expect(line.querySelector('[data-selectable]')?.textContent).toBe('https://site1.example/old-menu');
    cleanup();
    show(page(1, '/menu'));
    expect(screen.queryByTestId('requested-url')).toBeNull();
    cleanup();
    show(page(1, '/menu', { requested_url: null }));
    expect(screen.queryByTestId('requested-url')).toBeNull();
  });

  it.each<[Partial<{ loading: boolean; error: boolean }>, number, number, string]>([
    [{ loading: true }, 3, 0, 'Loading page findings…'],
    [{ error: true }, 3, 0, 'Finding details could not be loaded. The recorded counts remain visible.'],
    [{}, 3, 0, 'Finding details are not associated with this page URL.'],
    [{}, 0, 0, 'No findings were recorded for this page in the selected audit.'],
  ])('findings state %j with %i recorded', (state, count, _n, text) => {
    show(page(1, '/', { finding_count: count }), state);
    const box = within(screen.getByRole('region', { name: 'Page findings' }));
    expect(box.getByText(`${count} recorded`)).toBeTruthy();
    expect(box.getByText(text)).toBeTruthy();
    expect(box.queryAllByTestId('finding-card')).toHaveLength(0);
  });

  it('lists the findings in the order received', () => {
    const list = [finding(9, { severity: 'Critical', title: 'First' }), finding(3, { title: 'Second' })];
    show(page(1, '/', { finding_count: 2 }), { findings: list });
    expect(screen.getAllByTestId('finding-card').map((c) => c.textContent)).toEqual([
      expect.stringContaining('First'),
      expect.stringContaining('Second'),
    ]);
  });
});
