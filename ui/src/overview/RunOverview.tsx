// The "Overview" tab: how one audit run stands.
import { useAuditRun } from '../hooks/useAuditRun';
import { APP_NAME } from '../lib/brand';
import { RunStatusBanner } from './RunStatusBanner';

export function RunOverview({ runId }: { runId: number | null }) {
  const { run, error, cancelAudit } = useAuditRun(runId);

  if (runId == null) {
    return (
      <div class="flex h-full flex-col items-center justify-center gap-2 px-6 py-16 text-center">
        <h2 class="text-lg font-semibold text-white">{APP_NAME}</h2>
        <p class="text-sm text-neutral-400">Select an existing audit from the sidebar, or start a new one to begin.</p>
      </div>
    );
  }
  if (error !== null) {
    return (
      <div role="alert" class="flex h-full items-center justify-center px-6 py-16 text-center text-sm text-red-400" data-selectable>
        {error}
      </div>
    );
  }
  if (!run) {
    return <div class="flex h-full items-center justify-center py-16 text-sm text-neutral-500">Loading…</div>;
  }
  return (
    <div class="mx-auto flex max-w-6xl flex-col gap-4 px-4 py-5 sm:px-6">
      <RunStatusBanner run={run} onCancel={() => cancelAudit(run.id)} />
    </div>
  );
}
