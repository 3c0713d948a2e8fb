// The data of the links tab for one site: link counts, backlinks and the newest discovery
// job, reloaded together; polled while a discovery is active.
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
  const [error, setError] = useState<string | null>(null);
  // Answers that arrive after the tab went away change nothing.
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const refresh = useCallback(async () => {
    setLoading(true);
    try {
      const [nextInsights, nextBacklinks, nextDiscovery] = await Promise.all([
        commandApi.links.getInsights(siteId),
        commandApi.links.listBacklinks(siteId),
        commandApi.links.getDiscovery(siteId),
      ]);
      if (!alive.current) return;
      setInsights(nextInsights);
      setBacklinks(nextBacklinks);
      setDiscovery(nextDiscovery);
      setError(null);
    } catch (rejection) {
      if (alive.current) setError(errorText(rejection, REFRESH_FALLBACK));
    } finally {
      if (alive.current) setLoading(false);
    }
  }, [siteId]);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  const active = isActiveDiscovery(discovery);
  useInterval(() => void refresh(), DISCOVERY_POLL_MS, active);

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
      setError(null);
      try {
        await commandApi.links.startDiscovery(siteId, maxPages);
      } catch (rejection) {
        if (alive.current) setError(errorText(rejection, START_FALLBACK));
        return false;
      }
      await refresh();
      return true;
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

  return { insights, backlinks, discovery, loading, checking, error, refresh, checkBacklink, startDiscovery, cancelDiscovery };
}
