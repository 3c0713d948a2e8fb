// The shown run: polled every 750 ms until it ends; once it is seen "Done" its findings,
// evidence and comparison are loaded together. Answers for a run id that is no longer
// shown are dropped. `findingsLoaded` tells an empty list that is the run's answer from
// one that has not arrived yet.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { commandApi } from '../lib/api';
import { runErrorText } from '../lib/errors';
import { isTerminalStatus, statusKind } from '../lib/status';
import type { Comparison, Finding, Run, RunEvidence } from '../lib/types';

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

  useEffect(() => {
    setState(EMPTY);
    if (runId == null) return undefined;
    let live = true;
    let timer: ReturnType<typeof setInterval> | undefined;
    const stop = () => {
      if (timer !== undefined) clearInterval(timer);
      timer = undefined;
    };
    const fail = (rejection: unknown) => {
      if (live) setState((s) => ({ ...s, error: runErrorText(rejection) }));
      return false;
    };

    // One load step; resolves true when the run needs no further polling.
    const step = async (): Promise<boolean> => {
      let run: Run;
      try {
        run = await commandApi.audit.getRun(runId);
      } catch (rejection) {
        return fail(rejection);
      }
      if (!live) return true;
      setState((s) => ({ ...s, run, error: null }));
      if (statusKind(run.status) === 'Done') {
        try {
          const [findings, evidence, comparison] = await Promise.all([
            commandApi.audit.getFindings(runId),
            commandApi.audit.getEvidence(runId).catch(() => null),
            commandApi.audit.getComparison(runId).catch(() => null),
          ]);
          if (live) setState((s) => ({ ...s, findings, findingsLoaded: true, evidence, comparison }));
        } catch (rejection) {
          return fail(rejection);
        }
      }
      return isTerminalStatus(run.status);
    };

    const repeat = () =>
      void step().then((finished) => {
        if (finished) stop();
      });

    void step().then((finished) => {
      if (!finished && live) timer = setInterval(repeat, RUN_POLL_MS);
    });
    return () => {
      live = false;
      stop();
    };
  }, [runId]);

  const cancelAudit = useCallback((id: number) => {
    commandApi.audit.cancel(id).catch((rejection: unknown) => {
      if (shownId.current === id) setState((s) => ({ ...s, error: runErrorText(rejection) }));
    });
  }, []);

  return { ...state, cancelAudit };
}
