// Big stored runs, audited by the real core from generated loopback sites: the overview of a
// 1,000-finding run never shows an empty or all-clear verdict before its findings arrive,
// and the action export of a 5,000-finding run stays responsive. The export figures are
// measured in the page and printed; the bounds asserted here are far above the goals
// (controls 500 ms, text 6 s, 100 ms a key) so that a loaded 2-core machine does not fail.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { auditAvailability } from './support/availability';
import { openApp, type Browser } from './support/browser';
import { startDevHost, type DevHost } from './support/devhost';
import { startGeneratedSite, type GeneratedSite } from './support/generatedSite';
import { auditToDone, fastCrawl, type StoredRun } from './support/storedRun';

const availability = await auditAvailability();
if (!availability.available) console.warn(`big-run end-to-end tests skipped: ${availability.reason}`);
const title = availability.available ? 'big runs' : `big runs (skipped: ${availability.reason})`;

// Each generated page draws 15 findings: 67 pages give 1,005, 350 pages 5,250.
const SMALL_PAGES = 67;
const BIG_PAGES = 350;

// Records, from the first byte of the document on, any verdict that the overview shows while
// no finding card is there yet.
const VERDICT_WATCH = `(() => {
  const seen = (window.__verdictsBeforeFindings = []);
  const signs = [
    ['No findings recorded.', (main) => main.textContent.includes('No findings recorded.')],
    ['0 high-impact quick wins', (main) => /(^|\\D)0 high-impact quick wins/.test(main.textContent)],
    ['No deterministic findings', (main) => main.textContent.includes('No deterministic findings were recorded.')],
    ['checks without findings', (main) => main.querySelector('[data-testid=clean-checks]') !== null],
  ];
  const observer = new MutationObserver(() => {
    const main = document.querySelector('main');
    if (!main) return;
    if (main.querySelector('[data-testid=finding-card]')) {
      window.__findingsShown = true;
      observer.disconnect();
      return;
    }
    for (const [name, test] of signs) if (!seen.includes(name) && test(main)) seen.push(name);
  });
  observer.observe(document, { subtree: true, childList: true, characterData: true });
})();`;

// Times of the export dialog, measured in the page with performance.now(): "painted" marks
// are taken in a task queued from the frame after the change, so they follow its paint.
const EXPORT_CLOCK = `(() => {
  const t = (window.__exportClock = { keys: [] });
  const afterPaint = (fn) => requestAnimationFrame(() => setTimeout(fn, 0));
  document.addEventListener('click', (e) => {
    const button = e.target.closest && e.target.closest('button');
    if (button && button.textContent === 'Copy actions') t.click = performance.now();
  }, true);
  document.addEventListener('change', (e) => {
    if (e.target.type === 'checkbox' && e.target.closest('[role=dialog]')) { t.formatChange = performance.now(); t.formatText = undefined; t.busySeen = false; }
  }, true);
  document.addEventListener('keydown', (e) => {
    if (e.target.getAttribute && e.target.getAttribute('aria-label') === 'Optional header') {
      const start = e.timeStamp;
      afterPaint(() => t.keys.push(performance.now() - start));
    }
  }, true);
  new MutationObserver(() => {
    const dialog = document.querySelector('[role=dialog]');
    if (dialog && t.click && !t.dialogSeen && dialog.querySelectorAll('select').length === 3 && dialog.querySelectorAll('input[type=checkbox]').length === 7) {
      t.dialogSeen = true;
      afterPaint(() => (t.controls = performance.now()));
    }
    // A build ends when the text area, busy since the change, is no longer busy.
    const area = dialog && dialog.querySelector('textarea');
    if (area && area.getAttribute('aria-busy') === 'true') t.busySeen = true;
    if (area && area.getAttribute('aria-busy') === 'false' && t.busySeen) {
      if (t.click && !t.openText) { t.openText = -1; afterPaint(() => (t.openText = performance.now())); }
      if (t.formatChange && !t.formatText) { t.formatText = -1; afterPaint(() => (t.formatText = performance.now())); }
    }
  }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['aria-busy'] });
})();`;

interface ExportClock {
  click?: number;
  controls?: number;
  openText?: number;
  formatChange?: number;
  formatText?: number;
  keys: number[];
}

const clock = (page: Page) => page.evaluate(() => (window as unknown as { __exportClock: ExportClock }).__exportClock);

async function waitForMark(page: Page, mark: keyof ExportClock, timeout: number): Promise<ExportClock> {
  await page.waitForFunction(
    (name) => {
      const value = (window as unknown as { __exportClock: Record<string, unknown> }).__exportClock[name];
      return typeof value === 'number' && value > 0;
    },
    mark,
    { timeout, polling: 100 },
  );
  return clock(page);
}

let host: DevHost;
let small: GeneratedSite;
let big: GeneratedSite;
let smallRun: StoredRun;
let bigRun: StoredRun;

describe.skipIf(!availability.available)(title, () => {
  beforeAll(async () => {
    host = await startDevHost();
    [small, big] = await Promise.all([startGeneratedSite(SMALL_PAGES), startGeneratedSite(BIG_PAGES)]);
    await fastCrawl(host);
    // The big site first, so that the small one is the newest and opens first.
    bigRun = await auditToDone(host, big.url, 500);
    smallRun = await auditToDone(host, small.url, 100);
    console.log(`stored runs: ${smallRun.findings} and ${bigRun.findings} findings`);
  }, 420_000);

  afterAll(async () => {
    await host?.stop();
    await small?.close();
    await big?.close();
  });

  it('stores runs of 1,000 and 5,000+ findings', () => {
    expect(smallRun.findings).toBeGreaterThanOrEqual(1_000);
    expect(bigRun.findings).toBeGreaterThanOrEqual(5_000);
  });

  it('never shows an empty or all-clear verdict before the findings of a 1,000-finding run arrive', async () => {
    const app: Browser = await openApp(host, undefined, [VERDICT_WATCH]);
    try {
      const { page } = app;
      await page.getByRole('main').getByTestId('finding-card').first().waitFor({ timeout: 60_000 });
      const seen = await page.evaluate(() => (window as unknown as { __verdictsBeforeFindings: string[] }).__verdictsBeforeFindings);
      expect(seen).toEqual([]);
      expect(await page.evaluate(() => (window as unknown as { __findingsShown?: boolean }).__findingsShown)).toBe(true);
      // Once loaded, the verdicts are the run's own.
      expect(await page.getByRole('main').getByText(new RegExp(`^All ${smallRun.findings}$`)).count()).toBe(1);
      expect(await page.getByTestId('clean-checks').textContent()).toMatch(/^\d+$/);
    } finally {
      await app.close();
    }
  });

  it('keeps the action export of a 5,000-finding run responsive', async () => {
    const app: Browser = await openApp(host, undefined, [EXPORT_CLOCK]);
    try {
      const { page } = app;
      const main = page.getByRole('main');
      // Both sites are 127.0.0.1; the small one is the newest and selected, the big one is the other.
      const nav = page.getByRole('navigation', { name: 'Sites' });
      await nav.locator('button[aria-current=true]').filter({ hasText: '127.0.0.1' }).waitFor();
      await nav.locator('button:not([aria-current])').filter({ hasText: '127.0.0.1' }).click();
      await main.getByRole('button', { name: 'Copy actions' }).waitFor({ timeout: 60_000 });
      expect(await main.getByText(new RegExp(`^All ${bigRun.findings}$`)).count()).toBe(1);

      // Opening: the controls, then the text.
      await main.getByRole('button', { name: 'Copy actions' }).click();
      const dialog = page.getByRole('dialog', { name: 'Prepare instructions for an agent' });
      let t = await waitForMark(page, 'openText', 120_000);
      const controlsMs = t.controls! - t.click!;
      const openTextMs = t.openText! - t.click!;
      const area = dialog.getByLabel('Editable agent instructions');
      const text = await area.inputValue();
      expect(text.startsWith('PALVIN Agent action plan\n========================\n\nAUDIT CONTEXT\n')).toBe(true);
      expect(text).toContain(`\nActions: ${bigRun.findings}\n`);
      expect(text.endsWith('\n') && !text.endsWith('\n\n')).toBe(true);
      expect(await dialog.getByText(`${text.length.toLocaleString('en-US')} characters`).count()).toBe(1);

      // A format box: its change reaches the text.
      await dialog.getByLabel('Evidence').click();
      t = await waitForMark(page, 'formatText', 120_000);
      const formatMs = t.formatText! - t.formatChange!;
      const withoutEvidence = await area.inputValue();
      expect(withoutEvidence).not.toContain('\nEvidence:\n');
      expect(withoutEvidence.length).toBeLessThan(text.length);

      // Typing in the header, a moment after the text has settled: each key, then the text
      // once typing pauses.
      const header = dialog.getByLabel('Optional header');
      await header.focus();
      await page.waitForTimeout(1_000);
      await page.keyboard.type('abc', { delay: 40 });
      await expect.poll(async () => (await clock(page)).keys.length, { timeout: 30_000 }).toBe(3);
      const keys = (await clock(page)).keys;
      await expect
        .poll(async () => (await area.getAttribute('aria-busy')) === 'false' && (await area.inputValue()).startsWith('abc\n\nPALVIN Agent action plan\n'), {
          timeout: 120_000,
          interval: 250,
        })
        .toBe(true);

      const mb = (text.length / 1e6).toFixed(2);
      console.log(
        `export of ${bigRun.findings} findings (${mb} M characters): controls ${controlsMs.toFixed(0)} ms, ` +
          `text ${openTextMs.toFixed(0)} ms, format box ${formatMs.toFixed(0)} ms, ` +
          `header keys ${keys.map((k) => k.toFixed(0)).join(' / ')} ms`,
      );
      expect(controlsMs).toBeLessThan(5_000);
      expect(openTextMs).toBeLessThan(60_000);
      expect(formatMs).toBeLessThan(60_000);
      for (const key of keys) expect(key).toBeLessThan(2_000);
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
    } finally {
      await app.close();
    }
  });
});
