// One line for the run's status, with a Cancel button while the run can still be stopped.
import { statusKind } from '../lib/status';
import type { Run } from '../lib/types';

interface BannerLine {
  text: string;
  tone: string;
  cancellable: boolean;
}

const NEUTRAL = 'border-surface-600 bg-surface-800 text-neutral-300';
const BRAND = 'border-brand-500/30 bg-brand-950/30 text-brand-400';

/** The banner's text, colour and whether it offers Cancel; null for a status no row names. */
export function bannerLine(run: Run): BannerLine | null {
  const status = run.status;
  switch (statusKind(status)) {
    case 'Pending':
      return { text: 'Queued', tone: NEUTRAL, cancellable: true };
    case 'Crawling': {
      const { crawled, total } = (status as { Crawling: { crawled: number; total: number } }).Crawling;
      return { text: `Crawling ${crawled} / ${total} pages`, tone: BRAND, cancellable: true };
    }
    case 'Analyzing': {
      const { analyzed, total } = (status as { Analyzing: { analyzed: number; total: number } }).Analyzing;
      return { text: `Analyzing ${analyzed} / ${total} pages`, tone: BRAND, cancellable: true };
    }
    case 'Scoring':
      return { text: 'Scoring…', tone: BRAND, cancellable: true };
    case 'Done':
      return { text: `Audit complete — ${run.target_url}`, tone: 'border-green-500/30 bg-green-950/30 text-green-300', cancellable: false };
    case 'Paused':
      return {
        text: `Paused — ${(status as { Paused: { reason: string } }).Paused.reason}`,
        tone: 'border-amber-500/30 bg-amber-950/30 text-amber-300',
        cancellable: false,
      };
    case 'Failed':
      return {
        text: `Failed: ${(status as { Failed: { cause: string } }).Failed.cause}`,
        tone: 'border-red-500/30 bg-red-950/30 text-red-300',
        cancellable: false,
      };
    case 'Cancelled':
      return { text: 'Cancelled', tone: NEUTRAL, cancellable: false };
    default:
      return null;
  }
}

export function RunStatusBanner({ run, onCancel }: { run: Run; onCancel: () => void }) {
  const line = bannerLine(run);
  if (!line) return null;
  return (
    <div data-testid="run-status" class={`flex items-center gap-3 rounded-xl border px-4 py-2.5 text-sm ${line.tone}`}>
      <span class="min-w-0 flex-1 truncate" data-selectable>
        {line.text}
      </span>
      {line.cancellable && (
        <button
          type="button"
          class="shrink-0 rounded-md border border-red-500/40 bg-red-950/40 px-3 py-1 text-xs font-semibold text-red-300 transition-colors hover:bg-red-900/60 hover:text-white"
          onClick={() => onCancel()}
        >
          Cancel
        </button>
      )}
    </div>
  );
}
