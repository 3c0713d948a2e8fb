// The site list: loaded at start, and again 2,000 ms after each answer while a site's latest
// run is active. A refresh (after a new audit) loads it at once and supersedes a poll in flight.
import { useState } from 'preact/hooks';
import { commandApi } from '../lib/api';
import { errorText } from '../lib/errors';
import { isActiveStatus } from '../lib/status';
import type { Site } from '../lib/types';
import { usePoll } from './usePoll';

export const SITES_POLL_MS = 2_000;
export const SITES_FALLBACK_ERROR = 'Sites could not be loaded.';

const SITE_LIST = 'sites';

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

  const { refresh } = usePoll<typeof SITE_LIST, Site[]>({
    key: SITE_LIST,
    intervalMs: SITES_POLL_MS,
    load: () => commandApi.sites.list(),
    isFinal: (list) => !list.some((site) => isActiveStatus(site.latest_status)),
    onAnswer: (list) => {
      setSites(list);
      setError(null);
      setLoading(false);
    },
    onError: (rejection) => {
      setError(errorText(rejection, SITES_FALLBACK_ERROR));
      setLoading(false);
    },
  });

  return { sites, loading, error, refresh };
}
