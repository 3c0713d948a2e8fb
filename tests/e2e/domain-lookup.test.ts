// The domain lookup dialog against the real core, whose resolver and registry are a fake
// on 127.0.0.1: a registered name with its registry facts, an unregistered one with both
// warnings, and the copied summary read back from the real clipboard.
import type { Locator, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openApp, type Browser } from './support/browser';
import { isNotAvailable, startDevHost, type DevHost } from './support/devhost';
import { startFakeRegistry, type FakeRegistry } from './support/fakeRegistry';

let registry: FakeRegistry;
let host: DevHost;
let app: Browser;

interface Lookup {
  domain: string;
  claim_status: string;
  claim_summary: string;
  signals: string[];
  warnings: string[];
}

async function openDialog(page: Page): Promise<Locator> {
  await page.getByRole('button', { name: 'Domain lookup' }).click();
  const dialog = page.getByRole('dialog', { name: 'Check a domain name' });
  await dialog.waitFor();
  return dialog;
}

async function inspect(dialog: Locator, name: string) {
  await dialog.getByPlaceholder('your-name').fill(name);
  await dialog.getByRole('checkbox', { name: /^Registry/ }).check();
  await dialog.getByRole('button', { name: 'Inspect' }).click();
  await dialog.getByTestId('domain-claim').waitFor({ timeout: 60_000 });
}

describe('domain lookup dialog', () => {
  beforeAll(async () => {
    registry = await startFakeRegistry(['com']);
    registry.registered.set('bakery.com', {
      dns: { A: ['192.0.2.10'], NS: ['ns1.dns-host.net.', 'ns2.dns-host.net.'], MX: ['10 mail.bakery.com.'] },
      rdap: {
        objectClassName: 'domain',
        handle: 'D4242-COM',
        ldhName: 'BAKERY.COM',
        status: ['client_transfer_prohibited', 'active'],
        events: [
          { eventAction: 'registration', eventDate: '2004-03-15T10:00:00Z' },
          { eventAction: 'expiration', eventDate: '2031-03-15T10:00:00Z' },
          { eventAction: 'last changed', eventDate: '2024-02-01T08:00:00Z' },
        ],
        entities: [{ roles: ['registrar'], vcardArray: ['vcard', [['version', {}, 'text', '4.0'], ['fn', {}, 'text', ' Loopback Names, Inc. ']]] }],
      },
    });
    host = await startDevHost(['--doh-url', registry.dohUrl, '--rdap-bootstrap-url', registry.bootstrapUrl]);
    app = await openApp(host);
  });

  afterAll(async () => {
    await app?.close();
    await host?.stop();
    await registry?.close();
  });

  it('is built into the core', async () => {
    const reply = await host.call('lookup_domain', { input: 'Example.com', options: { include_signals: false } });
    expect(isNotAvailable(reply.error)).toBe(false);
  });

  it('shows a registered name with its registrar and dates, and copies the summary', async () => {
    const { page, context } = app;
    const dialog = await openDialog(page);
    await inspect(dialog, 'bakery');
    const claim = dialog.getByTestId('domain-claim');
    expect(await claim.textContent()).toContain('Registered');
    expect(await claim.textContent()).toContain('bakery.com');
    await dialog.getByText('Loopback Names, Inc.', { exact: true }).waitFor();
    await dialog.getByText('2004-03-15', { exact: true }).waitFor();
    await dialog.getByText('2031-03-15', { exact: true }).waitFor();

    const core = (await host.call('lookup_domain', { input: 'bakery.com', options: { include_signals: true } })).value as Lookup;
    expect(core.claim_status).toBe('Registered');
    expect(core.warnings).toEqual([]);
    expect(await dialog.getByTestId('domain-notes').count()).toBe(0);

    const summary = dialog.getByLabel('Summary');
    const registryBlock =
      'Registry:\nRegistrar: Loopback Names, Inc.\nRegistered: 2004-03-15\nExpires: 2031-03-15\nStatuses: Client Transfer Prohibited, Active\n';
    const signals = core.signals.slice(0, 8).map((s) => `- ${s}`).join('\n');
    const expected = `bakery.com — Registered\n${core.claim_summary}\n\n${signals ? `Signals:\n${signals}\n\n` : ''}${registryBlock}`;
    expect(await summary.inputValue()).toBe(expected);

    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(host.url).origin });
    await dialog.getByRole('button', { name: 'Copy' }).click();
    await dialog.getByRole('button', { name: 'Copied' }).waitFor();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(expected);

    // Tab stays inside the dialog; Escape closes it and gives focus back to the sidebar entry.
    for (let i = 0; i < 25; i += 1) {
      await page.keyboard.press('Tab');
      expect(await dialog.evaluate((el) => el.contains(document.activeElement))).toBe(true);
    }
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    expect(await page.evaluate(() => document.activeElement?.textContent?.trim())).toBe('Domain lookup');
  });

  it('shows an unregistered name as likely available with both warnings', async () => {
    const { page } = app;
    const dialog = await openDialog(page);
    await inspect(dialog, 'fresh-loaves');
    const core = (await host.call('lookup_domain', { input: 'fresh-loaves.com', options: { include_signals: true } })).value as Lookup;
    expect(core.claim_status).toBe('LikelyAvailable');
    expect(core.warnings).toHaveLength(2);
    expect(await dialog.getByTestId('domain-claim').textContent()).toContain('Likely available');
    const notes = dialog.getByTestId('domain-notes');
    for (const warning of core.warnings) expect(await notes.textContent()).toContain(`• ${warning}`);
    expect(await dialog.getByText('No registry record was returned for this name.').count()).toBe(1);
    expect(await dialog.getByLabel('Summary').inputValue()).toContain(`\n\nNotes:\n${core.warnings.map((w) => `- ${w}`).join('\n')}\n`);
    expect(registry.requests).toContain('/rdap/domain/fresh-loaves.com');
    await dialog.getByRole('button', { name: 'Close' }).click();
    await dialog.waitFor({ state: 'detached' });
  });
});
