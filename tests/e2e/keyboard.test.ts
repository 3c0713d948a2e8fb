// The interface from the keyboard and under axe-core: the first start, the new-audit dialog
// with its dark native controls, the overview of an audited fixture site with a finding card
// opened and closed by keys, the action export dialog, the drawer of narrow windows, the
// pages tab with its detail panel, the history and links tabs, the workspace tabs by arrow
// keys, and the domain lookup dialog with a result (the account panel is on every screen).
// Tab must cycle inside an open dialog or drawer, and closing must return focus to the
// control that opened it. axe may report only contrast failures of colours the theme fixes.
import type { Locator, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { auditAvailability } from './support/availability';
import { axeViolations, describeViolations, splitByTheme } from './support/axe';
import { openApp, type Browser } from './support/browser';
import { startDevHost, type DevHost } from './support/devhost';
import { startFakeRegistry, type FakeRegistry } from './support/fakeRegistry';
import { startFixtureSite, type FixtureSite } from './support/fixtureSite';
import { auditToDone } from './support/storedRun';

const availability = await auditAvailability();
if (!availability.available) console.warn(`audited-run keyboard tests skipped: ${availability.reason}`);

let host: DevHost;
let app: Browser;
let site: FixtureSite;
let registry: FakeRegistry;

/** Runs axe and fails on anything but contrast pairs the theme fixes; prints those. */
async function expectOnlyThemeFixedViolations(page: Page, where: string) {
  const { fixed, other } = splitByTheme(await axeViolations(page));
  if (fixed.length > 0) {
    console.log(`axe on ${where}: ${fixed.length} contrast failure(s) of theme-fixed colours:\n${describeViolations([{ id: 'color-contrast', impact: null, help: '', nodes: fixed }])}`);
  }
  expect(describeViolations(other), `axe on ${where}`).toBe('');
}

/** A short description of the focused element, or "body". */
const focused = (page: Page) =>
  page.evaluate(() => {
    const el = document.activeElement as HTMLElement | null;
    if (!el || el === document.body) return 'body';
    return `${el.tagName.toLowerCase()}:${el.getAttribute('aria-label') ?? el.textContent?.trim().slice(0, 40) ?? ''}`;
  });

const focusInside = (container: Locator) => container.evaluate((el) => el.contains(document.activeElement));

/** A number that stays with the focused element for the page's life. */
const focusedId = (page: Page) =>
  page.evaluate(() => {
    const w = window as unknown as { __focusIds?: WeakMap<Element, number>; __focusNext?: number };
    w.__focusIds ??= new WeakMap();
    const el = document.activeElement!;
    if (!w.__focusIds.has(el)) w.__focusIds.set(el, (w.__focusNext = (w.__focusNext ?? 0) + 1));
    return w.__focusIds.get(el)!;
  });

/**
 * Presses Tab (or Shift+Tab) enough times to go round the container more than once; every
 * stop must be inside it and the sequence must come back to where it started.
 */
async function expectTabCycle(page: Page, container: Locator, key: 'Tab' | 'Shift+Tab') {
  const stops: number[] = [];
  for (let i = 0; i < 40; i += 1) {
    await page.keyboard.press(key);
    expect(await focusInside(container), `${key} #${i + 1} left the container for ${await focused(page)}`).toBe(true);
    stops.push(await focusedId(page));
  }
  const distinct = new Set(stops).size;
  expect(distinct).toBeGreaterThan(1);
  // Going round: the stop after the last distinct one is the first again.
  expect(stops[distinct]).toBe(stops[0]);
}

/** Presses Tab until `target` has focus (at most `limit` times). */
async function tabTo(page: Page, target: Locator, limit = 400) {
  for (let i = 0; i < limit; i += 1) {
    if (await target.evaluate((el) => el === document.activeElement)) return;
    await page.keyboard.press('Tab');
  }
  throw new Error(`Tab never reached the target; focus is on ${await focused(page)}`);
}

/** Mean luminance (0 to 255) of an element's screenshot, worked out in the page. */
async function meanLuminance(page: Page, target: Locator): Promise<number> {
  const png = (await target.screenshot()).toString('base64');
  return page.evaluate(async (data) => {
    const blob = await (await fetch(`data:image/png;base64,${data}`)).blob();
    const bitmap = await createImageBitmap(blob);
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const ctx = canvas.getContext('2d')!;
    ctx.drawImage(bitmap, 0, 0);
    const pixels = ctx.getImageData(0, 0, bitmap.width, bitmap.height).data;
    let sum = 0;
    for (let i = 0; i < pixels.length; i += 4) sum += 0.2126 * pixels[i] + 0.7152 * pixels[i + 1] + 0.0722 * pixels[i + 2];
    return sum / (pixels.length / 4);
  }, png);
}

beforeAll(async () => {
  site = await startFixtureSite();
  registry = await startFakeRegistry(['com']);
  registry.registered.set('bakery.com', {
    dns: { A: ['192.0.2.10'], NS: ['ns1.dns-host.net.'] },
    rdap: {
      objectClassName: 'domain',
      ldhName: 'BAKERY.COM',
      status: ['active'],
      events: [{ eventAction: 'registration', eventDate: '2004-03-15T10:00:00Z' }],
      entities: [{ roles: ['registrar'], vcardArray: ['vcard', [['fn', {}, 'text', 'Loopback Names, Inc.']]] }],
    },
  });
  host = await startDevHost(['--doh-url', registry.dohUrl, '--rdap-bootstrap-url', registry.bootstrapUrl]);
  app = await openApp(host);
});

afterAll(async () => {
  await app?.close();
  await host?.stop();
  await site?.close();
  await registry?.close();
});

describe('first start from the keyboard', () => {
  it('passes axe apart from theme-fixed colours', async () => {
    await app.page.getByRole('button', { name: 'Audit your first site' }).waitFor();
    await expectOnlyThemeFixedViolations(app.page, 'the first start');
  });

  it('opens the new-audit dialog with dark native controls, keeps Tab inside and returns focus on Escape and Cancel', async () => {
    const { page } = app;
    expect(await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme)).toBe('dark');
    const opener = page.getByRole('button', { name: 'Audit your first site' });
    await tabTo(page, opener);
    await page.keyboard.press('Enter');
    const dialog = page.getByRole('dialog', { name: 'Add or re-audit a site' });
    await dialog.waitFor();
    const urlFocused = () => page.evaluate(() => (document.activeElement as HTMLInputElement).placeholder === 'https://example.com');
    await expect.poll(urlFocused).toBe(true);
    // The page behind is inert while the dialog is open.
    expect(await page.getByRole('main').evaluate((el) => el.closest('[inert]') !== null)).toBe(true);

    // The page budget box and the Local checkbox draw dark, like the theme.
    const budget = dialog.getByLabel('Page budget');
    const checkbox = dialog.getByRole('checkbox');
    await budget.screenshot({ path: `${process.env.PALVIN_E2E_SHOTS ?? '/tmp'}/palvin-page-budget.png` });
    await dialog.screenshot({ path: `${process.env.PALVIN_E2E_SHOTS ?? '/tmp'}/palvin-new-audit-dialog.png` });
    expect(await meanLuminance(page, budget)).toBeLessThan(90);
    expect(await meanLuminance(page, checkbox)).toBeLessThan(90);
    expect(await budget.evaluate((el) => getComputedStyle(el).colorScheme)).toBe('dark');

    await expectTabCycle(page, dialog, 'Tab');
    await expectTabCycle(page, dialog, 'Shift+Tab');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    expect(await opener.evaluate((el) => el === document.activeElement)).toBe(true);

    await page.keyboard.press('Enter');
    await dialog.waitFor();
    await expect.poll(urlFocused).toBe(true);
    await tabTo(page, dialog.getByRole('button', { name: 'Cancel' }), 20);
    await page.keyboard.press('Enter');
    await dialog.waitFor({ state: 'detached' });
    expect(await opener.evaluate((el) => el === document.activeElement)).toBe(true);
    expect(await page.getByRole('main').evaluate((el) => el.closest('[inert]') === null)).toBe(true);
  });

  it('keeps Tab inside the open drawer of a narrow window and returns focus to its button', async () => {
    const { page } = app;
    await page.setViewportSize({ width: 390, height: 844 });
    try {
      const openButton = page.getByRole('button', { name: 'Open navigation' });
      await openButton.waitFor();
      const sidebar = page.getByTestId('sidebar');
      // Closed, the drawer is out of the Tab order once it has slid away.
      await expect.poll(async () => sidebar.evaluate((el) => getComputedStyle(el).visibility)).toBe('hidden');
      await tabTo(page, openButton, 30);
      await page.keyboard.press('Enter');
      await expect.poll(async () => focusInside(sidebar)).toBe(true);
      await expectTabCycle(page, sidebar, 'Tab');
      await page.keyboard.press('Escape');
      await expect.poll(async () => openButton.evaluate((el) => el === document.activeElement)).toBe(true);
    } finally {
      await page.setViewportSize({ width: 1280, height: 820 });
    }
  });
});

describe.skipIf(!availability.available)('an audited run from the keyboard', () => {
  beforeAll(async () => {
    await auditToDone(host, site.url, 25);
    await app.page.reload();
    await app.page.getByRole('main').getByTestId('finding-card').first().waitFor({ timeout: 30_000 });
  }, 120_000);

  it('passes axe on the overview apart from theme-fixed colours', async () => {
    await expectOnlyThemeFixedViolations(app.page, 'the overview');
  });

  it('opens, reads and closes a finding card with keys; its evidence can be selected without closing it', async () => {
    const { page } = app;
    const card = page.getByRole('main').getByTestId('finding-card').first();
    const header = card.getByRole('button').first();
    await tabTo(page, header);
    expect(await header.getAttribute('aria-expanded')).toBe('false');
    await page.keyboard.press('Enter');
    expect(await header.getAttribute('aria-expanded')).toBe('true');
    await card.getByText('Why it matters').waitFor();
    const body = page.locator(`[id="${await header.getAttribute('aria-controls')}"]`);
    expect((await body.textContent())?.length ?? 0).toBeGreaterThan(20);

    // A drag across the opened text selects it and leaves the card open.
    const detail = body.locator('p[data-selectable]').first();
    const box = (await detail.boundingBox())!;
    await page.mouse.move(box.x + 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width - 2, box.y + box.height / 2, { steps: 8 });
    await page.mouse.up();
    expect((await page.evaluate(() => window.getSelection()?.toString() ?? '')).length).toBeGreaterThan(5);
    expect(await header.getAttribute('aria-expanded')).toBe('true');

    await header.focus();
    await page.keyboard.press('Space');
    expect(await header.getAttribute('aria-expanded')).toBe('false');
    expect(await card.getByText('Why it matters').count()).toBe(0);
    await page.keyboard.press('Space');
    expect(await header.getAttribute('aria-expanded')).toBe('true');
    await page.keyboard.press('Enter');
    expect(await header.getAttribute('aria-expanded')).toBe('false');
  });

  it('passes axe on the overview with a finding card open', async () => {
    const { page } = app;
    const header = page.getByRole('main').getByTestId('finding-card').first().getByRole('button').first();
    if ((await header.getAttribute('aria-expanded')) !== 'true') await header.click();
    await page.getByRole('main').getByText('Why it matters').first().waitFor();
    await expectOnlyThemeFixedViolations(page, 'the overview with a card open');
    await header.click();
  });

  it('moves between the workspace tabs with the arrow keys, and each tab passes axe', async () => {
    const { page } = app;
    const tab = (name: RegExp) => page.getByRole('tab', { name });
    await tab(/Overview/).focus();
    await page.keyboard.press('ArrowRight');
    expect(await tab(/Page PALVIN/).getAttribute('aria-selected')).toBe('true');
    expect(await tab(/Page PALVIN/).evaluate((el) => el === document.activeElement)).toBe(true);
    const panel = page.getByRole('tabpanel');
    expect(await panel.getAttribute('id')).toBe(await tab(/Page PALVIN/).getAttribute('aria-controls'));

    // The pages tab with its detail panel and an opened finding.
    const detail = page.getByTestId('page-detail');
    const card = detail.getByTestId('finding-card').first();
    await card.waitFor({ timeout: 30_000 });
    await card.getByRole('button').first().click();
    await card.getByText('Why it matters').waitFor();
    await expectOnlyThemeFixedViolations(page, 'the pages tab with the page detail panel');

    await tab(/Page PALVIN/).focus();
    await page.keyboard.press('ArrowRight');
    expect(await tab(/History/).getAttribute('aria-selected')).toBe('true');
    await page.getByTestId('history-row').first().waitFor();
    await expectOnlyThemeFixedViolations(page, 'the history tab');

    await page.keyboard.press('End');
    expect(await tab(/Link intelligence/).getAttribute('aria-selected')).toBe('true');
    await page.getByRole('button', { name: /Build index|Refresh index/ }).waitFor();
    await page.getByText('No backlink sources checked').waitFor();
    await expectOnlyThemeFixedViolations(page, 'the links tab');

    await page.keyboard.press('Home');
    expect(await tab(/Overview/).getAttribute('aria-selected')).toBe('true');
    await page.getByRole('main').getByTestId('finding-card').first().waitFor();
  });

  it('passes axe on the domain lookup dialog with a result', async () => {
    const { page } = app;
    await page.getByRole('button', { name: 'Domain lookup' }).click();
    const dialog = page.getByRole('dialog', { name: 'Check a domain name' });
    await dialog.waitFor();
    // The audited site is an address: the name starts empty.
    expect(await dialog.getByPlaceholder('your-name').inputValue()).toBe('');
    await dialog.getByPlaceholder('your-name').fill('bakery');
    await dialog.getByRole('checkbox', { name: /^Registry/ }).check();
    await dialog.getByRole('button', { name: 'Inspect' }).click();
    await dialog.getByTestId('domain-claim').waitFor({ timeout: 60_000 });
    await dialog.getByText('Loopback Names, Inc.', { exact: true }).waitFor();
    await expectOnlyThemeFixedViolations(page, 'the domain lookup dialog with a result');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
  });

  it('keeps Tab inside the action export, passes axe, and returns focus to "Copy actions"', async () => {
    const { page } = app;
    const opener = page.getByRole('main').getByRole('button', { name: 'Copy actions' });
    await tabTo(page, opener);
    await page.keyboard.press('Enter');
    const dialog = page.getByRole('dialog', { name: 'Prepare instructions for an agent' });
    await dialog.waitFor();
    const area = dialog.getByLabel('Editable agent instructions');
    await expect.poll(async () => area.getAttribute('aria-busy')).toBe('false');
    await expectOnlyThemeFixedViolations(page, 'the export dialog');
    await expectTabCycle(page, dialog, 'Tab');
    await expectTabCycle(page, dialog, 'Shift+Tab');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    expect(await opener.evaluate((el) => el === document.activeElement)).toBe(true);
  });
});
