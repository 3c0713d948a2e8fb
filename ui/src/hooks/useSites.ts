// The site list: loaded at start, refreshed every 2,000 ms while a site's latest run is active.
import { useCallback, useEffect, useState } from 'preact/hooks';
import { commandApi } from '../lib/api';
import { errorText } from '../lib/errors';
import { isActiveStatus } from '../lib/status';
import type { Site } from '../lib/types';
import { useInterval } from '../lib/useInterval';

export const SITES_POLL_MS = 2_000;
export const SITES_FALLBACK_ERROR = 'Sites could not be loaded.';

export interface SitesState {
  sites: Site[];
  loading: boolean;
  error: string | null;
  refresh: () => Promise<void>;
}

export function useSites(): SitesState {
  const [sites, setSites] = useState<Site[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);

  const refresh = useCallback(
    () =>
      commandApi.sites.list().then(
        (list) => {
          setSites(list);
          setError(null);
          setLoading(false);
        },
        (rejection: unknown) => {
          setError(errorText(rejection, SITES_FALLBACK_ERROR));
          setLoading(false);
        },
      ),
    [],
  );

  useEffect(() => {
    void refresh();
  }, [refresh]);

  const anyActive = sites.some((site) => isActiveStatus(site.latest_status));
  useInterval(() => void refresh(), SITES_POLL_MS, anyActive);

  return { sites, loading, error, refresh };
}
