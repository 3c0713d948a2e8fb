import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Backlink, Discovery, LinkInsights } from '../lib/types';
import { deferred, installFakeCore, removeFakeCore } from '../testing/fakeCore';
import { site } from '../testing/records';
import { emptyLinkInsights } from './linkRules';
import { LinksTab } from './LinksTab';
import { laterDiscovery } from './useLinkIntelligence';

afterEach(() => {
  cleanup();
  removeFakeCore();
  vi.useRealTimers();
});

const flush = () => act(() => new Promise((r) => setTimeout(r, 0)));

const backlink = (id: number, fields: Partial<Backlink> = {}): Backlink => ({
  id,
  target_id: 1,
  source_url: `https://source${id}.example/post`,
  status: 'Live',
  anchor_text: null,
  rel: null,
  http_status: 200,
  detail: null,
  origin: 'Manual',
  checked_at: '2024-05-01 10:00:00',
  ...fields,
});

const discovery = (fields: Partial<Discovery> = {}): Discovery => ({
  id: 7,
  target_id: 1,
  status: 'Running',
  pages_scanned: 10,
  sources_found: 2,
  max_pages: 100,
  started_at: '2024-05-01 10:00:00',
  completed_at: null,
  detail: null,
  ...fields,
});

interface CoreState {
  insights: LinkInsights;
  backlinks: Backlink[];
  discovery: Discovery | null;
}

function core(state: Partial<CoreState> = {}) {
  const data: CoreState = { insights: emptyLinkInsights, backlinks: [], discovery: null, ...state };
  const fake = installFakeCore({
    get_link_insights: () => data.insights,
    list_backlinks: () => data.backlinks,
    get_backlink_discovery: () => data.discovery,
  });
  return { fake, data };
}

const stat = (label: string) => {
  const card = screen.getByText(label).closest('[data-testid="link-stat"]') as HTMLElement;
  return { value: within(card).getByTestId('link-stat-value').textContent, text: card.textContent };
};

async function show() {
  render(<LinksTab site={site(1, { hostname: 'shop.example' })} />);
  await flush();
}

describe('LinksTab', () => {
  it('shows zero counts, no health and the empty list for a site without data', async () => {
    core();
    await show();
    expect(stat('Unique internal')).toMatchObject({ value: '0' });
    expect(stat('Unique internal').text).toContain('0 total references');
    expect(stat('Verified backlinks').text).toContain('0 sources checked');
    const health = stat('Backlink health');
    expect(health.value).toBe('—');
    expect(health.text).toContain('No broken sources recorded');
    expect(screen.getByText('No backlink sources checked')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Build index' })).toBeTruthy();
    expect(screen.getByText(/currently links to shop\.example, captures anchor text/)).toBeTruthy();
  });

  it('derives the stat cards from the insights', async () => {
    core({
      insights: {
        internal_links: 40,
        external_links: 9,
        unique_internal_links: 12,
        unique_external_links: 5,
        backlinks_total: 5,
        backlinks_live: 3,
        backlinks_nofollow: 1,
        backlinks_missing: 1,
      },
    });
    await show();
    expect(stat('Unique internal')).toMatchObject({ value: '12' });
    expect(stat('Unique internal').text).toContain('40 total references');
    expect(stat('Unique outbound').text).toContain('9 total references');
    expect(stat('Verified backlinks').value).toBe('4');
    const health = stat('Backlink health');
    expect(health.value).toBe('80%');
    expect(health.text).toContain('1 need attention');
    const healthValue = screen.getByText('80%');
    expect(healthValue.className).toContain('text-green-400');
  });

  it('lists backlinks with status, origin, anchor or detail, and never a live link', async () => {
    core({
      backlinks: [
        backlink(3, { anchor_text: 'Best shop', origin: 'Discovered' }),
        backlink(2, { status: 'Missing', detail: 'No link to the audited domain was found in the source HTML.' }),
        backlink(1, { status: 'Unreachable', source_url: 'not a url <b>x</b>', detail: null, anchor_text: '' }),
      ],
    });
    await show();
    const rows = screen.getAllByTestId('backlink-row');
    expect(rows.map((r) => within(r).getByTestId('backlink-title').textContent)).toEqual([
      'source3.example',
      'source2.example',
      'not a url <b>x</b>',
    ]);
    expect(rows.map((r) => within(r).getByTestId('backlink-status').textContent)).toEqual(['Live', 'Missing', 'Unreachable']);
    expect(rows.map((r) => within(r).getByTestId('backlink-origin').textContent)).toEqual(['Native index', 'Manual', 'Manual']);
    expect(within(rows[0]).getByTestId('backlink-detail').textContent).toBe('Anchor: “Best shop”');
    expect(within(rows[1]).getByTestId('backlink-detail').textContent).toBe(
      'No link to the audited domain was found in the source HTML.',
    );
    expect(within(rows[2]).queryByTestId('backlink-detail')).toBeNull();
    expect(document.querySelector('a')).toBeNull();
    expect(document.querySelector('b')).toBeNull();
  });

  it('checks a bare host with https in front, then refreshes and empties the field', async () => {
    const { fake, data } = core();
    fake.on('check_backlink', (args) => {
      data.backlinks = [backlink(1, { source_url: String(args.sourceUrl) })];
      return data.backlinks[0];
    });
    await show();
    const field = screen.getByLabelText('Referring page URL') as HTMLInputElement;
    const button = screen.getByRole('button', { name: 'Check source' }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    fireEvent.input(field, { target: { value: '  blog.example.org/post  ' } });
    expect(button.disabled).toBe(false);
    fireEvent.submit(field.closest('form')!);
    await flush();
    await flush();
    expect(fake.callsOf('check_backlink')[0].args).toEqual({ targetId: 1, sourceUrl: 'https://blog.example.org/post' });
    expect(fake.callsOf('list_backlinks')).toHaveLength(2);
    expect(field.value).toBe('');
    expect(screen.getAllByTestId('backlink-row')).toHaveLength(1);
  });

  it('disables the form while a check is in flight and keeps the text after a refusal', async () => {
    const { fake } = core();
    const answer = deferred<Backlink>();
    fake.on('check_backlink', () => answer.promise);
    await show();
    const field = screen.getByLabelText('Referring page URL') as HTMLInputElement;
    fireEvent.input(field, { target: { value: 'FTP://files.example.org/x' } });
    fireEvent.submit(field.closest('form')!);
    await flush();
    expect(field.disabled).toBe(true);
    expect(screen.getByRole('button', { name: 'Checking…' })).toBeTruthy();
    await act(async () => answer.reject({ type: 'InvalidUrl', message: 'Use an absolute HTTP or HTTPS URL.' }));
    await flush();
    expect(fake.callsOf('check_backlink')[0].args.sourceUrl).toBe('FTP://files.example.org/x');
    expect(screen.getByTestId('links-error').textContent).toBe('Use an absolute HTTP or HTTPS URL.');
    expect(field.value).toBe('FTP://files.example.org/x');
    expect(field.disabled).toBe(false);
  });

  it('uses the fallback for a rejection without a message', async () => {
    const { fake } = core();
    fake.on('check_backlink', () => {
      throw { type: 'AuditNotFound' };
    });
    await show();
    const field = screen.getByLabelText('Referring page URL');
    fireEvent.input(field, { target: { value: 'a.example' } });
    fireEvent.submit(field.closest('form')!);
    await flush();
    expect(screen.getByTestId('links-error').textContent).toBe('The backlink could not be checked.');
  });

  it('keeps the previous data when a refresh fails', async () => {
    const { fake, data } = core({ backlinks: [backlink(1)] });
    await show();
    fake.on('get_link_insights', () => {
      throw 'store unavailable';
    });
    data.backlinks = [];
    fake.on('check_backlink', () => backlink(1));
    const field = screen.getByLabelText('Referring page URL');
    fireEvent.input(field, { target: { value: 'a.example' } });
    fireEvent.submit(field.closest('form')!);
    await flush();
    await flush();
    expect(screen.getAllByTestId('backlink-row')).toHaveLength(1);
    expect(screen.getByTestId('links-error').textContent).toBe('store unavailable');
  });

  it('starts a discovery with the chosen budget and polls every 1,200 ms until it ends', async () => {
    vi.useFakeTimers();
    const { fake, data } = core();
    fake.on('start_backlink_discovery', (args) => {
      data.discovery = discovery({ status: 'Pending', pages_scanned: 0, max_pages: Number(args.maxPages) });
      return 7;
    });
    render(<LinksTab site={site(1)} />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    fireEvent.change(screen.getByLabelText('Discovery page budget'), { target: { value: '250' } });
    fireEvent.click(screen.getByRole('button', { name: 'Build index' }));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(fake.callsOf('start_backlink_discovery')[0].args).toEqual({ targetId: 1, maxPages: 250 });
    expect(screen.getByTestId('discovery-status').textContent).toBe('Scanning 0 of up to 250 pages · 2 sources indexed');
    expect((screen.getByTestId('discovery-progress') as HTMLElement).style.width).toBe('2%');
    expect(screen.getByRole('button', { name: 'Cancel discovery' })).toBeTruthy();
    expect(screen.queryByLabelText('Discovery page budget')).toBeNull();

    const before = fake.callsOf('get_backlink_discovery').length;
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1199);
    });
    expect(fake.callsOf('get_backlink_discovery')).toHaveLength(before);
    data.discovery = discovery({ status: 'Running', pages_scanned: 125, max_pages: 250 });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(fake.callsOf('get_backlink_discovery')).toHaveLength(before + 1);
    expect((screen.getByTestId('discovery-progress') as HTMLElement).style.width).toBe('50%');

    data.discovery = discovery({ status: 'Failed', detail: 'Network error: refused', completed_at: '2024-05-01 10:01:00' });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1200);
    });
    expect(screen.getByTestId('discovery-status').textContent).toBe('Network error: refused');
    expect(screen.getByRole('button', { name: 'Refresh index' })).toBeTruthy();
    const after = fake.callsOf('get_backlink_discovery').length;
    await act(async () => {
      await vi.advanceTimersByTimeAsync(5000);
    });
    expect(fake.callsOf('get_backlink_discovery')).toHaveLength(after);
  });

  it('cancels the loaded discovery by its id and shows the core refusal of a second start', async () => {
    const { fake, data } = core({ discovery: discovery({ status: 'Running' }) });
    fake.on('cancel_backlink_discovery', (args) => {
      data.discovery = discovery({ status: 'Cancelled', detail: 'Cancelled by user.' });
      expect(args).toEqual({ discoveryId: 7 });
      return null;
    });
    fake.on('start_backlink_discovery', () => {
      throw { type: 'Crawl', message: 'Backlink discovery is already running for this site.' };
    });
    await show();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel discovery' }));
    await flush();
    await flush();
    expect(screen.getByTestId('discovery-status').textContent).toBe('Cancelled by user.');
    fireEvent.click(screen.getByRole('button', { name: 'Refresh index' }));
    await flush();
    expect(fake.callsOf('start_backlink_discovery')[0].args).toEqual({ targetId: 1, maxPages: 100 });
    expect(screen.getByTestId('links-error').textContent).toBe('Backlink discovery is already running for this site.');
  });

  it('stores only the newest refresh: a late answer saying "Running" never replaces the ended job', async () => {
    const { fake, data } = core({ discovery: discovery({ status: 'Running' }) });
    await show();
    // The first answer of the next refresh is held back; the refresh after it answers at once.
    const late = deferred<Discovery | null>();
    fake.on('get_backlink_discovery', () => late.promise);
    const field = screen.getByLabelText('Referring page URL');
    fake.on('check_backlink', () => {
      fake.on('get_backlink_discovery', () => data.discovery);
      data.discovery = discovery({ status: 'Done', pages_scanned: 40, completed_at: '2024-05-01 10:02:00' });
      data.backlinks = [backlink(1)];
      return backlink(1);
    });
    // A poll-like refresh is started by the cancel of the running job, then a newer one by a check.
    fake.on('cancel_backlink_discovery', () => null);
    fireEvent.click(screen.getByRole('button', { name: 'Cancel discovery' }));
    await flush();
    fireEvent.input(field, { target: { value: 'a.example' } });
    fireEvent.submit(field.closest('form')!);
    await flush();
    await flush();
    expect(screen.getByTestId('discovery-status').textContent).toBe('40 pages scanned · 2 sources indexed');
    await act(async () => late.resolve(discovery({ status: 'Running', pages_scanned: 30 })));
    await flush();
    expect(screen.getByTestId('discovery-status').textContent).toBe('40 pages scanned · 2 sources indexed');
    expect(screen.getByRole('button', { name: 'Refresh index' })).toBeTruthy();
    // The late answer's list, read before the check, is not shown either.
    expect(screen.getAllByTestId('backlink-row')).toHaveLength(1);
  });

  it('starts no poll while the previous refresh is still awaited', async () => {
    vi.useFakeTimers();
    const { fake } = core({ discovery: discovery({ status: 'Running' }) });
    render(<LinksTab site={site(1)} />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    const slow = deferred<Discovery | null>();
    fake.on('get_backlink_discovery', () => slow.promise);
    const before = fake.callsOf('get_backlink_discovery').length;
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1200 * 4);
    });
    expect(fake.callsOf('get_backlink_discovery')).toHaveLength(before + 1);
    await act(async () => {
      slow.resolve(discovery({ status: 'Running', pages_scanned: 20 }));
      await vi.advanceTimersByTimeAsync(1200);
    });
    expect(fake.callsOf('get_backlink_discovery')).toHaveLength(before + 2);
  });

  it('sends one start for a double click on "Build index", which stays disabled until the new job loads', async () => {
    const { fake, data } = core();
    const started = deferred<number>();
    fake.on('start_backlink_discovery', () => {
      data.discovery = discovery({ status: 'Pending', pages_scanned: 0 });
      return started.promise;
    });
    await show();
    const button = screen.getByRole('button', { name: 'Build index' }) as HTMLButtonElement;
    fireEvent.click(button);
    fireEvent.click(button);
    await flush();
    expect(button.disabled).toBe(true);
    fireEvent.click(button);
    expect(fake.callsOf('start_backlink_discovery')).toHaveLength(1);
    await act(async () => started.resolve(7));
    await flush();
    expect(screen.getByRole('button', { name: 'Cancel discovery' })).toBeTruthy();
    expect(fake.callsOf('start_backlink_discovery')).toHaveLength(1);
  });
});

describe('laterDiscovery', () => {
  const running = discovery({ status: 'Running' });
  const done = discovery({ status: 'Done' });
  it.each<[string, Discovery | null, Discovery | null, Discovery | null]>([
    ['an ended job stays ended against a late "Running" of the same job', done, running, done],
    ['a running job takes its end', running, done, done],
    ['a new job replaces an ended one', done, discovery({ id: 8, status: 'Pending' }), discovery({ id: 8, status: 'Pending' })],
    ['the first load is taken as it is', null, running, running],
    ['no job loaded stays none', done, null, null],
  ])('%s', (_, current, loaded, shown) => {
    expect(laterDiscovery(current, loaded)).toEqual(shown);
  });
});
