// First start on an empty data folder: the empty workspace, the unconfigured account panel,
// the governor footer, and the docked sidebar against the drawer of narrow windows.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openApp, type Browser } from './support/browser';
import { isNotAvailable, startDevHost, type DevHost } from './support/devhost';

let host: DevHost;
let app: Browser;

beforeAll(async () => {
  host = await startDevHost();
  app = await openApp(host);
});

afterAll(async () => {
  await app?.close();
  await host?.stop();
});

describe('first start', () => {
  it('shows the empty workspace', async () => {
    const { page } = app;
    await page.getByRole('heading', { name: 'One workspace for search health' }).waitFor();
    expect(await page.title()).toBe('dudezodavar');
    const sites = await host.call('list_sites');
    if (!sites.ok && isNotAvailable(sites.error)) {
      // Until the site list command lands, its refusal stands in the workspace and the sidebar.
      await page.getByRole('main').getByRole('alert').filter({ hasText: 'This command is not available yet.' }).waitFor();
    } else {
      expect(sites).toEqual({ ok: true, value: [] });
      await page.getByRole('button', { name: 'Audit your first site' }).waitFor();
      await page.getByText('No sites yet').waitFor();
      await page.getByText('Run your first audit to create a workspace.').waitFor();
    }
  });

  it('loads its bridge from the host once, and a second copy changes nothing', async () => {
    const { page } = app;
    await page.getByText('Full speed').waitFor();
    const bridgeLoads = () =>
      page.evaluate(
        () => performance.getEntriesByType('resource').filter((e) => new URL(e.name).pathname === '/__ipc/bridge.js').length,
      );
    expect(await bridgeLoads()).toBe(1);
    type Hosted = { __PALVIN_IPC__: { invoke(cmd: string, args: object): Promise<unknown> }; __firstBridge?: unknown };
    await page.evaluate(() => {
      const w = window as unknown as Hosted;
      w.__firstBridge = w.__PALVIN_IPC__;
    });
    await page.addScriptTag({ url: '/__ipc/bridge.js' });
    const after = await page.evaluate(async () => {
      const w = window as unknown as Hosted;
      return { same: w.__PALVIN_IPC__ === w.__firstBridge, state: await w.__PALVIN_IPC__.invoke('get_governor_state', {}) };
    });
    expect(after.same).toBe(true);
    expect(after.state).toMatchObject({ mode: 'Polite' });
  });

  it('shows the account panel signed out and not configured', async () => {
    const account = app.page.getByRole('region', { name: 'Account' });
    await account.getByText('Anonymous mode').waitFor();
    await account.getByText('Authentication is not configured in this build yet.').waitFor();
    expect(await account.getByRole('button', { name: 'Sign in' }).isDisabled()).toBe(true);
  });

  it('shows the governor state with its tooltip', async () => {
    const badge = app.page.getByText('Full speed');
    await badge.waitFor();
    expect(await badge.getAttribute('title')).toMatch(/^Mode: Polite · \d+ inference threads$/);
    await app.page.getByText(/^\d+ threads · \d+ crawl workers$/).waitFor();
  });

  it('docks the sidebar from 1024 px and makes it a drawer below', async () => {
    const { page } = app;
    const openButton = page.getByRole('button', { name: 'Open navigation' });
    const newAudit = page.getByRole('button', { name: 'New audit' });
    await page.setViewportSize({ width: 1024, height: 800 });
    expect(await openButton.isVisible()).toBe(false);
    expect(await newAudit.isVisible()).toBe(true);
    await page.setViewportSize({ width: 1023, height: 800 });
    await openButton.waitFor();
    const sidebar = page.getByTestId('sidebar');
    const offscreen = async () => ((await sidebar.boundingBox())?.x ?? 0) + ((await sidebar.boundingBox())?.width ?? 0) <= 0;
    await expect.poll(offscreen).toBe(true);
    await openButton.click();
    await expect.poll(async () => (await sidebar.boundingBox())?.x).toBe(0);
    await page.keyboard.press('Escape');
    await expect.poll(offscreen).toBe(true);
    await page.setViewportSize({ width: 1280, height: 820 });
  });

  it('lets chrome text stay unselectable and fields selectable', async () => {
    const { page } = app;
    const userSelect = (selector: string) =>
      page.locator(selector).first().evaluate((el) => getComputedStyle(el).userSelect || getComputedStyle(el).webkitUserSelect);
    expect(await userSelect('h1')).toBe('none');
    expect(await userSelect('input')).toBe('text');
  });
});
