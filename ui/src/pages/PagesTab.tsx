// The "Page PALVIN" tab: the page inventory of one run — summary cards, a filterable and
// sortable table that renders only the rows in view, and the scorecard of the chosen page.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { commandApi } from '../lib/api';
import type { Finding, Page, Run } from '../lib/types';
import { PageDetail } from './PageDetail';
import { PageFilterBar } from './PageFilterBar';
import { isActiveRun, isFailedRun, PagesTabMessage, RerunNotice, SnapshotNotice } from './PageNotices';
import { PageSummaryCards } from './PageSummaryCards';
import { PageTable, type FocusRequest } from './PageTable';
import {
  DEFAULT_TABLE_WIDTH,
  defaultSelection,
  nextSort,
  NO_FILTERS,
  pageColumnLayout,
  searchable,
  shownPages,
  type PageFilters,
  type SortDirection,
  type SortKey,
} from './pageRules';
import { useRunPages } from './useRunPages';

export interface PagesTabProps {
  runId: number | null;
  /** The run record with that id from the site's run list, while it is listed. */
  run: Run | null;
  onNewAudit: () => void;
}

export function PagesTab(props: PagesTabProps) {
  // Another run starts from fresh state: selection, search, filters, sort and scroll.
  return <PagesTabView key={props.runId ?? 'none'} {...props} />;
}

interface FindingsState {
  /** The page the findings belong to. */
  page: Page | null;
  list: Finding[];
  loading: boolean;
  error: boolean;
}

function PagesTabView({ runId, run, onNewAudit }: PagesTabProps) {
  const data = useRunPages(runId);
  const { pages, summary } = data;

  // The chosen page id, tied to the page list it was chosen from; a new list re-applies the
  // default selection, which keeps the page while it is still listed.
  const [choice, setChoice] = useState<{ id: number | null; pages: Page[] | null }>({ id: null, pages: null });
  const selectedId = choice.pages === pages ? choice.id : defaultSelection(choice.id, pages, summary);
  const selectedPage = useMemo(() => (selectedId == null ? null : (pages.find((p) => p.id === selectedId) ?? null)), [pages, selectedId]);

  const [filters, setFilters] = useState<PageFilters>(NO_FILTERS);
  const [sort, setSort] = useState<{ key: SortKey; direction: SortDirection }>({ key: 'url', direction: 'asc' });
  const [scrollTop, setScrollTop] = useState(0);
  const [tableWidth, setTableWidth] = useState(DEFAULT_TABLE_WIDTH);
  const [findings, setFindings] = useState<FindingsState>({ page: null, list: [], loading: false, error: false });
  const [focusRow, setFocusRow] = useState<FocusRequest | null>(null);
  const [focusDetail, setFocusDetail] = useState(0);

  const indexed = useMemo(() => searchable(pages), [pages]);
  const shown = useMemo(() => shownPages(indexed, filters, sort.key, sort.direction), [indexed, filters, sort]);
  const layout = pageColumnLayout(tableWidth);

  // Findings of the chosen page, loaded only when it has some; a late answer for a page or
  // run no longer shown is dropped.
  useEffect(() => {
    if (runId == null || !selectedPage || selectedPage.finding_count === 0) {
      setFindings({ page: selectedPage, list: [], loading: false, error: false });
      return undefined;
    }
    let cancelled = false;
    setFindings({ page: selectedPage, list: [], loading: true, error: false });
    commandApi.audit.getPageFindings(runId, selectedPage.id).then(
      (list) => {
        if (!cancelled) setFindings({ page: selectedPage, list, loading: false, error: false });
      },
      () => {
        if (!cancelled) setFindings({ page: selectedPage, list: [], loading: false, error: true });
      },
    );
    return () => {
      cancelled = true;
    };
  }, [runId, selectedPage]);
  // Until the effect has run for a newly chosen page, its findings count as loading.
  const current = findings.page === selectedPage;
  const findingsLoading = current ? findings.loading : runId != null && selectedPage != null && selectedPage.finding_count > 0;

  // The table section's inner width decides which columns are shown.
  const inventoryShown = data.loaded && !data.empty && data.error === null;
  const sectionRef = useRef<HTMLElement>(null);
  useEffect(() => {
    const section = sectionRef.current;
    if (!inventoryShown || !section || typeof ResizeObserver === 'undefined') return undefined;
    const observer = new ResizeObserver((entries) => {
      const width = entries[0]?.contentRect.width ?? 0;
      setTableWidth(width > 0 ? width : DEFAULT_TABLE_WIDTH);
    });
    observer.observe(section);
    return () => observer.disconnect();
  }, [inventoryShown]);

  const titleRef = useRef<HTMLHeadingElement>(null);
  // Another page opens its scorecard from the top, not where the previous one was left.
  const detailRef = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (detailRef.current) detailRef.current.scrollTop = 0;
  }, [selectedId]);
  const searchRef = useRef<HTMLInputElement>(null);
  useLayoutEffect(() => {
    if (focusDetail > 0) titleRef.current?.focus();
  }, [focusDetail]);

  const choose = (page: Page, keyboard = false) => {
    setChoice({ id: page.id, pages });
    if (keyboard) setFocusDetail((n) => n + 1);
  };
  const closeDetail = () => {
    const id = selectedId;
    setChoice({ id: null, pages });
    if (id != null && shown.some((page) => page.id === id)) setFocusRow((r) => ({ pageId: id, seq: (r?.seq ?? 0) + 1 }));
    else searchRef.current?.focus();
  };
  const changeFilters = (next: Partial<PageFilters>) => {
    setFilters((f) => ({ ...f, ...next }));
    setScrollTop(0);
  };
  const clearFilters = () => {
    setFilters(NO_FILTERS);
    setScrollTop(0);
  };

  if (runId == null) {
    return (
      <PagesTabMessage
        title="No audit selected"
        detail="Select an audit run to inspect its page-level PALVIN snapshot."
        action="Run an audit"
        onAction={onNewAudit}
      />
    );
  }
  if (!data.loaded && data.error === null) {
    return <div class="flex min-h-[480px] items-center justify-center text-sm text-neutral-400">Loading page evaluations…</div>;
  }
  if (data.error !== null) {
    return (
      <PagesTabMessage
        tone="error"
        title="Page evaluations could not be loaded"
        detail={data.error}
        action="Try again"
        onAction={data.refresh}
      />
    );
  }
  if (data.empty) {
    const active = isActiveRun(run);
    const failed = isFailedRun(run);
    return (
      <PagesTabMessage
        tone={failed ? 'error' : 'neutral'}
        title={failed ? 'The audit ended before any pages were captured' : 'No pages captured'}
        detail={active ? 'This audit has not persisted a page yet. Refresh as the crawl progresses.' : 'This run has no page inventory to evaluate.'}
        action={active ? 'Refresh' : 'Run new audit'}
        onAction={active ? data.refresh : onNewAudit}
      />
    );
  }

  const hiddenSelection = selectedPage != null && !shown.includes(selectedPage);
  return (
    <div data-testid="pages-inventory" class="flex flex-col gap-4 p-4 sm:p-6 lg:h-full lg:min-h-0 lg:gap-5">
      {data.requiresRerun && <RerunNotice pageCount={summary?.total_pages ?? pages.length} onNewAudit={onNewAudit} />}
      <SnapshotNotice run={run} partialCrawl={data.partialCrawl} onRefresh={data.refresh} />
      {summary && <PageSummaryCards summary={summary} pages={pages} onSelect={(page) => choose(page)} />}
      <div class="flex flex-col gap-4 lg:grid lg:min-h-[320px] lg:flex-1 lg:grid-cols-[minmax(0,1.55fr)_minmax(280px,0.75fr)] lg:gap-5">
        <section
          ref={sectionRef}
          aria-label="Page table"
          class="flex min-h-[320px] flex-col overflow-hidden rounded-xl border border-surface-600 bg-surface-800 lg:min-h-0"
        >
          <PageFilterBar
            filters={filters}
            shownCount={shown.length}
            totalCount={pages.length}
            searchRef={searchRef}
            onQuery={(query) => changeFilters({ query })}
            onScore={(score) => changeFilters({ score })}
            onIndex={(index) => changeFilters({ index })}
            onIssue={(issue) => changeFilters({ issue })}
          />
          {hiddenSelection && (
            <div
              data-testid="hidden-selection"
              class="flex shrink-0 items-center justify-between gap-3 border-b border-amber-500/30 bg-amber-950/30 px-3 py-2 text-xs text-amber-200"
            >
              <span>Selected page is hidden by the current filters.</span>
              <button type="button" class="shrink-0 font-semibold text-amber-300 hover:text-white" onClick={clearFilters}>
                Clear filters
              </button>
            </div>
          )}
          <PageTable
            pages={shown}
            selectedId={selectedId}
            sortKey={sort.key}
            sortDirection={sort.direction}
            scrollTop={scrollTop}
            layout={layout}
            focusRow={focusRow}
            onScroll={setScrollTop}
            onSelect={choose}
            onSort={(key) => {
              setSort((s) => nextSort(s, key));
              setScrollTop(0);
            }}
          />
        </section>
        <div ref={detailRef} data-testid="page-detail-scroll" class="lg:min-h-0 lg:overflow-y-auto">
          <PageDetail
            page={selectedPage}
            findings={current ? findings.list : []}
            findingsLoading={findingsLoading}
            findingsError={current && findings.error}
            titleRef={titleRef}
            onClose={closeDetail}
          />
        </div>
      </div>
    </div>
  );
}
