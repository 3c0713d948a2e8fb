// "Since prior audit": the score changes, resolved and new finding codes, and page coverage
// against the previous completed run of the site.
import { parseUtcStamp } from '../lib/dates';
import type { Comparison } from '../lib/types';

/** A value above 0 with a leading "+", others in plain decimal form. */
export function signedText(value: number): string {
  return value > 0 ? `+${value}` : String(value);
}

export function baselineDate(stamp: string): string {
  const date = parseUtcStamp(stamp);
  return date ? date.toLocaleDateString(undefined, { month: 'short', day: 'numeric', year: 'numeric' }) : 'unknown date';
}

function DeltaChip({ label, value }: { label: string; value: number | null }) {
  const cls = value == null ? 'text-neutral-400' : value > 0 ? 'text-green-400' : value < 0 ? 'text-red-400' : 'text-neutral-300';
  return (
    <span class="inline-flex items-center gap-1 rounded-md border border-surface-600 bg-surface-900 px-2 py-1 text-[11px]">
      <span class="text-neutral-400">{label}</span>
      <span class={`font-bold tabular-nums ${cls}`}>{value == null ? '—' : signedText(value)}</span>
    </span>
  );
}

export function ComparisonPanel({ comparison }: { comparison: Comparison }) {
  const d = comparison.score_delta;
  return (
    <section
      aria-label="Since prior audit"
      class="flex flex-wrap items-center gap-x-5 gap-y-3 rounded-xl border border-surface-600 bg-surface-800 px-4 py-3"
    >
      <div>
        <p class="text-[10px] font-semibold uppercase tracking-label text-brand-400">Since prior audit</p>
        <p class="text-xs text-neutral-400">
          Run #{comparison.baseline_run_id} · {baselineDate(comparison.baseline_created_at)}
        </p>
      </div>
      <div class="flex flex-wrap gap-2">
        <DeltaChip label="Overall" value={d.overall} />
        <DeltaChip label="SEO" value={d.seo} />
        <DeltaChip label="AEO" value={d.aeo} />
        <DeltaChip label="Gen" value={d.generative} />
        <DeltaChip label="Local" value={d.local} />
      </div>
      <div class="ml-auto text-right text-xs">
        <p class="tabular-nums">
          <span class="text-green-400">{comparison.resolved_findings.length} resolved</span>
          <span class="text-neutral-400"> · </span>
          <span class="text-amber-400">{comparison.new_findings.length} new</span>
        </p>
        <p class="text-[11px] text-neutral-400">
          {comparison.pages_delta === 0 ? 'Same page coverage' : `${signedText(comparison.pages_delta)} pages in scope`}
        </p>
      </div>
    </section>
  );
}
