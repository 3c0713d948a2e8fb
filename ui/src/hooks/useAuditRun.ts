// The shown run: polled every 750 ms after each answer until it ends; once it is seen
// "Done" its findings, evidence and comparison are loaded together, and a failure of the
// findings keeps it polled. Answers for a run id that is no longer shown are dropped.
// `findingsLoaded` tells an empty list that is the run's answer from one that has not
// arrived yet.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { commandApi } from '../lib/api';
import { runErrorText } from '../lib/errors';
import { isTerminalStatus, statusKind } from '../lib/status';
import type { Comparison, Finding, Run, RunEvidence } from '../lib/types';
import { usePoll } from './usePoll';

export const RUN_POLL_MS = 750;

export interface AuditRunState {
  run: Run | null;
  findings: Finding[];
  /** True once the findings of the done run have arrived. */
  findingsLoaded: boolean;
  evidence: RunEvidence | null;
  comparison: Comparison | null;
  error: string | null;
  cancelAudit: (runId: number) => void;
}

interface Loaded {
  run: Run | null;
  findings: Finding[];
  findingsLoaded: boolean;
  evidence: RunEvidence | null;
  comparison: Comparison | null;
  error: string | null;
}

const EMPTY: Loaded = { run: null, findings: [], findingsLoaded: false, evidence: null, comparison: null, error: null };

export function useAuditRun(runId: number | null): AuditRunState {
  const [state, setState] = useState<Loaded>(EMPTY);
  const shownId = useRef(runId);
  shownId.current = runId;

  useEffect(() => setState(EMPTY), [runId]);

  usePoll<number, Run>({
    key: runId,
    intervalMs: RUN_POLL_MS,
    load: (id) => commandApi.audit.getRun(id),
    isFinal: (run) => isTerminalStatus(run.status),
    onAnswer: async (run, id, isCurrent) => {
      setState((s) => ({ ...s, run, error: null }));
      if (statusKind(run.status) !== 'Done') return;
      const [findings, evidence, comparison] = await Promise.all([
        commandApi.audit.getFindings(id),
        commandApi.audit.getEvidence(id).catch(() => null),
        commandApi.audit.getComparison(id).catch(() => null),
      ]);
      if (isCurrent()) setState((s) => ({ ...s, findings, findingsLoaded: true, evidence, comparison }));
    },
    onError: (rejection) => setState((s) => ({ ...s, error: runErrorText(rejection) })),
    retryUntilAnswered: true,
  });

  const cancelAudit = useCallback((id: number) => {
    commandApi.audit.cancel(id).catch((rejection: unknown) => {
      if (shownId.current === id) setState((s) => ({ ...s, error: runErrorText(rejection) }));
    });
  }, []);

  return { ...state, cancelAudit };
}
