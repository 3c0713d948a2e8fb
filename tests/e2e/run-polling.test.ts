// The run view against the real core while one answer of `get_run` is held back: the view
// asks nothing more until that answer has come, and although the answer, given while the
// run was crawling, arrives after the run has ended, the view ends on the run's end.
import type { Route } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startSiteAudit, waitForRun } from './support/audits';
import { auditAvailability } from './support/availability';
import { openApp, type Browser } from './support/browser';
import { startDevHost, type DevHost } from './support/devhost';
import { startFixtureSite, type FixtureSite } from './support/fixtureSite';

const availability = await auditAvailability();
if (!availability.available) console.warn(`run polling end-to-end tests skipped: ${availability.reason}`);
const title = availability.available ? 'run polling' : `run polling (skipped: ${availability.reason})`;

const ACTIVE = /^(Queued|Crawling \d+ \/ \d+ pages|Analyzing \d+ \/ \d+ pages|Scoring…)$/;

/** A few periods of the run view's 750 ms polling. */
const SEVERAL_POLLS_MS = 3_000;

const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

let host: DevHost;
let app: Browser | undefined;
let site: FixtureSite;

describe.skipIf(!availability.available)(title, () => {
  beforeAll(async () => {
    site = await startFixtureSite();
    host = await startDevHost();
  });

  afterAll(async () => {
    site?.release();
    await app?.close();
    await host?.stop();
    await site?.close();
  });

  it('waits for a late answer and ends on "Audit complete" although that answer says crawling', async () => {
    site.hold();
    const runId = await startSiteAudit(host, site.url);
    app = await openApp(host);
    const { page } = app;

    // Once the view shows the run in progress, the next answer of get_run is held until the
    // test lets it go.
    const statusLine = page.getByTestId('run-status').locator('span').first();
    let armed = false;
    let requests = 0;
    let letGo!: () => void;
    const released = new Promise<void>((resolve) => {
      letGo = resolve;
    });
    let heldBody!: { ok: boolean; value: { status: unknown } };
    const held = new Promise<void>((seen) => {
      void page.route('**/__ipc/get_run', async (route: Route) => {
        if (!armed) return route.continue();
        requests += 1;
        if (requests > 1) return route.continue();
        const response = await route.fetch();
        heldBody = await response.json();
        seen();
        await released;
        return route.fulfill({ response });
      });
    });
    await expect.poll(async () => ACTIVE.test((await statusLine.textContent()) ?? '')).toBe(true);
    armed = true;
    await held;
    expect(heldBody.ok).toBe(true);
    expect(heldBody.value.status).not.toBe('Done');

    site.release();
    expect((await waitForRun(host, runId)).status).toBe('Done');
    await pause(SEVERAL_POLLS_MS);
    // Nothing was asked while the answer was held back.
    expect(requests).toBe(1);

    letGo();
    await expect.poll(async () => statusLine.textContent(), { timeout: 30_000 }).toBe(`Audit complete — ${site.url}`);
    const asked = requests;
    await pause(SEVERAL_POLLS_MS);
    expect(await statusLine.textContent()).toBe(`Audit complete — ${site.url}`);
    expect(requests).toBe(asked);
  });
});
