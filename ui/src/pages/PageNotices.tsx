// The messages of the pages tab: a card in place of the inventory, the notice of a run
// without page scores, and the line or box that says what snapshot the inventory shows.
import { statusKind, isTerminalStatus } from '../lib/status';
import type { Run } from '../lib/types';

export interface PagesTabMessageProps {
  title: string;
  detail: string;
  action: string;
  onAction: () => void;
  tone?: 'neutral' | 'error';
}

export function PagesTabMessage({ title, detail, action, onAction, tone = 'neutral' }: PagesTabMessageProps) {
  const frame = tone === 'error' ? 'border-red-500/40 bg-red-950/30' : 'border-dashed border-surface-500 bg-surface-800/50';
  return (
    <div class="flex min-h-[480px] items-center justify-center p-4 sm:p-6">
      <div
        data-testid="pages-message"
        data-tone={tone}
        role={tone === 'error' ? 'alert' : undefined}
        class={`flex w-full max-w-lg flex-col items-center gap-3 rounded-xl border px-6 py-10 text-center ${frame}`}
      >
        <h2 class="text-sm font-semibold text-white">{title}</h2>
        <p class="text-xs text-neutral-400" data-selectable>
          {detail}
        </p>
        <button
          type="button"
          class="rounded-lg bg-brand-600 px-4 py-2 text-xs font-semibold text-white transition-colors hover:bg-brand-500"
          onClick={onAction}
        >
          {action}
        </button>
      </div>
    </div>
  );
}

export function RerunNotice({ pageCount, onNewAudit }: { pageCount: number; onNewAudit: () => void }) {
  return (
    <div
      data-testid="rerun-notice"
      class="flex flex-col gap-3 rounded-xl border border-brand-500/30 bg-brand-950/30 px-4 py-3 sm:flex-row sm:items-center sm:justify-between"
    >
      <div class="text-xs text-neutral-300">
        <p class="font-semibold text-white">This audit predates page-level scoring</p>
        <p>
          Browse the {pageCount} captured pages and their crawl evidence below. Exact Page PALVIN scores were not stored for
          this run, so no estimates or zero scores are shown.
        </p>
      </div>
      <button
        type="button"
        class="shrink-0 self-start rounded-lg bg-brand-600 px-4 py-2 text-xs font-semibold text-white transition-colors hover:bg-brand-500 sm:self-center"
        onClick={onNewAudit}
      >
        Run new audit
      </button>
    </div>
  );
}

/** A Failed status. */
export const isFailedRun = (run: Run | null | undefined) => run != null && typeof run.status === 'object' && statusKind(run.status) === 'Failed';

/** A run record is at hand and its status is not terminal (Paused counts as active). */
export const isActiveRun = (run: Run | null | undefined) => run != null && !isTerminalStatus(run.status);

export const SNAPSHOT_LINE = 'Page scores and evidence describe the selected audit snapshot, not the current live site.';
export const ACTIVE_SNAPSHOT =
  'This audit is still running. The inventory is a persisted snapshot and may grow; unevaluated pages are not zero scores.';
export const FAILED_SNAPSHOT =
  'This audit did not complete. Captured pages remain inspectable, and missing evaluations are not treated as low scores.';
export const PARTIAL_SNAPSHOT =
  'This crawl contains scored and unavailable pages. Fetch failures remain inventory rows and are excluded from score summaries.';

export function SnapshotNotice({ run, partialCrawl, onRefresh }: { run: Run | null; partialCrawl: boolean; onRefresh: () => void }) {
  const active = isActiveRun(run);
  const failed = isFailedRun(run);
  if (!active && !failed && !partialCrawl) {
    return (
      <p data-testid="snapshot-notice" class="text-[11px] text-neutral-400">
        {SNAPSHOT_LINE}
      </p>
    );
  }
  const text = active ? ACTIVE_SNAPSHOT : failed ? FAILED_SNAPSHOT : PARTIAL_SNAPSHOT;
  const frame = failed ? 'border-red-500/40 bg-red-950/30 text-red-200' : 'border-amber-500/40 bg-amber-950/30 text-amber-200';
  return (
    <div
      data-testid="snapshot-notice"
      data-tone={failed ? 'red' : 'amber'}
      class={`flex flex-col gap-2 rounded-xl border px-4 py-3 text-xs sm:flex-row sm:items-center sm:justify-between ${frame}`}
    >
      <p>{text}</p>
      {active && (
        <button
          type="button"
          class="shrink-0 self-start text-xs font-semibold text-brand-400 transition-colors hover:text-brand-500 sm:self-center"
          onClick={onRefresh}
        >
          Refresh snapshot
        </button>
      )}
    </div>
  );
}
