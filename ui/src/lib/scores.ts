// Score colours and the run-history baseline.
import { statusKind } from './status';
import type { Run } from './types';

export type Tone = 'green' | 'amber' | 'red' | 'neutral';

/** Green at 80 and above, amber from 60 to 79, red below 60, neutral without a score. */
export function scoreTone(score: number | null | undefined): Tone {
  if (score == null || Number.isNaN(score)) return 'neutral';
  if (score >= 80) return 'green';
  if (score >= 60) return 'amber';
  return 'red';
}

/** Text colour class of each tone. */
export const TONE_TEXT: Record<Tone, string> = {
  green: 'text-green-400',
  amber: 'text-amber-400',
  red: 'text-red-400',
  neutral: 'text-neutral-400',
};

/** Border, background and text classes of a tone-coloured badge. */
export const TONE_BADGE: Record<Tone, string> = {
  green: 'border-green-500/40 bg-green-950/60 text-green-300',
  amber: 'border-amber-500/40 bg-amber-950/60 text-amber-300',
  red: 'border-red-500/40 bg-red-950/60 text-red-300',
  neutral: 'border-surface-500 bg-surface-700 text-neutral-400',
};

/** A score as shown: the number, or "—" when there is none. */
export function scoreText(score: number | null | undefined): string {
  return score == null ? '—' : String(score);
}

/** In a newest-first list: the overall score of the first completed, scored run after `index`. */
export function previousOverall(runs: Run[], index: number): number | null {
  for (let i = index + 1; i < runs.length; i += 1) {
    const run = runs[i];
    if (statusKind(run.status) === 'Done' && run.scores && run.scores.overall != null) return run.scores.overall;
  }
  return null;
}
