// The shown site and run. A selection that no longer matches the site list falls back to
// the first site and its latest run; a run created by the new-audit dialog keeps its site
// selected while the refreshed list does not hold that site yet.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import type { Run, Site } from '../lib/types';

export interface Selection {
  siteId: number | null;
  runId: number | null;
  chooseSite: (site: Site) => void;
  chooseRun: (runId: number) => void;
  runCreated: (run: Run) => void;
}

export function useSelection(sites: Site[]): Selection {
  const [siteId, setSiteId] = useState<number | null>(null);
  const [runId, setRunId] = useState<number | null>(null);
  // The site of a just-created run, until a loaded list holds it.
  const awaitedSite = useRef<number | null>(null);

  useEffect(() => {
    if (awaitedSite.current !== null) {
      if (!sites.some((site) => site.id === awaitedSite.current)) return;
      awaitedSite.current = null;
    }
    if (sites.length === 0) {
      setSiteId(null);
      setRunId(null);
    } else if (!sites.some((site) => site.id === siteId)) {
      setSiteId(sites[0].id);
      setRunId(sites[0].latest_run_id ?? null);
    }
  }, [sites, siteId]);

  const chooseSite = useCallback((site: Site) => {
    awaitedSite.current = null;
    setSiteId(site.id);
    setRunId(site.latest_run_id ?? null);
  }, []);

  const chooseRun = useCallback((id: number) => setRunId(id), []);

  const runCreated = useCallback((run: Run) => {
    awaitedSite.current = run.target_id;
    setSiteId(run.target_id);
    setRunId(run.id);
  }, []);

  return { siteId, runId, chooseSite, chooseRun, runCreated };
}
