// "ALL {score}" with the signed change against a baseline, when one is given; an inline box
// like `ScoreChip`, so its spaces are laid out and read.
import { scoreText } from '../lib/scores';

export function OverallDeltaChip({ current, baseline }: { current: number | null | undefined; baseline?: number | null }) {
  let delta = null;
  if (baseline != null && current != null) {
    const diff = current - baseline;
    const cls = diff > 0 ? 'text-green-400' : diff < 0 ? 'text-red-400' : 'text-neutral-400';
    delta = <span data-testid="overall-delta" class={`font-semibold tabular-nums ${cls}`}>{diff > 0 ? `+${diff}` : String(diff)}</span>;
  }
  return (
    <span class="inline-block whitespace-nowrap rounded-md border border-surface-600 bg-surface-800 px-1.5 py-0.5 text-[10px]">
      <span class="text-neutral-400">ALL </span>
      <span class="font-bold tabular-nums text-white">{scoreText(current)}</span>
      {delta && ' '}
      {delta}
    </span>
  );
}
