// Every polling hook against a core whose answers are held back and arrive out of order:
// calls never overlap, a late answer never replaces a newer one, an ended status is never
// replaced by an active one, and polling ends at a final answer, on unmount and on a new key.
import { act, renderHook } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { emptyLinkInsights } from '../links/linkRules';
import { useLinkIntelligence } from '../links/useLinkIntelligence';
import type { Discovery, GovernorState, RunStatus } from '../lib/types';
import { heldAnswers, installFakeCore, removeFakeCore, type Handler } from '../testing/fakeCore';
import { run, site } from '../testing/records';
import { useAuditRun } from './useAuditRun';
import { useGovernorState } from './useGovernorState';
import { useSiteRuns } from './useSiteRuns';
import { useSites } from './useSites';

const tick = (ms: number) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
const settle = (action: () => void) =>
  act(async () => {
    action();
    await vi.advanceTimersByTimeAsync(0);
  });

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  removeFakeCore();
});

const crawling: RunStatus = { Crawling: { crawled: 5, total: 15 } };
const discovery = (status: Discovery['status'], pages_scanned = 10): Discovery => ({
  id: 7,
  target_id: 1,
  status,
  pages_scanned,
  sources_found: 2,
  max_pages: 100,
  started_at: '2024-05-01 10:00:00',
  completed_at: null,
  detail: null,
});
const governor = (status: GovernorState['status']): GovernorState => ({
  mode: 'Polite',
  status,
  inference_threads: 6,
  crawl_concurrency: 4,
});

interface PollCase {
  name: string;
  /** The polled command; its answers are held. */
  cmd: string;
  intervalMs: number;
  /** Commands answered at once. */
  others?: Record<string, Handler>;
  mount: () => { result: { current: unknown }; unmount: () => void };
  /** What the hook shows of the polled subject. */
  shown: (state: unknown) => unknown;
  active: unknown;
  /** A second active answer, told apart from the first. */
  laterActive: unknown;
  /** null: the subject is polled for as long as the hook lives. */
  final: unknown;
  /** Asks the hook for a refresh, when it offers one. */
  refresh?: (state: unknown) => void;
}

const cases: PollCase[] = [
  {
    name: 'the shown run',
    cmd: 'get_run',
    intervalMs: 750,
    mount: () => renderHook(() => useAuditRun(5)),
    shown: (s) => (s as ReturnType<typeof useAuditRun>).run?.status,
    active: run(5, { status: 'Pending' }),
    laterActive: run(5, { status: crawling }),
    final: run(5, { status: 'Cancelled' }),
  },
  {
    name: 'the site list',
    cmd: 'list_sites',
    intervalMs: 2_000,
    mount: () => renderHook(() => useSites()),
    shown: (s) => (s as ReturnType<typeof useSites>).sites[0]?.latest_status,
    active: [site(1, { latest_status: 'Pending' })],
    laterActive: [site(1, { latest_status: crawling })],
    final: [site(1)],
    refresh: (s) => void (s as ReturnType<typeof useSites>).refresh(),
  },
  {
    name: "a site's runs (history)",
    cmd: 'list_runs',
    intervalMs: 1_500,
    mount: () => renderHook(() => useSiteRuns(1)),
    shown: (s) => (s as ReturnType<typeof useSiteRuns>).runs[0]?.status,
    active: [run(2, { status: 'Pending' })],
    laterActive: [run(2, { status: crawling })],
    final: [run(2)],
    refresh: (s) => (s as ReturnType<typeof useSiteRuns>).refresh(),
  },
  {
    name: 'the links tab and its discovery',
    cmd: 'get_backlink_discovery',
    intervalMs: 1_200,
    others: { get_link_insights: () => emptyLinkInsights, list_backlinks: () => [] },
    mount: () => renderHook(() => useLinkIntelligence(1)),
    shown: (s) => (s as ReturnType<typeof useLinkIntelligence>).discovery?.status,
    active: discovery('Pending', 0),
    laterActive: discovery('Running'),
    final: discovery('Done'),
    refresh: (s) => void (s as ReturnType<typeof useLinkIntelligence>).refresh(),
  },
  {
    name: 'the governor',
    cmd: 'get_governor_state',
    intervalMs: 2_000,
    mount: () => renderHook(() => useGovernorState()),
    shown: (s) => (s as GovernorState | null)?.status,
    active: governor('FullSpeed'),
    laterActive: governor('Yielding'),
    final: null,
  },
];

const statusOf = (answer: unknown): unknown => {
  if (Array.isArray(answer)) return 'latest_status' in answer[0] ? answer[0].latest_status : answer[0].status;
  return (answer as { status: unknown }).status;
};

/** Mounts a case's hook against a core that holds every answer of its polled command. */
function mountHeld(c: PollCase) {
  const core = heldAnswers();
  installFakeCore({ ...c.others, [c.cmd]: core.handler });
  const hook = c.mount();
  return { core, hook, shown: () => c.shown(hook.result.current), refresh: () => c.refresh?.(hook.result.current) };
}

describe.each(cases)('$name', (c) => {
  it('asks again only the period after the previous answer, however late it comes', async () => {
    const { core, shown } = mountHeld(c);
    await tick(c.intervalMs * 10);
    expect(core.count()).toBe(1);
    await settle(() => core.answer(0, c.active));
    expect(shown()).toEqual(statusOf(c.active));
    await tick(c.intervalMs - 1);
    expect(core.count()).toBe(1);
    await tick(1);
    expect(core.count()).toBe(2);
    // The second answer is held back far longer than the period: no call overlaps it.
    await tick(c.intervalMs * 10);
    expect(core.count()).toBe(2);
    await settle(() => core.answer(1, c.laterActive));
    expect(shown()).toEqual(statusOf(c.laterActive));
    await tick(c.intervalMs);
    expect(core.count()).toBe(3);
    if (c.final === null) return;
    // A final answer ends the polling, and the ended status stays.
    await settle(() => core.answer(2, c.final));
    await tick(c.intervalMs * 10);
    expect(core.count()).toBe(3);
    expect(shown()).toEqual(statusOf(c.final));
  });

  it('stops when the view goes away, with a call in flight', async () => {
    const { core, hook } = mountHeld(c);
    await settle(() => core.answer(0, c.active));
    await tick(c.intervalMs);
    expect(core.count()).toBe(2);
    hook.unmount();
    await settle(() => core.answer(1, c.laterActive));
    await tick(c.intervalMs * 10);
    expect(core.count()).toBe(2);
  });
});

const refreshCases = cases.filter((c) => c.refresh !== undefined);

describe.each(refreshCases)('$name, refreshed by its owner', (c) => {
  // Call 0 loads, call 1 is the poll held back, call 2 is the refresh.
  const setUp = async () => {
    const held = mountHeld(c);
    await settle(() => held.core.answer(0, c.active));
    await tick(c.intervalMs);
    act(held.refresh);
    await tick(0);
    expect(held.core.count()).toBe(3);
    return held;
  };

  it.each([
    ['after', [2, 1]],
    ['before', [1, 2]],
  ])('drops a poll answer held back across a refresh, arriving %s the refresh answer; the ended status stays', async (_, order) => {
    const { core, shown } = await setUp();
    const answers: Record<number, unknown> = { 1: c.laterActive, 2: c.final };
    const answered = new Set<number>();
    for (const index of order) {
      await settle(() => core.answer(index, answers[index]));
      answered.add(index);
      // The poll's answer is never shown: until the refresh answers, the first load stays.
      expect(shown()).toEqual(statusOf(answered.has(2) ? c.final : c.active));
    }
    await tick(c.intervalMs * 10);
    expect(core.count()).toBe(3);
    expect(shown()).toEqual(statusOf(c.final));
  });

  it('waits the whole period after a refresh that came between two polls', async () => {
    const { core, refresh } = mountHeld(c);
    await settle(() => core.answer(0, c.active));
    await tick(c.intervalMs / 2);
    act(refresh);
    await settle(() => core.answer(1, c.active));
    await tick(c.intervalMs - 1);
    expect(core.count()).toBe(2);
    await tick(1);
    expect(core.count()).toBe(3);
  });
});

interface KeyCase {
  name: string;
  cmd: string;
  /** The argument that carries the key. */
  arg: string;
  intervalMs: number;
  mount: () => { result: { current: unknown }; rerender: (props: { id: number }) => void };
  /** The key whose data the hook shows, and its status. */
  shown: (state: unknown) => [unknown, unknown];
  answer: (key: number, status: RunStatus) => unknown;
}

const keyCases: KeyCase[] = [
  {
    name: 'the shown run',
    cmd: 'get_run',
    arg: 'runId',
    intervalMs: 750,
    mount: () => renderHook(({ id }) => useAuditRun(id), { initialProps: { id: 1 } }),
    shown: (s) => {
      const shownRun = (s as ReturnType<typeof useAuditRun>).run;
      return [shownRun?.id, shownRun?.status];
    },
    answer: (key, status) => run(key, { status }),
  },
  {
    name: "a site's runs",
    cmd: 'list_runs',
    arg: 'targetId',
    intervalMs: 1_500,
    mount: () => renderHook(({ id }) => useSiteRuns(id), { initialProps: { id: 1 } }),
    shown: (s) => {
      const first = (s as ReturnType<typeof useSiteRuns>).runs[0];
      return [first?.target_id, first?.status];
    },
    answer: (key, status) => [run(key * 10, { target_id: key, status })],
  },
];

describe.each(keyCases)('$name, when its key changes', (c) => {
  it("never applies the old key's late answer and polls only the new key", async () => {
    const core = heldAnswers();
    const fake = installFakeCore({ [c.cmd]: core.handler });
    const { result, rerender } = c.mount();
    await tick(0);
    rerender({ id: 2 });
    await tick(0);
    await settle(() => core.answer(1, c.answer(2, 'Pending')));
    await settle(() => core.answer(0, c.answer(1, crawling)));
    expect(c.shown(result.current)).toEqual([2, 'Pending']);
    await tick(c.intervalMs * 10);
    // One poll of the new key, still held; none of the old key after its late answer.
    expect(fake.callsOf(c.cmd).map((call) => call.args[c.arg])).toEqual([1, 2, 2]);
    await settle(() => core.answer(2, c.answer(2, 'Done')));
    expect(c.shown(result.current)).toEqual([2, 'Done']);
  });
});
