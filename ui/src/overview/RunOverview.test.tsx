import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import type { Comparison, Finding, Run, RunEvidence } from '../lib/types';
import { fakeClipboard } from '../testing/clipboard';
import { deferred, installFakeCore, removeFakeCore } from '../testing/fakeCore';
import { finding, run } from '../testing/records';
import { RunOverview } from './RunOverview';

afterEach(() => {
  cleanup();
  removeFakeCore();
});

const flush = () => act(() => new Promise((r) => setTimeout(r, 0)));

const SCORES = { seo: 82, aeo: 61, generative: 59, local: null, overall: 70 };

const EVIDENCE: RunEvidence = {
  run_id: 1,
  pages_crawled: 3,
  pages_failed: 0,
  indexable_pages: 3,
  max_depth: 1,
  average_response_ms: 120,
  sitemap_found: true,
  sitemap_robots_declared: true,
  sitemap_urls: 3,
  sitemap_limited: false,
  sitemap_coverage_percent: 100,
  canonical_coverage_percent: 100,
  canonical_clusters: 0,
  canonical_conflicts: 0,
  duplicate_title_groups: 0,
  duplicate_content_groups: 0,
  orphan_pages: 0,
  client_render_risk_pages: 0,
  crawl_budget_reached: false,
  top_authority_pages: [],
};

function core(r: Run, findings: Finding[] = [], extra: { evidence?: RunEvidence | null; comparison?: Comparison | null } = {}) {
  return installFakeCore({
    get_run: () => r,
    get_findings: () => findings,
    get_run_evidence: () => extra.evidence ?? null,
    get_run_comparison: () => extra.comparison ?? null,
  });
}

async function show(runId: number | null) {
  const view = render(<RunOverview runId={runId} />);
  await flush();
  return view;
}

const dialValues = () => screen.getAllByTestId('score-value').map((el) => el.textContent);

describe('RunOverview', () => {
  it('without a run asks to choose or start one', async () => {
    await show(null);
    expect(screen.getByText('Select an existing audit from the sidebar, or start a new one to begin.')).toBeTruthy();
  });

  it('shows "Loading…" until the run arrives', () => {
    installFakeCore({ get_run: () => new Promise(() => undefined) });
    render(<RunOverview runId={1} />);
    expect(screen.getByText('Loading…')).toBeTruthy();
  });

  it('a running audit: empty dials, the banner, no evidence or path, and the waiting text', async () => {
    core(run(1, { status: { Crawling: { crawled: 2, total: 9 } }, scores: null }));
    await show(1);
    expect(dialValues()).toEqual(['—', '—', '—', '—', '—']);
    expect(screen.queryByText(/^Scores are deterministic/)).toBeNull();
    expect(screen.getByText('Crawling 2 / 9 pages')).toBeTruthy();
    expect(screen.queryByText('Path to 90+')).toBeNull();
    expect(screen.getByText('Findings appear here as the audit runs.')).toBeTruthy();
  });

  it('a done site crawl: five dials (Local "—" in grey), the note, evidence, path and plan', async () => {
    core(run(1, { scores: SCORES, local_applicable: false }), [finding(1, { code: 'HTTP_STATUS', severity: 'Critical', category: 'Technical' })], {
      evidence: EVIDENCE,
    });
    await show(1);
    expect(screen.getAllByText(/^(SEO|AEO|Generative|Local|Overall)$/).map((e) => e.textContent).slice(0, 5)).toEqual([
      'SEO', 'AEO', 'Generative', 'Local', 'Overall',
    ]);
    expect(dialValues()).toEqual(['82', '61', '59', '—', '70']);
    expect(screen.getAllByTestId('score-arc').map((a) => a.getAttribute('stroke'))).toEqual([
      '#22c55e', '#f59e0b', '#ef4444', '#2c2c3a', '#f59e0b',
    ]);
    expect(screen.getByText(/^Scores are deterministic/)).toBeTruthy();
    expect(screen.getByText('Site evidence')).toBeTruthy();
    expect(screen.getByText('Path to 90+')).toBeTruthy();
    expect(screen.getByText('1 critical · 0 warnings')).toBeTruthy();
  });

  it('a failed run shows its banner and the empty plan, and never asks for findings', async () => {
    const fake = core(run(1, { status: { Failed: { cause: 'Crawl error: refused' } }, scores: null }));
    await show(1);
    expect(screen.getByText('Failed: Crawl error: refused')).toBeTruthy();
    expect(screen.getByText('Findings appear here as the audit runs.')).toBeTruthy();
    expect(fake.callsOf('get_findings')).toHaveLength(0);
  });

  it('a done run whose findings are still loading shows loading states, never an all-clear', async () => {
    const answer = deferred<Finding[]>();
    installFakeCore({
      get_run: () => run(1, { scores: SCORES }),
      get_findings: () => answer.promise,
      get_run_evidence: () => null,
      get_run_comparison: () => null,
    });
    await show(1);
    const main = document.body;
    expect(screen.getAllByText('Loading findings…')).toHaveLength(2);
    expect(screen.getAllByRole('status').every((el) => el.getAttribute('aria-busy') === 'true')).toBe(true);
    for (const allClear of ['No findings recorded.', /high-impact quick win/, /^No deterministic findings/, 'Review coverage']) {
      expect(screen.queryByText(allClear)).toBeNull();
    }
    expect(screen.queryByTestId('clean-checks')).toBeNull();
    expect(main.textContent).toContain('Path to 90+');
    answer.resolve([finding(1, { code: 'HTTP_STATUS', severity: 'Critical', category: 'Technical' })]);
    await flush();
    expect(screen.queryByText('Loading findings…')).toBeNull();
    expect(screen.getByText('1 high-impact quick win')).toBeTruthy();
    expect(screen.getAllByTestId('finding-card')).toHaveLength(1);
  });

  it('a done run whose findings fail to load shows the error, not an empty plan', async () => {
    installFakeCore({
      get_run: () => run(1, { scores: SCORES }),
      get_findings: () => {
        throw { type: 'Database', message: 'database is locked' };
      },
      get_run_evidence: () => null,
      get_run_comparison: () => null,
    });
    await show(1);
    expect(screen.getByRole('alert').textContent).toBe('database is locked');
    expect(screen.queryByText('No findings recorded.')).toBeNull();
  });

  it('a done run without findings says so', async () => {
    core(run(1, { scores: SCORES }));
    await show(1);
    expect(screen.getByText('No findings recorded.')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Copy actions' })).toBeNull();
  });

  it('pages the action plan by 100 and returns to 100 rows when a filter changes', async () => {
    const many = Array.from({ length: 250 }, (_, i) => finding(i + 1, { code: i % 2 ? 'TITLE_LENGTH' : 'CONTENT_THIN' }));
    core(run(1, { scores: SCORES }), many);
    await show(1);
    const cards = () => screen.getAllByTestId('finding-card').length;
    expect(cards()).toBe(100);
    fireEvent.click(screen.getByRole('button', { name: 'Show 100 more · 150 remaining' }));
    expect(cards()).toBe(200);
    fireEvent.click(screen.getByRole('button', { name: 'Show 100 more · 50 remaining' }));
    expect(cards()).toBe(250);
    expect(screen.queryByRole('button', { name: /^Show 100 more/ })).toBeNull();
    fireEvent.change(screen.getByLabelText('Filter actions by severity'), { target: { value: 'Warning' } });
    expect(cards()).toBe(100);
    fireEvent.change(screen.getByLabelText('Filter actions by effort'), { target: { value: 'Low' } });
    expect(cards()).toBe(100);
    expect(screen.getByRole('button', { name: 'Show 100 more · 25 remaining' })).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Filter actions by severity'), { target: { value: 'Info' } });
    expect(screen.getByText('No actions match the current filters.')).toBeTruthy();
  });

  it('shows only the category chips that have findings, with their counts, and filters by them', async () => {
    core(run(1, { scores: SCORES }), [
      finding(1, { category: 'Seo', code: 'TITLE_LENGTH' }),
      finding(2, { category: 'Technical', code: 'HTTP_STATUS', severity: 'Critical' }),
      finding(3, { category: 'Seo', code: 'H1_MISSING', severity: 'Warning' }),
      finding(4, { category: 'SpunContent', code: 'SPUN', severity: 'Info' }),
    ]);
    await show(1);
    const chips = screen.getAllByRole('button', { pressed: false }).concat(screen.getAllByRole('button', { pressed: true }));
    expect(chips.map((c) => c.textContent).sort()).toEqual(['All 4', 'SEO 2', 'Technical 1']);
    expect(screen.getByText('1 critical · 2 warnings')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'SEO 2' }));
    expect(screen.getByRole('button', { name: 'SEO 2' }).getAttribute('aria-pressed')).toBe('true');
    // H1_MISSING (330) before TITLE_LENGTH (230).
    expect(screen.getAllByTestId('finding-card').map((c) => within(c).getByText(/^Finding/).textContent)).toEqual([
      'Finding 3',
      'Finding 1',
    ]);
  });

  it('opens the export with the plan’s filters and keeps the plan’s own filters when it closes', async () => {
    const writeText = fakeClipboard();
    core(run(1, { scores: SCORES, created_at: '2026-03-01 10:00:00' }), [
      finding(1, { category: 'Seo', code: 'TITLE_LENGTH' }),
      finding(2, { category: 'Technical', code: 'HTTP_STATUS' }),
    ]);
    await show(1);
    fireEvent.click(screen.getByRole('button', { name: 'Technical 1' }));
    fireEvent.click(screen.getByRole('button', { name: 'Copy actions' }));
    const dialog = within(screen.getByRole('dialog', { name: 'Prepare instructions for an agent' }));
    expect((dialog.getByLabelText('Filter by category') as HTMLSelectElement).value).toBe('Technical');
    expect(dialog.getByTestId('export-count').textContent).toBe('1 action selected');
    // The text is built in a task after the dialog opens; waitFor's own 1 s is short on a busy machine.
    await waitFor(() => expect((dialog.getByRole('button', { name: 'Copy all' }) as HTMLButtonElement).disabled).toBe(false), {
      timeout: 15_000,
    });
    fireEvent.click(dialog.getByRole('button', { name: 'Copy all' }));
    await flush();
    expect(writeText.mock.calls[0][0]).toContain('Filter: Technical\nActions: 1\n');
    fireEvent.change(dialog.getByLabelText('Filter by category'), { target: { value: 'All' } });
    fireEvent.click(dialog.getByRole('button', { name: 'Close' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByRole('button', { name: 'Technical 1' }).getAttribute('aria-pressed')).toBe('true');
  });

  it('starts a new run with fresh filters', async () => {
    core(run(1, { scores: SCORES }), [finding(1, { category: 'Technical', code: 'HTTP_STATUS' }), finding(2)]);
    const view = await show(1);
    fireEvent.click(screen.getByRole('button', { name: 'Technical 1' }));
    view.rerender(<RunOverview runId={2} />);
    await flush();
    expect(screen.getByRole('button', { name: 'All 2' }).getAttribute('aria-pressed')).toBe('true');
  });
});
