// The "History" tab: every run of the site, newest first, with its scope, status, pillar
// scores and the change of its overall score against the nearest older completed run.
// A row reopens its run in the overview.
import { EmptyStateCard } from '../components/EmptyStateCard';
import { OverallDeltaChip } from '../components/OverallDeltaChip';
import { RunStatusLabel } from '../components/RunStatusLabel';
import { ScoreChip } from '../components/ScoreChip';
import { formatDateTime } from '../lib/dates';
import { auditModeLabel } from '../lib/labels';
import { previousOverall } from '../lib/scores';
import type { Run } from '../lib/types';

export interface HistoryTabProps {
  /** The site's runs, newest first. */
  runs: Run[];
  activeRunId: number | null;
  onSelect: (runId: number) => void;
  onNewAudit: () => void;
}

const GRID = 'grid grid-cols-[minmax(0,1fr)_110px_minmax(0,1.2fr)_28px] items-center gap-3';

function RunScores({ runs, index }: { runs: Run[]; index: number }) {
  const scores = runs[index].scores;
  if (!scores) return <span class="text-xs text-neutral-400">Awaiting scores</span>;
  return (
    <span data-testid="run-scores" class="flex flex-wrap gap-1.5">
      <ScoreChip label="SEO" score={scores.seo} />
      <ScoreChip label="AEO" score={scores.aeo} />
      <ScoreChip label="GEN" score={scores.generative} />
      <ScoreChip label="LOC" score={scores.local} />
      <OverallDeltaChip current={scores.overall} baseline={previousOverall(runs, index)} />
    </span>
  );
}

function RunDate({ run }: { run: Run }) {
  return (
    <span class="flex min-w-0 flex-col">
      <span class="truncate text-sm text-neutral-100">{formatDateTime(run.created_at)}</span>
      <span class="truncate text-[11px] text-neutral-400">
        Run #{run.id} · {auditModeLabel(run)}
      </span>
    </span>
  );
}

const FOCUS = 'focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-inset focus-visible:ring-brand-400';

export function HistoryTab({ runs, activeRunId, onSelect, onNewAudit }: HistoryTabProps) {
  return (
    <div class="mx-auto flex w-full max-w-[72rem] flex-col gap-4 p-4 sm:p-7">
      <div class="flex flex-col gap-2 sm:flex-row sm:items-end sm:justify-between">
        <div>
          <h2 class="text-lg font-semibold text-white">Audit history</h2>
          <p class="text-xs text-neutral-400">Compare health over time and reopen any previous report.</p>
        </div>
        <button
          type="button"
          class="self-start text-sm font-semibold text-brand-400 transition-colors hover:text-brand-500 sm:self-auto"
          onClick={onNewAudit}
        >
          + Run another audit
        </button>
      </div>
      {runs.length === 0 ? (
        <EmptyStateCard
          title="No audit history"
          detail="Run an audit to establish this site's first health baseline."
          actionLabel="Run audit"
          onAction={onNewAudit}
        />
      ) : (
        <>
          <div data-testid="history-table" class="hidden overflow-hidden rounded-xl border border-surface-600 bg-surface-800 lg:block">
            <div class={`${GRID} border-b border-surface-600 px-4 py-2 text-[10px] font-semibold uppercase tracking-wider text-neutral-400`}>
              <span>Run</span>
              <span>Status</span>
              <span>Scores</span>
              <span />
            </div>
            {runs.map((run, index) => (
              <button
                key={run.id}
                type="button"
                data-testid="history-row"
                data-run-id={run.id}
                aria-current={run.id === activeRunId ? 'true' : undefined}
                class={`${GRID} w-full border-b border-surface-700 px-4 py-3 text-left transition-colors last:border-b-0 ${FOCUS} ${
                  run.id === activeRunId ? 'bg-brand-950/40 hover:bg-brand-950/60' : 'hover:bg-surface-700/60'
                }`}
                onClick={() => onSelect(run.id)}
              >
                <RunDate run={run} />
                <RunStatusLabel status={run.status} />
                <RunScores runs={runs} index={index} />
                <span aria-hidden="true" class="text-right text-lg text-neutral-500">
                  ›
                </span>
              </button>
            ))}
          </div>
          <div data-testid="history-cards" class="flex flex-col gap-3 lg:hidden">
            {runs.map((run, index) => (
              <button
                key={run.id}
                type="button"
                data-testid="history-card"
                data-run-id={run.id}
                aria-current={run.id === activeRunId ? 'true' : undefined}
                class={`flex w-full flex-col gap-3 rounded-xl border px-4 py-3 text-left transition-colors ${FOCUS} ${
                  run.id === activeRunId
                    ? 'border-brand-500/50 bg-brand-950/40'
                    : 'border-surface-600 bg-surface-800 hover:border-surface-500'
                }`}
                onClick={() => onSelect(run.id)}
              >
                <span class="flex w-full items-start justify-between gap-3">
                  <RunDate run={run} />
                  <RunStatusLabel status={run.status} />
                </span>
                <RunScores runs={runs} index={index} />
              </button>
            ))}
          </div>
        </>
      )}
    </div>
  );
}
