// The search field and the three filters above the page table, with the count of shown pages.
import { FilterSelect } from '../actions/FilterSelect';
import type { Ref } from 'preact';
import {
  INDEX_FILTERS,
  ISSUE_FILTERS,
  SCORE_FILTERS,
  type IndexFilter,
  type IssueFilter,
  type PageFilters,
  type ScoreFilter,
} from './pageRules';

export interface PageFilterBarProps {
  filters: PageFilters;
  shownCount: number;
  totalCount: number;
  onQuery: (query: string) => void;
  onScore: (value: ScoreFilter) => void;
  onIndex: (value: IndexFilter) => void;
  onIssue: (value: IssueFilter) => void;
  searchRef?: Ref<HTMLInputElement>;
}

export function PageFilterBar({ filters, shownCount, totalCount, onQuery, onScore, onIndex, onIssue, searchRef }: PageFilterBarProps) {
  return (
    <div class="flex shrink-0 flex-col gap-2 border-b border-surface-600 p-3">
      <div class="flex flex-wrap items-center gap-2">
        <input
          ref={searchRef}
          type="search"
          placeholder="Search page URL"
          aria-label="Search page URL"
          value={filters.query}
          class="min-w-0 flex-1 basis-48 rounded-md border border-surface-600 bg-surface-900 px-2.5 py-1 text-xs text-neutral-100 outline-none placeholder:text-neutral-500 focus:border-brand-500"
          onInput={(event) => onQuery((event.currentTarget as HTMLInputElement).value)}
        />
        <FilterSelect label="Filter by score" options={SCORE_FILTERS} value={filters.score} onChange={onScore} />
        <FilterSelect label="Filter by indexability" options={INDEX_FILTERS} value={filters.index} onChange={onIndex} />
        <FilterSelect label="Filter by issue state" options={ISSUE_FILTERS} value={filters.issue} onChange={onIssue} />
      </div>
      <p data-testid="page-count" class="text-[11px] text-neutral-400">
        Showing {shownCount} of {totalCount} captured pages
      </p>
    </div>
  );
}
