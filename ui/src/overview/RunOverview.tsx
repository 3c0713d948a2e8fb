// The "Overview" tab: how one audit run stands — comparison, score dials, status, evidence,
// the path to 90+ and the action plan with its export.
import { useState } from 'preact/hooks';
import { ActionPlanList, PAGE_SIZE } from '../actions/ActionPlanList';
import { ALL_ACTIONS, type ActionFilters } from '../actions/actionRules';
import { ActionExportDialog } from '../export/ActionExportDialog';
import { useAuditRun } from '../hooks/useAuditRun';
import { APP_NAME } from '../lib/brand';
import { isSiteCrawl } from '../lib/labels';
import { statusKind } from '../lib/status';
import { ComparisonPanel } from './ComparisonPanel';
import { EvidencePanel } from './EvidencePanel';
import { PathTo90Panel } from './PathTo90Panel';
import { RunStatusBanner } from './RunStatusBanner';
import { ScoreRing } from './ScoreRing';

export const SCORE_NOTE =
  'Scores are deterministic indicators from delivered source HTML, response evidence, content structure, links, and JSON-LD. Generative measures source fitness—not live AI citations. Local is excluded when it was not selected.';

export function RunOverview({ runId }: { runId: number | null }) {
  if (runId == null) {
    return (
      <div class="flex h-full flex-col items-center justify-center gap-2 px-6 py-16 text-center">
        <h2 class="text-lg font-semibold text-white">{APP_NAME}</h2>
        <p class="text-sm text-neutral-400">Select an existing audit from the sidebar, or start a new one to begin.</p>
      </div>
    );
  }
  // A new run starts from fresh view state: filters, rows shown and the export dialog.
  return <RunView key={runId} runId={runId} />;
}

function RunView({ runId }: { runId: number }) {
  const { run, findings, findingsLoaded, evidence, comparison, error, cancelAudit } = useAuditRun(runId);
  const [filters, setFilters] = useState<ActionFilters>(ALL_ACTIONS);
  const [shown, setShown] = useState(PAGE_SIZE);
  const [exportOpen, setExportOpen] = useState(false);

  if (error !== null) {
    return (
      <div role="alert" class="flex h-full items-center justify-center px-6 py-16 text-center text-sm text-red-400" data-selectable>
        {error}
      </div>
    );
  }
  if (!run) {
    return <div class="flex h-full items-center justify-center py-16 text-sm text-neutral-400">Loading…</div>;
  }

  const done = statusKind(run.status) === 'Done';
  // A done run's empty list means nothing until its findings have arrived: the panels that
  // derive from them show a loading state, never an all-clear.
  const findingsPending = done && !findingsLoaded;
  const scores = run.scores;
  const dials: Array<[string, number | null | undefined, number]> = [
    ['SEO', scores?.seo, 96],
    ['AEO', scores?.aeo, 96],
    ['Generative', scores?.generative, 96],
    ['Local', scores?.local, 96],
    ['Overall', scores?.overall, 112],
  ];

  return (
    <div class="mx-auto flex max-w-6xl flex-col gap-4 px-4 py-5 sm:px-6">
      {comparison && <ComparisonPanel comparison={comparison} />}
      <div class="grid grid-cols-1 gap-3 sm:grid-cols-2 min-[768px]:grid-cols-3 xl:grid-cols-5">
        {dials.map(([label, score, size]) => (
          <div key={label} class="flex items-center justify-center rounded-xl border border-surface-600 bg-surface-800 p-4">
            <ScoreRing label={label} score={score} size={size} />
          </div>
        ))}
      </div>
      {scores && <p class="text-[11px] text-neutral-400">{SCORE_NOTE}</p>}
      <RunStatusBanner run={run} onCancel={() => cancelAudit(run.id)} />
      {done && evidence && <EvidencePanel evidence={evidence} mode={run.mode} />}
      {done && scores && (
        <PathTo90Panel
          scores={scores}
          findings={findings}
          loading={findingsPending}
          localApplicable={run.local_applicable}
          siteAudit={isSiteCrawl(run.mode)}
        />
      )}
      <ActionPlanList
        status={run.status}
        findings={findings}
        loading={findingsPending}
        filters={filters}
        shown={shown}
        onFiltersChange={(next) => {
          setFilters(next);
          setShown(PAGE_SIZE);
        }}
        onShowMore={() => setShown((n) => n + PAGE_SIZE)}
        onExport={() => setExportOpen(true)}
      />
      {exportOpen && (
        <ActionExportDialog run={run} findings={findings} initialFilters={filters} onClose={() => setExportOpen(false)} />
      )}
    </div>
  );
}
