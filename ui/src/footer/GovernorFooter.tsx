// The status bar under the main area: the resource governor's state.
import { useGovernorState } from '../hooks/useGovernorState';
import { APP_NAME } from '../lib/brand';
import type { GovernorState } from '../lib/types';

const STATUS_BADGES: Record<string, [string, string]> = {
  FullSpeed: ['Full speed', 'border-green-500/30 bg-green-950/40 text-green-300'],
  Yielding: ['Yielding to other apps', 'border-amber-500/30 bg-amber-950/40 text-amber-300'],
};
const PAUSED: [string, string] = ['Paused — low memory', 'border-red-500/30 bg-red-950/40 text-red-300'];

export function GovernorBadge({ state }: { state: GovernorState | null }) {
  const chip = 'rounded-full border px-2 py-0.5 text-[10px] font-semibold';
  if (!state) return <span class={`${chip} border-surface-600 bg-surface-700 text-neutral-400`}>Governor unavailable</span>;
  const [label, cls] = STATUS_BADGES[state.status] ?? PAUSED;
  return (
    <span class={`${chip} ${cls}`} title={`Mode: ${state.mode} · ${state.inference_threads} inference threads`}>
      {label}
    </span>
  );
}

export function GovernorFooter() {
  const state = useGovernorState();
  return (
    <footer class="flex min-h-[28px] shrink-0 items-center justify-between gap-3 border-t border-surface-600 bg-surface-800 px-4 py-1 text-[10px] text-neutral-400">
      <div class="flex min-w-0 items-center gap-3">
        <GovernorBadge state={state} />
        {state && (
          <span class="hidden truncate tabular-nums sm:inline">
            {state.inference_threads} threads · {state.crawl_concurrency} crawl workers
          </span>
        )}
      </div>
      <span class="shrink-0">{APP_NAME}</span>
    </footer>
  );
}
