// The page table: sortable headers over a scrolling list that renders only the rows in
// view plus a few above and below, each absolutely placed in a spacer of the full height.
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
  return (
    <button
      type="button"
      class={`truncate text-left text-[10px] font-semibold uppercase tracking-wider transition-colors hover:text-white ${
        active ? 'text-brand-400' : 'text-neutral-400'
      }`}
      onClick={() => onSort(sortKey)}
    >
      {label}
      {active ? ` ${direction === 'asc' ? '↑' : '↓'}` : ''}
    </button>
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

function Row({
  page,
  index,
  layout,
  selected,
  onSelect,
}: {
  page: Page;
  index: number;
  layout: ColumnLayout;
  selected: boolean;
  onSelect: (page: Page, keyboard: boolean) => void;
}) {
  const scores = page.scores;
  return (
    <button
      type="button"
      data-testid="page-row"
      data-page-id={page.id}
      aria-current={selected ? 'true' : undefined}
      class={`absolute left-0 right-0 grid items-center gap-2 border-b border-surface-700 px-3 text-left transition-colors focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-inset focus-visible:ring-brand-400 ${
        selected ? 'bg-brand-950/50 ring-1 ring-inset ring-brand-500' : 'hover:bg-surface-700/60'
      }`}
      style={{ top: `${index * ROW_HEIGHT}px`, height: `${ROW_HEIGHT}px`, gridTemplateColumns: layout.template }}
      // A click from the keyboard (Enter or Space) carries no pointer count.
      onClick={(event) => onSelect(page, event.detail === 0)}
    >
      <span class="flex min-w-0 flex-col">
        <span class="flex min-w-0 items-center gap-2">
          <span data-testid="row-dot" data-tone={rowDotTone(page)} class={`h-1.5 w-1.5 shrink-0 rounded-full ${DOT[rowDotTone(page)]}`} />
          <span class="truncate text-xs text-neutral-100" title={page.url}>
            {urlPath(page.url)}
          </span>
        </span>
        <span class="truncate pl-3.5 text-[10px] text-neutral-400">{rowDetail(page)}</span>
      </span>
      <ScoreCell score={scores?.overall} />
      {layout.seo && <ScoreCell score={scores?.seo} />}
      {layout.aeo && <ScoreCell score={scores?.aeo} />}
      {layout.generative && <ScoreCell score={scores?.generative} />}
      {layout.local && <ScoreCell score={scores?.local} />}
      <span class={`text-xs tabular-nums ${TONE_TEXT[responseTone(page.response_ms)]}`}>{formatDuration(page.response_ms)}</span>
      {layout.authority && <span class="text-xs tabular-nums text-neutral-400">{page.internal_authority}</span>}
    </button>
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

  // Focus requests: bring the row into the rendered window, then focus it once it exists.
  useLayoutEffect(() => {
    const list = listRef.current;
    if (!focusRow || !list) return;
    const index = pages.findIndex((page) => page.id === focusRow.pageId);
    if (index < 0) return;
    pendingFocus.current = focusRow.pageId;
    const top = index * ROW_HEIGHT;
    const view = list.clientHeight || listHeight;
    if (top < list.scrollTop || top + ROW_HEIGHT > list.scrollTop + view) {
      const target = Math.max(0, Math.round(top - Math.max(0, view - ROW_HEIGHT) / 2));
      list.scrollTop = target;
      onScroll(target);
    }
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

  return (
    <div class="flex min-h-0 flex-1 flex-col">
      <div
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
        data-testid="page-list"
        class="relative h-[min(60dvh,560px)] min-h-48 overflow-y-auto lg:h-auto lg:min-h-0 lg:flex-1"
        onScroll={(event) => onScroll((event.currentTarget as HTMLDivElement).scrollTop)}
      >
        {pages.length === 0 ? (
          <div class="flex h-full min-h-48 items-center justify-center px-4 text-center text-sm text-neutral-400">
            No pages match these filters.
          </div>
        ) : (
          <div class="relative" style={{ height: `${pages.length * ROW_HEIGHT}px` }}>
            {rows.map((page, i) => (
              <Row
                key={page.id}
                page={page}
                index={first + i}
                layout={layout}
                selected={page.id === selectedId}
                onSelect={onSelect}
              />
            ))}
          </div>
        )}
      </div>
    </div>
  );
}
