// Audits started and followed through the dev host's command route, without the interface.
import type { DevHost } from './devhost';

export interface RunRecord {
  id: number;
  status: unknown;
  scores: { seo: number; aeo: number; generative: number | null; local: number | null; overall: number } | null;
}

const terminal = (status: unknown) =>
  status === 'Done' || status === 'Cancelled' || (typeof status === 'object' && status !== null && 'Failed' in status);

/** Calls a command and returns its value; a rejection fails the test with what the core said. */
export async function value<T>(host: DevHost, cmd: string, args: unknown = {}): Promise<T> {
  const reply = await host.call(cmd, args);
  if (!reply.ok) throw new Error(`${cmd} was refused: ${JSON.stringify(reply.error)}`);
  return reply.value as T;
}

/** Starts a site crawl of `url` and returns the new run id. */
export function startSiteAudit(host: DevHost, url: string, maxPages = 25): Promise<number> {
  return value<number>(host, 'start_audit', { url, mode: { SiteCrawl: { max_pages: maxPages } }, localApplicable: false });
}

/** Polls the run until its status is terminal, and returns the last record. */
export async function waitForRun(host: DevHost, runId: number, timeoutMs = 120_000): Promise<RunRecord> {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const run = await value<RunRecord>(host, 'get_run', { runId });
    if (terminal(run.status)) return run;
    if (Date.now() > until) throw new Error(`run ${runId} did not end in time: ${JSON.stringify(run.status)}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}
