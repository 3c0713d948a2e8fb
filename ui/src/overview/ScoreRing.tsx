// A score dial: an arc from twelve o'clock whose length and colour follow the score.
import { scoreText, scoreTone, type Tone } from '../lib/scores';

const ARC_COLOURS: Record<Tone, string> = {
  green: '#22c55e',
  amber: '#f59e0b',
  red: '#ef4444',
  neutral: '#2c2c3a',
};

export interface ScoreRingProps {
  label: string;
  score: number | null | undefined;
  size?: number;
  strokeWidth?: number;
}

export function ringGeometry(score: number | null | undefined, size: number, strokeWidth: number) {
  const radius = (size - strokeWidth) / 2;
  const circumference = 2 * Math.PI * radius;
  const fraction = score == null ? 0 : Math.min(100, Math.max(0, score)) / 100;
  return { radius, circumference, offset: circumference * (1 - fraction), colour: ARC_COLOURS[scoreTone(score)] };
}

export function ScoreRing({ label, score, size = 96, strokeWidth = 8 }: ScoreRingProps) {
  const { radius, circumference, offset, colour } = ringGeometry(score, size, strokeWidth);
  const large = size >= 112;
  return (
    <div class="flex max-w-[min(100%,112px)] flex-col items-center gap-2 sm:max-w-full" style={{ width: `${size}px` }}>
      <div class="relative aspect-square w-full">
        <svg viewBox={`0 0 ${size} ${size}`} class="h-full w-full -rotate-90" aria-hidden="true">
          <circle cx={size / 2} cy={size / 2} r={radius} fill="none" stroke="#1a1a24" stroke-width={strokeWidth} />
          <circle
            data-testid="score-arc"
            cx={size / 2}
            cy={size / 2}
            r={radius}
            fill="none"
            stroke={colour}
            stroke-width={strokeWidth}
            stroke-linecap="round"
            stroke-dasharray={String(circumference)}
            stroke-dashoffset={String(offset)}
            style={{ transition: 'stroke-dashoffset 0.6s ease' }}
          />
        </svg>
        <span
          data-testid="score-value"
          class={`absolute inset-0 flex items-center justify-center font-bold tabular-nums ${large ? 'text-3xl' : 'text-2xl'}`}
          style={{ color: colour }}
        >
          {scoreText(score)}
        </span>
      </div>
      <span class={`font-semibold uppercase tracking-wider text-neutral-400 ${large ? 'text-[11px]' : 'text-[10px]'}`}>{label}</span>
    </div>
  );
}
