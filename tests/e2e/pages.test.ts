// The pages tab over a run stored by the real core: a fixture site with scored, non-indexable,
// redirected, failed and unavailable pages; the summary cards against get_run_pages, a filter
// and a sort, the detail panel of a redirected and of a failed page, a page's findings against
// get_page_findings, and the keyboard path through the rows.
import type { Page as BrowserPage } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startSiteAudit, value, waitForRun } from './support/audits';
import { auditAvailability } from './support/availability';
import { openApp, type Browser } from './support/browser';
import { startDevHost, type DevHost } from './support/devhost';
import { fixturePage, html, robotsTxt, sitemapXml, startFixtureSite, type FixtureSite } from './support/fixtureSite';

const availability = await auditAvailability();
if (!availability.available) console.warn(`pages tab end-to-end tests skipped: ${availability.reason}`);
const title = availability.available ? 'pages tab' : `pages tab (skipped: ${availability.reason})`;

interface StoredPage {
  id: number;
  url: string;
  requested_url: string | null;
  status_code: number | null;
  fetch_error: string | null;
  indexable: boolean;
  finding_count: number;
  critical_findings: number;
  scores: { overall: number } | null;
}

interface Summary {
  total_pages: number;
  scored_pages: number;
  unavailable_pages: number;
  pages_needing_attention: number;
  median_overall: number | null;
  strongest_page_id: number | null;
  weakest_page_id: number | null;
}

interface StoredFinding {
  severity: string;
  title: string;
}

const LINKS = ['/about', '/contact', '/old-menu', '/private', '/broken', '/secret', '/away'];

let host: DevHost;
let app: Browser;
let site: FixtureSite;
let runId: number;
let pages: StoredPage[];
let summary: Summary;

function routes(origin: string) {
  const offSite = origin.replace('127.0.0.1', 'localhost');
  return {
    '/': html(fixturePage('Fixture bakery', 'Fresh bread every morning, baked in small batches.', LINKS)),
    '/about': html(fixturePage('About the bakery', 'We have baked bread in this town since 1990.', ['/', '/contact'])),
    '/contact': html(fixturePage('Contact the bakery', 'Write to us or visit the shop on Main Street.', ['/', '/about'])),
    '/old-menu': { status: 301, headers: { Location: '/menu' } },
    '/menu': html(fixturePage('Our menu', 'Sourdough, rye and seeded loaves, with pastries on weekends.', ['/'])),
    '/private': html(fixturePage('Staff notes', 'Opening and closing routines for the staff.', ['/']), { headers: { 'X-Robots-Tag': 'noindex' } }),
    '/broken': html('<!doctype html><title>Error</title><h1>Server error</h1>', { status: 500 }),
    '/away': { status: 302, headers: { Location: `${offSite}/elsewhere` } },
    '/elsewhere': html(fixturePage('Elsewhere', 'Not part of the audited site.', [])),
    '/robots.txt': robotsTxt(origin, ['/secret']),
    '/sitemap.xml': sitemapXml(origin, ['/', '/about', '/contact']),
  };
}

const pathOf = (url: string) => new URL(url).pathname;
const byPath = (path: string) => {
  const found = pages.find((p) => pathOf(p.url) === path || (p.requested_url !== null && pathOf(p.requested_url) === path));
  if (!found) throw new Error(`no stored page for ${path}: ${pages.map((p) => p.url).join(', ')}`);
  return found;
};

const shownIds = (page: BrowserPage) =>
  page.getByTestId('page-row').evaluateAll((rows) => rows.map((r) => Number(r.getAttribute('data-page-id'))));
const row = (page: BrowserPage, id: number) => page.locator(`[data-testid=page-row][data-page-id="${id}"]`);
const detailTitle = (page: BrowserPage) => page.getByTestId('page-detail').locator('h2');

describe.skipIf(!availability.available)(title, () => {
  beforeAll(async () => {
    site = await startFixtureSite({ routes });
    host = await startDevHost();
    runId = await startSiteAudit(host, site.url);
    const run = await waitForRun(host, runId);
    expect(run.status).toBe('Done');
    ({ pages, summary } = await value<{ pages: StoredPage[]; summary: Summary }>(host, 'get_run_pages', { runId }));
    app = await openApp(host);
    await app.page.getByRole('tab', { name: /Page PALVIN|Pages/ }).click();
    await app.page.getByTestId('pages-inventory').waitFor();
  });

  afterAll(async () => {
    await app?.close();
    await host?.stop();
    await site?.close();
  });

  it('stores the kinds of pages the tab must tell apart', () => {
    expect(byPath('/menu').requested_url).toBe(`${site.url}old-menu`);
    expect(byPath('/private').indexable).toBe(false);
    expect(byPath('/private').scores).not.toBeNull();
    expect(byPath('/broken').status_code).toBe(500);
    expect(byPath('/secret').fetch_error).toBe('Disallowed by robots.txt.');
    expect(byPath('/away').fetch_error).not.toBeNull();
    expect(byPath('/').scores).not.toBeNull();
  });

  it('shows summary cards that match the stored pages', async () => {
    const { page } = app;
    const scored = pages.filter((p) => p.scores !== null);
    const unavailable = pages.filter((p) => p.fetch_error !== null || p.status_code === null || p.status_code >= 400);
    const attention = pages.filter((p) => p.critical_findings > 0 || (p.scores !== null && p.scores.overall < 60));
    const overalls = scored.map((p) => p.scores!.overall).sort((a, b) => a - b);
    const mid = overalls.length >> 1;
    const median = overalls.length % 2 ? overalls[mid] : Math.floor((overalls[mid - 1] + overalls[mid]) / 2);
    const strongest = pages.find((p) => p.id === summary.strongest_page_id)!;
    const weakest = pages.find((p) => p.id === summary.weakest_page_id)!;
    expect(strongest.scores!.overall).toBe(overalls.at(-1));
    expect(weakest.scores!.overall).toBe(overalls[0]);

    const cards = await page.getByTestId('summary-card').evaluateAll((all) =>
      all.map((card) => Array.from(card.children, (c) => c.textContent)),
    );
    expect(cards).toEqual([
      ['Scored pages', `${scored.length} / ${pages.length}`, `${unavailable.length} unavailable`],
      ['Median overall', String(median), 'Middle scored page'],
      ['Strongest page', String(strongest.scores!.overall), pathOf(strongest.url)],
      ['Weakest page', String(weakest.scores!.overall), pathOf(weakest.url)],
      ['Needs attention', String(attention.length), 'Critical findings or under 60'],
    ]);
    expect(await page.getByTestId('snapshot-notice').textContent()).toBe(
      'This crawl contains scored and unavailable pages. Fetch failures remain inventory rows and are excluded from score summaries.',
    );
    // The weakest page is selected at first.
    expect(await detailTitle(page).textContent()).toBe(pathOf(weakest.url));
  });

  it('filters and sorts the table', async () => {
    const { page } = app;
    expect(await shownIds(page)).toEqual(pages.map((p) => p.id));
    await page.getByLabel('Filter by score').selectOption({ label: 'Not scored' });
    const unscored = pages.filter((p) => p.scores === null).map((p) => p.id);
    expect(await shownIds(page)).toEqual(unscored);
    expect(await page.getByTestId('page-count').textContent()).toBe(`Showing ${unscored.length} of ${pages.length} captured pages`);
    await page.getByLabel('Filter by score').selectOption('all');
    await page.getByLabel('Search page URL').fill('OLD-MENU');
    expect(await shownIds(page)).toEqual([byPath('/menu').id]);
    await page.getByLabel('Search page URL').fill('');

    await page.getByRole('button', { name: 'All', exact: true }).click();
    const collator = new Intl.Collator('en-US');
    const expected = [...pages]
      .sort((a, b) => {
        if (a.scores && b.scores) return b.scores.overall - a.scores.overall;
        if (a.scores) return -1;
        if (b.scores) return 1;
        return collator.compare(a.url, b.url);
      })
      .map((p) => p.id);
    expect(await shownIds(page)).toEqual(expected);
    await page.getByRole('button', { name: 'All ↓' }).waitFor();
    await page.getByRole('button', { name: 'URL', exact: true }).click();
    expect(await shownIds(page)).toEqual(pages.map((p) => p.id));
  });

  it('shows the requested and final address of a redirected page', async () => {
    const { page } = app;
    const menu = byPath('/menu');
    await row(page, menu.id).click();
    expect(await detailTitle(page).textContent()).toBe('/menu');
    expect(await page.getByTestId('requested-url').textContent()).toBe(`Requested ${site.url}old-menu`);
    expect(await detailTitle(page).getAttribute('title')).toBe(`${site.url}menu`);
  });

  it('explains a failed page and shows no score', async () => {
    const { page } = app;
    const secret = byPath('/secret');
    await row(page, secret.id).click();
    const detail = page.getByTestId('page-detail');
    await detail.getByText('No score is available for this page').waitFor();
    await detail.getByText('The page could not be evaluated: Disallowed by robots.txt.').waitFor();
    expect(await detail.getByTestId('score-value').count()).toBe(0);
    expect(await detail.getByTestId('page-state').textContent()).toBe('Unavailable');
    expect(await row(page, secret.id).textContent()).toContain('Fetch failed');

    await row(page, byPath('/broken').id).click();
    await detail.getByText('The captured response returned HTTP 500. Failed responses are inventory, not low scores.').waitFor();
    await row(page, byPath('/private').id).click();
    expect(await detail.getByTestId('page-state').textContent()).toBe('Not indexable');
    expect(await detail.getByTestId('evidence-cell').nth(2).textContent()).toBe('IndexabilityNot indexableX-Robots-Tag: noindex');
  });

  it("shows the page's findings as get_page_findings lists them", async () => {
    const { page } = app;
    const home = byPath('/');
    expect(home.finding_count).toBeGreaterThan(0);
    const findings = await value<StoredFinding[]>(host, 'get_page_findings', { runId, pageId: home.id });
    expect(findings).toHaveLength(home.finding_count);
    await row(page, home.id).click();
    const detail = page.getByTestId('page-detail');
    await detail.getByText(`${home.finding_count} recorded`).waitFor();
    const cards = detail.getByTestId('finding-card');
    await expect.poll(() => cards.count()).toBe(findings.length);
    const texts = await cards.allTextContents();
    texts.forEach((text, i) => {
      expect(text.startsWith(findings[i].severity)).toBe(true);
      expect(text).toContain(findings[i].title);
    });
  });

  it('fits the columns to the table width, and stacks the panel under the table below 1024 px', async () => {
    const { page } = app;
    const expectedHeaders = async () => {
      const box = await page.getByRole('region', { name: 'Page table' }).boundingBox();
      const width = box!.width - 2; // inside its 1 px border
      return ['URL', 'All', ...(width >= 520 ? ['SEO', 'AEO'] : []), ...(width >= 720 ? ['Gen', 'Local'] : []), 'Response', ...(width >= 860 ? ['Authority'] : [])];
    };
    const headers = () =>
      page.getByTestId('page-table-header').getByRole('button').evaluateAll((all) => all.map((b) => (b.textContent ?? '').replace(/ [↑↓]$/, '')));
    expect(await headers()).toEqual(await expectedHeaders());
    const table = await page.getByRole('region', { name: 'Page table' }).boundingBox();
    const detail = await page.getByTestId('page-detail').boundingBox();
    expect(detail!.x).toBeGreaterThan(table!.x + table!.width - 1);

    await page.setViewportSize({ width: 800, height: 820 });
    await expect.poll(async () => JSON.stringify(await headers())).toBe(JSON.stringify(await expectedHeaders()));
    const narrowTable = await page.getByRole('region', { name: 'Page table' }).boundingBox();
    const narrowDetail = await page.getByTestId('page-detail').boundingBox();
    expect(narrowDetail!.y).toBeGreaterThan(narrowTable!.y + narrowTable!.height - 1);
    await page.setViewportSize({ width: 1280, height: 820 });
  });

  it('reaches the table with one Tab, moves with the arrow keys, opens with Enter, and closing returns focus to the row', async () => {
    const { page } = app;
    const grid = page.getByRole('grid', { name: 'Pages' });
    expect(await grid.getAttribute('aria-rowcount')).toBe(String(pages.length + 1));
    // The table is sorted by URL, ascending, and says so on that column alone.
    expect(await page.getByRole('columnheader', { name: /URL/ }).getAttribute('aria-sort')).toBe('ascending');
    expect(await page.getByRole('columnheader', { name: 'All' }).getAttribute('aria-sort')).toBeNull();
    // The selected row holds the table's one Tab stop.
    const selected = await page.locator('[data-testid=page-row][aria-selected=true]').getAttribute('data-page-id');
    const headers = page.getByTestId('page-table-header').getByRole('button');
    await headers.last().focus();
    await page.keyboard.press('Tab');
    const focusedId = () => page.evaluate(() => document.activeElement?.getAttribute('data-page-id') ?? null);
    expect(await focusedId()).toBe(selected);
    await page.keyboard.press('Home');
    expect(await focusedId()).toBe(String(pages[0].id));
    await page.keyboard.press('ArrowDown');
    expect(await focusedId()).toBe(String(pages[1].id));
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toMatch(
      /^\/\S*, (status \d+|no status|fetch failed), \d+ findings?, (overall \d+|not scored)$/,
    );
    await page.keyboard.press('Enter');
    expect(await detailTitle(page).textContent()).toBe(pathOf(pages[1].url));
    expect(await page.evaluate(() => document.activeElement?.tagName)).toBe('H2');
    await page.getByRole('button', { name: 'Close page details' }).press('Enter');
    await page.getByText('Select a page to inspect its scorecard.').waitFor();
    expect(await focusedId()).toBe(String(pages[1].id));
  });
});
