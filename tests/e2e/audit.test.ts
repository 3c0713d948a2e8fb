// Audits through the interface against the real core: a new site audit of the fixture site
// from start to done, the refusal of a second audit while one runs, the completed run's
// overview with its action export, and cancelling.
import type { Locator, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { auditAvailability } from './support/availability';
import { openApp, type Browser } from './support/browser';
import { startDevHost, type DevHost } from './support/devhost';
import { editorText } from './support/exportDialog';
import { startFixtureSite, type FixtureSite } from './support/fixtureSite';

const availability = await auditAvailability();
if (!availability.available) console.warn(`audit end-to-end tests skipped: ${availability.reason}`);
const title = availability.available ? 'audits' : `audits (skipped: ${availability.reason})`;

const ACTIVE = /^(Queued|Crawling \d+ \/ \d+ pages|Analyzing \d+ \/ \d+ pages|Scoring…)$/;

let host: DevHost;
let app: Browser;
let site: FixtureSite;

/** Fills and submits the new-audit dialog. */
async function submitAudit(page: Page, url: string | null, scope: 'site' | 'page' = 'site') {
  const dialog = page.getByRole('dialog', { name: 'Add or re-audit a site' });
  await dialog.waitFor();
  if (url !== null) await dialog.getByPlaceholder('https://example.com').fill(url);
  if (scope === 'page') await dialog.getByRole('button', { name: /^Single page/ }).click();
  else await dialog.getByLabel('Page budget').selectOption('25');
  await dialog.getByRole('button', { name: scope === 'site' ? 'Run site audit' : 'Run page audit' }).click();
  return dialog;
}

const statusLine = (page: Page): Locator => page.getByTestId('run-status').locator('span').first();

/** Waits for a submitted dialog to close; a failure says what the dialog showed. */
async function closed(dialog: Locator) {
  try {
    await dialog.waitFor({ state: 'detached', timeout: 15_000 });
  } catch (error) {
    throw new Error(`the dialog stayed open showing: ${await dialog.textContent()}`, { cause: error });
  }
}

describe.skipIf(!availability.available)(title, () => {
  beforeAll(async () => {
    site = await startFixtureSite();
    host = await startDevHost();
    app = await openApp(host);
  });

  afterAll(async () => {
    site?.release();
    await app?.close();
    await host?.stop();
    await site?.close();
  });

  it('audits a new site: listed, in progress, refuses a second audit, then done', async () => {
    const { page } = app;
    site.hold();
    await page.getByRole('button', { name: 'Audit your first site' }).click();
    await closed(await submitAudit(page, site.url));

    // The site is listed and selected, its audit shown in progress.
    const nav = page.getByRole('navigation', { name: 'Sites' });
    await nav.getByText('127.0.0.1').waitFor();
    await page.getByRole('main').getByText('Audit running').waitFor();
    await expect.poll(async () => ACTIVE.test((await statusLine(page).textContent()) ?? '')).toBe(true);
    await page.getByTestId('run-status').getByRole('button', { name: 'Cancel' }).waitFor();
    await nav.getByTestId('site-dot').waitFor();

    // A second audit of the same site while this one runs is refused, and the dialog stays.
    await page.getByRole('button', { name: 'Run new audit' }).click();
    const again = await submitAudit(page, null);
    await again.getByRole('alert').filter({ hasText: 'An audit is already running for this site.' }).waitFor();
    expect(await again.getByPlaceholder('https://example.com').inputValue()).toBe(site.url);
    await page.keyboard.press('Escape');
    await again.waitFor({ state: 'detached' });

    // Released, the audit runs to its end.
    site.release();
    await expect
      .poll(async () => statusLine(page).textContent(), { timeout: 90_000, interval: 250 })
      .toBe(`Audit complete — ${site.url}`);
    await page.getByRole('main').getByText('Ready').waitFor();
    await nav.getByTestId('site-score').waitFor();
    expect(await nav.getByTitle('1 audit · today', { exact: true }).count()).toBe(1);
    expect(site.requests).toContain('/robots.txt');
  });

  it('shows the completed run: dials, evidence, path to 90+, action plan and its export', async () => {
    const { page, context } = app;
    const main = page.getByRole('main');
    const dials = main.getByTestId('score-value');
    expect(await dials.count()).toBe(5);
    // Local was not selected: its dial reads "—"; Overall carries a number.
    expect(await dials.nth(3).textContent()).toBe('—');
    expect(await dials.nth(4).textContent()).toMatch(/^\d{1,3}$/);
    await main.getByText('Site evidence').waitFor();
    const pages = main.getByTestId('evidence-tile').filter({ hasText: 'Pages inspected' });
    expect(await pages.locator('p').nth(1).textContent()).toBe('3');
    await main.getByText('Path to 90+').waitFor();
    await main.getByRole('heading', { name: 'Action plan' }).waitFor();

    // The fixture pages declare no canonical and no structured data, so there are findings.
    const cards = main.getByTestId('finding-card');
    expect(await cards.count()).toBeGreaterThan(0);
    await main.getByRole('button', { name: 'Review coverage' }).click();
    const canonicalRow = main.getByTestId('coverage-row').filter({ hasText: 'Canonical URL declaration' });
    expect(await canonicalRow.textContent()).toMatch(/^!/);
    await cards.first().click();
    await cards.first().getByText('Why it matters').waitFor();

    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(host.url).origin });
    await main.getByRole('button', { name: 'Copy actions' }).click();
    const dialog = page.getByRole('dialog', { name: 'Prepare instructions for an agent' });
    await dialog.getByLabel('Optional header').fill('repo: bakery-site');
    await expect.poll(async () => (await editorText(page, dialog)).startsWith('repo: bakery-site\n\nPALVIN Agent action plan\n')).toBe(true);
    const text = await editorText(page, dialog);
    await dialog.getByRole('button', { name: 'Copy all' }).click();
    await dialog.getByRole('button', { name: 'Copied' }).waitFor();
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    expect(copied).toBe(text);
    expect(copied).toContain(`URL: ${site.url}\n`);
    expect(copied).toContain('Code: CANONICAL_MISSING\n');
    expect(copied.endsWith('\n') && !copied.endsWith('\n\n')).toBe(true);
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
  });

  it('cancels a running audit', async () => {
    const { page } = app;
    site.hold();
    await page.getByRole('button', { name: 'New audit', exact: true }).click();
    // A single-page audit of another address files a site of its own.
    await closed(await submitAudit(page, `${site.url}about`, 'page'));
    await expect.poll(async () => ACTIVE.test((await statusLine(page).textContent()) ?? '')).toBe(true);
    await page.getByTestId('run-status').getByRole('button', { name: 'Cancel' }).click();
    await expect.poll(async () => statusLine(page).textContent(), { timeout: 30_000 }).toBe('Cancelled');
    expect(await page.getByTestId('run-status').getByRole('button', { name: 'Cancel' }).count()).toBe(0);
    site.release();
    const nav = page.getByRole('navigation', { name: 'Sites' });
    await expect.poll(async () => nav.getByTestId('site-count').textContent()).toBe('2');
    const selected = nav.locator('button[aria-current=true]');
    await selected.getByTitle('1 audit · today', { exact: true }).waitFor();
    // The site list catches up at its next 2,000 ms poll: the dot stops pulsing.
    await expect
      .poll(async () => selected.getByTestId('site-dot').getAttribute('class'), { timeout: 30_000 })
      .not.toContain('animate-pulse');
  });
});
