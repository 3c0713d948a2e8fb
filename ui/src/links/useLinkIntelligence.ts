// The data of the links tab for one site: link counts, backlinks and the newest discovery
// job, reloaded together; polled 1,200 ms after each answer while the shown discovery is
// active. Only the answer of the newest load is stored, so a slow answer never replaces a
// newer one, and a discovery that has ended never shows as running again. A start is sent
// once until its refresh has loaded the new job.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { usePoll } from '../hooks/usePoll';
import { commandApi } from '../lib/api';
import { errorText } from '../lib/errors';
import type { Backlink, Discovery, LinkInsights } from '../lib/types';
import { completeSourceUrl, DISCOVERY_POLL_MS, emptyLinkInsights, isActiveDiscovery } from './linkRules';

export const REFRESH_FALLBACK = 'Link intelligence could not be loaded.';
export const CHECK_FALLBACK = 'The backlink could not be checked.';
export const START_FALLBACK = 'Native discovery could not be started.';
export const CANCEL_FALLBACK = 'Discovery could not be cancelled.';

type LoadedLinks = [LinkInsights, Backlink[], Discovery | null];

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
  const startInFlight = useRef(false);
  // The discovery on screen, which decides whether polling goes on.
  const shown = useRef<Discovery | null>(null);

  const { refresh } = usePoll<number, LoadedLinks>({
    key: siteId,
    intervalMs: DISCOVERY_POLL_MS,
    load: (id) => {
      setLoading(true);
      return Promise.all([commandApi.links.getInsights(id), commandApi.links.listBacklinks(id), commandApi.links.getDiscovery(id)]);
    },
    isFinal: () => !isActiveDiscovery(shown.current),
    onAnswer: ([nextInsights, nextBacklinks, nextDiscovery]) => {
      shown.current = laterDiscovery(shown.current, nextDiscovery);
      setInsights(nextInsights);
      setBacklinks(nextBacklinks);
      setDiscovery(shown.current);
      setError(null);
      setLoading(false);
    },
    onError: (rejection) => {
      setError(errorText(rejection, REFRESH_FALLBACK));
      setLoading(false);
    },
  });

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
