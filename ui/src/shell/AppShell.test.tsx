import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Run, Site } from '../lib/types';
import { deferred, heldAnswers, installFakeCore, removeFakeCore, type FakeCore } from '../testing/fakeCore';
import { run, site } from '../testing/records';
import { AppShell } from './AppShell';

const tick = (ms = 0) => act(async () => {
  await vi.advanceTimersByTimeAsync(ms);
});

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  removeFakeCore();
});

interface World {
  sites: Site[];
  runs: Run[];
}

/** A core whose sites and runs a test can change between polls. */
function world(initial: Partial<World> = {}): [World, FakeCore] {
  const w: World = { sites: [], runs: [], ...initial };
  const core = installFakeCore({
    list_sites: () => w.sites,
    list_runs: (args) => w.runs.filter((r) => r.target_id === args.targetId),
    get_run: (args) => {
      const found = w.runs.find((r) => r.id === args.runId);
      if (!found) throw { type: 'AuditNotFound' };
      return found;
    },
    get_findings: () => [],
    get_run_evidence: () => null,
    get_run_comparison: () => null,
    get_auth_session: () => ({ authenticated: false, configured: false, email: null, groups: [] }),
    get_governor_state: () => ({ mode: 'Polite', status: 'FullSpeed', inference_threads: 6, crawl_concurrency: 4 }),
  });
  return [w, core];
}

const heading = () => document.querySelector('main h1')?.textContent ?? null;
const headerBadge = () => document.querySelector('main h1 + span')?.textContent ?? null;
const banner = () => screen.queryByTestId('run-status')?.firstElementChild?.textContent ?? null;

describe('AppShell', () => {
  it('fills the dynamic viewport on the page background', () => {
    world();
    const { container } = render(<AppShell />);
    const root = container.firstElementChild as HTMLElement;
    for (const cls of ['h-dvh', 'bg-surface-900', 'text-neutral-100']) expect(root.classList).toContain(cls);
  });

  it('with no sites shows the empty workspace, loading first, and selects nothing', async () => {
    const [, core] = world();
    render(<AppShell />);
    const start = screen.getByRole('button', { name: 'Loading workspace…' }) as HTMLButtonElement;
    expect(start.disabled).toBe(true);
    await tick();
    expect(screen.getByText('One workspace for search health')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Audit your first site' }) as HTMLButtonElement).disabled).toBe(false);
    expect(screen.getByText('No sites yet')).toBeTruthy();
    expect(screen.getByText('Full speed')).toBeTruthy();
    expect(core.callsOf('list_runs')).toHaveLength(0);
    expect(core.callsOf('get_run')).toHaveLength(0);
  });

  it('shows a failed first load in the empty workspace instead of its buttons', async () => {
    installFakeCore({
      list_sites: () => {
        throw { type: 'ServiceUnavailable', message: 'This command is not available yet.' };
      },
    });
    render(<AppShell />);
    await tick();
    const main = within(document.querySelector('main')!);
    expect(main.getByRole('alert').textContent).toBe('This command is not available yet.');
    expect(main.queryByRole('button', { name: 'Audit your first site' })).toBeNull();
  });

  it('selects the first site and its latest run once the list arrives', async () => {
    const [, core] = world({
      sites: [site(2, { latest_run_id: 20 }), site(1, { latest_run_id: 10 })],
      runs: [run(20, { target_id: 2, target_url: 'https://site2.example/' }), run(10)],
    });
    render(<AppShell />);
    await tick();
    await tick();
    expect(heading()).toBe('site2.example');
    expect(core.callsOf('list_runs')[0].args).toEqual({ targetId: 2 });
    expect(core.callsOf('get_run')[0].args).toEqual({ runId: 20 });
    expect(banner()).toBe('Audit complete — https://site2.example/');
  });

  it('shows the overview of a chosen site and its latest run, returning to the overview tab', async () => {
    const [, core] = world({
      sites: [site(1), site(2, { latest_run_id: 20 })],
      runs: [run(10), run(20, { target_id: 2, status: 'Cancelled' })],
    });
    render(<AppShell />);
    await tick();
    fireEvent.click(screen.getByRole('tab', { name: /Pages/ }));
    expect(screen.getByRole('tab', { name: /Pages/ }).getAttribute('aria-selected')).toBe('true');
    fireEvent.click(screen.getByText('site2.example'));
    await tick();
    expect(heading()).toBe('site2.example');
    expect(screen.getByRole('tab', { name: /Overview/ }).getAttribute('aria-selected')).toBe('true');
    expect(core.callsOf('get_run').at(-1)?.args).toEqual({ runId: 20 });
    expect(banner()).toBe('Cancelled');
  });

  it('labels the four tabs, counting only the shown site’s runs', async () => {
    world({ sites: [site(1)], runs: [run(11), run(10), run(30, { target_id: 3 })] });
    render(<AppShell />);
    await tick();
    await tick();
    const labels = screen.getAllByRole('tab').map((t) => [...t.children].map((c) => c.textContent));
    expect(labels).toEqual([
      ['Overview', 'Overview'],
      ['Page PALVIN', 'Pages'],
      ['History 2', 'Hist 2'],
      ['Link intelligence', 'Links'],
    ]);
  });

  it('starts the first audit: the new site is listed and selected with its run, and both are polled until it ends', async () => {
    const [w, core] = world();
    core.on('start_audit', () => {
      w.sites = [site(3, { hostname: 'new.example', latest_run_id: 7, latest_status: 'Pending' })];
      w.runs = [run(7, { target_id: 3, target_url: 'https://new.example/', status: 'Pending' })];
      return 7;
    });
    render(<AppShell />);
    await tick();
    fireEvent.click(screen.getByRole('button', { name: 'Audit your first site' }));
    fireEvent.input(screen.getByPlaceholderText('https://example.com'), { target: { value: 'new.example' } });
    fireEvent.click(screen.getByRole('button', { name: 'Run site audit' }));
    await tick();
    await tick();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(heading()).toBe('new.example');
    expect(banner()).toBe('Queued');
    const counts = () => ['list_sites', 'list_runs', 'get_run'].map((c) => core.callsOf(c).length);
    const before = counts();
    await tick(6_000);
    // 2,000 ms, 1,500 ms and 750 ms loops.
    expect(counts().map((n, i) => n - before[i])).toEqual([3, 4, 8]);
    w.sites = [site(3, { hostname: 'new.example', latest_run_id: 7, latest_status: 'Done' })];
    w.runs = [run(7, { target_id: 3, target_url: 'https://new.example/' })];
    await tick(2_000);
    const ended = counts();
    await tick(10_000);
    expect(counts()).toEqual(ended);
    expect(banner()).toBe('Audit complete — https://new.example/');
  });

  it('keeps a second new site selected while the refreshed list lacks it, and shows it once listed', async () => {
    const [w, core] = world({ sites: [site(1)], runs: [run(10)] });
    core.on('start_audit', () => {
      w.runs.push(run(21, { target_id: 2, target_url: 'https://site2.example/', status: 'Pending' }));
      return 21;
    });
    render(<AppShell />);
    await tick();
    const late = deferred<Site[]>();
    core.on('list_sites', () => late.promise);
    fireEvent.click(screen.getByRole('button', { name: 'New audit' }));
    fireEvent.input(screen.getByPlaceholderText('https://example.com'), { target: { value: 'site2.example' } });
    fireEvent.click(screen.getByRole('button', { name: 'Run site audit' }));
    await tick();
    // The list still holds site 1 only: no fallback to it, and no site record to show.
    expect(screen.queryByRole('tablist')).toBeNull();
    expect(screen.getByText('One workspace for search health')).toBeTruthy();
    late.resolve([site(2, { latest_run_id: 21, latest_status: 'Pending' }), site(1)]);
    await tick();
    await tick();
    expect(heading()).toBe('site2.example');
    expect(banner()).toBe('Queued');
    expect(core.callsOf('get_run').at(-1)?.args).toEqual({ runId: 21 });
  });

  it('re-audits the shown site from "Run new audit", keeping the tab and showing the new run', async () => {
    const [w, core] = world({ sites: [site(1)], runs: [run(10)] });
    core.on('start_audit', (args) => {
      expect(args.url).toBe('https://site1.example/');
      w.runs.unshift(run(11, { status: 'Pending' }));
      return 11;
    });
    render(<AppShell />);
    await tick();
    fireEvent.click(screen.getByRole('tab', { name: /History/ }));
    fireEvent.click(screen.getByRole('button', { name: 'Run new audit' }));
    expect((screen.getByPlaceholderText('https://example.com') as HTMLInputElement).value).toBe('https://site1.example/');
    fireEvent.click(screen.getByRole('button', { name: 'Run site audit' }));
    await tick();
    await tick();
    expect(screen.getByRole('tab', { name: /History/ }).getAttribute('aria-selected')).toBe('true');
    expect(screen.getByRole('tab', { name: /History/ }).textContent).toContain('History 2');
    fireEvent.click(screen.getByRole('tab', { name: /Overview/ }));
    await tick();
    expect(core.callsOf('get_run').at(-1)?.args).toEqual({ runId: 11 });
    expect(banner()).toBe('Queued');
  });

  it('shows the restarted site’s new run when the site is chosen again before the site list has it, during and after the run', async () => {
    const crawling: Run['status'] = { Crawling: { crawled: 1, total: 5 } };
    const listedRuns = (status: Run['status']) => [run(11, { status }), run(10, { status: 'Cancelled' })];
    const [w, core] = world({
      sites: [site(1, { latest_run_id: 10, latest_status: crawling }), site(2)],
      runs: [run(10, { status: crawling }), run(20, { target_id: 2 })],
    });
    core.on('cancel_audit', () => {
      w.runs[0] = run(10, { status: 'Cancelled' });
      w.sites = [site(1, { latest_run_id: 10, latest_status: 'Cancelled' }), site(2)];
      return null;
    });
    render(<AppShell />);
    await tick();
    await tick();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await tick(750);
    expect(banner()).toBe('Cancelled');

    // From here the site list answers only when the test says so: the sidebar keeps the list
    // that names the cancelled run.
    const lists = heldAnswers();
    core.on('list_sites', lists.handler);
    core.on('start_audit', () => {
      w.runs = [...listedRuns('Pending'), run(20, { target_id: 2 })];
      return 11;
    });
    fireEvent.click(screen.getByRole('button', { name: 'Run new audit' }));
    fireEvent.click(screen.getByRole('button', { name: 'Run site audit' }));
    await tick();
    await tick();
    expect(banner()).toBe('Queued');
    const sidebar = within(screen.getByTestId('sidebar'));
    fireEvent.click(sidebar.getByText('site2.example'));
    await tick();
    expect(heading()).toBe('site2.example');
    fireEvent.click(sidebar.getByText('site1.example'));
    await tick();
    await tick();
    expect(heading()).toBe('site1.example');
    expect(banner()).toBe('Queued');
    expect(headerBadge()).toBe('Audit running');
    expect(core.callsOf('get_run').at(-1)?.args).toEqual({ runId: 11 });

    w.runs = [...listedRuns('Done'), run(20, { target_id: 2 })];
    await tick(1_500);
    expect(banner()).toBe('Audit complete — https://site1.example/');
    expect(headerBadge()).toBe('Ready');
    // The list asked for when the audit started, answered late with what the core held before.
    lists.answer(0, [site(1, { latest_run_id: 10, latest_status: 'Cancelled' }), site(2)]);
    await tick();
    expect(banner()).toBe('Audit complete — https://site1.example/');
    expect(core.callsOf('get_run').at(-1)?.args).toEqual({ runId: 11 });
  });

  it('opens and closes the navigation drawer; Escape keeps the selection, choosing a site closes it', async () => {
    world({ sites: [site(1), site(2)], runs: [run(10), run(20, { target_id: 2 })] });
    render(<AppShell />);
    await tick();
    const sidebar = screen.getByTestId('sidebar');
    expect(sidebar.dataset.open).toBe('false');
    fireEvent.click(screen.getByRole('button', { name: 'Open navigation' }));
    expect(sidebar.dataset.open).toBe('true');
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(sidebar.dataset.open).toBe('false');
    expect(heading()).toBe('site1.example');
    fireEvent.click(screen.getByRole('button', { name: 'Open navigation' }));
    fireEvent.click(screen.getByRole('button', { name: 'Close navigation' }));
    expect(sidebar.dataset.open).toBe('false');
    fireEvent.click(screen.getByRole('button', { name: 'Open navigation' }));
    fireEvent.click(screen.getByText('site2.example'));
    expect(sidebar.dataset.open).toBe('false');
    expect(heading()).toBe('site2.example');
  });

  it('shows the shown run’s load failure in place of the overview', async () => {
    const [, core] = world({ sites: [site(1, { latest_run_id: 99 })] });
    render(<AppShell />);
    await tick();
    await tick();
    expect(within(document.querySelector('[role=tabpanel]')!).getByRole('alert').textContent).toBe(
      'This audit run was not found.',
    );
    core.on('get_run', () => {
      throw { type: 'Database', message: 'database is locked' };
    });
    await tick(750);
    expect(within(document.querySelector('[role=tabpanel]')!).getByRole('alert').textContent).toBe('database is locked');
  });
});
