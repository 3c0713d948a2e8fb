import { describe, expect, it } from 'vitest';
import type { Run, Site } from '../lib/types';
import { run, site } from '../testing/records';
import { INITIAL_SELECTION, nextSelection, shownRunId, type SelectionEvent } from './selection';

const sitesLoaded = (...sites: Site[]): SelectionEvent => ({ type: 'sitesLoaded', sites });
const runsLoaded = (...runs: Run[]): SelectionEvent => ({ type: 'runsLoaded', runs });
const siteChosen = (chosen: Site): SelectionEvent => ({ type: 'siteChosen', site: chosen });
const runChosen = (runId: number): SelectionEvent => ({ type: 'runChosen', runId });
const runCreated = (created: Run): SelectionEvent => ({ type: 'runCreated', run: created });

// Site 1 whose run 10 was cancelled, as a list loaded before run 11 started lists it.
const cancelledA = site(1, { latest_run_id: 10, latest_status: 'Cancelled' });
const siteB = site(2, { latest_run_id: 20 });

function play(events: SelectionEvent[]) {
  const state = events.reduce(nextSelection, INITIAL_SELECTION);
  return { siteId: state.siteId, runId: shownRunId(state) };
}

describe('selection', () => {
  it.each<[string, SelectionEvent[], { siteId: number | null; runId: number | null }]>([
    ['nothing loaded yet', [], { siteId: null, runId: null }],
    ['the first listed site and its newest run', [sitesLoaded(siteB, cancelledA)], { siteId: 2, runId: 20 }],
    ['a site without runs', [sitesLoaded(site(3, { latest_run_id: null }))], { siteId: 3, runId: null }],
    ['an empty list clears a selection', [sitesLoaded(siteB), sitesLoaded()], { siteId: null, runId: null }],
    [
      'a site the list no longer holds falls back to the first',
      [sitesLoaded(cancelledA, siteB), siteChosen(siteB), sitesLoaded(cancelledA)],
      { siteId: 1, runId: 10 },
    ],
    [
      'a restarted site chosen again from a list loaded before the restart shows the new run',
      [sitesLoaded(cancelledA, siteB), runCreated(run(11, { status: 'Pending' })), siteChosen(siteB), siteChosen(cancelledA)],
      { siteId: 1, runId: 11 },
    ],
    [
      'the same, with the late list arriving after the site was chosen again',
      [
        sitesLoaded(cancelledA, siteB),
        runCreated(run(11, { status: 'Pending' })),
        siteChosen(siteB),
        siteChosen(cancelledA),
        sitesLoaded(cancelledA, siteB),
      ],
      { siteId: 1, runId: 11 },
    ],
    [
      'a newer run in the site’s run list moves the shown run forward',
      [sitesLoaded(cancelledA, siteB), runsLoaded(run(12), run(11), run(10))],
      { siteId: 1, runId: 12 },
    ],
    [
      'a newer run in the site list moves the shown run forward',
      [sitesLoaded(cancelledA), sitesLoaded(site(1, { latest_run_id: 12 }))],
      { siteId: 1, runId: 12 },
    ],
    [
      'an older run list arriving late changes nothing',
      [sitesLoaded(cancelledA), runsLoaded(run(12), run(11), run(10)), runsLoaded(run(10))],
      { siteId: 1, runId: 12 },
    ],
    [
      'runs of another site do not move the shown run',
      [sitesLoaded(cancelledA, siteB), runsLoaded(run(25, { target_id: 2 }))],
      { siteId: 1, runId: 10 },
    ],
    [
      'runs seen while another site was shown count when the site is chosen again',
      [sitesLoaded(cancelledA, siteB), runsLoaded(run(12), run(10)), siteChosen(siteB), siteChosen(cancelledA)],
      { siteId: 1, runId: 12 },
    ],
    [
      'a run chosen in History stays chosen while newer runs arrive',
      [
        sitesLoaded(cancelledA),
        runsLoaded(run(11), run(10)),
        runChosen(10),
        runsLoaded(run(12), run(11), run(10)),
        sitesLoaded(site(1, { latest_run_id: 12 })),
      ],
      { siteId: 1, runId: 10 },
    ],
    [
      'choosing the site again leaves the History choice for its newest run',
      [sitesLoaded(cancelledA), runsLoaded(run(11), run(10)), runChosen(10), siteChosen(cancelledA)],
      { siteId: 1, runId: 11 },
    ],
    [
      'a started audit replaces the History choice',
      [sitesLoaded(cancelledA), runsLoaded(run(11), run(10)), runChosen(10), runCreated(run(12, { status: 'Pending' }))],
      { siteId: 1, runId: 12 },
    ],
    [
      'the site of a started audit stays selected while the list does not hold it yet',
      [sitesLoaded(cancelledA), runCreated(run(30, { target_id: 3 })), sitesLoaded(cancelledA)],
      { siteId: 3, runId: 30 },
    ],
    [
      'and stays selected with its run once the list holds it',
      [
        sitesLoaded(cancelledA),
        runCreated(run(30, { target_id: 3 })),
        sitesLoaded(cancelledA),
        sitesLoaded(cancelledA, site(3, { latest_run_id: 30 })),
      ],
      { siteId: 3, runId: 30 },
    ],
    [
      'a site chosen while a started audit’s site is awaited is kept',
      [sitesLoaded(cancelledA, siteB), runCreated(run(30, { target_id: 3 })), siteChosen(siteB), sitesLoaded(cancelledA, siteB)],
      { siteId: 2, runId: 20 },
    ],
  ])('%s', (_name, events, want) => {
    expect(play(events)).toEqual(want);
  });

  it('keeps the same state for an answer that tells nothing new, so nothing renders again', () => {
    const state = [sitesLoaded(cancelledA, siteB), runsLoaded(run(10))].reduce(nextSelection, INITIAL_SELECTION);
    expect(nextSelection(state, sitesLoaded(cancelledA, siteB))).toBe(state);
    expect(nextSelection(state, runsLoaded(run(9), run(10)))).toBe(state);
  });
});
