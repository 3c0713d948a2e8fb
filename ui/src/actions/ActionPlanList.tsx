// The "Action plan" section: counts, category chips and filters, and the findings as cards
// in priority order, 100 at a time.
import type { RunStatus, Finding } from '../lib/types';
import { statusKind } from '../lib/status';
import {
  CATEGORY_CHIPS,
  EFFORT_OPTIONS,
  filterActions,
  SEVERITY_OPTIONS,
  type ActionFilters,
} from './actionRules';
import { FilterSelect } from './FilterSelect';
import { FindingCard } from './FindingCard';

export const PAGE_SIZE = 100;
export const LOADING_FINDINGS_TEXT = 'Loading findings…';

export interface ActionPlanListProps {
  status: RunStatus;
  findings: Finding[];
  /** The run is done but its findings have not arrived yet. */
  loading?: boolean;
  filters: ActionFilters;
  shown: number;
  onFiltersChange: (filters: ActionFilters) => void;
  onShowMore: () => void;
  onExport: () => void;
}

export function ActionPlanList({
  status,
  findings,
  loading = false,
  filters,
  shown,
  onFiltersChange,
  onShowMore,
  onExport,
}: ActionPlanListProps) {
  const critical = findings.filter((f) => f.severity === 'Critical').length;
  const warnings = findings.filter((f) => f.severity === 'Warning').length;
  const actions = filterActions(findings, filters);
  const rows = actions.slice(0, shown);
  const remaining = actions.length - rows.length;

  let empty: string | null = null;
  if (loading) {
    empty = LOADING_FINDINGS_TEXT;
  } else if (findings.length === 0) {
    empty = statusKind(status) === 'Done' ? 'No findings recorded.' : 'Findings appear here as the audit runs.';
  } else if (actions.length === 0) {
    empty = 'No actions match the current filters.';
  }

  return (
    <section aria-labelledby="action-plan-title" class="flex flex-col gap-3">
      <div class="flex flex-wrap items-center justify-between gap-2">
        <div class="flex items-baseline gap-3">
          <h2 id="action-plan-title" class="text-lg font-bold tracking-tight text-white">
            Action plan
          </h2>
          {findings.length > 0 && (
            <span class="text-xs tabular-nums text-neutral-400">
              {critical} critical · {warnings} warnings
            </span>
          )}
        </div>
        {findings.length > 0 && (
          <button
            type="button"
            class="rounded-lg border border-brand-500/30 bg-brand-950/30 px-3 py-1.5 text-xs font-semibold text-brand-400 transition-colors hover:border-brand-500/60 hover:text-white"
            onClick={onExport}
          >
            Copy actions
          </button>
        )}
      </div>
      {findings.length > 0 && (
        <div class="flex flex-wrap items-center gap-2">
          {CATEGORY_CHIPS.map(([label, value]) => {
            const count = value === 'All' ? findings.length : findings.filter((f) => f.category === value).length;
            if (value !== 'All' && count === 0) return null;
            const active = filters.category === value;
            return (
              <button
                key={value}
                type="button"
                aria-pressed={active}
                class={`rounded-full border px-2.5 py-1 text-[11px] font-medium tabular-nums transition-colors ${
                  active
                    ? 'border-brand-500 bg-brand-600 text-white'
                    : 'border-surface-600 bg-surface-800 text-neutral-400 hover:text-neutral-200'
                }`}
                onClick={() => onFiltersChange({ ...filters, category: value })}
              >
                {label} {count}
              </button>
            );
          })}
          <FilterSelect
            label="Filter actions by severity"
            options={SEVERITY_OPTIONS}
            value={filters.severity}
            onChange={(severity) => onFiltersChange({ ...filters, severity })}
          />
          <FilterSelect
            label="Filter actions by effort"
            options={EFFORT_OPTIONS}
            value={filters.effort}
            onChange={(effort) => onFiltersChange({ ...filters, effort })}
          />
        </div>
      )}
      {empty !== null ? (
        <p
          role={loading ? 'status' : undefined}
          aria-busy={loading ? 'true' : undefined}
          class={`rounded-lg border border-dashed border-surface-600 px-4 py-6 text-center text-sm text-neutral-400 ${loading ? 'animate-pulse' : ''}`}
        >
          {empty}
        </p>
      ) : (
        <div class="flex flex-col gap-2">
          {rows.map((finding) => (
            <FindingCard key={finding.id} finding={finding} />
          ))}
          {remaining > 0 && (
            <button
              type="button"
              class="w-full rounded-lg border border-surface-600 bg-surface-800 py-2 text-xs font-medium text-neutral-300 transition-colors hover:bg-surface-700 hover:text-white"
              onClick={onShowMore}
            >
              Show {PAGE_SIZE} more · {remaining} remaining
            </button>
          )}
        </div>
      )}
    </section>
  );
}
