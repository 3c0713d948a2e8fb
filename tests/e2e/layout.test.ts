// The interface at the window's real sizes (1024×768, 1280×820 and 1600×900) over two stored
// audits of a site with many kinds of faults: in the sidebar, the pages tab, the page detail
// panel with a finding opened, and the history tab, no visible text has zero width, no text is cut
// without an ellipsis and its full text, nothing spills out of its card, and the five
// summary cards lie whole inside the window. Screenshots of each go to $PALVIN_E2E_SHOTS.
import type { Locator, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startSiteAudit, waitForRun } from './support/audits';
import { auditAvailability } from './support/availability';
import { openApp, type Browser } from './support/browser';
import { startDevHost, type DevHost } from './support/devhost';
import { fixturePage, html, robotsTxt, sitemapXml, startFixtureSite, type FixtureSite } from './support/fixtureSite';

const availability = await auditAvailability();
if (!availability.available) console.warn(`layout end-to-end tests skipped: ${availability.reason}`);
const title = availability.available ? 'layout at window sizes' : `layout at window sizes (skipped: ${availability.reason})`;

const SHOTS = process.env.PALVIN_E2E_SHOTS ?? '/tmp';
const SIZES = [
  { width: 1024, height: 768 },
  { width: 1280, height: 820 },
  { width: 1600, height: 900 },
];

const LONG = '/guides/how-to-choose-a-sourdough-starter-for-a-small-neighbourhood-bakery-kitchen?edition=2024&lang=en';
const PATHS = ['/', '/about', '/contact', LONG, '/thin-1', '/thin-2', '/elsewhere-canonical', '/private', '/broken', '/secret', '/away'];

/** A page with almost nothing the page rules look for: no language, description, heading or canonical. */
const thinPage = (n: number) =>
  `<!doctype html><html><head><title>Thin ${n}</title></head><body><div>Short text ${n}.<img src="/i${n}.png"> <a href="/">home</a></div></body></html>`;

function routes(origin: string) {
  const offSite = origin.replace('127.0.0.1', 'localhost');
  return {
    '/': html(fixturePage('Fixture bakery', 'Fresh bread every morning, baked in small batches.', PATHS.slice(1))),
    '/about': html(fixturePage('About the bakery', 'We have baked bread in this town since 1990.', ['/', '/contact'])),
    '/contact': html(fixturePage('Contact the bakery', 'Write to us or visit the shop on Main Street.', ['/', '/about'])),
    [LONG.split('?')[0]]: html(thinPage(0)),
    '/thin-1': html(thinPage(1)),
    '/thin-2': html(thinPage(2)),
    '/elsewhere-canonical': html(
      fixturePage('Canonical elsewhere', 'A copy of another page.', ['/'], `<link rel="canonical" href="${offSite}/a/very/long/canonical/address/of/the/original/article/page">`),
    ),
    '/private': html(fixturePage('Staff notes', 'Opening and closing routines.', ['/']), { headers: { 'X-Robots-Tag': 'noindex, nofollow, noarchive' } }),
    '/broken': html('<!doctype html><title>Error</title><h1>Server error</h1>', { status: 500 }),
    '/away': { status: 302, headers: { Location: `${offSite}/gone` } },
    '/robots.txt': robotsTxt(origin, ['/secret']),
    '/sitemap.xml': sitemapXml(origin, PATHS.filter((p) => !p.includes('?'))),
  };
}

let host: DevHost;
let app: Browser;
let site: FixtureSite;

/**
 * Text faults under `root`, worked out in the page: a visible element with text of its own
 * that has no width, that is wider than its box without an ellipsis and a full-text name
 * (`title` or `aria-label`), or that reaches outside the card, cell or row it belongs to.
 */
function textFaults(root: Locator): Promise<string[]> {
  return root.evaluate((top) => {
    const faults: string[] = [];
    const boxes = '[data-testid=finding-card],[data-testid=evidence-cell],[data-testid=summary-card],[data-testid=dimension-row],[data-testid=history-row],[data-testid=history-card],[data-testid=page-row]';
    for (const el of Array.from(top.querySelectorAll<HTMLElement>('*'))) {
      if (el.tagName === 'OPTION' || el.tagName === 'SCRIPT' || el.tagName === 'STYLE') continue;
      const own = Array.from(el.childNodes)
        .filter((n) => n.nodeType === Node.TEXT_NODE)
        .map((n) => n.textContent ?? '')
        .join('')
        .trim();
      if (own === '' || el.closest('.sr-only')) continue;
      const style = getComputedStyle(el);
      if (style.visibility === 'hidden' || el.getClientRects().length === 0) continue;
      const text = (el.textContent ?? '').replace(/\s+/g, ' ').trim();
      const what = `${el.tagName.toLowerCase()}${el.dataset.testid ? `[${el.dataset.testid}]` : ''} "${text.slice(0, 60)}"`;
      const rect = el.getBoundingClientRect();
      if (rect.width < 1) {
        faults.push(`no width: ${what}`);
        continue;
      }
      const scrolls = style.overflowX === 'auto' || style.overflowX === 'scroll';
      if (!scrolls && el.clientWidth > 0 && el.scrollWidth > el.clientWidth + 1) {
        const full = `${el.getAttribute('title') ?? ''}\n${el.getAttribute('aria-label') ?? ''}`;
        if (style.textOverflow !== 'ellipsis') faults.push(`cut without an ellipsis (${el.scrollWidth} > ${el.clientWidth} px): ${what}`);
        else if (!full.includes(text)) faults.push(`cut without its full text as a name: ${what}`);
      }
      const box = el.closest<HTMLElement>(boxes);
      if (box && box !== el) {
        const b = box.getBoundingClientRect();
        if (rect.left < b.left - 1 || rect.right > b.right + 1) faults.push(`outside its ${box.dataset.testid}: ${what}`);
      }
    }
    return faults;
  });
}

/** Where each summary card falls short of lying whole in the window and in its box. */
function cardFaults(page: Page): Promise<string[]> {
  return page.getByTestId('summary-card').evaluateAll((cards) => {
    const faults: string[] = [];
    for (const card of cards) {
      const label = card.firstElementChild?.textContent ?? '?';
      const r = card.getBoundingClientRect();
      if (r.width < 1 || r.height < 1) faults.push(`${label}: not shown`);
      if (r.left < 0 || r.top < 0 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5) faults.push(`${label}: outside the window`);
      const box = card.parentElement!.getBoundingClientRect();
      if (r.bottom > box.bottom + 0.5 || r.right > box.right + 0.5) faults.push(`${label}: clipped by its box`);
      // Each of its three lines is what the window shows at that place.
      for (const line of Array.from(card.children)) {
        const l = line.getBoundingClientRect();
        const hit = document.elementFromPoint(l.left + Math.min(4, l.width / 2), l.top + l.height / 2);
        if (!hit || !card.contains(hit)) faults.push(`${label}: line "${line.textContent}" is hidden`);
      }
    }
    return faults;
  });
}

const shot = (page: Page, size: { width: number; height: number }, name: string) =>
  page.screenshot({ path: `${SHOTS}/palvin-layout-${size.width}x${size.height}-${name}.png` });

describe.skipIf(!availability.available)(title, () => {
  beforeAll(async () => {
    site = await startFixtureSite({ routes });
    host = await startDevHost();
    const first = await waitForRun(host, await startSiteAudit(host, site.url));
    // The second audit sees a thinner contact page, so the history shows a change.
    site.routes['/contact'] = html(thinPage(3));
    const second = await waitForRun(host, await startSiteAudit(host, site.url));
    expect([first.status, second.status]).toEqual(['Done', 'Done']);
    app = await openApp(host);
  }, 240_000);

  afterAll(async () => {
    await app?.close();
    await host?.stop();
    await site?.close();
  });

  for (const size of SIZES) {
    describe(`${size.width}×${size.height}`, () => {
      beforeAll(async () => {
        await app.page.setViewportSize(size);
        await app.page.reload();
        await app.page.getByRole('tab', { name: /Page PALVIN/ }).click();
        await app.page.getByTestId('pages-inventory').waitFor();
      });

      it('shows the pages tab whole: readable texts and the five summary cards inside the window', async () => {
        const { page } = app;
        await expect.poll(() => page.getByTestId('summary-card').count()).toBe(5);
        await page.getByTestId('page-detail').waitFor();
        await shot(page, size, 'pages');
        expect(await cardFaults(page)).toEqual([]);
        expect(await textFaults(page.getByRole('main'))).toEqual([]);
        // The sidebar, its subtitle included, which wraps rather than being cut.
        const sidebar = page.getByRole('navigation', { name: 'Sites' });
        await sidebar.getByText('Search visibility, audited & actioned', { exact: true }).waitFor();
        expect(await textFaults(sidebar)).toEqual([]);
        // The sort arrow widens a header: a cut one still has its full text.
        const header = page.getByTestId('page-table-header');
        for (const name of ['Response', 'Authority']) {
          const button = header.getByRole('button', { name, exact: true });
          if ((await button.count()) === 0) continue;
          await button.click();
          expect(await textFaults(header)).toEqual([]);
        }
        await header.getByRole('button', { name: 'URL', exact: true }).click();
      });

      it('shows the page detail panel with a finding opened readable, from its top when another page is chosen', async () => {
        const { page } = app;
        const detail = page.getByTestId('page-detail');
        const scroller = page.getByTestId('page-detail-scroll');
        // The weakest page is shown first, and it has findings.
        const card = detail.getByTestId('finding-card').first();
        await card.waitFor();
        await card.getByRole('button').first().click();
        await card.getByText('Why it matters').waitFor();
        await card.scrollIntoViewIfNeeded();
        await shot(page, size, 'detail');
        expect(await textFaults(detail)).toEqual([]);
        // The twelve sub-score labels are short words: each shows whole.
        const labels = await detail
          .locator('[data-testid=dimension-row] > span:first-child')
          .evaluateAll((all) => all.filter((l) => l.scrollWidth > l.clientWidth).map((l) => l.textContent));
        expect(await detail.getByTestId('dimension-row').count()).toBe(12);
        expect(labels).toEqual([]);
        // Each opened title shows whole or with an ellipsis, and is never squeezed out.
        const titles = await detail.getByTestId('finding-title').evaluateAll((all) => all.map((t) => t.getBoundingClientRect().width));
        expect(titles.length).toBeGreaterThan(0);
        expect(Math.min(...titles)).toBeGreaterThan(40);

        // Scrolled down, then another page: the scorecard opens at its top.
        const scrolled = await scroller.evaluate((el) => {
          el.scrollTop = el.scrollHeight;
          return el.scrollTop;
        });
        expect(scrolled).toBeGreaterThan(0);
        const current = await detail.locator('h2').textContent();
        const other = page.locator('[data-testid=page-row][aria-selected=false]').first();
        await other.click();
        await expect.poll(() => detail.locator('h2').textContent()).not.toBe(current);
        expect(await scroller.evaluate((el) => el.scrollTop)).toBe(0);
        const inView = await detail.locator('h2').evaluate((h) => {
          const r = h.getBoundingClientRect();
          const s = document.querySelector('[data-testid=page-detail-scroll]')!.getBoundingClientRect();
          return r.top >= s.top - 0.5 && r.bottom <= s.bottom + 0.5;
        });
        expect(inView).toBe(true);
      });

      it('shows the history tab with readable rows and chips that read "SEO 59"', async () => {
        const { page } = app;
        const tab = page.getByRole('tab', { name: /History/ });
        await tab.click();
        const rows = page.getByTestId('history-row');
        await expect.poll(() => rows.count()).toBe(2);
        // The screenshot waits for the tab's colour change to end (white on the active tab).
        await expect.poll(() => tab.evaluate((el) => getComputedStyle(el).color)).toBe('rgb(255, 255, 255)');
        await shot(page, size, 'history');
        expect(await textFaults(page.getByRole('main'))).toEqual([]);
        const chips = await rows
          .first()
          .getByTestId('run-scores')
          .locator(':scope > span')
          .evaluateAll((all) => all.map((c) => (c as HTMLElement).innerText));
        expect(chips).toHaveLength(5);
        chips.slice(0, 4).forEach((chip, i) => expect(chip).toMatch(new RegExp(`^${['SEO', 'AEO', 'GEN', 'LOC'][i]} (\\d+|—)$`)));
        expect(chips[4]).toMatch(/^ALL \d+ (\+\d+|-\d+|0)$/);
      });
    });
  }
});
