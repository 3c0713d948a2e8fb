// The links tab against the real core: manual backlink checks of pages on other loopback
// hosts, a native discovery from an audited site to done, a cancelled discovery, and the
// stat cards against get_link_insights.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { auditAvailability } from './support/availability';
import { openApp, type Browser } from './support/browser';
import { startDevHost, type DevHost } from './support/devhost';
import { htmlPage, startPageHost, type PageHost } from './support/pageHost';

const availability = await auditAvailability();
const title = availability.available ? 'links tab' : `links tab (skipped: ${availability.reason})`;

let host: DevHost;
let app: Browser;
let site: PageHost;
let citing: PageHost; // 127.0.0.2: links back, followed
let nofollow: PageHost; // 127.0.0.3: links back with rel=nofollow
let siteId: number;

async function auditSite(): Promise<number> {
  const started = await host.call('start_audit', { url: `${site.origin}/`, mode: { SiteCrawl: { max_pages: 25 } }, localApplicable: false });
  expect(started.ok).toBe(true);
  const runId = started.value as number;
  await expect
    .poll(async () => ((await host.call('get_run', { runId })).value as { status: unknown }).status, { timeout: 60_000, interval: 250 })
    .toBe('Done');
  return runId;
}

async function openLinksTab(page: Page) {
  await page.getByRole('navigation', { name: 'Sites' }).getByText('127.0.0.1').click();
  await page.getByRole('tab', { name: /Link intelligence/ }).click();
  await page.getByRole('heading', { name: 'Link intelligence' }).waitFor();
}

const rows = (page: Page) => page.getByTestId('backlink-row');

describe.skipIf(!availability.available)(title, () => {
  beforeAll(async () => {
    site = await startPageHost('127.0.0.1');
    citing = await startPageHost('127.0.0.2');
    nofollow = await startPageHost('127.0.0.3');
    const home = `${site.origin}/`;
    site.pages.set('/', htmlPage('Fixture bakery', ['<a href="/about">About</a>', `<a href="${citing.origin}/">Town guide</a>`, `<a href="${nofollow.origin}/">Forum</a>`]));
    site.pages.set('/about', htmlPage('About the bakery', ['<a href="/">Home</a>']));
    citing.pages.set('/', htmlPage('Town guide', [`<a href="${home}">Fresh   bread <b>daily</b></a>`, '<a href="/plain">More</a>']));
    citing.pages.set('/plain', htmlPage('A page without a link back', ['<a href="/">Guide</a>']));
    nofollow.pages.set('/', htmlPage('Town forum', [`<a rel="ugc NoFollow" href="${home}about">the bakery</a>`]));
    host = await startDevHost(['--allow-loopback-destinations']);
    siteId = 0;
    await auditSite();
    const sites = (await host.call('list_sites')).value as Array<{ id: number; hostname: string }>;
    siteId = sites.find((s) => s.hostname === '127.0.0.1')!.id;
    app = await openApp(host);
  });

  afterAll(async () => {
    await app?.close();
    await host?.stop();
    for (const h of [site, citing, nofollow]) await h?.close();
  });

  it('checks referring pages by hand: live with its anchor at the top, missing with its detail', async () => {
    const { page } = app;
    await openLinksTab(page);
    await page.getByText('No backlink sources checked').waitFor();
    const field = page.getByLabel('Referring page URL');

    await field.fill(`${citing.origin}/plain`);
    await page.getByRole('button', { name: 'Check source' }).click();
    await expect.poll(async () => rows(page).count()).toBe(1);
    expect(await rows(page).first().getByTestId('backlink-status').textContent()).toBe('Missing');
    expect(await rows(page).first().getByTestId('backlink-detail').textContent()).toBe(
      'No link to the audited domain was found in the source HTML.',
    );
    expect(await field.inputValue()).toBe('');

    await field.fill(`  ${citing.origin}/  `);
    await page.getByRole('button', { name: 'Check source' }).click();
    await expect.poll(async () => rows(page).count()).toBe(2);
    const top = rows(page).first();
    expect(await top.getByTestId('backlink-title').textContent()).toBe('127.0.0.2');
    expect(await top.getByTestId('backlink-status').textContent()).toBe('Live');
    expect(await top.getByTestId('backlink-origin').textContent()).toBe('Manual');
    expect(await top.getByTestId('backlink-detail').textContent()).toBe('Anchor: “Fresh bread daily”');

    // A refused source keeps its text for correction.
    await field.fill(`${site.origin}/about`);
    await page.getByRole('button', { name: 'Check source' }).click();
    await page.getByTestId('links-error').getByText('A backlink source must be on a different domain.').waitFor();
    expect(await field.inputValue()).toBe(`${site.origin}/about`);
  });

  it('runs a native discovery to done and lists what it found as native index', async () => {
    const { page } = app;
    await page.getByLabel('Discovery page budget').selectOption('50');
    await page.getByRole('button', { name: 'Build index' }).click();
    await expect
      .poll(async () => page.getByTestId('discovery-status').textContent(), { timeout: 60_000, interval: 300 })
      .toBe('Bounded local discovery complete. Coverage reflects the explored citation and entity graph, not the entire public web.');
    await page.getByRole('button', { name: 'Refresh index' }).waitFor();

    const found = rows(page).filter({ hasText: '127.0.0.3' });
    await found.waitFor();
    expect(await found.getByTestId('backlink-status').textContent()).toBe('Nofollow');
    expect(await found.getByTestId('backlink-origin').textContent()).toBe('Native index');
    expect(await found.getByTestId('backlink-detail').textContent()).toBe('Anchor: “the bakery”');
    expect(nofollow.requests).toContain('/');

    const discovery = (await host.call('get_backlink_discovery', { targetId: siteId })).value as { status: string; max_pages: number };
    expect(discovery).toMatchObject({ status: 'Done', max_pages: 50 });
  });

  it('shows the counts that get_link_insights reports', async () => {
    const { page } = app;
    const insights = (await host.call('get_link_insights', { targetId: siteId })).value as Record<string, number>;
    const card = (label: string) => page.getByTestId('link-stat').filter({ hasText: label });
    const value = (label: string) => card(label).getByTestId('link-stat-value').textContent();
    expect(insights.unique_external_links).toBe(2);
    expect(await value('Unique internal')).toBe(String(insights.unique_internal_links));
    expect(await value('Unique outbound')).toBe(String(insights.unique_external_links));
    expect(await value('Verified backlinks')).toBe(String(insights.backlinks_live + insights.backlinks_nofollow));
    expect(await card('Verified backlinks').textContent()).toContain(`${insights.backlinks_total} sources checked`);
    const health = Math.floor(((insights.backlinks_live + insights.backlinks_nofollow) / insights.backlinks_total) * 100 + 0.5);
    expect(await value('Backlink health')).toBe(`${health}%`);
    expect(await card('Backlink health').textContent()).toContain(`${insights.backlinks_missing} need attention`);
  });

  it('cancels a running discovery and keeps it cancelled', async () => {
    const { page } = app;
    citing.hold();
    nofollow.hold();
    try {
      await page.getByRole('button', { name: 'Refresh index' }).click();
      await page.getByRole('button', { name: 'Cancel discovery' }).click();
      await expect.poll(async () => page.getByTestId('discovery-status').textContent(), { timeout: 15_000 }).toBe('Cancelled by user.');
    } finally {
      citing.release();
      nofollow.release();
    }
    await page.getByRole('button', { name: 'Refresh index' }).waitFor();
    await new Promise((r) => setTimeout(r, 1500));
    const discovery = (await host.call('get_backlink_discovery', { targetId: siteId })).value as { status: string; detail: string };
    expect(discovery).toMatchObject({ status: 'Cancelled', detail: 'Cancelled by user.' });
    expect(await page.getByTestId('discovery-status').textContent()).toBe('Cancelled by user.');
  });
});
