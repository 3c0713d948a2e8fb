// Display rules of the page inventory: address and size texts, colours, the table's columns,
// filters, ordering and the default selection.
import type { Tone } from '../lib/scores';
import type { Page, PageSummary } from '../lib/types';

/** The path and query of an address, without scheme, host and fragment; unparsable text unchanged. */
export function urlPath(url: string): string {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return url;
  }
  return (parsed.pathname || '/') + parsed.search;
}

/** "—" without a value; "{n} ms" below a second; seconds with one decimal (halves up) from 1,000. */
export function formatDuration(ms: number | null | undefined): string {
  if (ms == null) return '—';
  if (ms < 1000) return `${ms} ms`;
  const tenths = Math.floor((ms + 50) / 100);
  return `${Math.floor(tenths / 10)}.${tenths % 10} s`;
}

/** "{n} B" below 1,024; whole kilobytes (halves up) below 1,048,576; megabytes with one decimal. */
export function formatBytes(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1_048_576) return `${Math.floor((bytes + 512) / 1024)} KB`;
  const tenths = Math.floor((bytes * 10 + 524_288) / 1_048_576);
  return `${Math.floor(tenths / 10)}.${tenths % 10} MB`;
}

/** Grey without a value; green up to 1,000 ms; amber up to 3,000 ms; red above. */
export function responseTone(ms: number | null | undefined): Tone {
  if (ms == null) return 'neutral';
  if (ms <= 1000) return 'green';
  if (ms <= 3000) return 'amber';
  return 'red';
}

/** Whether a page declares no canonical, itself, or another address. */
export function canonicalState(page: Pick<Page, 'url' | 'canonical_url'>): string {
  if (page.canonical_url == null || page.canonical_url === '') return 'Not captured';
  return page.canonical_url === page.url ? 'Self-referencing' : 'Points elsewhere';
}

export type CardTone = 'good' | 'warn' | 'bad' | 'neutral';

/** The tone of a summary card's score. */
export function cardTone(score: number | null | undefined): CardTone {
  if (score == null) return 'neutral';
  if (score >= 80) return 'good';
  if (score >= 60) return 'warn';
  return 'bad';
}

/** A page without a usable response: a fetch error, no status, or a status of 400 or more. */
export function isUnavailable(page: Pick<Page, 'fetch_error' | 'status_code'>): boolean {
  return page.fetch_error != null || page.status_code == null || page.status_code >= 400;
}

/** The colour of a row's dot: red without a usable response, else green when indexable, else amber. */
export function rowDotTone(page: Pick<Page, 'fetch_error' | 'status_code' | 'indexable'>): Tone {
  if (isUnavailable(page)) return 'red';
  return page.indexable ? 'green' : 'amber';
}

/** The small second line of a row's address cell. */
export function rowDetail(page: Pick<Page, 'fetch_error' | 'status_code' | 'finding_count'>): string {
  if (page.fetch_error != null) return 'Fetch failed';
  const status = page.status_code == null ? 'No status' : String(page.status_code);
  return `${status} · ${page.finding_count} finding${page.finding_count === 1 ? '' : 's'}`;
}

/**
 * What assistive technology reads for a table row: "/about, status 200, 9 findings,
 * overall 35", in place of the cells' run-together numbers.
 */
export function rowName(page: Pick<Page, 'url' | 'fetch_error' | 'status_code' | 'finding_count' | 'scores'>): string {
  const status = page.fetch_error != null ? 'fetch failed' : page.status_code == null ? 'no status' : `status ${page.status_code}`;
  const findings = `${page.finding_count} finding${page.finding_count === 1 ? '' : 's'}`;
  const overall = page.scores ? `overall ${page.scores.overall}` : 'not scored';
  return `${urlPath(page.url)}, ${status}, ${findings}, ${overall}`;
}

// ---- Columns ----

export const ROW_HEIGHT = 46;
export const OVERSCAN_ROWS = 8;
export const DEFAULT_LIST_HEIGHT = 320;
export const DEFAULT_TABLE_WIDTH = 720;

export interface ColumnLayout {
  seo: boolean;
  aeo: boolean;
  generative: boolean;
  local: boolean;
  authority: boolean;
  template: string;
}

/** Which columns fit a table of the given width, and the grid template they share. */
export function pageColumnLayout(width: number): ColumnLayout {
  const w = width > 0 ? width : DEFAULT_TABLE_WIDTH;
  const twoPillars = w >= 520;
  const fourPillars = w >= 720;
  const authority = w >= 860;
  const parts = ['minmax(120px,1fr)', '44px'];
  if (twoPillars) parts.push('44px', '44px');
  if (fourPillars) parts.push('44px', '44px');
  parts.push('66px');
  if (authority) parts.push('58px');
  return { seo: twoPillars, aeo: twoPillars, generative: fourPillars, local: fourPillars, authority, template: parts.join(' ') };
}

// ---- Filters and order ----

export type ScoreFilter = 'all' | 'excellent' | 'good' | 'weak' | 'unavailable';
export type IndexFilter = 'all' | 'indexable' | 'blocked';
export type IssueFilter = 'all' | 'attention' | 'findings' | 'clear' | 'unavailable';
export type SortKey = 'url' | 'overall' | 'seo' | 'aeo' | 'generative' | 'local' | 'response' | 'authority';
export type SortDirection = 'asc' | 'desc';

export const SCORE_FILTERS: ReadonlyArray<readonly [string, ScoreFilter]> = [
  ['Any score', 'all'],
  ['80–100', 'excellent'],
  ['60–79', 'good'],
  ['Below 60', 'weak'],
  ['Not scored', 'unavailable'],
];

export const INDEX_FILTERS: ReadonlyArray<readonly [string, IndexFilter]> = [
  ['Any indexability', 'all'],
  ['Indexable', 'indexable'],
  ['Not indexable', 'blocked'],
];

export const ISSUE_FILTERS: ReadonlyArray<readonly [string, IssueFilter]> = [
  ['Any issue state', 'all'],
  ['Needs attention', 'attention'],
  ['Has findings', 'findings'],
  ['No findings', 'clear'],
  ['Unavailable', 'unavailable'],
];

export interface PageFilters {
  query: string;
  score: ScoreFilter;
  index: IndexFilter;
  issue: IssueFilter;
}

export const NO_FILTERS: PageFilters = { query: '', score: 'all', index: 'all', issue: 'all' };

const overallOf = (page: Page): number | null => page.scores?.overall ?? null;

export function passesScore(page: Page, filter: ScoreFilter): boolean {
  const overall = overallOf(page);
  switch (filter) {
    case 'excellent':
      return overall != null && overall >= 80;
    case 'good':
      return overall != null && overall >= 60 && overall < 80;
    case 'weak':
      return overall != null && overall < 60;
    case 'unavailable':
      return page.scores == null;
    default:
      return true;
  }
}

export function passesIndex(page: Page, filter: IndexFilter): boolean {
  if (filter === 'indexable') return page.indexable;
  if (filter === 'blocked') return !page.indexable;
  return true;
}

export function passesIssue(page: Page, filter: IssueFilter): boolean {
  const overall = overallOf(page);
  switch (filter) {
    case 'attention':
      return page.critical_findings > 0 || (overall != null && overall < 60);
    case 'findings':
      return page.finding_count > 0;
    case 'clear':
      return page.finding_count === 0 && page.scores != null;
    case 'unavailable':
      return isUnavailable(page);
    default:
      return true;
  }
}

const collator = new Intl.Collator();

function sortValue(page: Page, key: SortKey): string | number | null {
  switch (key) {
    case 'url':
      return page.url;
    case 'response':
      return page.response_ms;
    case 'authority':
      return page.internal_authority;
    default:
      return page.scores?.[key] ?? null;
  }
}

/** The table's order: pages without a value last (among themselves by address), then by value. */
export function comparePages(a: Page, b: Page, key: SortKey, direction: SortDirection): number {
  const va = sortValue(a, key);
  const vb = sortValue(b, key);
  if (va == null && vb == null) return collator.compare(a.url, b.url);
  if (va == null) return 1;
  if (vb == null) return -1;
  const order = typeof va === 'string' || typeof vb === 'string' ? collator.compare(String(va), String(vb)) : va - vb;
  return direction === 'asc' ? order : -order;
}

/** A page with its lower-cased addresses, computed once per loaded list. */
export interface SearchablePage {
  page: Page;
  url: string;
  requested: string | null;
}

export function searchable(pages: Page[]): SearchablePage[] {
  return pages.map((page) => ({
    page,
    url: page.url.toLocaleLowerCase(),
    requested: page.requested_url == null ? null : page.requested_url.toLocaleLowerCase(),
  }));
}

/** The pages that pass the search and the three filters, in table order (a stable sort of list order). */
export function shownPages(
  pages: SearchablePage[],
  filters: PageFilters,
  key: SortKey,
  direction: SortDirection,
): Page[] {
  const query = filters.query.trim().toLocaleLowerCase();
  const shown: Page[] = [];
  for (const entry of pages) {
    if (query !== '' && !entry.url.includes(query) && !(entry.requested !== null && entry.requested.includes(query))) continue;
    const { page } = entry;
    if (passesScore(page, filters.score) && passesIndex(page, filters.index) && passesIssue(page, filters.issue)) shown.push(page);
  }
  return shown.sort((a, b) => comparePages(a, b, key, direction));
}

/** The sort after a click on a column header. */
export function nextSort(current: { key: SortKey; direction: SortDirection }, clicked: SortKey) {
  if (clicked === current.key) return { key: clicked, direction: current.direction === 'asc' ? 'desc' : ('asc' as SortDirection) };
  return { key: clicked, direction: clicked === 'url' ? 'asc' : ('desc' as SortDirection) };
}

/**
 * The selection after the pages changed: none without pages; the same page while it is still
 * listed; else the summary's weakest page, the first scored page, or the first page.
 */
export function defaultSelection(current: number | null, pages: Page[], summary: PageSummary | null): number | null {
  if (pages.length === 0) return null;
  if (current != null && pages.some((page) => page.id === current)) return current;
  const weakest = summary?.weakest_page_id ?? null;
  if (weakest != null) return weakest;
  return (pages.find((page) => page.scores != null) ?? pages[0]).id;
}
