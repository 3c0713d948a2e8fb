// Choosing a site against the real core while the site list lags behind: an audit is
// cancelled and the site audited again, and while every `list_sites` answer is held back (the
// sidebar keeps the list that names the cancelled run as the site's latest) the user moves to
// another site and back. The overview shows the new run, during its crawl and after its end,
// and still does once the held lists arrive.
import type { Page, Route } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startSiteAudit, waitForRun } from './support/audits';
import { auditAvailability } from './support/availability';
import { openApp, type Browser } from './support/browser';
import { startDevHost, type DevHost } from './support/devhost';
import { startFixtureSite, type FixtureSite } from './support/fixtureSite';
import { htmlPage, startPageHost, type PageHost } from './support/pageHost';

const availability = await auditAvailability();
if (!availability.available) console.warn(`site choice end-to-end tests skipped: ${availability.reason}`);
const title = availability.available ? 'site choice' : `site choice (skipped: ${availability.reason})`;

const ACTIVE = /^(Queued|Crawling \d+ \/ \d+ pages|Analyzing \d+ \/ \d+ pages|Scoring…)$/;

let host: DevHost;
let app: Browser | undefined;
let bakery: FixtureSite; // 127.0.0.1: cancelled, then audited again
let other: PageHost; // 127.0.0.2: one completed audit

const statusLine = (page: Page) => page.getByTestId('run-status').locator('span').first();
const heading = (page: Page) => page.locator('main h1');
const headerBadge = (page: Page) => page.locator('main h1 + span');
const siteRow = (page: Page, hostname: string) =>
  page.getByRole('navigation', { name: 'Sites' }).getByRole('button').filter({ hasText: hostname });

/** Every `list_sites` call from the page waits, unanswered, until `release` lets them through. */
async function holdSiteLists(page: Page) {
  const held: Route[] = [];
  let holding = true;
  let calls = 0;
  await page.route('**/__ipc/list_sites', async (route) => {
    calls += 1;
    if (holding) held.push(route);
    else await route.continue();
  });
  return {
    /** Calls made since the hold began. */
    count: () => calls,
    async release() {
      holding = false;
      for (const route of held.splice(0)) await route.continue();
    },
  };
}

/** Moves to the other site and back to the bakery. */
async function leaveAndComeBack(page: Page) {
  await siteRow(page, '127.0.0.2').click();
  await expect.poll(() => heading(page).textContent()).toBe('127.0.0.2');
  await expect.poll(() => statusLine(page).textContent()).toBe(`Audit complete — ${other.origin}/`);
  await siteRow(page, '127.0.0.1').click();
  await expect.poll(() => heading(page).textContent()).toBe('127.0.0.1');
}

describe.skipIf(!availability.available)(title, () => {
  beforeAll(async () => {
    bakery = await startFixtureSite();
    other = await startPageHost('127.0.0.2');
    other.pages.set('/', htmlPage('Town guide', []));
    host = await startDevHost();
    const done = await waitForRun(host, await startSiteAudit(host, `${other.origin}/`));
    if (done.status !== 'Done') throw new Error(`the other site's audit ended ${JSON.stringify(done.status)}`);
  });

  afterAll(async () => {
    bakery?.release();
    await app?.close();
    await host?.stop();
    await bakery?.close();
    await other?.close();
  });

  it('shows the site’s newest run, not the cancelled one, when the site is chosen again before the site list has it', async () => {
    app = await openApp(host);
    const { page } = app;
    // The run ids the overview asks about, newest last.
    const shown: number[] = [];
    page.on('request', (request) => {
      if (request.url().endsWith('/__ipc/get_run')) shown.push((JSON.parse(request.postData() ?? '{}') as { runId: number }).runId);
    });
    await siteRow(page, '127.0.0.2').waitFor();

    // The first audit of the bakery, cancelled while its pages are held back.
    bakery.hold();
    await page.getByRole('button', { name: 'New audit', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Add or re-audit a site' });
    await dialog.getByPlaceholder('https://example.com').fill(bakery.url);
    await dialog.getByRole('button', { name: 'Run site audit' }).click();
    await dialog.waitFor({ state: 'detached' });
    await expect.poll(async () => ACTIVE.test((await statusLine(page).textContent()) ?? '')).toBe(true);
    await page.getByTestId('run-status').getByRole('button', { name: 'Cancel' }).click();
    await expect.poll(() => statusLine(page).textContent()).toBe('Cancelled');
    const cancelledId = shown.at(-1);
    await siteRow(page, '127.0.0.1').waitFor();

    // From here the sidebar keeps this list, in which the cancelled run is the bakery's latest.
    const lists = await holdSiteLists(page);
    await page.getByRole('button', { name: 'Run new audit' }).click();
    const started = page.waitForResponse('**/__ipc/start_audit');
    await dialog.getByRole('button', { name: 'Run site audit' }).click();
    const reply = (await (await started).json()) as { ok: boolean; value: number };
    expect(reply.ok).toBe(true);
    const newId = reply.value;
    expect(newId).not.toBe(cancelledId);
    await dialog.waitFor({ state: 'detached' });

    // During the crawl.
    await leaveAndComeBack(page);
    await expect.poll(async () => ACTIVE.test((await statusLine(page).textContent()) ?? '')).toBe(true);
    expect(shown.at(-1)).toBe(newId);
    expect(await headerBadge(page).textContent()).toBe('Audit running');
    expect(lists.count()).toBeGreaterThan(0);

    // After its end, with the sidebar's list still the old one.
    bakery.release();
    expect((await waitForRun(host, newId)).status).toBe('Done');
    await expect.poll(() => statusLine(page).textContent(), { timeout: 30_000 }).toBe(`Audit complete — ${bakery.url}`);
    await leaveAndComeBack(page);
    await expect.poll(() => statusLine(page).textContent()).toBe(`Audit complete — ${bakery.url}`);
    expect(shown.at(-1)).toBe(newId);
    await expect.poll(() => headerBadge(page).textContent()).toBe('Ready');
    expect(lists.count()).toBeGreaterThan(0);

    // The held lists arrive: the sidebar catches up and the overview stays on the new run.
    await lists.release();
    await siteRow(page, '127.0.0.1').getByTitle(/^2 audits · /).waitFor();
    expect(await statusLine(page).textContent()).toBe(`Audit complete — ${bakery.url}`);
    expect(shown.at(-1)).toBe(newId);
  });
});
