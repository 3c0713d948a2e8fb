// Debian's Chromium, headless, driven by playwright-core: a fresh profile folder, en-US and
// a time zone away from UTC. No browser is ever downloaded.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import type { DevHost } from './devhost';

export const CHROMIUM = process.env.PALVIN_CHROMIUM ?? '/usr/bin/chromium';
export const TIME_ZONE = 'Asia/Kolkata';

const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export interface Browser {
  context: BrowserContext;
  page: Page;
  close: () => Promise<void>;
}

/**
 * Opens the dev host's page as a person would: the page loads its bridge itself. Any
 * `initScripts` run in every document from its start, before the page's own scripts.
 */
export async function openApp(
  host: DevHost,
  viewport = { width: 1280, height: 820 },
  initScripts: string[] = [],
): Promise<Browser> {
  const profile = mkdtempSync(join(tmpdir(), 'palvin-e2e-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
    locale: 'en-US',
    timezoneId: TIME_ZONE,
    viewport,
  });
  try {
    for (const content of initScripts) await context.addInitScript({ content });
    const page = context.pages()[0] ?? (await context.newPage());
    const problems: string[] = [];
    page.on('pageerror', (error) => problems.push(String(error)));
    await page.goto(host.url);
    return {
      context,
      page,
      async close() {
        await context.close();
        rmSync(profile, { recursive: true, force: true });
        if (problems.length > 0) throw new Error(`errors in the page: ${problems.join('; ')}`);
      },
    };
  } catch (error) {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
    throw error;
  }
}
