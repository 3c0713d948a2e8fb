// The shown site and run of the interface (the rules are in ./selection): the loaded site
// list is taken in as it renders, and the run lists of the selected site through `runsLoaded`.
import { useCallback, useEffect, useMemo, useReducer } from 'preact/hooks';
import type { Run, Site } from '../lib/types';
import { INITIAL_SELECTION, nextSelection, shownRunId } from './selection';

export interface Selection {
  siteId: number | null;
  /** The shown run: the one chosen in History, else the selected site's newest. */
  runId: number | null;
  chooseSite: (site: Site) => void;
  chooseRun: (runId: number) => void;
  runCreated: (run: Run) => void;
  /** Takes in a loaded run list; newer runs of the selected site become shown. */
  runsLoaded: (runs: Run[]) => void;
}

export function useSelection(sites: Site[]): Selection {
  const [stored, dispatch] = useReducer(nextSelection, INITIAL_SELECTION);
  // The list is applied at once for this render and kept by the effect below.
  const state = useMemo(() => nextSelection(stored, { type: 'sitesLoaded', sites }), [stored, sites]);
  useEffect(() => dispatch({ type: 'sitesLoaded', sites }), [sites]);

  const chooseSite = useCallback((site: Site) => dispatch({ type: 'siteChosen', site }), []);
  const chooseRun = useCallback((runId: number) => dispatch({ type: 'runChosen', runId }), []);
  const runCreated = useCallback((run: Run) => dispatch({ type: 'runCreated', run }), []);
  const runsLoaded = useCallback((runs: Run[]) => dispatch({ type: 'runsLoaded', runs }), []);

  return { siteId: state.siteId, runId: shownRunId(state), chooseSite, chooseRun, runCreated, runsLoaded };
}
