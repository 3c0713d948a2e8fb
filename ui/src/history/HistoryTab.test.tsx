import { cleanup, fireEvent, render, screen, within } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Run, Scores } from '../lib/types';
import { run } from '../testing/records';
import { HistoryTab } from './HistoryTab';

afterEach(cleanup);

const scores = (overall: number, fields: Partial<Scores> = {}): Scores => ({ seo: 81, aeo: 62, generative: 55, local: null, overall, ...fields });

function show(runs: Run[], activeRunId: number | null = null) {
  const onSelect = vi.fn();
  const onNewAudit = vi.fn();
  render(<HistoryTab runs={runs} activeRunId={activeRunId} onSelect={onSelect} onNewAudit={onNewAudit} />);
  return { onSelect, onNewAudit };
}

/** Each row of the wide table as [date and scope line, status, scores]. */
const rows = () =>
  screen.getAllByTestId('history-row').map((row) => [...row.children].slice(0, 3).map((c) => c.textContent));

describe('HistoryTab', () => {
  it('without runs shows the empty card, whose action opens the new-audit dialog', () => {
    const { onNewAudit } = show([]);
    expect(screen.getByText('No audit history')).toBeTruthy();
    expect(screen.getByText("Run an audit to establish this site's first health baseline.")).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Run audit' }));
    fireEvent.click(screen.getByRole('button', { name: '+ Run another audit' }));
    expect(onNewAudit).toHaveBeenCalledTimes(2);
    expect(screen.queryAllByTestId('history-row')).toHaveLength(0);
  });

  it('shows each run with date, number, scope, status and scores; the change only against older completed runs', () => {
    show([
      run(9, { created_at: '2024-05-03 14:05:00', scores: scores(72), mode: { SiteCrawl: { max_pages: 250 } } }),
      run(8, { created_at: '2024-05-02 09:00:00', status: { Failed: { cause: 'x' } }, scores: null }),
      run(7, { created_at: 'garbage', status: 'Cancelled', scores: null, mode: 'SingleUrl' }),
      run(6, { created_at: '2024-05-01 10:00:00', scores: scores(80, { local: 90, generative: null }) }),
    ]);
    expect(rows()).toEqual([
      ['May 3, 2024, 10:05 AMRun #9 · Site crawl · up to 250 pages', 'Complete', 'SEO 81AEO 62GEN 55LOC —ALL 72 -8'],
      ['May 2, 2024, 5:00 AMRun #8 · Site crawl · up to 50 pages', 'Failed', 'Awaiting scores'],
      ['Unknown dateRun #7 · Single page', 'Cancelled', 'Awaiting scores'],
      ['May 1, 2024, 6:00 AMRun #6 · Site crawl · up to 50 pages', 'Complete', 'SEO 81AEO 62GEN —LOC 90ALL 80'],
    ]);
    const delta = screen.getAllByTestId('history-row')[0].querySelector('[data-testid=overall-delta]');
    expect(delta?.className).toMatch(/text-red-/);
  });

  it('shows a change of 0 in grey between two equal completed runs', () => {
    show([run(2, { scores: scores(70) }), run(1, { scores: scores(70) })]);
    const chips = screen.getAllByTestId('history-row').map((r) => r.querySelector('[data-testid=overall-delta]'));
    expect(chips[0]?.textContent).toBe('0');
    expect(chips[0]?.className).toMatch(/text-neutral-/);
    expect(chips[1]).toBeNull();
  });

  it('shows an active run with its status and "Awaiting scores", and its scores once a poll reports them', () => {
    const { onSelect } = show([run(3, { status: { Crawling: { crawled: 1, total: 5 } }, scores: null }), run(2, { scores: scores(60) })], 3);
    expect(rows()[0].slice(1)).toEqual(['Crawling', 'Awaiting scores']);
    cleanup();
    show([run(3, { scores: scores(65) }), run(2, { scores: scores(60) })], 3);
    expect(rows()[0].slice(1)).toEqual(['Complete', 'SEO 81AEO 62GEN 55LOC —ALL 65 +5']);
    expect(onSelect).not.toHaveBeenCalled();
  });

  it('marks the shown run, and a click on any row or card reopens its run (the shown one too)', () => {
    const { onSelect } = show([run(3, { status: 'Pending', scores: null }), run(2)], 2);
    const table = screen.getAllByTestId('history-row');
    expect(table.map((r) => r.getAttribute('aria-current'))).toEqual([null, 'true']);
    expect(table[1].className).toContain('bg-brand-950');
    fireEvent.click(table[1]);
    fireEvent.click(table[0]);
    const cards = screen.getAllByTestId('history-card');
    expect(cards[1].className).toContain('border-brand-500');
    expect(within(cards[0]).getByText('Queued')).toBeTruthy();
    fireEvent.click(cards[0]);
    expect(onSelect.mock.calls).toEqual([[2], [3], [3]]);
  });

  it('lists the runs as a table from 1024 px and as cards below', () => {
    show([run(1)]);
    expect(screen.getByTestId('history-table').className).toMatch(/(^| )hidden( |$)/);
    expect(screen.getByTestId('history-table').className).toContain('lg:block');
    expect(screen.getByTestId('history-cards').className).toContain('lg:hidden');
    expect(screen.getByTestId('history-table').firstElementChild?.textContent).toBe('RunStatusScores');
  });
});
