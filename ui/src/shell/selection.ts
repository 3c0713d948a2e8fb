// The rules of the shown site and run, free of any component. A chosen site shows its newest
// run, the highest run id that any answer, a started audit included, has named for it (the
// core numbers runs in the order they start), so answers that arrive late or out of order
// never bring an older run back; a run chosen in History stays shown until another site is
// chosen or an audit is started. A site that the list no longer holds falls back to the
// first site, except the site of a just-started run while the list does not hold it yet.
import type { Run, Site } from '../lib/types';

export interface SelectionState {
  siteId: number | null;
  /** The run chosen in History; null shows the site's newest run. */
  chosenRunId: number | null;
  /** The site of a just-started run, until a loaded list holds it. */
  awaitedSiteId: number | null;
  /** The highest run id seen of each site. */
  newestRuns: ReadonlyMap<number, number>;
}

export type SelectionEvent =
  | { type: 'sitesLoaded'; sites: Site[] }
  | { type: 'runsLoaded'; runs: Run[] }
  | { type: 'siteChosen'; site: Site }
  | { type: 'runChosen'; runId: number }
  | { type: 'runCreated'; run: Run };

export const INITIAL_SELECTION: SelectionState = {
  siteId: null,
  chosenRunId: null,
  awaitedSiteId: null,
  newestRuns: new Map(),
};

/** The map with the given (site, run) pairs taken in, or the same map when none is newer. */
function withRuns(known: ReadonlyMap<number, number>, pairs: Array<[number, number | null]>): ReadonlyMap<number, number> {
  let next: Map<number, number> | null = null;
  for (const [siteId, runId] of pairs) {
    if (runId === null) continue;
    const current = (next ?? known).get(siteId);
    if (current !== undefined && current >= runId) continue;
    next ??= new Map(known);
    next.set(siteId, runId);
  }
  return next ?? known;
}

function withNewest(state: SelectionState, pairs: Array<[number, number | null]>): SelectionState {
  const newestRuns = withRuns(state.newestRuns, pairs);
  return newestRuns === state.newestRuns ? state : { ...state, newestRuns };
}

function sitesLoaded(state: SelectionState, sites: Site[]): SelectionState {
  const seen = withNewest(
    state,
    sites.map((site) => [site.id, site.latest_run_id ?? null]),
  );
  const holds = (id: number | null) => sites.some((site) => site.id === id);
  if (seen.awaitedSiteId !== null) {
    if (!holds(seen.awaitedSiteId)) return seen;
    return { ...seen, awaitedSiteId: null };
  }
  if (sites.length === 0) {
    return seen.siteId === null && seen.chosenRunId === null ? seen : { ...seen, siteId: null, chosenRunId: null };
  }
  if (!holds(seen.siteId)) return { ...seen, siteId: sites[0].id, chosenRunId: null };
  return seen;
}

export function nextSelection(state: SelectionState, event: SelectionEvent): SelectionState {
  switch (event.type) {
    case 'sitesLoaded':
      return sitesLoaded(state, event.sites);
    case 'runsLoaded':
      return withNewest(
        state,
        event.runs.map((run) => [run.target_id, run.id]),
      );
    case 'siteChosen': {
      const seen = withNewest(state, [[event.site.id, event.site.latest_run_id ?? null]]);
      return { ...seen, siteId: event.site.id, chosenRunId: null, awaitedSiteId: null };
    }
    case 'runChosen':
      return state.chosenRunId === event.runId ? state : { ...state, chosenRunId: event.runId };
    case 'runCreated': {
      const seen = withNewest(state, [[event.run.target_id, event.run.id]]);
      return { ...seen, siteId: event.run.target_id, chosenRunId: null, awaitedSiteId: event.run.target_id };
    }
  }
}

/** The run to show: the chosen one, else the newest known of the selected site. */
export function shownRunId(state: SelectionState): number | null {
  if (state.chosenRunId !== null) return state.chosenRunId;
  if (state.siteId === null) return null;
  return state.newestRuns.get(state.siteId) ?? null;
}
