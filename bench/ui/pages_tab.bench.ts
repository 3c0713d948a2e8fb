// Pages tab on a run of 1,000 pages stored by the real core: a generated fixture site is
// audited through the dev host with a budget of 1,000 pages, then headless Chromium opens
// the interface and measures, inside the page,
//   - tab click → first page row in the document (and the next animation frame), and
//   - sort-header click → the re-sorted table (and the next animation frame).
// Run from tests/e2e: `PALVIN_DEVHOST=../../build/devhost npm run bench`.
// Targets on a quiet machine: 300 ms and 150 ms. Only generous sanity bounds are asserted.
import { startSiteAudit, value, waitForRun } from '../../tests/e2e/support/audits';
import { openApp, type Browser } from '../../tests/e2e/support/browser';
import { startDevHost, type DevHost } from '../../tests/e2e/support/devhost';
import { fixturePage, html, robotsTxt, sitemapXml, startFixtureSite, type FixtureRoutes, type FixtureSite } from '../../tests/e2e/support/fixtureSite';

const PAGE_COUNT = 1000;
const REPEATS = Number(process.env.PALVIN_BENCH_REPEATS ?? 7);

interface StoredPage {
  id: number;
  url: string;
  scores: { overall: number } | null;
}

/** 1,000 pages: the home page links to 999 items; a few are missing, redirected or not indexable. */
function generatedSite(origin: string): FixtureRoutes {
  const items = Array.from({ length: PAGE_COUNT - 1 }, (_, i) => `/item/${String(i).padStart(4, '0')}`);
  const routes: FixtureRoutes = {
    '/': html(fixturePage('Generated catalogue', 'Every item of the catalogue, one page each.', items)),
    '/robots.txt': robotsTxt(origin, ['/item/0990']),
    '/sitemap.xml': sitemapXml(origin, ['/', ...items.slice(0, 500)]),
  };
  items.forEach((path, i) => {
    if (i % 97 === 13) return; // answered 404 by the fixture
    if (i % 89 === 7) {
      routes[path] = { status: 301, headers: { Location: `${path}-moved` } };
      routes[`${path}-moved`] = html(fixturePage(`Moved item ${i}`, `Item ${i} moved here.`, ['/']));
      return;
    }
    const words = 'fresh bread pastry rye seeded sourdough loaf flour oven crust'.split(' ');
    const body = Array.from({ length: 8 + (i % 40) }, (_, k) => words[(i + k) % words.length]).join(' ');
    const head = i % 3 === 0 ? `<link rel="canonical" href="${origin}${path}">` : '';
    const headers: Record<string, string> | undefined = i % 11 === 0 ? { 'X-Robots-Tag': 'noindex' } : undefined;
    routes[path] = html(fixturePage(`Item ${i}`, body, ['/', items[(i + 1) % items.length]], head), { headers });
  });
  return routes;
}

const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[s.length >> 1] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const fmt = (xs: number[]) =>
  `median ${median(xs).toFixed(1)} ms, min ${Math.min(...xs).toFixed(1)} ms, max ${Math.max(...xs).toFixed(1)} ms (n=${xs.length})`;

let site: FixtureSite;
let host: DevHost;
let app: Browser;
let pages: StoredPage[];

beforeAll(async () => {
  site = await startFixtureSite({ routes: generatedSite });
  host = await startDevHost();
  const settings = await value<{ crawl: Record<string, unknown> }>(host, 'get_settings');
  await value(host, 'save_settings', { settings: { ...settings, crawl: { ...settings.crawl, rate_limit_rps: 20, max_pages: PAGE_COUNT } } });
  const started = Date.now();
  const run = await waitForRun(host, await startSiteAudit(host, site.url, PAGE_COUNT), 540_000);
  console.log(`audit of ${PAGE_COUNT} pages: ${JSON.stringify(run.status)} in ${((Date.now() - started) / 1000).toFixed(1)} s`);
  ({ pages } = await value<{ pages: StoredPage[] }>(host, 'get_run_pages', { runId: run.id }));
  app = await openApp(host, { width: 1440, height: 900 });
  await app.page.getByTestId('score-value').first().waitFor();
});

afterAll(async () => {
  await app?.close();
  await host?.stop();
  await site?.close();
});

test('pages tab of a 1,000-page run: tab click to first row, sort click to re-sorted table', async () => {
  const { page } = app;
  expect(pages).toHaveLength(PAGE_COUNT);
  console.log(`stored pages: ${pages.length}, scored ${pages.filter((p) => p.scores).length}`);

  // The command alone: straight to the dev host from Node, then through the page's bridge.
  const runId = (await value<Array<{ id: number }>>(host, 'list_runs'))[0].id;
  const direct: number[] = [];
  for (let i = 0; i < 5; i += 1) {
    const t0 = performance.now();
    await value(host, 'get_run_pages', { runId });
    direct.push(performance.now() - t0);
  }
  console.log(`get_run_pages, dev host over HTTP from Node: ${fmt(direct)}`);

  await page.evaluate(() => performance.setResourceTimingBufferSize(100_000));
  const tabRuns = async (heading: string) => {
    const tabToRow: number[] = [];
    const tabToFrame: number[] = [];
    const tabToCall: number[] = [];
    const callTimes: number[] = [];
    const answerToRow: number[] = [];
    for (let i = 0; i < REPEATS; i += 1) {
      await page.getByRole('tab', { name: 'Overview' }).click();
      await page.getByTestId('score-value').first().waitFor();
      // Timestamps are taken in the page: the click's dispatch, the row's insertion, the next frame.
      const armed = page.evaluate(
        () =>
          new Promise<{ row: number; frame: number; start: number; sent: number; answered: number }>((resolve) => {
            let start = 0;
            const tab = Array.from(document.querySelectorAll('[role=tab]')).find((t) => /Page PALVIN/.test(t.textContent ?? ''))!;
            tab.addEventListener('click', () => (start = performance.now()), { capture: true, once: true });
            const observer = new MutationObserver(() => {
              if (!document.querySelector('[data-testid=page-row]')) return;
              const row = performance.now();
              observer.disconnect();
              // The command's request as the browser's resource timing saw it.
              const calls = performance.getEntriesByType('resource').filter((e) => e.name.endsWith('/__ipc/get_run_pages'));
              const last = calls.at(-1) as PerformanceResourceTiming | undefined;
              const call = last && last.startTime >= start ? { sent: last.startTime, answered: last.responseEnd } : { sent: NaN, answered: NaN };
              requestAnimationFrame(() => resolve({ row, frame: performance.now(), start, sent: call.sent, answered: call.answered }));
            });
            observer.observe(document.body, { childList: true, subtree: true });
          }),
      );
      await page.getByRole('tab', { name: /Page PALVIN/ }).click();
      const t = await armed;
      tabToRow.push(t.row - t.start);
      tabToFrame.push(t.frame - t.start);
      tabToCall.push(t.sent - t.start);
      callTimes.push(t.answered - t.sent);
      answerToRow.push(t.row - t.answered);
    }
    console.log(`${heading}\n  tab click → first row: ${fmt(tabToRow)}`);
    console.log(`  tab click → next frame after the first row: ${fmt(tabToFrame)}`);
    console.log(`    of which: click → get_run_pages sent: ${fmt(tabToCall)}`);
    console.log(`              get_run_pages sent → response received: ${fmt(callTimes)}`);
    console.log(`              response received → first row in the document: ${fmt(answerToRow)}`);
    return tabToRow;
  };
  const served = await tabRuns('As the dev host serves it to the browser:');
  // The dev host's HTTP server answers a browser that accepts Brotli with Brotli at its
  // highest quality, which alone costs seconds for this reply. The window's own bridge
  // carries replies uncompressed: fetch the reply uncompressed from Node and hand it over.
  await app.context.route('**/__ipc/get_run_pages', async (route) => {
    const response = await route.fetch({ headers: { ...route.request().headers(), 'accept-encoding': 'identity' } });
    await route.fulfill({ response });
  });
  const plain = await tabRuns('With the reply fetched uncompressed (closer to the window\'s bridge):');
  await app.context.unroute('**/__ipc/get_run_pages');
  const rendered = await page.getByTestId('page-row').count();
  console.log(`rows in the document for ${PAGE_COUNT} pages: ${rendered}`);

  // Sorting: alternate "All" (highest first, then lowest first) and "URL".
  const collator = new Intl.Collator('en-US');
  const byOverallDesc = [...pages].sort((a, b) => {
    if (a.scores && b.scores) return b.scores.overall - a.scores.overall;
    if (a.scores) return -1;
    if (b.scores) return 1;
    return collator.compare(a.url, b.url);
  });
  const sortToTable: number[] = [];
  const sortToFrame: number[] = [];
  const clicks: Array<[RegExp, number]> = [];
  for (let i = 0; i < REPEATS; i += 1) clicks.push([/^All/, byOverallDesc[0].id], [/^URL/, pages[0].id]);
  for (const [label, firstId] of clicks) {
    const armed = page.evaluate(
      ({ source, firstId }) =>
        new Promise<{ table: number; frame: number; start: number }>((resolve) => {
          const header = Array.from(document.querySelectorAll('[data-testid=page-table-header] button')).find((b) =>
            new RegExp(source).test(b.textContent ?? ''),
          )!;
          let start = 0;
          header.addEventListener('click', () => (start = performance.now()), { capture: true, once: true });
          const list = document.querySelector('[data-testid=page-list]')!;
          const observer = new MutationObserver(() => {
            const first = list.querySelector('[data-testid=page-row]');
            if (!start || first?.getAttribute('data-page-id') !== String(firstId)) return;
            const table = performance.now();
            observer.disconnect();
            requestAnimationFrame(() => resolve({ table, frame: performance.now(), start }));
          });
          observer.observe(list, { childList: true, subtree: true, attributes: true });
        }),
      { source: label.source, firstId },
    );
    await page.getByTestId('page-table-header').getByRole('button', { name: label }).click();
    const t = await armed;
    sortToTable.push(t.table - t.start);
    sortToFrame.push(t.frame - t.start);
  }
  console.log(`sort click → re-sorted table: ${fmt(sortToTable)}`);
  console.log(`sort click → next frame after the re-sorted table: ${fmt(sortToFrame)}`);

  // Sanity only: windowed rows, and answers within seconds rather than minutes.
  expect(rendered).toBeLessThan(80);
  expect(median(served)).toBeLessThan(30_000);
  expect(median(plain)).toBeLessThan(30_000);
  expect(median(sortToTable)).toBeLessThan(5_000);
});
