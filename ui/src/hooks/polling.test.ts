// The polling loops: each starts, repeats at its period and stops as its condition says.
import { act, renderHook } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, installFakeCore, removeFakeCore } from '../testing/fakeCore';
import { run, site } from '../testing/records';
import type { GovernorState, Run, Site } from '../lib/types';
import { useAuditRun } from './useAuditRun';
import { useGovernorState } from './useGovernorState';
import { useSiteRuns } from './useSiteRuns';
import { useSites } from './useSites';

const tick = (ms: number) => act(async () => {
  await vi.advanceTimersByTimeAsync(ms);
});

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  removeFakeCore();
});

describe('useSites', () => {
  it('loads once and does not poll while every latest run has ended', async () => {
    const core = installFakeCore({ list_sites: () => [site(1), site(2, { latest_status: null })] });
    const { result } = renderHook(() => useSites());
    expect(result.current.loading).toBe(true);
    await tick(0);
    expect(result.current.loading).toBe(false);
    expect(result.current.sites.map((s) => s.id)).toEqual([1, 2]);
    await tick(10_000);
    expect(core.callsOf('list_sites')).toHaveLength(1);
  });

  it('polls every 2,000 ms while a latest run is active, Paused included, and stops once none is', async () => {
    const lists: Site[][] = [
      [site(1, { latest_status: 'Pending' })],
      [site(1, { latest_status: { Paused: { reason: 'memory' } } })],
      [site(1, { latest_status: 'Done' })],
    ];
    const core = installFakeCore({ list_sites: () => (lists.length > 1 ? lists.shift() : lists[0]) });
    renderHook(() => useSites());
    await tick(0);
    await tick(1_999);
    expect(core.callsOf('list_sites')).toHaveLength(1);
    await tick(1);
    expect(core.callsOf('list_sites')).toHaveLength(2);
    await tick(2_000);
    expect(core.callsOf('list_sites')).toHaveLength(3);
    await tick(10_000);
    expect(core.callsOf('list_sites')).toHaveLength(3);
  });

  it('starts polling again when a refresh by the shell brings an active run', async () => {
    let status: Site['latest_status'] = 'Done';
    const core = installFakeCore({ list_sites: () => [site(1, { latest_status: status })] });
    const { result } = renderHook(() => useSites());
    await tick(0);
    status = 'Pending';
    await act(() => result.current.refresh());
    await tick(2_000);
    expect(core.callsOf('list_sites')).toHaveLength(3);
    status = 'Done';
    await tick(2_000);
    await tick(6_000);
    expect(core.callsOf('list_sites')).toHaveLength(4);
  });

  it('keeps the last list on a rejection, with the error text, until a later load succeeds', async () => {
    let fail: unknown = null;
    const core = installFakeCore({
      list_sites: () => {
        if (fail) throw fail;
        return [site(1, { latest_status: 'Pending' })];
      },
    });
    const { result } = renderHook(() => useSites());
    await tick(0);
    fail = { type: 'Database', message: 'database is locked' };
    await tick(2_000);
    expect(result.current.sites).toHaveLength(1);
    expect(result.current.error).toBe('database is locked');
    fail = { type: 'AuditNotFound' };
    await tick(2_000);
    expect(result.current.error).toBe('Sites could not be loaded.');
    fail = null;
    await tick(2_000);
    expect(result.current.error).toBeNull();
    expect(core.callsOf('list_sites')).toHaveLength(4);
  });

  it('stops polling when the component goes away', async () => {
    const core = installFakeCore({ list_sites: () => [site(1, { latest_status: 'Pending' })] });
    const { unmount } = renderHook(() => useSites());
    await tick(0);
    unmount();
    await tick(10_000);
    expect(core.callsOf('list_sites')).toHaveLength(1);
  });
});

describe('useSiteRuns', () => {
  it('lists nothing and calls nothing without a site', async () => {
    const core = installFakeCore({ list_runs: () => [run(1)] });
    const { result } = renderHook(() => useSiteRuns(null));
    await tick(5_000);
    expect(result.current.runs).toEqual([]);
    expect(core.calls).toHaveLength(0);
  });

  it('polls a site with an active run every 1,500 ms until all its runs have ended', async () => {
    const answers: Run[][] = [[run(2, { status: 'Pending' }), run(1)], [run(2, { status: 'Scoring' }), run(1)], [run(2), run(1)]];
    const core = installFakeCore({ list_runs: () => (answers.length > 1 ? answers.shift() : answers[0]) });
    const { result } = renderHook(() => useSiteRuns(1));
    await tick(0);
    expect(core.callsOf('list_runs')[0].args).toEqual({ targetId: 1 });
    await tick(1_499);
    expect(core.callsOf('list_runs')).toHaveLength(1);
    await tick(1);
    await tick(1_500);
    expect(core.callsOf('list_runs')).toHaveLength(3);
    expect(result.current.runs[0].status).toBe('Done');
    await tick(9_000);
    expect(core.callsOf('list_runs')).toHaveLength(3);
  });

  it('loads again when the site changes and keeps the last list on a rejection', async () => {
    let fail = false;
    const core = installFakeCore({
      list_runs: (args) => {
        if (fail) throw { type: 'Database', message: 'x' };
        return [run(Number(args.targetId) * 10, { target_id: Number(args.targetId) })];
      },
    });
    const { result, rerender } = renderHook(({ id }) => useSiteRuns(id), { initialProps: { id: 1 as number | null } });
    await tick(0);
    rerender({ id: 2 });
    await tick(0);
    expect(core.callsOf('list_runs').map((c) => c.args.targetId)).toEqual([1, 2]);
    expect(result.current.runs[0].target_id).toBe(2);
    fail = true;
    await act(() => result.current.refresh());
    await tick(0);
    expect(result.current.runs[0].target_id).toBe(2);
    rerender({ id: null });
    await tick(0);
    expect(result.current.runs).toEqual([]);
  });
});

describe('useAuditRun', () => {
  it('polls every 750 ms until the run ends, then loads findings, evidence and comparison together', async () => {
    const statuses: Run['status'][] = ['Pending', { Crawling: { crawled: 1, total: 3 } }, 'Done'];
    const findings = deferred<unknown>();
    const evidence = deferred<unknown>();
    const comparison = deferred<unknown>();
    const core = installFakeCore({
      get_run: () => run(5, { status: statuses.length > 1 ? statuses.shift()! : statuses[0] }),
      get_findings: () => findings.promise,
      get_run_evidence: () => evidence.promise,
      get_run_comparison: () => comparison.promise,
    });
    const { result } = renderHook(() => useAuditRun(5));
    await tick(0);
    expect(result.current.run?.status).toBe('Pending');
    await tick(749);
    expect(core.callsOf('get_run')).toHaveLength(1);
    await tick(1);
    expect(result.current.run?.status).toEqual({ Crawling: { crawled: 1, total: 3 } });
    await tick(750);
    expect(result.current.run?.status).toBe('Done');
    // All three asked for before any has answered.
    expect(core.calls.slice(-3).map((c) => c.cmd).sort()).toEqual(['get_findings', 'get_run_comparison', 'get_run_evidence']);
    // Done, but the findings have not arrived: the empty list is not their answer yet.
    expect(result.current.findings).toEqual([]);
    expect(result.current.findingsLoaded).toBe(false);
    evidence.reject({ type: 'Database', message: 'bad evidence' });
    comparison.resolve(null);
    findings.resolve([{ id: 1 }]);
    await tick(0);
    expect(result.current.findings).toEqual([{ id: 1 }]);
    expect(result.current.findingsLoaded).toBe(true);
    expect(result.current.evidence).toBeNull();
    expect(result.current.error).toBeNull();
    await tick(5_000);
    expect(core.callsOf('get_run')).toHaveLength(3);
    expect(core.callsOf('get_findings')).toHaveLength(1);
  });

  it('starts no timer for a run that has already ended', async () => {
    const core = installFakeCore({ get_run: () => run(5, { status: 'Cancelled' }) });
    const { result } = renderHook(() => useAuditRun(5));
    await tick(5_000);
    expect(result.current.run?.status).toBe('Cancelled');
    expect(core.callsOf('get_run')).toHaveLength(1);
    expect(core.callsOf('get_findings')).toHaveLength(0);
  });

  it('shows a failed load as its message and retries every 750 ms; a success clears it', async () => {
    let fail: unknown = { type: 'AuditNotFound' };
    const core = installFakeCore({
      get_run: () => {
        if (fail) throw fail;
        return run(5, { status: 'Cancelled' });
      },
    });
    const { result } = renderHook(() => useAuditRun(5));
    await tick(0);
    expect(result.current.error).toBe('This audit run was not found.');
    fail = { type: 'Database', message: 'database is locked' };
    await tick(750);
    expect(result.current.error).toBe('database is locked');
    fail = null;
    await tick(750);
    expect(result.current.error).toBeNull();
    expect(result.current.run?.status).toBe('Cancelled');
    await tick(3_000);
    expect(core.callsOf('get_run')).toHaveLength(3);
  });

  it('treats a failed findings load as an error and keeps polling', async () => {
    let findingsFail = true;
    const core = installFakeCore({
      get_run: () => run(5),
      get_findings: () => {
        if (findingsFail) throw 'invalid args';
        return [];
      },
      get_run_evidence: () => null,
      get_run_comparison: () => null,
    });
    const { result } = renderHook(() => useAuditRun(5));
    await tick(0);
    expect(result.current.error).toBe('invalid args');
    expect(result.current.findingsLoaded).toBe(false);
    findingsFail = false;
    await tick(750);
    expect(result.current.error).toBeNull();
    expect(result.current.findingsLoaded).toBe(true);
    await tick(3_000);
    expect(core.callsOf('get_findings')).toHaveLength(2);
  });

  it('drops an answer that arrives after the run id changed and clears what it showed', async () => {
    const slow = deferred<Run>();
    installFakeCore({ get_run: (args) => (args.runId === 1 ? slow.promise : run(2, { status: 'Done' })) });
    const { result, rerender } = renderHook(({ id }) => useAuditRun(id), { initialProps: { id: 1 as number | null } });
    await tick(0);
    rerender({ id: 2 });
    await tick(0);
    expect(result.current.run?.id).toBe(2);
    slow.resolve(run(1, { status: 'Pending' }));
    await tick(3_000);
    expect(result.current.run?.id).toBe(2);
    rerender({ id: null });
    await tick(0);
    expect(result.current.run).toBeNull();
    expect(result.current.findingsLoaded).toBe(false);
  });

  it('stops polling when the run id changes or the view goes away', async () => {
    const core = installFakeCore({ get_run: (args) => run(Number(args.runId), { status: 'Pending' }) });
    const { rerender, unmount } = renderHook(({ id }) => useAuditRun(id), { initialProps: { id: 1 } });
    await tick(1_500);
    rerender({ id: 2 });
    await tick(1_500);
    unmount();
    await tick(5_000);
    expect(core.callsOf('get_run').map((c) => c.args.runId)).toEqual([1, 1, 1, 2, 2, 2]);
  });

  it('cancels through cancel_audit and shows a rejection of it', async () => {
    const core = installFakeCore({
      get_run: () => run(5, { status: 'Pending' }),
      cancel_audit: () => {
        throw { type: 'Database', message: 'disk full' };
      },
    });
    const { result } = renderHook(() => useAuditRun(5));
    await tick(0);
    act(() => result.current.cancelAudit(5));
    await tick(0);
    expect(core.callsOf('cancel_audit')[0].args).toEqual({ runId: 5 });
    expect(result.current.error).toBe('disk full');
  });
});

describe('useGovernorState', () => {
  const state: GovernorState = { mode: 'Polite', status: 'FullSpeed', inference_threads: 6, crawl_concurrency: 4 };

  it('asks at once and 2,000 ms after each answer, keeps the last state on a rejection and stops when gone', async () => {
    let fail = false;
    const core = installFakeCore({
      get_governor_state: () => {
        if (fail) throw { type: 'Io', message: 'x' };
        return state;
      },
    });
    const { result, unmount } = renderHook(() => useGovernorState());
    expect(result.current).toBeNull();
    await tick(0);
    expect(result.current).toEqual(state);
    fail = true;
    await tick(4_000);
    expect(core.callsOf('get_governor_state')).toHaveLength(3);
    expect(result.current).toEqual(state);
    unmount();
    await tick(10_000);
    expect(core.callsOf('get_governor_state')).toHaveLength(3);
  });
});
