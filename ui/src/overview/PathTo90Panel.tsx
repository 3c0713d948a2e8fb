// "Path to 90+": the measured baseline, the highest-leverage findings and which playbook
// checks the run passed.
import { useState } from 'preact/hooks';
import { ALL_ACTIONS, filterActions, playbookEntry, siteOnlyCodes } from '../actions/actionRules';
import { RemediationPlaybook, type PlaybookRecord } from '../actions/playbook';
import { scoreText } from '../lib/scores';
import type { Finding, Scores } from '../lib/types';

export interface PathTo90Props {
  scores: Scores;
  findings: Finding[];
  /** The findings have not arrived yet: everything derived from them shows as loading. */
  loading?: boolean;
  localApplicable: boolean;
  siteAudit: boolean;
}

/** The playbook records that apply to the run. */
export function coverageRows(localApplicable: boolean, siteAudit: boolean): PlaybookRecord[] {
  return RemediationPlaybook.filter(
    (record) => (localApplicable || record.category !== 'Local') && (siteAudit || !siteOnlyCodes.has(record.code)),
  );
}

/** Findings of critical or high impact whose effort is not high; each finding counts. */
export function quickWins(findings: readonly Finding[]): number {
  return findings.filter((f) => {
    const entry = playbookEntry(f);
    return (entry.impact === 'Critical' || entry.impact === 'High') && entry.effort !== 'High';
  }).length;
}

/** The three findings of highest priority, ties in list order. */
export function topThree(findings: readonly Finding[]): Finding[] {
  return filterActions(findings, ALL_ACTIONS).slice(0, 3);
}

export function PathTo90Panel({ scores, findings, loading = false, localApplicable, siteAudit }: PathTo90Props) {
  const [coverageOpen, setCoverageOpen] = useState(false);
  const rows = coverageRows(localApplicable, siteAudit);
  const found = new Set(findings.map((f) => f.code));
  const clean = rows.filter((row) => !found.has(row.code)).length;
  const wins = quickWins(findings);
  const top = topThree(findings);

  return (
    <section aria-labelledby="path-title" class="rounded-xl border border-surface-600 bg-surface-800 p-4">
      <div class="grid grid-cols-1 gap-4 lg:grid-cols-[180px_minmax(0,1fr)_180px]">
        <div>
          <p id="path-title" class="text-[10px] font-semibold uppercase tracking-label text-brand-400">
            Path to 90+
          </p>
          <p class="mt-1">
            <span class="text-3xl font-bold tabular-nums text-white">{scoreText(scores.overall)}</span>
            <span class="text-sm text-neutral-400"> / 100</span>
          </p>
          <p class="text-[11px] text-neutral-400">Current measured baseline</p>
        </div>
        <div class="min-w-0">
          <h3 class="text-sm font-semibold text-white">Highest-leverage sequence</h3>
          {loading ? (
            <div role="status" aria-busy="true" class="mt-1 flex flex-col gap-1.5">
              <p class="text-[11px] text-neutral-400">Loading findings…</p>
              {[0, 1, 2].map((i) => (
                <div key={i} data-testid="path-placeholder" class="h-5 animate-pulse rounded bg-surface-700" />
              ))}
            </div>
          ) : (
            <p class="text-[11px] text-neutral-400">
              {wins} high-impact quick {wins === 1 ? 'win' : 'wins'}
            </p>
          )}
          {loading ? null : findings.length === 0 ? (
            <p class="mt-2 text-xs text-green-400">
              No deterministic findings were recorded. Validate real-user performance, indexing, citations, local outcomes,
              and conversions before treating the work as complete.
            </p>
          ) : (
            <ol class="mt-2 flex flex-col gap-1.5">
              {top.map((finding, i) => {
                const entry = playbookEntry(finding);
                return (
                  <li key={finding.id} class="flex min-w-0 items-center gap-2 text-xs">
                    <span class="flex h-5 w-5 shrink-0 items-center justify-center rounded-full bg-brand-600 text-[10px] font-bold text-white">
                      {i + 1}
                    </span>
                    <span class="min-w-0 flex-1 truncate text-neutral-200">{finding.title}</span>
                    <span class="shrink-0 text-[10px] text-neutral-400">
                      {entry.impact} · {entry.effort}
                    </span>
                  </li>
                );
              })}
            </ol>
          )}
        </div>
        <div class="rounded-lg border border-surface-600 bg-surface-900 p-3">
          <p>
            {loading ? (
              <span aria-hidden="true" class="inline-block h-7 w-8 animate-pulse rounded bg-surface-700 align-middle" />
            ) : (
              <span data-testid="clean-checks" class="text-2xl font-bold tabular-nums text-green-400">
                {clean}
              </span>
            )}
            <span class="text-xs text-neutral-400"> of {rows.length}</span>
          </p>
          <p class="text-[11px] text-neutral-400">Checks without findings</p>
          {!loading && (
            <button
              type="button"
              aria-expanded={coverageOpen}
              class="mt-1 text-xs font-medium text-brand-400 transition-colors hover:text-white"
              onClick={() => setCoverageOpen((o) => !o)}
            >
              {coverageOpen ? 'Hide coverage' : 'Review coverage'}
            </button>
          )}
        </div>
      </div>
      {coverageOpen && !loading && (
        <ul class="mt-4 grid grid-cols-1 gap-x-4 gap-y-1 sm:grid-cols-2 xl:grid-cols-3">
          {rows.map((row) => {
            const ok = !found.has(row.code);
            return (
              <li key={row.code} data-testid="coverage-row" class="flex min-w-0 items-center gap-2 text-[11px]">
                <span class={`shrink-0 font-bold ${ok ? 'text-green-400' : 'text-amber-400'}`}>{ok ? '✓' : '!'}</span>
                <span class="min-w-0 flex-1 truncate text-neutral-300">{row.label}</span>
                <span class="shrink-0 text-[10px] tracking-wider text-neutral-400 [font-variant:small-caps]">{row.category}</span>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
