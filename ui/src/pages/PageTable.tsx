// The page table: sortable headers over a scrolling list that renders only the rows in
// view plus a few above and below, each absolutely placed in a spacer of the full height.
// It is an ARIA grid: column headers carry the sort, each row has a readable name and its
// position among all rows, and the rows are one Tab stop moved through with the arrow keys.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { scoreText, scoreTone, TONE_BADGE, TONE_TEXT, type Tone } from '../lib/scores';
import type { Page } from '../lib/types';
import {
  DEFAULT_LIST_HEIGHT,
  formatDuration,
  OVERSCAN_ROWS,
  responseTone,
  ROW_HEIGHT,
  rowDetail,
  rowDotTone,
  rowName,
  urlPath,
  type ColumnLayout,
  type SortDirection,
  type SortKey,
} from './pageRules';

export interface FocusRequest {
  pageId: number;
  /** A new number asks again for the same page. */
  seq: number;
}

export interface PageTableProps {
  /** The filtered and sorted pages. */
  pages: Page[];
  selectedId: number | null;
  sortKey: SortKey;
  sortDirection: SortDirection;
  scrollTop: number;
  layout: ColumnLayout;
  onScroll: (top: number) => void;
  /** A row was chosen; `keyboard` when it was activated from the keyboard. */
  onSelect: (page: Page, keyboard: boolean) => void;
  onSort: (key: SortKey) => void;
  /** Scrolls the page's row into view and focuses it. */
  focusRow?: FocusRequest | null;
}

interface Column {
  key: SortKey;
  label: string;
  shown: (layout: ColumnLayout) => boolean;
}

const SCORE_COLUMNS: Column[] = [
  { key: 'overall', label: 'All', shown: () => true },
  { key: 'seo', label: 'SEO', shown: (l) => l.seo },
  { key: 'aeo', label: 'AEO', shown: (l) => l.aeo },
  { key: 'generative', label: 'Gen', shown: (l) => l.generative },
  { key: 'local', label: 'Local', shown: (l) => l.local },
];

/** The shown columns in order. */
export function shownColumns(layout: ColumnLayout): Column[] {
  const columns: Column[] = [{ key: 'url', label: 'URL', shown: () => true }];
  columns.push(...SCORE_COLUMNS.filter((c) => c.shown(layout)));
  columns.push({ key: 'response', label: 'Response', shown: () => true });
  if (layout.authority) columns.push({ key: 'authority', label: 'Authority', shown: () => true });
  return columns;
}

/** The rows that exist in the document: from `first`, `count` rows at most. */
export function rowWindow(scrollTop: number, listHeight: number): { first: number; count: number } {
  const height = listHeight > 0 ? listHeight : DEFAULT_LIST_HEIGHT;
  return {
    first: Math.max(0, Math.floor(scrollTop / ROW_HEIGHT) - OVERSCAN_ROWS),
    count: Math.ceil(height / ROW_HEIGHT) + 2 * OVERSCAN_ROWS,
  };
}

export function SortHeader({
  label,
  sortKey,
  activeKey,
  direction,
  onSort,
}: {
  label: string;
  sortKey: SortKey;
  activeKey: SortKey;
  direction: SortDirection;
  onSort: (key: SortKey) => void;
}) {
  const active = sortKey === activeKey;
  const text = `${label}${active ? ` ${direction === 'asc' ? '↑' : '↓'}` : ''}`;
  return (
    <div role="columnheader" aria-sort={active ? (direction === 'asc' ? 'ascending' : 'descending') : undefined} class="min-w-0">
      <button
        type="button"
        class={`max-w-full truncate text-left text-[10px] font-semibold uppercase tracking-wider transition-colors hover:text-white ${
          active ? 'text-brand-400' : 'text-neutral-400'
        }`}
        // A narrow column may cut "Authority ↓": the whole text shows on hover.
        title={text}
        onClick={() => onSort(sortKey)}
      >
        {text}
      </button>
    </div>
  );
}

export function ScoreCell({ score }: { score: number | null | undefined }) {
  const cls = score == null ? 'border-surface-600 bg-surface-900 text-neutral-500' : TONE_BADGE[scoreTone(score)];
  return (
    <span class={`inline-flex h-6 w-9 items-center justify-center rounded-md border text-[11px] font-semibold tabular-nums ${cls}`}>
      {scoreText(score)}
    </span>
  );
}

const DOT: Record<Tone, string> = {
  red: 'bg-red-500',
  green: 'bg-green-500',
  amber: 'bg-amber-500',
  neutral: 'bg-neutral-500',
};

/** The row index that a key moves focus to from `index` among `count` rows, or null. */
export function rowForKey(index: number, count: number, key: string, pageRows: number): number | null {
  if (count === 0) return null;
  const last = count - 1;
  switch (key) {
    case 'ArrowDown':
      return Math.min(last, index + 1);
    case 'ArrowUp':
      return Math.max(0, index - 1);
    case 'PageDown':
      return Math.min(last, index + pageRows);
    case 'PageUp':
      return Math.max(0, index - pageRows);
    case 'Home':
      return 0;
    case 'End':
      return last;
    default:
      return null;
  }
}

function Row({
  page,
  index,
  layout,
  selected,
  tabbable,
  onSelect,
  onKey,
  onFocus,
}: {
  page: Page;
  index: number;
  layout: ColumnLayout;
  selected: boolean;
  tabbable: boolean;
  onSelect: (page: Page, keyboard: boolean) => void;
  onKey: (event: KeyboardEvent, index: number) => void;
  onFocus: (pageId: number) => void;
}) {
  const scores = page.scores;
  const url = urlPath(page.url);
  return (
    <div
      role="row"
      aria-rowindex={index + 2}
      aria-selected={selected}
      aria-label={rowName(page)}
      tabIndex={tabbable ? 0 : -1}
      data-testid="page-row"
      data-page-id={page.id}
      class={`absolute left-0 right-0 grid cursor-pointer items-center gap-2 border-b border-surface-700 px-3 text-left transition-colors focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-inset focus-visible:ring-brand-400 ${
        selected ? 'bg-brand-950/50 ring-1 ring-inset ring-brand-500' : 'hover:bg-surface-700/60'
      }`}
      style={{ top: `${index * ROW_HEIGHT}px`, height: `${ROW_HEIGHT}px`, gridTemplateColumns: layout.template }}
      // A click from the keyboard carries no pointer count.
      onClick={(event) => onSelect(page, event.detail === 0)}
      onKeyDown={(event) => {
        if (event.key === 'Enter' || event.key === ' ') {
          event.preventDefault();
          onSelect(page, true);
        } else {
          onKey(event, index);
        }
      }}
      onFocus={() => onFocus(page.id)}
    >
      <div role="gridcell" class="flex min-w-0 flex-col">
        <span class="flex min-w-0 items-center gap-2">
          <span data-testid="row-dot" data-tone={rowDotTone(page)} class={`h-1.5 w-1.5 shrink-0 rounded-full ${DOT[rowDotTone(page)]}`} />
          <span class="truncate text-xs text-neutral-100" title={page.url}>
            {url}
          </span>
        </span>
        <span class="truncate pl-3.5 text-[10px] text-neutral-400" title={rowDetail(page)}>
          {rowDetail(page)}
        </span>
      </div>
      <div role="gridcell">
        <ScoreCell score={scores?.overall} />
      </div>
      {layout.seo && (
        <div role="gridcell">
          <ScoreCell score={scores?.seo} />
        </div>
      )}
      {layout.aeo && (
        <div role="gridcell">
          <ScoreCell score={scores?.aeo} />
        </div>
      )}
      {layout.generative && (
        <div role="gridcell">
          <ScoreCell score={scores?.generative} />
        </div>
      )}
      {layout.local && (
        <div role="gridcell">
          <ScoreCell score={scores?.local} />
        </div>
      )}
      <div role="gridcell" class={`text-xs tabular-nums ${TONE_TEXT[responseTone(page.response_ms)]}`}>
        {formatDuration(page.response_ms)}
      </div>
      {layout.authority && (
        <div role="gridcell" class="text-xs tabular-nums text-neutral-400">
          {page.internal_authority}
        </div>
      )}
    </div>
  );
}

export function PageTable({
  pages,
  selectedId,
  sortKey,
  sortDirection,
  scrollTop,
  layout,
  onScroll,
  onSelect,
  onSort,
  focusRow,
}: PageTableProps) {
  const listRef = useRef<HTMLDivElement>(null);
  const [listHeight, setListHeight] = useState(DEFAULT_LIST_HEIGHT);
  const previousTop = useRef(scrollTop);
  const pendingFocus = useRef<number | null>(null);
  // The row that holds the table's one Tab stop: the last row focused, else the selected one.
  const [focusedId, setFocusedId] = useState<number | null>(null);
  // Bumped to render again, so that a pending focus is applied after the render.
  const [, setFocusSeq] = useState(0);

  // The list's own height, measured again whenever the number of shown pages changes.
  useEffect(() => {
    const list = listRef.current;
    if (!list || typeof ResizeObserver === 'undefined') return undefined;
    const observer = new ResizeObserver((entries) => {
      const height = entries[0]?.contentRect.height ?? 0;
      setListHeight(height > 0 ? height : DEFAULT_LIST_HEIGHT);
    });
    observer.observe(list);
    return () => observer.disconnect();
  }, [pages.length]);

  // A return to 0 (new sort, search or filter) scrolls the list back to its top.
  useEffect(() => {
    if (scrollTop === 0 && previousTop.current !== 0 && listRef.current) listRef.current.scrollTop = 0;
    previousTop.current = scrollTop;
  }, [scrollTop]);

  /** Scrolls the row of `pageId` into the rendered window; it takes focus once it exists. */
  const bringToFocus = (pageId: number, centre: boolean) => {
    const list = listRef.current;
    const index = pages.findIndex((page) => page.id === pageId);
    if (!list || index < 0) return;
    pendingFocus.current = pageId;
    const top = index * ROW_HEIGHT;
    const view = list.clientHeight || listHeight;
    if (top < list.scrollTop || top + ROW_HEIGHT > list.scrollTop + view) {
      const target = centre
        ? Math.max(0, Math.round(top - Math.max(0, view - ROW_HEIGHT) / 2))
        : top < list.scrollTop
          ? top
          : Math.max(0, top + ROW_HEIGHT - view);
      list.scrollTop = target;
      onScroll(target);
    }
    setFocusSeq((n) => n + 1);
  };

  // Focus requests from the tab (closing the detail panel returns focus to the page's row).
  useLayoutEffect(() => {
    if (focusRow) bringToFocus(focusRow.pageId, true);
  }, [focusRow]);

  useLayoutEffect(() => {
    const id = pendingFocus.current;
    if (id == null || !listRef.current) return;
    const row = listRef.current.querySelector<HTMLElement>(`[data-page-id="${id}"]`);
    if (row) {
      pendingFocus.current = null;
      row.focus({ preventScroll: true });
    }
  });

  const columns = shownColumns(layout);
  const { first, count } = rowWindow(scrollTop, listHeight);
  const rows = pages.slice(first, first + count);
  const preferred = focusedId ?? selectedId;
  const tabStop = rows.some((page) => page.id === preferred) ? preferred : (rows[0]?.id ?? null);

  const onRowKey = (event: KeyboardEvent, index: number) => {
    const visibleRows = Math.max(1, Math.floor((listRef.current?.clientHeight || listHeight) / ROW_HEIGHT) - 1);
    const next = rowForKey(index, pages.length, event.key, visibleRows);
    if (next === null) return;
    event.preventDefault();
    setFocusedId(pages[next].id);
    bringToFocus(pages[next].id, false);
  };

  return (
    <div
      role="grid"
      aria-label="Pages"
      aria-rowcount={pages.length + 1}
      aria-colcount={columns.length}
      class="flex min-h-0 flex-1 flex-col"
    >
      <div
        role="row"
        aria-rowindex={1}
        data-testid="page-table-header"
        class="grid shrink-0 items-center gap-2 border-b border-surface-600 px-3 py-2"
        style={{ gridTemplateColumns: layout.template }}
      >
        {columns.map((column) => (
          <SortHeader
            key={column.key}
            label={column.label}
            sortKey={column.key}
            activeKey={sortKey}
            direction={sortDirection}
            onSort={onSort}
          />
        ))}
      </div>
      <div
        ref={listRef}
        role="rowgroup"
        data-testid="page-list"
        class="relative h-[min(60dvh,560px)] min-h-48 overflow-y-auto lg:h-auto lg:min-h-0 lg:flex-1"
        onScroll={(event) => onScroll((event.currentTarget as HTMLDivElement).scrollTop)}
      >
        {pages.length === 0 ? (
          <div role="row" class="flex h-full min-h-48 items-center justify-center px-4 text-center text-sm text-neutral-400">
            <div role="gridcell" aria-colspan={columns.length}>
              No pages match these filters.
            </div>
          </div>
        ) : (
          <div role="none" class="relative" style={{ height: `${pages.length * ROW_HEIGHT}px` }}>
            {rows.map((page, i) => (
              <Row
                key={page.id}
                page={page}
                index={first + i}
                layout={layout}
                selected={page.id === selectedId}
                tabbable={page.id === tabStop}
                onSelect={onSelect}
                onKey={onRowKey}
                onFocus={setFocusedId}
              />
            ))}
          </div>
        )}
      </div>
    </div>
  );
}
