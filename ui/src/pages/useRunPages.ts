// The page inventory of one run: loaded when the run id is set or changes, and again on
// refresh; never polled. Only the answer of the newest request is stored, so a slow answer
// for an earlier run or reload never replaces a newer one.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { commandApi } from '../lib/api';
import { errorText } from '../lib/errors';
import type { Page, PageSummary } from '../lib/types';

export const PAGES_ERROR_FALLBACK = 'Page evaluations could not be loaded.';

export interface RunPagesState {
  pages: Page[];
  summary: PageSummary | null;
  loading: boolean;
  loaded: boolean;
  error: string | null;
  /** Loaded, and the run has no pages. */
  empty: boolean;
  /** The run is done, yet none of its fetched pages carries a score. */
  requiresRerun: boolean;
  /** Some pages are scored and some are unavailable. */
  partialCrawl: boolean;
  refresh: () => void;
}

interface Loaded {
  pages: Page[];
  summary: PageSummary | null;
  loading: boolean;
  loaded: boolean;
  error: string | null;
}

const START: Loaded = { pages: [], summary: null, loading: false, loaded: false, error: null };

export function useRunPages(runId: number | null): RunPagesState {
  const [state, setState] = useState<Loaded>(START);
  const requests = useRef(0);
  const shownId = useRef(runId);
  shownId.current = runId;

  const load = useCallback((id: number) => {
    requests.current += 1;
    const request = requests.current;
    setState((s) => ({ ...s, loading: true, error: null }));
    commandApi.audit.getPages(id).then(
      (answer) => {
        if (request !== requests.current) return;
        setState({ pages: answer.pages, summary: answer.summary, loading: false, loaded: true, error: null });
      },
      (rejection: unknown) => {
        if (request !== requests.current) return;
        setState({ pages: [], summary: null, loading: false, loaded: false, error: errorText(rejection, PAGES_ERROR_FALLBACK) });
      },
    );
  }, []);

  useEffect(() => {
    requests.current += 1;
    setState(START);
    if (runId != null) load(runId);
  }, [runId, load]);

  const refresh = useCallback(() => {
    if (shownId.current != null) load(shownId.current);
  }, [load]);

  const { summary } = state;
  return {
    ...state,
    empty: state.loaded && summary != null && summary.total_pages === 0,
    requiresRerun: summary?.requires_rerun ?? false,
    partialCrawl: summary != null && summary.scored_pages > 0 && summary.unavailable_pages > 0,
    refresh,
  };
}
