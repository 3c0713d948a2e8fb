// Runs of the selected site: loaded whenever the site changes or a refresh is asked for,
// and every 1,500 ms while one of them is active. Rejections keep the last list.
import { useCallback, useEffect, useState } from 'preact/hooks';
import { commandApi } from '../lib/api';
import { isTerminalStatus } from '../lib/status';
import type { Run } from '../lib/types';
import { useInterval } from '../lib/useInterval';

export const RUNS_POLL_MS = 1_500;

export interface SiteRunsState {
  runs: Run[];
  /** Loads the runs again (of the site selected when the next render has happened). */
  refresh: () => void;
}

export function useSiteRuns(siteId: number | null): SiteRunsState {
  const [runs, setRuns] = useState<Run[]>([]);
  const [requests, setRequests] = useState(0);

  const load = useCallback(() => {
    if (siteId == null) {
      setRuns([]);
      return;
    }
    commandApi.audit.listRuns(siteId).then(setRuns, () => undefined);
  }, [siteId]);

  useEffect(load, [load, requests]);

  const anyActive = runs.some((run) => !isTerminalStatus(run.status));
  useInterval(load, RUNS_POLL_MS, anyActive, siteId);

  const refresh = useCallback(() => setRequests((n) => n + 1), []);
  return { runs, refresh };
}
