// The history tab after two completed audits of a site with a cancelled one between them:
// newest first, the overall change against the previous completed run only, reopening the
// oldest run in the overview, another audit from the tab, and the cards of narrow windows.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startSiteAudit, value, waitForRun, type RunRecord } from './support/audits';
import { auditAvailability } from './support/availability';
import { openApp, type Browser } from './support/browser';
import { startDevHost, type DevHost } from './support/devhost';
import { fixturePage, html, startFixtureSite, type FixtureSite } from './support/fixtureSite';

const availability = await auditAvailability();
if (!availability.available) console.warn(`history tab end-to-end tests skipped: ${availability.reason}`);
const title = availability.available ? 'history tab' : `history tab (skipped: ${availability.reason})`;

let host: DevHost;
let app: Browser;
let site: FixtureSite;
let first: RunRecord;
let cancelled: RunRecord;
let last: RunRecord;

const signed = (n: number) => (n > 0 ? `+${n}` : String(n));

describe.skipIf(!availability.available)(title, () => {
  beforeAll(async () => {
    site = await startFixtureSite();
    host = await startDevHost();
    first = await waitForRun(host, await startSiteAudit(host, site.url));

    // The second audit is cancelled while its answers are held back.
    site.hold();
    const second = await startSiteAudit(host, site.url);
    await value(host, 'cancel_audit', { runId: second });
    site.release();
    cancelled = await waitForRun(host, second);

    // The third sees a thinner contact page, so its scores may move.
    site.routes['/contact'] = html(fixturePage('Contact', 'Call us.', ['/']));
    last = await waitForRun(host, await startSiteAudit(host, site.url));
    app = await openApp(host);
  });

  afterAll(async () => {
    site?.release();
    await app?.close();
    await host?.stop();
    await site?.close();
  });

  it('ran the audits the test needs', () => {
    expect([first.status, cancelled.status, last.status]).toEqual(['Done', 'Cancelled', 'Done']);
    expect(first.scores).not.toBeNull();
    expect(last.scores).not.toBeNull();
  });

  it('lists the three runs newest first, with the change against the previous completed run', async () => {
    const { page } = app;
    await page.getByRole('tab', { name: /History 3/ }).click();
    const rows = page.getByTestId('history-row');
    await expect.poll(() => rows.count()).toBe(3);
    expect(await rows.evaluateAll((all) => all.map((r) => Number(r.getAttribute('data-run-id'))))).toEqual([
      last.id,
      cancelled.id,
      first.id,
    ]);
    const scores = rows.getByTestId('run-scores');
    expect(await rows.nth(0).textContent()).toContain(`Run #${last.id} · Site crawl · up to 25 pages`);
    expect(await rows.nth(0).locator(':scope > span').nth(1).textContent()).toBe('Complete');
    const l = last.scores!;
    const chip = (n: number | null) => (n === null ? '—' : String(n));
    // Each chip reads with the space between its label and score, as laid out.
    expect(await scores.nth(0).locator(':scope > span').evaluateAll((all) => all.map((c) => (c as HTMLElement).innerText))).toEqual([
      `SEO ${l.seo}`,
      `AEO ${l.aeo}`,
      `GEN ${chip(l.generative)}`,
      'LOC —',
      `ALL ${l.overall} ${signed(l.overall - first.scores!.overall)}`,
    ]);
    expect(await rows.nth(1).locator(':scope > span').nth(1).textContent()).toBe('Cancelled');
    expect(await rows.nth(1).textContent()).toContain('Awaiting scores');
    // The oldest run has no baseline: its overall stands alone.
    expect(await scores.nth(1).textContent()).toMatch(new RegExp(`ALL ${first.scores!.overall}$`));
    // The shown run is the latest.
    expect(await rows.nth(0).getAttribute('aria-current')).toBe('true');
  });

  it('opens another audit of the site from the tab', async () => {
    const { page } = app;
    await page.getByRole('button', { name: '+ Run another audit' }).click();
    const dialog = page.getByRole('dialog', { name: 'Add or re-audit a site' });
    expect(await dialog.getByPlaceholder('https://example.com').inputValue()).toBe(site.url);
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
  });

  it('reopens the oldest run in the overview, from the keyboard', async () => {
    const { page } = app;
    const oldest = page.locator(`[data-testid=history-row][data-run-id="${first.id}"]`);
    await oldest.focus();
    await page.keyboard.press('Enter');
    await page.getByRole('tab', { name: 'Overview', selected: true }).waitFor();
    const main = page.getByRole('main');
    await expect.poll(() => main.getByTestId('score-value').nth(4).textContent()).toBe(String(first.scores!.overall));
    expect(await main.getByTestId('run-status').locator('span').first().textContent()).toBe(`Audit complete — ${site.url}`);
    // The first run has no earlier completed run to compare with.
    expect(await main.getByRole('region', { name: 'Since prior audit' }).count()).toBe(0);

    // Back in the history, the reopened run is the marked one.
    await page.getByRole('tab', { name: /History 3/ }).click();
    expect(await oldest.getAttribute('aria-current')).toBe('true');
  });

  it('shows cards instead of the table below 1024 px', async () => {
    const { page } = app;
    await page.setViewportSize({ width: 800, height: 820 });
    const cards = page.getByTestId('history-card');
    await cards.first().waitFor();
    expect(await cards.count()).toBe(3);
    expect(await page.getByTestId('history-table').isVisible()).toBe(false);
    await cards.nth(1).click();
    await page.getByRole('tab', { name: 'Overview', selected: true }).waitFor();
    await expect.poll(() => page.getByTestId('run-status').locator('span').first().textContent()).toBe('Cancelled');
  });
});
