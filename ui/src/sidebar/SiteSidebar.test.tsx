import { cleanup, fireEvent, render, screen, within } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { AuthSessionState } from '../hooks/useAuthSession';
import type { Site } from '../lib/types';
import { site } from '../testing/records';
import { avatarLetter, filterSites } from './siteFilter';
import { SiteRow, siteRowCaption, siteRowName } from './SiteRow';
import { SiteSidebar, type SiteSidebarProps } from './SiteSidebar';

afterEach(cleanup);

const account: AuthSessionState = {
  session: { authenticated: false, configured: false, email: null, groups: [] },
  busy: false,
  status: null,
  error: null,
  signIn: vi.fn(),
  signOut: vi.fn(),
};

function renderSidebar(props: Partial<SiteSidebarProps> = {}) {
  const all: SiteSidebarProps = {
    sites: [],
    loading: false,
    error: null,
    selectedSiteId: null,
    account,
    onChooseSite: vi.fn(),
    onNewAudit: vi.fn(),
    onDomainLookup: vi.fn(),
    ...props,
  };
  render(<SiteSidebar {...all} />);
  return all;
}

describe('filterSites', () => {
  const sites = [
    site(1, { hostname: 'shop.example', root_url: 'https://shop.example/' }),
    site(2, { hostname: 'blog.example', root_url: 'http://blog.example/' }),
    site(3, { hostname: 'News.Example', root_url: 'https://news.example/' }),
  ];
  it.each<[string, number[]]>([
    ['', [1, 2, 3]],
    ['   ', [1, 2, 3]],
    ['https', [1, 3]],
    ['NEWS', [3]],
    ['  blog ', [2]],
    ['nothing', []],
  ])('%j passes %j', (query, ids) => {
    expect(filterSites(sites, query).map((s) => s.id)).toEqual(ids);
  });
});

describe('avatarLetter', () => {
  it.each([
    ['www.', '•'],
    ['', '•'],
    ['www.zebra.example', 'Z'],
    ['www.www.example', 'W'],
    ['écoles.example', 'É'],
    ['127.0.0.1', '1'],
  ])('%j → %s', (hostname, letter) => {
    expect(avatarLetter(hostname)).toBe(letter);
  });
});

describe('SiteRow', () => {
  const NOW = Date.parse('2024-05-03T10:00:00Z');
  it.each<[Partial<Site>, string]>([
    [{ audit_count: 1, last_audited_at: '2024-05-02 09:00:00' }, '1 audit · yesterday'],
    [{ audit_count: 0, last_audited_at: null }, '0 audits'],
    [{ audit_count: 12, last_audited_at: '2024-04-23 10:00:00' }, '12 audits · 10d ago'],
  ])('captions %j as %s', (fields, caption) => {
    expect(siteRowCaption(site(1, fields), NOW)).toBe(caption);
  });

  const SCORES = { seo: 40, aeo: 30, local: null, generative: null, overall: 38 };
  it.each<[Partial<Site>, string]>([
    [{ hostname: '127.0.0.2', audit_count: 2, last_audited_at: '2024-05-03 08:00:00', latest_scores: SCORES }, '127.0.0.2, 2 audits, today, score 38'],
    [{ hostname: 'shop.example', audit_count: 1, last_audited_at: '2024-05-02 09:00:00', latest_scores: null, latest_status: { Failed: { cause: 'boom' } } }, 'shop.example, 1 audit, yesterday'],
    [{ hostname: 'new.example', audit_count: 0, last_audited_at: null, latest_scores: null, latest_status: 'Pending' }, 'new.example, 0 audits, audit running'],
  ])('names the row %j as %j for assistive technology', (fields, name) => {
    vi.useFakeTimers({ now: NOW, toFake: ['Date'] });
    try {
      expect(siteRowName(site(1, fields), NOW)).toBe(name);
      // The row's content reads so: no avatar letter, no "·", commas between the parts.
      render(<SiteRow site={site(1, fields)} selected={false} onSelect={vi.fn()} />);
      // (The name computation here puts a space around each element; a browser joins inline text.)
      expect(screen.getByRole('button', { name: (computed) => computed.replace(/ ,/g, ',') === name })).toBeTruthy();
    } finally {
      vi.useRealTimers();
    }
  });

  it.each<[number, string]>([
    [80, 'text-green-300'],
    [79, 'text-amber-300'],
    [60, 'text-amber-300'],
    [59, 'text-red-300'],
  ])('colours an overall score of %i with %s', (overall, cls) => {
    render(
      <SiteRow
        site={site(1, { latest_scores: { seo: 1, aeo: 1, local: null, generative: null, overall } })}
        selected={false}
        onSelect={vi.fn()}
      />,
    );
    const badge = screen.getByTestId('site-score');
    expect(badge.textContent).toBe(`score ${overall}`);
    expect(badge.className).toContain(cls);
  });

  it.each<[Site['latest_status'], boolean]>([
    ['Pending', true],
    [{ Paused: { reason: 'memory' } }, true],
    ['Done', false],
    [null, false],
  ])('without scores shows a dot that pulses for %j: %s', (latest_status, pulses) => {
    render(<SiteRow site={site(1, { latest_status, latest_scores: null })} selected={false} onSelect={vi.fn()} />);
    expect(screen.queryByTestId('site-score')).toBeNull();
    expect(screen.getByTestId('site-dot').classList.contains('animate-pulse')).toBe(pulses);
  });
});

describe('SiteSidebar', () => {
  it('shows the empty note when nothing loads, fails or exists', () => {
    renderSidebar();
    expect(screen.getByText('No sites yet')).toBeTruthy();
    expect(screen.getByText('Run your first audit to create a workspace.')).toBeTruthy();
    expect(screen.getByTestId('site-count').textContent).toBe('0');
  });

  it('shows three placeholders during the first load', () => {
    renderSidebar({ loading: true });
    expect(screen.getAllByTestId('site-placeholder')).toHaveLength(3);
    expect(screen.queryByText('No sites yet')).toBeNull();
  });

  it('shows a failed first load in a red box, and a failed refresh as an amber note over the sites', () => {
    renderSidebar({ error: 'Sites could not be loaded.' });
    expect(screen.getByRole('alert').textContent).toBe('Sites could not be loaded.');
    cleanup();
    renderSidebar({ error: 'database is locked', sites: [site(1)] });
    expect(screen.getByText('Portfolio refresh delayed. Showing the last loaded data.')).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByText('site1.example')).toBeTruthy();
  });

  it('filters by the search field, counts all sites and says when none matches', () => {
    const props = renderSidebar({ sites: [site(1, { hostname: 'alpha.example' }), site(2, { hostname: 'beta.example' })] });
    const field = screen.getByPlaceholderText('Filter sites');
    fireEvent.input(field, { target: { value: 'BETA' } });
    expect(screen.queryByText('alpha.example')).toBeNull();
    expect(screen.getByTestId('site-count').textContent).toBe('2');
    fireEvent.click(screen.getByText('beta.example'));
    expect(props.onChooseSite).toHaveBeenCalledWith(expect.objectContaining({ id: 2 }));
    fireEvent.input(field, { target: { value: 'gamma' } });
    expect(screen.getByText('No matching sites.')).toBeTruthy();
  });

  it('marks the selected site and offers the two entry actions', () => {
    const props = renderSidebar({ sites: [site(1), site(2)], selectedSiteId: 2 });
    const rows = screen.getAllByRole('button').filter((b) => b.textContent?.includes('site'));
    expect(rows.map((r) => r.getAttribute('aria-current'))).toEqual([null, 'true']);
    fireEvent.click(screen.getByText('New audit'));
    fireEvent.click(screen.getByText('Domain lookup'));
    expect(props.onNewAudit).toHaveBeenCalledTimes(1);
    expect(props.onDomainLookup).toHaveBeenCalledTimes(1);
  });
});

describe('AccountPanel', () => {
  const panel = () => within(screen.getByRole('region', { name: 'Account' }));

  it('without configuration: anonymous, "Sign in" disabled and the explanation', () => {
    renderSidebar();
    expect(panel().getByText('Anonymous mode')).toBeTruthy();
    expect((panel().getByRole('button', { name: 'Sign in' }) as HTMLButtonElement).disabled).toBe(true);
    expect(panel().getByText('Authentication is not configured in this build yet.')).toBeTruthy();
  });

  it('signed in: the e-mail (or "Signed in") and only "Sign out"', () => {
    const signOut = vi.fn();
    renderSidebar({
      account: { ...account, session: { authenticated: true, configured: true, email: null, groups: [] }, signOut },
    });
    expect(panel().getByText('Signed in')).toBeTruthy();
    expect(panel().getAllByRole('button').map((b) => b.textContent)).toEqual(['Sign out']);
    fireEvent.click(panel().getByText('Sign out'));
    expect(signOut).toHaveBeenCalled();
    expect(panel().queryByText('Authentication is not configured in this build yet.')).toBeNull();
  });

  it('busy signing in: "Opening sign in…", disabled, status announced politely; an error replaces the status', () => {
    const configured = { authenticated: false, configured: true, email: null, groups: [] };
    renderSidebar({ account: { ...account, session: configured, busy: true, status: 'Complete sign in in your browser.' } });
    const button = panel().getByRole('button', { name: 'Opening sign in…' }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect(panel().getByRole('status').textContent).toBe('Complete sign in in your browser.');
    cleanup();
    renderSidebar({ account: { ...account, session: configured, status: 'x', error: 'Login timed out.' } });
    expect(panel().getByRole('alert').textContent).toBe('Login timed out.');
    expect(panel().queryByRole('status')).toBeNull();
    expect((panel().getByRole('button', { name: 'Sign in' }) as HTMLButtonElement).disabled).toBe(false);
  });
});
