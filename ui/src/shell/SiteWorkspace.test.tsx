import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { useState } from 'preact/hooks';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Run } from '../lib/types';
import { installFakeCore, removeFakeCore } from '../testing/fakeCore';
import { page, summarize } from '../testing/pageRecords';
import { run, site } from '../testing/records';
import { emptyLinkInsights } from '../links/linkRules';
import { newestRunStatus, SiteWorkspace, tabForKey } from './SiteWorkspace';

afterEach(() => {
  cleanup();
  removeFakeCore();
});

const flush = () => act(() => new Promise((r) => setTimeout(r, 0)));

const RUNS: Run[] = [run(12, { status: { Failed: { cause: 'boom' } } }), run(11), run(10, { status: 'Cancelled' })];

/** The workspace with the shell's run selection. */
function Harness({ onNewAudit }: { onNewAudit: (url: string) => void }) {
  const [runId, setRunId] = useState<number | null>(null);
  return <SiteWorkspace site={site(1, { latest_run_id: 12 })} runs={RUNS} selectedRunId={runId} onChooseRun={setRunId} onNewAudit={onNewAudit} />;
}

describe('SiteWorkspace tabs', () => {
  it('reopens a run from the history in the overview, and the pages tab then shows that run', async () => {
    const pages = [page(1, '/')];
    const core = installFakeCore({
      get_run: (args) => RUNS.find((r) => r.id === args.runId),
      get_findings: () => [],
      get_run_evidence: () => null,
      get_run_comparison: () => null,
      get_run_pages: () => ({ pages, summary: summarize(pages) }),
      get_page_findings: () => [],
    });
    const onNewAudit = vi.fn();
    render(<Harness onNewAudit={onNewAudit} />);
    await flush();
    expect(core.callsOf('get_run').at(-1)?.args).toEqual({ runId: 12 });

    fireEvent.click(screen.getByRole('tab', { name: /History/ }));
    expect(screen.getAllByTestId('history-row').map((r) => r.getAttribute('aria-current'))).toEqual(['true', null, null]);
    fireEvent.click(screen.getByRole('button', { name: '+ Run another audit' }));
    expect(onNewAudit).toHaveBeenCalledWith('https://site1.example/');

    fireEvent.click(screen.getAllByTestId('history-row')[1]);
    await flush();
    expect(screen.getByRole('tab', { name: /Overview/ }).getAttribute('aria-selected')).toBe('true');
    expect(core.callsOf('get_run').at(-1)?.args).toEqual({ runId: 11 });

    // The pages tab reads the shown run and its record from the site's runs.
    fireEvent.click(screen.getByRole('tab', { name: /Pages/ }));
    await flush();
    expect(core.callsOf('get_run_pages').map((c) => c.args)).toEqual([{ runId: 11 }]);
    expect(screen.getByTestId('snapshot-notice').textContent).toBe(
      'Page scores and evidence describe the selected audit snapshot, not the current live site.',
    );

    // Clicking the shown run's row still switches to the overview.
    fireEvent.click(screen.getByRole('tab', { name: /History/ }));
    fireEvent.click(screen.getAllByTestId('history-row')[1]);
    expect(screen.getByRole('tab', { name: /Overview/ }).getAttribute('aria-selected')).toBe('true');
  });

  it('the pages tab of a failed latest run shows the red notice over its stored pages', async () => {
    const pages = [page(1, '/'), page(2, '/x', { scores: null, breakdown: null, status_code: 500 })];
    installFakeCore({
      get_run: () => RUNS[0],
      get_run_pages: () => ({ pages, summary: summarize(pages) }),
      get_page_findings: () => [],
    });
    render(<Harness onNewAudit={vi.fn()} />);
    fireEvent.click(screen.getByRole('tab', { name: /Pages/ }));
    await flush();
    expect(screen.getByTestId('snapshot-notice').getAttribute('data-tone')).toBe('red');
    expect(screen.getAllByTestId('page-row')).toHaveLength(2);
  });

  it('follows the tabs pattern: one Tab stop, the panel named by its tab, arrow keys, Home and End open the next tab', async () => {
    installFakeCore({
      get_run: () => RUNS[0],
      get_findings: () => [],
      get_run_evidence: () => null,
      get_run_comparison: () => null,
      get_run_pages: () => ({ pages: [], summary: summarize([]) }),
      list_backlinks: () => [],
      get_link_insights: () => emptyLinkInsights,
      get_backlink_discovery: () => null,
    });
    render(<Harness onNewAudit={vi.fn()} />);
    await flush();
    const tablist = screen.getByRole('tablist');
    const tabs = screen.getAllByRole('tab');
    const state = () => tabs.map((t) => [t.getAttribute('aria-selected'), t.tabIndex]);
    const panel = screen.getByRole('tabpanel');
    expect(tabs.every((t) => t.getAttribute('aria-controls') === panel.id)).toBe(true);
    expect(panel.getAttribute('aria-labelledby')).toBe(tabs[0].id);
    expect(state()).toEqual([
      ['true', 0],
      ['false', -1],
      ['false', -1],
      ['false', -1],
    ]);

    tabs[0].focus();
    const press = (key: string) => fireEvent.keyDown(document.activeElement!, { key });
    press('ArrowRight');
    expect(document.activeElement).toBe(tabs[1]);
    expect(state()[1]).toEqual(['true', 0]);
    expect(panel.getAttribute('aria-labelledby')).toBe(tabs[1].id);
    press('End');
    expect(document.activeElement).toBe(tabs[3]);
    press('ArrowRight');
    expect(document.activeElement).toBe(tabs[0]);
    press('ArrowLeft');
    expect(document.activeElement).toBe(tabs[3]);
    press('Home');
    expect(document.activeElement).toBe(tabs[0]);
    expect(screen.getByRole('tab', { name: /Overview/ }).getAttribute('aria-selected')).toBe('true');
    // Other keys leave the tabs alone.
    press('ArrowDown');
    expect(document.activeElement).toBe(tabs[0]);
    expect(tablist.getAttribute('aria-label')).toBe('Site workspace');
    await flush();
  });

  it.each<[Parameters<typeof tabForKey>[0], string, ReturnType<typeof tabForKey>]>([
    ['overview', 'ArrowRight', 'pages'],
    ['links', 'ArrowRight', 'overview'],
    ['overview', 'ArrowLeft', 'links'],
    ['history', 'Home', 'overview'],
    ['pages', 'End', 'links'],
    ['pages', 'Enter', null],
  ])('from %s, %s goes to %s', (from, key, to) => {
    expect(tabForKey(from, key)).toBe(to);
  });
});

describe('newestRunStatus', () => {
  const record = site(1, { latest_run_id: 11, latest_status: 'Cancelled' });
  it.each<[string, Run[], Run['status'] | null]>([
    ['no runs loaded: the site record', [], 'Cancelled'],
    ['a run list that predates the record: the record', [run(10, { status: 'Done' })], 'Cancelled'],
    ['the same newest run: the run list', [run(11, { status: 'Done' }), run(10)], 'Done'],
    ['a newer run than the record names: the run list', [run(12, { status: 'Pending' }), run(11)], 'Pending'],
  ])('%s', (_name, runs, want) => {
    expect(newestRunStatus(record, runs)).toEqual(want);
  });
});
