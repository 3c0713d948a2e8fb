// Small display texts shared by the screens.
import type { AuditMode } from './types';

/** "Single page", "Site crawl · up to {n} pages" or "Competitor audit". */
export function auditModeLabel(run: { mode: AuditMode }): string {
  const mode = run.mode;
  if (mode === 'SingleUrl') return 'Single page';
  if (typeof mode === 'object' && mode !== null && 'SiteCrawl' in mode) {
    return `Site crawl · up to ${mode.SiteCrawl.max_pages} pages`;
  }
  return 'Competitor audit';
}

/** True for the site-crawl form of the audit mode. */
export function isSiteCrawl(mode: AuditMode): boolean {
  return typeof mode === 'object' && mode !== null && 'SiteCrawl' in mode;
}

/** The host of a URL text, or the text itself when it does not parse. */
export function hostnameOf(url: string): string {
  try {
    return new URL(url).hostname || url;
  } catch {
    return url;
  }
}
