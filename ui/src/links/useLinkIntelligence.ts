// The data of the links tab for one site: link counts, backlinks and the newest discovery
// job, reloaded together; polled while a discovery is active. Refreshes are numbered: only
// the answer of the newest one is stored, so a slow answer never replaces a newer one (and a
// discovery that has ended never shows as running again). A poll waits for the refresh in
// flight, and a start is sent once until its refresh has loaded the new job.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { commandApi } from '../lib/api';
import { errorText } from '../lib/errors';
import type { Backlink, Discovery, LinkInsights } from '../lib/types';
import { useInterval } from '../lib/useInterval';
import { completeSourceUrl, DISCOVERY_POLL_MS, emptyLinkInsights, isActiveDiscovery } from './linkRules';

export const REFRESH_FALLBACK = 'Link intelligence could not be loaded.';
export const CHECK_FALLBACK = 'The backlink could not be checked.';
export const START_FALLBACK = 'Native discovery could not be started.';
export const CANCEL_FALLBACK = 'Discovery could not be cancelled.';

export interface LinkIntelligence {
  insights: LinkInsights;
  backlinks: Backlink[];
  discovery: Discovery | null;
  loading: boolean;
  checking: boolean;
  /** A discovery start is in flight, up to the refresh that loads the new job. */
  starting: boolean;
  error: string | null;
  refresh: () => Promise<void>;
  checkBacklink: (sourceText: string) => Promise<boolean>;
  startDiscovery: (maxPages: number) => Promise<boolean>;
  cancelDiscovery: () => Promise<void>;
}

export function useLinkIntelligence(siteId: number): LinkIntelligence {
  const [insights, setInsights] = useState<LinkInsights>(emptyLinkInsights);
  const [backlinks, setBacklinks] = useState<Backlink[]>([]);
  const [discovery, setDiscovery] = useState<Discovery | null>(null);
  const [loading, setLoading] = useState(false);
  const [checking, setChecking] = useState(false);
  const [starting, setStarting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // Answers that arrive after the tab went away change nothing.
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );
  // The number of the newest refresh, and how many refreshes are still awaited.
  const requests = useRef(0);
  const inFlight = useRef(0);
  const startInFlight = useRef(false);

  const refresh = useCallback(async () => {
    requests.current += 1;
    const request = requests.current;
    inFlight.current += 1;
    setLoading(true);
    try {
      const [nextInsights, nextBacklinks, nextDiscovery] = await Promise.all([
        commandApi.links.getInsights(siteId),
        commandApi.links.listBacklinks(siteId),
        commandApi.links.getDiscovery(siteId),
      ]);
      if (!alive.current || request !== requests.current) return;
      setInsights(nextInsights);
      setBacklinks(nextBacklinks);
      setDiscovery((current) => laterDiscovery(current, nextDiscovery));
      setError(null);
    } catch (rejection) {
      if (alive.current && request === requests.current) setError(errorText(rejection, REFRESH_FALLBACK));
    } finally {
      inFlight.current -= 1;
      if (alive.current && request === requests.current) setLoading(false);
    }
  }, [siteId]);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  const active = isActiveDiscovery(discovery);
  useInterval(
    () => {
      if (inFlight.current === 0) void refresh();
    },
    DISCOVERY_POLL_MS,
    active,
  );

  const checkBacklink = useCallback(
    async (sourceText: string) => {
      if (sourceText.trim() === '') return false;
      setChecking(true);
      setError(null);
      try {
        await commandApi.links.checkBacklink(siteId, completeSourceUrl(sourceText));
        await refresh();
        return true;
      } catch (rejection) {
        if (alive.current) setError(errorText(rejection, CHECK_FALLBACK));
        return false;
      } finally {
        if (alive.current) setChecking(false);
      }
    },
    [siteId, refresh],
  );

  const startDiscovery = useCallback(
    async (maxPages: number) => {
      if (startInFlight.current) return false;
      startInFlight.current = true;
      setStarting(true);
      setError(null);
      try {
        try {
          await commandApi.links.startDiscovery(siteId, maxPages);
        } catch (rejection) {
          if (alive.current) setError(errorText(rejection, START_FALLBACK));
          return false;
        }
        await refresh();
        return true;
      } finally {
        startInFlight.current = false;
        if (alive.current) setStarting(false);
      }
    },
    [siteId, refresh],
  );

  const cancelDiscovery = useCallback(async () => {
    if (!discovery) return;
    setError(null);
    try {
      await commandApi.links.cancelDiscovery(discovery.id);
    } catch (rejection) {
      if (alive.current) setError(errorText(rejection, CANCEL_FALLBACK));
      return;
    }
    await refresh();
  }, [discovery, refresh]);

  return { insights, backlinks, discovery, loading, checking, starting, error, refresh, checkBacklink, startDiscovery, cancelDiscovery };
}

/**
 * The discovery to show after a refresh: the loaded one, except that a job once seen ended
 * stays ended (a job never runs again after it ended, so an answer saying so is out of date).
 */
export function laterDiscovery(current: Discovery | null, loaded: Discovery | null): Discovery | null {
  if (current && loaded && current.id === loaded.id && !isActiveDiscovery(current) && isActiveDiscovery(loaded)) return current;
  return loaded;
}
