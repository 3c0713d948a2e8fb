import { act, cleanup, fireEvent, render, renderHook, screen, within } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Finding, Page, PageSummary, Run, RunPages, RunStatus } from '../lib/types';
import { deferred, installFakeCore, removeFakeCore } from '../testing/fakeCore';
import { failedPage, page, scores, summarize } from '../testing/pageRecords';
import { finding, run } from '../testing/records';
import { PagesTab } from './PagesTab';
import { useRunPages } from './useRunPages';

const realResizeObserver = globalThis.ResizeObserver;

afterEach(() => {
  cleanup();
  removeFakeCore();
  globalThis.ResizeObserver = realResizeObserver;
  delete (window as { __pwned?: boolean }).__pwned;
});

const flush = () => act(() => new Promise((r) => setTimeout(r, 0)));

// The inventory of a done run, in list order.
const PAGES: Page[] = [
  page(1, '/', { scores: scores(91), finding_count: 1 }),
  page(2, '/about', { scores: scores(72), finding_count: 0, response_ms: 1800 }),
  failedPage(3, '/admin', { finding_count: 1, critical_findings: 1 }),
  page(4, '/contact', { scores: scores(48), finding_count: 3, critical_findings: 1, indexable: false }),
  page(5, '/menu', { requested_url: 'https://site1.example/old-menu', scores: scores(80) }),
  page(6, '/missing', { status_code: 404, scores: null, breakdown: null, finding_count: 0 }),
];
const SUMMARY = summarize(PAGES);

function core(answer: RunPages | (() => unknown) = { pages: PAGES, summary: SUMMARY }, findings: Record<number, Finding[]> = {}) {
  return installFakeCore({
    get_run_pages: typeof answer === 'function' ? answer : () => answer,
    get_page_findings: (args) => findings[args.pageId as number] ?? [],
  });
}

async function show(props: { runId?: number | null; run?: Run | null; onNewAudit?: () => void } = {}) {
  const onNewAudit = props.onNewAudit ?? vi.fn();
  const view = render(
    <PagesTab runId={props.runId === undefined ? 1 : props.runId} run={props.run === undefined ? run(1) : props.run} onNewAudit={onNewAudit} />,
  );
  await flush();
  await flush();
  return { ...view, onNewAudit };
}

const rowIds = () => screen.queryAllByTestId('page-row').map((r) => Number(r.getAttribute('data-page-id')));
const selectedRow = () => document.querySelector('[data-testid=page-row][aria-selected=true]')?.getAttribute('data-page-id') ?? null;
const detailTitle = () => screen.queryByTestId('page-detail')?.querySelector('h2')?.textContent ?? null;
const select = (label: string, value: string) =>
  fireEvent.change(screen.getByLabelText(label), { target: { value } });

describe('PagesTab messages', () => {
  it('without a run asks for one and offers a new audit', async () => {
    const fake = core();
    const { onNewAudit } = await show({ runId: null, run: null });
    expect(screen.getByText('No audit selected')).toBeTruthy();
    expect(screen.getByText('Select an audit run to inspect its page-level PALVIN snapshot.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Run an audit' }));
    expect(onNewAudit).toHaveBeenCalledTimes(1);
    expect(fake.calls).toHaveLength(0);
  });

  it('shows the loading text until the pages arrive', async () => {
    const answer = deferred<RunPages>();
    core(() => answer.promise);
    await show();
    expect(screen.getByText('Loading page evaluations…')).toBeTruthy();
    answer.resolve({ pages: PAGES, summary: SUMMARY });
    await flush();
    expect(rowIds()).toEqual([1, 2, 3, 4, 5, 6]);
  });

  it.each<[unknown, string]>([
    [{ type: 'AuditNotFound' }, 'Page evaluations could not be loaded.'],
    [{ type: 'Database', message: 'disk I/O error' }, 'disk I/O error'],
    ['invalid args `runId` for command `get_run_pages`', 'invalid args `runId` for command `get_run_pages`'],
  ])('a rejection %j shows the error, and "Try again" reloads', async (rejection, text) => {
    let fail = true;
    const fake = core(() => {
      if (fail) throw rejection;
      return { pages: PAGES, summary: SUMMARY };
    });
    await show();
    const message = screen.getByTestId('pages-message');
    expect(message.getAttribute('data-tone')).toBe('error');
    expect(within(message).getByText('Page evaluations could not be loaded')).toBeTruthy();
    expect(within(message).getByText(text)).toBeTruthy();
    fail = false;
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await flush();
    expect(fake.callsOf('get_run_pages')).toHaveLength(2);
    expect(rowIds()).toEqual([1, 2, 3, 4, 5, 6]);
  });

  it.each<[RunStatus | null, string, string, string, string]>([
    ['Done', 'No pages captured', 'neutral', 'This run has no page inventory to evaluate.', 'Run new audit'],
    [{ Failed: { cause: 'x' } }, 'The audit ended before any pages were captured', 'error', 'This run has no page inventory to evaluate.', 'Run new audit'],
    [{ Crawling: { crawled: 0, total: 9 } }, 'No pages captured', 'neutral', 'This audit has not persisted a page yet. Refresh as the crawl progresses.', 'Refresh'],
    // Paused counts as active; a run not in the list yet counts as neither active nor failed.
    [{ Paused: { reason: 'x' } }, 'No pages captured', 'neutral', 'This audit has not persisted a page yet. Refresh as the crawl progresses.', 'Refresh'],
    [null, 'No pages captured', 'neutral', 'This run has no page inventory to evaluate.', 'Run new audit'],
  ])('a run (%j) without pages', async (status, title, tone, detail, action) => {
    const fake = core({ pages: [], summary: summarize([]) });
    const { onNewAudit } = await show({ run: status === null ? null : run(1, { status }) });
    const message = screen.getByTestId('pages-message');
    expect(message.getAttribute('data-tone')).toBe(tone);
    expect(within(message).getByText(title)).toBeTruthy();
    expect(within(message).getByText(detail)).toBeTruthy();
    fireEvent.click(within(message).getByRole('button', { name: action }));
    await flush();
    if (action === 'Refresh') expect(fake.callsOf('get_run_pages')).toHaveLength(2);
    else expect(onNewAudit).toHaveBeenCalledTimes(1);
  });
});

describe('PagesTab inventory', () => {
  it('shows the five summary cards of the summary', async () => {
    core();
    await show();
    const cards = screen.getAllByTestId('summary-card').map((c) => [...c.children].map((e) => e.textContent));
    expect(cards).toEqual([
      ['Scored pages', '4 / 6', '2 unavailable'],
      ['Median overall', '76', 'Middle scored page'],
      ['Strongest page', '91', '/'],
      ['Weakest page', '48', '/contact'],
      ['Needs attention', '2', 'Critical findings or under 60'],
    ]);
    const tones = screen.getAllByTestId('summary-value').map((v) => v.className.match(/text-(white|green|amber|red)/)?.[1]);
    expect(tones).toEqual(['white', 'amber', 'green', 'red', 'amber']);
  });

  it('shows "—" and "No scored page" without scored pages, and a complete inventory without failures', async () => {
    const pages = [page(1, '/', { scores: null, breakdown: null })];
    core({ pages, summary: summarize(pages) });
    await show();
    const cards = screen.getAllByTestId('summary-card').map((c) => [...c.children].map((e) => e.textContent));
    expect(cards[0]).toEqual(['Scored pages', '0 / 1', 'Complete captured inventory']);
    expect(cards[1][1]).toBe('—');
    expect(cards[2]).toEqual(['Strongest page', '—', 'No scored page']);
    expect(cards[3]).toEqual(['Weakest page', '—', 'No scored page']);
    expect(cards[4]).toEqual(['Needs attention', '0', 'Critical findings or under 60']);
    // Only cards with a page are buttons.
    expect(screen.getAllByTestId('summary-card').filter((c) => c.tagName === 'BUTTON')).toHaveLength(0);
  });

  it('selects the weakest page at first, and the strongest card selects its page', async () => {
    core();
    await show();
    expect(selectedRow()).toBe('4');
    expect(detailTitle()).toBe('/contact');
    fireEvent.click(screen.getAllByTestId('summary-card')[2]);
    expect(selectedRow()).toBe('1');
    expect(detailTitle()).toBe('/');
  });

  it('rows: dot, path, status line, score cells ("—" without scores) and response time', async () => {
    core();
    await show();
    const row = (id: number) => document.querySelector(`[data-page-id="${id}"]`) as HTMLElement;
    expect(row(2).textContent).toBe('/about200 · 0 findings72727272—1.8 s');
    expect(row(3).textContent).toBe('/adminFetch failed——————');
    expect(row(6).textContent).toBe('/missing404 · 0 findings—————120 ms');
    const dots = [1, 3, 4, 6].map((id) => row(id).querySelector('[data-testid=row-dot]')?.getAttribute('data-tone'));
    expect(dots).toEqual(['green', 'red', 'amber', 'red']);
    expect(screen.getByTestId('page-table-header').textContent).toBe('URL ↑AllSEOAEOGenLocalResponse');
  });

  it('filters and sorts the rows and counts what is shown', async () => {
    core();
    await show();
    expect(screen.getByTestId('page-count').textContent).toBe('Showing 6 of 6 captured pages');
    select('Filter by score', 'unavailable');
    expect(rowIds()).toEqual([3, 6]);
    expect(screen.getByTestId('page-count').textContent).toBe('Showing 2 of 6 captured pages');
    select('Filter by score', 'all');
    fireEvent.input(screen.getByLabelText('Search page URL'), { target: { value: ' OLD-MENU ' } });
    expect(rowIds()).toEqual([5]);
    fireEvent.input(screen.getByLabelText('Search page URL'), { target: { value: '' } });

    fireEvent.click(screen.getByRole('button', { name: 'All' }));
    expect(rowIds()).toEqual([1, 5, 2, 4, 3, 6]);
    expect(screen.getByRole('button', { name: 'All ↓' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'All ↓' }));
    expect(rowIds()).toEqual([4, 2, 5, 1, 3, 6]);
    fireEvent.click(screen.getByRole('button', { name: 'Response' }));
    expect(rowIds()).toEqual([2, 1, 4, 5, 6, 3]);
    fireEvent.click(screen.getByRole('button', { name: 'URL' }));
    expect(rowIds()).toEqual([1, 2, 3, 4, 5, 6]);

    select('Filter by issue state', 'attention');
    select('Filter by indexability', 'indexable');
    expect(rowIds()).toEqual([]);
    expect(screen.getByText('No pages match these filters.')).toBeTruthy();
  });

  it('keeps a filtered-out selection in the panel with a strip whose "Clear filters" keeps the sort', async () => {
    core();
    await show();
    fireEvent.click(screen.getByRole('button', { name: 'All' }));
    select('Filter by score', 'excellent');
    expect(rowIds()).toEqual([1, 5]);
    expect(screen.getByTestId('hidden-selection').textContent).toBe('Selected page is hidden by the current filters.Clear filters');
    expect(detailTitle()).toBe('/contact');
    fireEvent.click(screen.getByRole('button', { name: 'Clear filters' }));
    expect(screen.queryByTestId('hidden-selection')).toBeNull();
    expect((screen.getByLabelText('Filter by score') as HTMLSelectElement).value).toBe('all');
    expect(rowIds()).toEqual([1, 5, 2, 4, 3, 6]);
  });

  it('loads findings only for a selected page that has some, and drops a late answer for another page', async () => {
    const late = deferred<Finding[]>();
    const fake = installFakeCore({
      get_run_pages: () => ({ pages: PAGES, summary: SUMMARY }),
      get_page_findings: (args) =>
        args.pageId === 1 ? late.promise : [finding(40, { title: 'Contact critical', severity: 'Critical' })],
    });
    await show({ runId: 7, run: run(7) });
    expect(fake.callsOf('get_page_findings').map((c) => c.args)).toEqual([{ runId: 7, pageId: 4 }]);
    expect(screen.getByTestId('finding-card').textContent).toContain('Contact critical');

    // A page without findings calls nothing.
    fireEvent.click(document.querySelector('[data-page-id="2"]')!);
    await flush();
    expect(fake.callsOf('get_page_findings')).toHaveLength(1);
    expect(screen.getByText('No findings were recorded for this page in the selected audit.')).toBeTruthy();

    fireEvent.click(document.querySelector('[data-page-id="1"]')!);
    expect(screen.getByText('Loading page findings…')).toBeTruthy();
    await flush();
    fireEvent.click(document.querySelector('[data-page-id="2"]')!);
    await flush();
    late.resolve([finding(41, { title: 'Late answer' })]);
    await flush();
    expect(detailTitle()).toBe('/about');
    expect(screen.queryByText('Late answer')).toBeNull();
    expect(screen.getByText('No findings were recorded for this page in the selected audit.')).toBeTruthy();
  });

  it('a rejected findings request shows its note and keeps the rest', async () => {
    installFakeCore({
      get_run_pages: () => ({ pages: PAGES, summary: SUMMARY }),
      get_page_findings: () => {
        throw { type: 'Database', message: 'locked' };
      },
    });
    await show();
    expect(screen.getByText('Finding details could not be loaded. The recorded counts remain visible.')).toBeTruthy();
    expect(screen.getByText('3 recorded')).toBeTruthy();
    expect(rowIds()).toHaveLength(6);
  });

  it('a reload keeps the selection while the page is listed, and the filters and sort', async () => {
    let pages = PAGES;
    const fake = core(() => ({ pages, summary: summarize(pages) }));
    await show({ run: run(1, { status: { Crawling: { crawled: 6, total: 9 } } }) });
    fireEvent.click(document.querySelector('[data-page-id="5"]')!);
    fireEvent.click(screen.getByRole('button', { name: 'All' }));
    pages = [...PAGES, page(7, '/new', { scores: scores(99) })].map((p) => ({ ...p }));
    fireEvent.click(screen.getByRole('button', { name: 'Refresh snapshot' }));
    await flush();
    expect(fake.callsOf('get_run_pages')).toHaveLength(2);
    expect(selectedRow()).toBe('5');
    expect(rowIds()).toEqual([7, 1, 5, 2, 4, 3, 6]);

    // Without the selected page, the reload falls back to the weakest page.
    pages = PAGES.filter((p) => p.id !== 5);
    fireEvent.click(screen.getByRole('button', { name: 'Refresh snapshot' }));
    await flush();
    expect(selectedRow()).toBe('4');
  });

  it('shows the rerun notice and no scores for a run stored without page scores', async () => {
    const pages = PAGES.map((p) => ({ ...p, scores: null, breakdown: null }));
    core({ pages, summary: summarize(pages, { requires_rerun: true }) });
    const { onNewAudit } = await show();
    const notice = screen.getByTestId('rerun-notice');
    expect(notice.textContent).toContain('This audit predates page-level scoring');
    expect(notice.textContent).toContain(
      'Browse the 6 captured pages and their crawl evidence below. Exact Page PALVIN scores were not stored for this run, so no estimates or zero scores are shown.',
    );
    fireEvent.click(within(notice).getByRole('button', { name: 'Run new audit' }));
    expect(onNewAudit).toHaveBeenCalledTimes(1);
    const cells = screen.getAllByTestId('page-row').flatMap((r) => [...r.querySelectorAll('span.rounded-md')].map((c) => c.textContent));
    expect(new Set(cells)).toEqual(new Set(['—']));
  });

  it.each<[RunStatus, boolean, string, string | null]>([
    ['Done', false, 'Page scores and evidence describe the selected audit snapshot, not the current live site.', null],
    ['Cancelled', false, 'Page scores and evidence describe the selected audit snapshot, not the current live site.', null],
    ['Done', true, 'This crawl contains scored and unavailable pages. Fetch failures remain inventory rows and are excluded from score summaries.', 'amber'],
    [{ Failed: { cause: 'x' } }, true, 'This audit did not complete. Captured pages remain inspectable, and missing evaluations are not treated as low scores.', 'red'],
    ['Pending', false, 'This audit is still running. The inventory is a persisted snapshot and may grow; unevaluated pages are not zero scores.Refresh snapshot', 'amber'],
  ])('snapshot notice of a %j run (partial %s)', async (status, partial, text, tone) => {
    const pages = partial ? PAGES : PAGES.filter((p) => p.scores != null);
    core({ pages, summary: summarize(pages) });
    await show({ run: run(1, { status }) });
    const notice = screen.getByTestId('snapshot-notice');
    expect(notice.textContent).toBe(text);
    expect(notice.getAttribute('data-tone')).toBe(tone);
  });

  it('renders core texts as text', async () => {
    const PAYLOAD = '<img src=x onerror="window.__pwned = true">';
    const pages = [failedPage(1, `/${PAYLOAD}`, { fetch_error: PAYLOAD, requested_url: PAYLOAD, finding_count: 1 })];
    core({ pages, summary: summarize(pages) }, { 1: [finding(1, { title: PAYLOAD, page_url: PAYLOAD })] });
    await show();
    expect(screen.getByText(`The page could not be evaluated: ${PAYLOAD}`)).toBeTruthy();
    expect(screen.getByTestId('requested-url').textContent).toBe(`Requested ${PAYLOAD}`);
    expect(document.querySelector('img')).toBeNull();
    expect((window as { __pwned?: boolean }).__pwned).toBeUndefined();
  });
});

describe('PageTable windowing and layout', () => {
  const many = Array.from({ length: 1000 }, (_, i) => page(i + 1, `/p/${String(i).padStart(4, '0')}`, { scores: scores(i % 101) }));

  it('renders only the rows in view plus eight on each side', async () => {
    core({ pages: many, summary: summarize(many) });
    await show();
    fireEvent.click(screen.getByRole('button', { name: 'URL ↑' }));
    const list = screen.getByTestId('page-list');
    expect((list.firstElementChild as HTMLElement).style.height).toBe('46000px');
    // 320 px list: 7 rows in view and 16 of overscan from the top.
    expect(rowIds()).toHaveLength(23);
    list.scrollTop = 46 * 500;
    fireEvent.scroll(list);
    const rows = screen.getAllByTestId('page-row') as HTMLElement[];
    expect(rows).toHaveLength(23);
    expect(rows[0].style.top).toBe(`${492 * 46}px`);
    expect(rowIds()[0]).toBe(1000 - 492);
  });

  it('chooses columns from the measured table width and the list height', async () => {
    const widths: number[] = [519];
    globalThis.ResizeObserver = class {
      constructor(private readonly callback: ResizeObserverCallback) {}
      observe(target: Element) {
        const section = target.tagName === 'SECTION';
        const rect = { width: section ? widths[0] : 500, height: section ? 800 : 92 };
        this.callback([{ contentRect: rect } as ResizeObserverEntry], this as unknown as ResizeObserver);
      }
      unobserve() {}
      disconnect() {}
    } as unknown as typeof ResizeObserver;
    core({ pages: many, summary: summarize(many) });
    await show();
    expect(screen.getByTestId('page-table-header').textContent).toBe('URL ↑AllResponse');
    // A 92 px list holds 2 rows in view.
    expect(rowIds()).toHaveLength(18);
    cleanup();
    widths[0] = 860;
    await show();
    expect(screen.getByTestId('page-table-header').textContent).toBe('URL ↑AllSEOAEOGenLocalResponseAuthority');
    expect((screen.getAllByTestId('page-row')[0] as HTMLElement).style.gridTemplateColumns).toBe(
      'minmax(120px,1fr) 44px 44px 44px 44px 44px 66px 58px',
    );
  });
});

describe('PagesTab keyboard', () => {
  it('Enter on a row opens its page and moves focus to the panel; closing returns focus to the row', async () => {
    core();
    await show();
    const row = document.querySelector('[data-page-id="2"]') as HTMLButtonElement;
    row.focus();
    // A keyboard activation is a click without a pointer count.
    fireEvent.click(row, { detail: 0 });
    expect(detailTitle()).toBe('/about');
    expect(document.activeElement?.tagName).toBe('H2');
    fireEvent.click(screen.getByRole('button', { name: 'Close page details' }));
    expect(screen.getByText('Select a page to inspect its scorecard.')).toBeTruthy();
    expect(selectedRow()).toBeNull();
    expect(document.activeElement?.getAttribute('data-page-id')).toBe('2');
  });

  it('closing scrolls a row back into the rendered window before focusing it', async () => {
    const many = Array.from({ length: 300 }, (_, i) => page(i + 1, `/p/${String(i).padStart(3, '0')}`, { scores: scores(50 + (i % 40)) }));
    core({ pages: many, summary: summarize(many, { weakest_page_id: 250 }) });
    await show();
    expect(detailTitle()).toBe('/p/249');
    expect(rowIds()).not.toContain(250);
    fireEvent.click(screen.getByRole('button', { name: 'Close page details' }));
    await flush();
    expect(document.activeElement?.getAttribute('data-page-id')).toBe('250');
  });
});

describe('PageTable grid semantics', () => {
  const many = Array.from({ length: 300 }, (_, i) => page(i + 1, `/p/${String(i).padStart(3, '0')}`, { scores: scores(50 + (i % 40)) }));
  const focusedPage = () => Number(document.activeElement?.getAttribute('data-page-id'));
  const key = (k: string) => fireEvent.keyDown(document.activeElement!, { key: k });

  it('is a grid with column headers, the sort on its column, and rows named by URL, status, findings and overall', async () => {
    core();
    await show();
    const grid = screen.getByRole('grid', { name: 'Pages' });
    expect(grid.getAttribute('aria-rowcount')).toBe('7');
    const headers = within(grid).getAllByRole('columnheader');
    expect(headers.map((h) => [h.textContent, h.getAttribute('aria-sort')])).toEqual([
      ['URL ↑', 'ascending'],
      ['All', null],
      ['SEO', null],
      ['AEO', null],
      ['Gen', null],
      ['Local', null],
      ['Response', null],
    ]);
    fireEvent.click(within(headers[1]).getByRole('button'));
    expect(within(grid).getAllByRole('columnheader').map((h) => h.getAttribute('aria-sort'))).toEqual([
      null,
      'descending',
      null,
      null,
      null,
      null,
      null,
    ]);
    const rows = within(grid).getAllByRole('row').slice(1);
    expect(rows.map((r) => [r.getAttribute('aria-rowindex'), r.getAttribute('aria-label')])).toEqual([
      ['2', '/, status 200, 1 finding, overall 91'],
      ['3', '/menu, status 200, 0 findings, overall 80'],
      ['4', '/about, status 200, 0 findings, overall 72'],
      ['5', '/contact, status 200, 3 findings, overall 48'],
      ['6', '/admin, fetch failed, 1 finding, not scored'],
      ['7', '/missing, status 404, 0 findings, not scored'],
    ]);
    expect(within(rows[0]).getAllByRole('gridcell')).toHaveLength(7);
    // The selected page (the weakest) is the table's one Tab stop.
    expect(rows.map((r) => [r.getAttribute('aria-selected'), r.tabIndex])).toEqual([
      ['false', -1],
      ['false', -1],
      ['false', -1],
      ['true', 0],
      ['false', -1],
      ['false', -1],
    ]);
  });

  it('moves focus with the arrow keys, Home and End through rows outside the rendered window, and opens with Enter', async () => {
    core({ pages: many, summary: summarize(many, { weakest_page_id: 1 }) });
    await show();
    (document.querySelector('[data-page-id="1"]') as HTMLElement).focus();
    key('ArrowDown');
    await flush();
    expect(focusedPage()).toBe(2);
    key('ArrowUp');
    key('ArrowUp');
    await flush();
    expect(focusedPage()).toBe(1);
    key('End');
    await flush();
    expect(focusedPage()).toBe(300);
    expect(rowIds()).not.toContain(1);
    key('PageUp');
    await flush();
    expect(focusedPage()).toBeLessThan(300);
    expect(focusedPage()).toBeGreaterThan(290);
    key('Home');
    await flush();
    expect(focusedPage()).toBe(1);
    key('ArrowDown');
    await flush();
    // The focused row keeps the Tab stop, and Enter opens its page with focus on the panel.
    expect((document.querySelector('[data-page-id="2"]') as HTMLElement).tabIndex).toBe(0);
    expect((document.querySelector('[data-page-id="1"]') as HTMLElement).tabIndex).toBe(-1);
    key('Enter');
    expect(detailTitle()).toBe('/p/001');
    expect(document.activeElement?.tagName).toBe('H2');
  });
});

describe('useRunPages', () => {
  it('stores only the newest answer: a slow answer for an earlier run is dropped', async () => {
    const answers = new Map<number, ReturnType<typeof deferred<RunPages>>>([
      [1, deferred<RunPages>()],
      [2, deferred<RunPages>()],
    ]);
    installFakeCore({ get_run_pages: (args) => answers.get(args.runId as number)!.promise });
    const { result, rerender } = renderHook(({ id }: { id: number | null }) => useRunPages(id), { initialProps: { id: 1 as number | null } });
    expect(result.current.loading).toBe(true);
    rerender({ id: 2 });
    await flush();
    const two: PageSummary = summarize([PAGES[1]]);
    answers.get(2)!.resolve({ pages: [PAGES[1]], summary: two });
    await flush();
    answers.get(1)!.resolve({ pages: PAGES, summary: SUMMARY });
    await flush();
    expect(result.current.pages).toEqual([PAGES[1]]);
    expect(result.current).toMatchObject({ loaded: true, loading: false, empty: false, partialCrawl: false, requiresRerun: false });
    rerender({ id: null });
    await flush();
    expect(result.current).toMatchObject({ pages: [], summary: null, loaded: false, loading: false, error: null });
  });

  it('a rejected reload replaces the inventory with the error', async () => {
    let fail = false;
    installFakeCore({
      get_run_pages: () => {
        if (fail) throw { type: 'Database', message: 'gone' };
        return { pages: PAGES, summary: SUMMARY };
      },
    });
    const { result } = renderHook(() => useRunPages(3));
    await flush();
    expect(result.current).toMatchObject({ loaded: true, partialCrawl: true });
    fail = true;
    act(() => result.current.refresh());
    // A reload keeps the view in place while it runs.
    expect(result.current).toMatchObject({ loaded: true, loading: true });
    await flush();
    expect(result.current).toMatchObject({ pages: [], summary: null, loaded: false, error: 'gone', loading: false });
  });

  it('a run without pages is empty', async () => {
    installFakeCore({ get_run_pages: () => ({ pages: [], summary: summarize([], { requires_rerun: false }) }) });
    const { result } = renderHook(() => useRunPages(3));
    await flush();
    expect(result.current.empty).toBe(true);
  });
});

