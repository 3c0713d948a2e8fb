// Stores a real audit run through the dev host's core before a browser opens: a site crawl
// of a generated site at the fastest crawl rate the settings allow, followed to its end.
import type { DevHost } from './devhost';

export interface StoredRun {
  runId: number;
  findings: number;
}

async function value<T>(host: DevHost, cmd: string, args: unknown = {}): Promise<T> {
  const reply = await host.call(cmd, args);
  if (!reply.ok) throw new Error(`${cmd} failed: ${JSON.stringify(reply.error)}`);
  return reply.value as T;
}

/** Raises the crawl rate to its ceiling so that a few hundred loopback pages take seconds. */
export async function fastCrawl(host: DevHost): Promise<void> {
  const settings = await value<{ crawl: Record<string, unknown> }>(host, 'get_settings');
  settings.crawl.rate_limit_rps = 20;
  await value(host, 'save_settings', { settings });
}

/** Audits `url` as a site crawl of up to `maxPages` pages and waits until the run is done. */
export async function auditToDone(host: DevHost, url: string, maxPages: number, timeoutMs = 240_000): Promise<StoredRun> {
  const runId = await value<number>(host, 'start_audit', {
    url,
    mode: { SiteCrawl: { max_pages: maxPages } },
    localApplicable: false,
  });
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const run = await value<{ status: unknown }>(host, 'get_run', { runId });
    if (run.status === 'Done') break;
    if (run.status === 'Cancelled' || (typeof run.status === 'object' && run.status !== null && 'Failed' in run.status)) {
      throw new Error(`the audit of ${url} ended ${JSON.stringify(run.status)}`);
    }
    if (Date.now() > deadline) throw new Error(`the audit of ${url} did not end in ${timeoutMs} ms: ${JSON.stringify(run.status)}`);
    await new Promise((r) => setTimeout(r, 250));
  }
  const findings = await value<unknown[]>(host, 'get_findings', { runId });
  return { runId, findings: findings.length };
}
