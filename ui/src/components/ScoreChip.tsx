// A small dark chip: a grey label, then the score coloured by its tone ("—" without a score).
// An inline box, not a flex one, so the space after the label is laid out and the chip reads
// "SEO 59" (a flex item drops white space at its end).
import { scoreText, scoreTone, TONE_TEXT } from '../lib/scores';

export function ScoreChip({ label, score }: { label: string; score: number | null | undefined }) {
  return (
    <span class="inline-block whitespace-nowrap rounded-md border border-surface-600 bg-surface-800 px-1.5 py-0.5 text-[10px]">
      <span class="text-neutral-400">{label} </span>
      <span class={`font-bold tabular-nums ${TONE_TEXT[scoreTone(score)]}`}>{scoreText(score)}</span>
    </span>
  );
}
