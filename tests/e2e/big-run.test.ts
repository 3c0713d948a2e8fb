// Big stored runs, audited by the real core from generated loopback sites: the overview of a
// 1,000-finding run never shows an empty or all-clear verdict before its findings arrive,
// and the action export of a 5,000-finding run holds exactly the text the export builder
// makes, through a format change, typing and "Copy all". How fast the export answers is
// measured by bench/ui/action_export.bench.ts (`npm run bench`), not here.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { auditAvailability } from './support/availability';
import { openApp, type Browser } from './support/browser';
import { startDevHost, type DevHost } from './support/devhost';
import { EDITOR_LABEL, editorText, expectedExport, storedExportInputs } from './support/exportDialog';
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

// Steps of the export dialog, marked in the page as they land: a mark is set in a task queued
// from the frame after the change, so it follows its paint. Each key typed in the header or
// the editor is counted once its frame is painted.
const EXPORT_MARKS = `(() => {
  const t = (window.__exportMarks = { keys: 0, editorKeys: 0 });
  const afterPaint = (fn) => requestAnimationFrame(() => setTimeout(fn, 0));
  document.addEventListener('click', (e) => {
    const button = e.target.closest && e.target.closest('button');
    if (button && button.textContent === 'Copy actions') t.click = true;
  }, true);
  document.addEventListener('change', (e) => {
    if (e.target.type === 'checkbox' && e.target.closest('[role=dialog]')) { t.formatChange = true; t.formatText = undefined; t.busySeen = false; }
  }, true);
  document.addEventListener('keydown', (e) => {
    const label = e.target.getAttribute && e.target.getAttribute('aria-label');
    const count = label === 'Optional header' ? 'keys' : label === '${EDITOR_LABEL}' ? 'editorKeys' : null;
    if (count) afterPaint(() => (t[count] += 1));
  }, true);
  document.addEventListener('click', (e) => {
    const button = e.target.closest && e.target.closest('button');
    if (button && button.textContent === 'Copy all') t.copyClick = true;
  }, true);
  new MutationObserver(() => {
    const dialog = document.querySelector('[role=dialog]');
    if (dialog && t.click && !t.dialogSeen && dialog.querySelectorAll('select').length === 3 && dialog.querySelectorAll('input[type=checkbox]').length === 7) {
      t.dialogSeen = true;
      afterPaint(() => (t.controls = true));
    }
    // A build ends when the editor, busy since the change, is no longer busy.
    const area = dialog && dialog.querySelector('[aria-label="${EDITOR_LABEL}"]');
    if (area && area.getAttribute('aria-busy') === 'true') t.busySeen = true;
    if (area && area.getAttribute('aria-busy') === 'false' && t.busySeen) {
      if (t.click && t.openText === undefined) { t.openText = false; afterPaint(() => (t.openText = true)); }
      if (t.formatChange && t.formatText === undefined) { t.formatText = false; afterPaint(() => (t.formatText = true)); }
    }
    const copied = dialog && [...dialog.querySelectorAll('button')].some((b) => b.textContent === 'Copied');
    if (copied && t.copyClick && t.copied === undefined) { t.copied = false; afterPaint(() => (t.copied = true)); }
  }).observe(document, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ['aria-busy'] });
})();`;

interface ExportMarks {
  click?: boolean;
  controls?: boolean;
  openText?: boolean;
  formatChange?: boolean;
  formatText?: boolean;
  copyClick?: boolean;
  copied?: boolean;
  keys: number;
  editorKeys: number;
}

const marks = (page: Page) => page.evaluate(() => (window as unknown as { __exportMarks: ExportMarks }).__exportMarks);

/** Waits until the step `mark` has landed. */
async function waitForMark(page: Page, mark: keyof ExportMarks, timeout: number): Promise<void> {
  await page.waitForFunction(
    (name) => (window as unknown as { __exportMarks: Record<string, unknown> }).__exportMarks[name] === true,
    mark,
    { timeout, polling: 100 },
  );
}

/** Compares two long texts and names the first difference, not a megabyte diff. */
function expectSameText(actual: string, expected: string) {
  if (actual === expected) return;
  let at = 0;
  while (at < actual.length && at < expected.length && actual[at] === expected[at]) at += 1;
  const around = (s: string) => JSON.stringify(s.slice(Math.max(0, at - 60), at + 60));
  expect.fail(`texts of ${actual.length} and ${expected.length} characters differ at ${at}: ${around(actual)} vs ${around(expected)}`);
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

  it('keeps the action export of a 5,000-finding run exact through a format change, typing and copying', async () => {
    const app: Browser = await openApp(host, undefined, [EXPORT_MARKS]);
    try {
      const { page, context } = app;
      await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(host.url).origin });
      const inputs = await storedExportInputs(host, bigRun.runId);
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
      await waitForMark(page, 'openText', 120_000);
      expect((await marks(page)).controls).toBe(true);
      // The editor follows the theme: monospace at the small text step on the darkest surface, spell-checked.
      const look = await dialog.getByRole('textbox', { name: EDITOR_LABEL }).evaluate((el) => {
        const line = getComputedStyle(el.querySelector('.cm-line')!);
        return { font: line.fontFamily, size: line.fontSize, spellcheck: (el as HTMLElement).spellcheck, surface: getComputedStyle(el.closest('[data-selectable]')!).backgroundColor };
      });
      expect(look).toEqual({ font: expect.stringMatching(/^ui-monospace, .*monospace$/), size: '12px', spellcheck: true, surface: 'rgb(10, 10, 15)' });
      const text = await editorText(page, dialog);
      expectSameText(text, expectedExport(inputs));
      expect(text).toContain(`\nActions: ${bigRun.findings}\n`);
      expect(await dialog.getByText(`${text.length.toLocaleString('en-US')} characters`).count()).toBe(1);

      // A format box: its change reaches the text.
      await dialog.getByLabel('Evidence').click();
      await waitForMark(page, 'formatText', 120_000);
      const withoutEvidence = await editorText(page, dialog);
      expectSameText(withoutEvidence, expectedExport(inputs, { format: { evidence: false } }));
      expect(withoutEvidence.length).toBeLessThan(text.length);

      // Typing in the header, a moment after the text has settled: each key reaches the text.
      const header = dialog.getByLabel('Optional header');
      await header.focus();
      await page.waitForTimeout(1_000);
      await page.keyboard.type('abc', { delay: 40 });
      await expect.poll(async () => (await marks(page)).keys, { timeout: 30_000 }).toBe(3);
      const withHeader = expectedExport(inputs, { format: { evidence: false }, header: 'abc' });
      expectSameText(await editorText(page, dialog), withHeader);

      // "Copy all" puts exactly the editor's text on the clipboard.
      await page.evaluate(() => navigator.clipboard.writeText(''));
      await dialog.getByRole('button', { name: 'Copy all' }).click();
      await waitForMark(page, 'copied', 60_000);
      expectSameText(await page.evaluate(() => navigator.clipboard.readText()), withHeader);

      // Typing in the editor, at the end of the text: each key, then the count.
      const editor = dialog.getByRole('textbox', { name: EDITOR_LABEL });
      await editor.focus();
      await page.keyboard.press('Control+End');
      await page.waitForTimeout(500);
      await page.keyboard.type('xyz', { delay: 40 });
      await expect.poll(async () => (await marks(page)).editorKeys, { timeout: 30_000 }).toBeGreaterThanOrEqual(5);
      await dialog.getByText(`${(withHeader.length + 3).toLocaleString('en-US')} characters`).waitFor({ timeout: 30_000 });
      expect(await dialog.getByRole('button', { name: 'Copy all' }).count()).toBe(1);
      expectSameText(await editorText(page, dialog), `${withHeader}xyz`);
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
    } finally {
      await app.close();
    }
  });
});
