// Runs of the selected site: loaded whenever the site changes or a refresh is asked for,
// and again 1,500 ms after each answer while one of them is active. Rejections keep the
// last list. Each applied list is also handed to `onRuns` when one is given.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { commandApi } from '../lib/api';
import { isTerminalStatus } from '../lib/status';
import type { Run } from '../lib/types';
import { usePoll } from './usePoll';

export const RUNS_POLL_MS = 1_500;

export interface SiteRunsState {
  runs: Run[];
  /** Loads the runs again (of the site selected when the next render has happened). */
  refresh: () => void;
}

export function useSiteRuns(siteId: number | null, onRuns?: (runs: Run[]) => void): SiteRunsState {
  const [runs, setRuns] = useState<Run[]>([]);
  const [requests, setRequests] = useState(0);

  const poll = usePoll<number, Run[]>({
    key: siteId,
    intervalMs: RUNS_POLL_MS,
    load: (id) => commandApi.audit.listRuns(id),
    isFinal: (list) => list.every((run) => isTerminalStatus(run.status)),
    onAnswer: (list) => {
      setRuns(list);
      onRuns?.(list);
    },
    onError: () => undefined,
  });

  useEffect(() => {
    if (siteId == null) setRuns([]);
  }, [siteId]);

  // A refresh asked for together with a change of site is served by the new site's first load.
  const refreshedSite = useRef(siteId);
  useEffect(() => {
    const sameSite = refreshedSite.current === siteId;
    refreshedSite.current = siteId;
    if (requests > 0 && sameSite) void poll.refresh();
  }, [requests, siteId, poll.refresh]);

  const refresh = useCallback(() => setRequests((n) => n + 1), []);
  return { runs, refresh };
}
