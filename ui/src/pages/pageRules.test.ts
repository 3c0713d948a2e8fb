import { describe, expect, it } from 'vitest';
import type { Page } from '../lib/types';
import { failedPage, page, scores } from '../testing/pageRecords';
import {
  canonicalState,
  cardTone,
  comparePages,
  defaultSelection,
  formatBytes,
  formatDuration,
  nextSort,
  NO_FILTERS,
  pageColumnLayout,
  responseTone,
  rowDetail,
  rowDotTone,
  searchable,
  shownPages,
  urlPath,
  type PageFilters,
  type SortDirection,
  type SortKey,
} from './pageRules';

describe('urlPath', () => {
  it.each([
    ['https://a.example/blog/post?x=1#top', '/blog/post?x=1'],
    ['https://a.example', '/'],
    ['https://a.example/?q', '/?q'],
    ['http://127.0.0.1:8080/a/b/', '/a/b/'],
    ['not a url', 'not a url'],
    ['/relative/path', '/relative/path'],
  ])('%s → %s', (url, path) => expect(urlPath(url)).toBe(path));
});

describe('formatDuration and responseTone', () => {
  it.each<[number | null, string, string]>([
    [null, '—', 'neutral'],
    [0, '0 ms', 'green'],
    [999, '999 ms', 'green'],
    [1000, '1.0 s', 'green'],
    [1001, '1.0 s', 'amber'],
    [1049, '1.0 s', 'amber'],
    [1050, '1.1 s', 'amber'],
    [1250, '1.3 s', 'amber'],
    [3000, '3.0 s', 'amber'],
    [3001, '3.0 s', 'red'],
    [12_345, '12.3 s', 'red'],
  ])('%s ms', (ms, text, tone) => {
    expect(formatDuration(ms)).toBe(text);
    expect(responseTone(ms)).toBe(tone);
  });
});

describe('formatBytes', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1535, '1 KB'],
    [1536, '2 KB'],
    [1_048_575, '1024 KB'],
    [1_048_576, '1.0 MB'],
    [1_572_864, '1.5 MB'],
    [10 * 1_048_576 - 1, '10.0 MB'],
  ])('%i → %s', (bytes, text) => expect(formatBytes(bytes)).toBe(text));
});

describe('canonicalState', () => {
  it.each<[string | null, string]>([
    [null, 'Not captured'],
    ['', 'Not captured'],
    ['https://a.example/x', 'Self-referencing'],
    ['https://a.example/x/', 'Points elsewhere'],
    ['https://a.example/y', 'Points elsewhere'],
  ])('%s → %s', (canonical, state) => expect(canonicalState({ url: 'https://a.example/x', canonical_url: canonical })).toBe(state));
});

describe('cardTone', () => {
  it.each<[number | null, string]>([
    [null, 'neutral'],
    [80, 'good'],
    [79, 'warn'],
    [60, 'warn'],
    [59, 'bad'],
  ])('%s → %s', (score, tone) => expect(cardTone(score)).toBe(tone));
});

describe('pageColumnLayout', () => {
  it.each<[number, string, string]>([
    [519, 'minmax(120px,1fr) 44px 66px', ''],
    [520, 'minmax(120px,1fr) 44px 44px 44px 66px', 'seo aeo'],
    [719, 'minmax(120px,1fr) 44px 44px 44px 66px', 'seo aeo'],
    [720, 'minmax(120px,1fr) 44px 44px 44px 44px 44px 66px', 'seo aeo generative local'],
    [859, 'minmax(120px,1fr) 44px 44px 44px 44px 44px 66px', 'seo aeo generative local'],
    [860, 'minmax(120px,1fr) 44px 44px 44px 44px 44px 66px 58px', 'seo aeo generative local authority'],
    // Unmeasured (0) counts as 720.
    [0, 'minmax(120px,1fr) 44px 44px 44px 44px 44px 66px', 'seo aeo generative local'],
  ])('%i px', (width, template, flags) => {
    const layout = pageColumnLayout(width);
    expect(layout.template).toBe(template);
    const on = (['seo', 'aeo', 'generative', 'local', 'authority'] as const).filter((k) => layout[k]).join(' ');
    expect(on).toBe(flags);
  });
});

describe('row texts', () => {
  it.each<[Partial<Page>, string, string]>([
    [{}, 'green', '200 · 0 findings'],
    [{ finding_count: 1 }, 'green', '200 · 1 finding'],
    [{ indexable: false, finding_count: 3 }, 'amber', '200 · 3 findings'],
    [{ status_code: 404 }, 'red', '404 · 0 findings'],
    [{ status_code: null }, 'red', 'No status · 0 findings'],
    [{ fetch_error: 'Timed out.', status_code: 200 }, 'red', 'Fetch failed'],
  ])('%j', (fields, dot, detail) => {
    const p = page(1, '/', fields);
    expect(rowDotTone(p)).toBe(dot);
    expect(rowDetail(p)).toBe(detail);
  });
});

// A small inventory, in list order (by URL, then id).
const PAGES: Page[] = [
  page(1, '/', { scores: scores(85), response_ms: 300, internal_authority: 100, finding_count: 2 }),
  page(2, '/about', { scores: scores(72, { local: 40 }), response_ms: 1500, internal_authority: 30, finding_count: 0 }),
  failedPage(3, '/blocked', { critical_findings: 1, finding_count: 1 }),
  page(4, '/contact', { scores: scores(55), response_ms: null, indexable: false, internal_authority: 30, finding_count: 4 }),
  page(5, '/new', { requested_url: 'https://site1.example/old-menu', scores: scores(72), response_ms: 90, internal_authority: 10 }),
  page(6, '/teapot', { status_code: 418, scores: null, breakdown: null, response_ms: 20, internal_authority: 0 }),
  page(7, '/zeta', { status_code: null, scores: null, breakdown: null, response_ms: null, internal_authority: 5 }),
];

const ids = (pages: Page[]) => pages.map((p) => p.id);
const show = (filters: Partial<PageFilters>, key: SortKey = 'url', direction: SortDirection = 'asc') =>
  ids(shownPages(searchable(PAGES), { ...NO_FILTERS, ...filters }, key, direction));

describe('shownPages: sorting', () => {
  it.each<[SortKey, SortDirection, number[]]>([
    ['url', 'asc', [1, 2, 3, 4, 5, 6, 7]],
    ['url', 'desc', [7, 6, 5, 4, 3, 2, 1]],
    // Unscored pages last in both directions, by URL among themselves; equal scores keep list order.
    ['overall', 'desc', [1, 2, 5, 4, 3, 6, 7]],
    ['overall', 'asc', [4, 2, 5, 1, 3, 6, 7]],
    ['local', 'desc', [2, 1, 3, 4, 5, 6, 7]],
    ['response', 'desc', [2, 1, 5, 6, 3, 4, 7]],
    ['response', 'asc', [6, 5, 1, 2, 3, 4, 7]],
    ['authority', 'desc', [1, 3, 2, 4, 5, 7, 6]],
  ])('%s %s', (key, direction, expected) => {
    expect(show({}, key, direction)).toEqual(expected);
  });

  it('orders equal addresses by list order, and pages without values by address whatever the direction', () => {
    const a = page(10, '/same', { scores: null });
    const b = page(11, '/same', { scores: null });
    const c = page(12, '/a', { scores: null });
    expect(ids(shownPages(searchable([c, a, b]), NO_FILTERS, 'overall', 'desc'))).toEqual([12, 10, 11]);
    expect(ids(shownPages(searchable([c, a, b]), NO_FILTERS, 'url', 'asc'))).toEqual([12, 10, 11]);
    expect(comparePages(a, c, 'seo', 'asc')).toBeGreaterThan(0);
    expect(comparePages(a, c, 'seo', 'desc')).toBeGreaterThan(0);
  });
});

describe('shownPages: search and filters', () => {
  it.each<[Partial<PageFilters>, number[]]>([
    [{ query: '   ' }, [1, 2, 3, 4, 5, 6, 7]],
    [{ query: ' ABOUT ' }, [2]],
    // Matches only the requested address of a redirected page.
    [{ query: 'old-menu' }, [5]],
    [{ query: 'site1.example/c' }, [4]],
    [{ score: 'excellent' }, [1]],
    [{ score: 'good' }, [2, 5]],
    [{ score: 'weak' }, [4]],
    [{ score: 'unavailable' }, [3, 6, 7]],
    [{ index: 'indexable' }, [1, 2, 5, 6, 7]],
    [{ index: 'blocked' }, [3, 4]],
    // An unscored page with a critical finding needs attention; one without does not.
    [{ issue: 'attention' }, [3, 4]],
    [{ issue: 'findings' }, [1, 3, 4]],
    // "No findings" leaves out unscored pages even without findings.
    [{ issue: 'clear' }, [2, 5]],
    // A missing status counts as unavailable, as does 400 or more and any fetch error.
    [{ issue: 'unavailable' }, [3, 6, 7]],
    [{ score: 'good', issue: 'clear', query: 'new' }, [5]],
  ])('%j', (filters, expected) => {
    expect(show(filters)).toEqual(expected);
  });
});

describe('nextSort', () => {
  it.each<[SortKey, SortDirection, SortKey, SortKey, SortDirection]>([
    ['overall', 'desc', 'url', 'url', 'asc'],
    ['url', 'asc', 'overall', 'overall', 'desc'],
    ['url', 'asc', 'response', 'response', 'desc'],
    ['url', 'asc', 'url', 'url', 'desc'],
    ['overall', 'desc', 'overall', 'overall', 'asc'],
  ])('%s %s, click %s', (key, direction, clicked, nextKey, nextDirection) => {
    expect(nextSort({ key, direction }, clicked)).toEqual({ key: nextKey, direction: nextDirection });
  });
});

describe('defaultSelection', () => {
  const summary = (weakest: number | null) => ({
    total_pages: 7,
    scored_pages: 4,
    unavailable_pages: 3,
    pages_needing_attention: 2,
    median_overall: 72,
    strongest_page_id: 1,
    weakest_page_id: weakest,
    requires_rerun: false,
  });
  it.each<[number | null, Page[], number | null, number | null]>([
    [4, [], 4, null],
    [2, PAGES, 4, 2],
    [99, PAGES, 4, 4],
    [null, PAGES, 4, 4],
    // Without a weakest page: the first scored page, else the first page.
    [null, PAGES, null, 1],
    [null, [PAGES[2], PAGES[5]], null, 3],
    [null, [PAGES[2], PAGES[1]], null, 2],
  ])('current %s', (current, pages, weakest, expected) => {
    expect(defaultSelection(current, pages, summary(weakest))).toBe(expected);
  });
});
