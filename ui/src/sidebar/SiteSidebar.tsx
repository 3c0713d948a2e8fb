// The sidebar: brand and entry actions, the filterable site list and the account panel.
import { useState } from 'preact/hooks';
import type { AuthSessionState } from '../hooks/useAuthSession';
import { APP_ICON_URL, APP_NAME } from '../lib/brand';
import type { Site } from '../lib/types';
import { AccountPanel } from './AccountPanel';
import { filterSites } from './siteFilter';
import { SiteRow } from './SiteRow';

export interface SiteSidebarProps {
  sites: Site[];
  loading: boolean;
  error: string | null;
  selectedSiteId: number | null;
  account: AuthSessionState;
  onChooseSite: (site: Site) => void;
  onNewAudit: () => void;
  onDomainLookup: () => void;
}

export function SiteSidebar(props: SiteSidebarProps) {
  const { sites, loading, error, selectedSiteId } = props;
  const [filter, setFilter] = useState('');
  const shown = filterSites(sites, filter);

  let body;
  if (sites.length === 0) {
    if (loading && error === null) {
      body = [0, 1, 2].map((i) => (
        <div key={i} data-testid="site-placeholder" class="h-12 animate-pulse rounded-lg bg-surface-700" />
      ));
    } else if (error !== null) {
      body = (
        <div role="alert" class="rounded-lg border border-red-500/40 bg-red-950/40 px-3 py-2 text-xs text-red-300" data-selectable>
          {error}
        </div>
      );
    } else {
      body = (
        <div class="flex flex-col items-center gap-1 px-3 py-8 text-center">
          <span aria-hidden="true" class="text-2xl text-neutral-400">◇</span>
          <p class="text-sm font-medium text-neutral-300">No sites yet</p>
          <p class="text-xs text-neutral-400">Run your first audit to create a workspace.</p>
        </div>
      );
    }
  } else if (shown.length === 0) {
    body = <p class="px-3 py-6 text-center text-xs text-neutral-400">No matching sites.</p>;
  } else {
    body = shown.map((site) => (
      <SiteRow key={site.id} site={site} selected={site.id === selectedSiteId} onSelect={() => props.onChooseSite(site)} />
    ));
  }

  return (
    <nav aria-label="Sites" class="safe-top flex h-full flex-col border-r border-surface-600 bg-surface-800">
      <div class="flex shrink-0 flex-col gap-3 px-4 pb-3 pt-4">
        <div class="flex items-center gap-3 pt-1">
          <img src={APP_ICON_URL} alt={APP_NAME} width={40} height={40} class="h-10 w-10 rounded-xl" />
          <div class="min-w-0">
            <h2 class="truncate text-sm font-bold tracking-tight text-white">{APP_NAME}</h2>
            <p class="text-[11px] leading-snug text-neutral-400">Search visibility, audited &amp; actioned</p>
          </div>
        </div>
        <button
          type="button"
          class="flex w-full items-center justify-center gap-2 rounded-lg bg-brand-600 px-3 py-2 text-sm font-semibold text-white shadow-lg shadow-brand-950/30 transition-colors hover:bg-brand-500"
          onClick={props.onNewAudit}
        >
          <span aria-hidden="true" class="text-lg leading-none">+</span>
          New audit
        </button>
        <button
          type="button"
          class="w-full rounded-lg border border-brand-500/20 px-3 py-1.5 text-xs font-medium text-brand-400 transition-colors hover:border-brand-500/40 hover:text-white"
          onClick={props.onDomainLookup}
        >
          Domain lookup
        </button>
      </div>
      <div class="flex shrink-0 flex-col gap-2 px-4 pb-2">
        <div class="flex items-center justify-between">
          <span class="text-[10px] font-semibold uppercase tracking-label text-neutral-400">Sites</span>
          <span data-testid="site-count" class="text-[10px] tabular-nums text-neutral-400">{sites.length}</span>
        </div>
        <label class="flex items-center gap-2 rounded-lg border border-surface-600 bg-surface-900 px-2.5 py-1.5 focus-within:border-brand-500">
          <span aria-hidden="true" class="text-neutral-400">⌕</span>
          <input
            type="search"
            aria-label="Filter sites"
            placeholder="Filter sites"
            value={filter}
            class="min-w-0 flex-1 bg-transparent text-xs text-neutral-100 outline-none placeholder:text-neutral-600"
            onInput={(event) => setFilter((event.currentTarget as HTMLInputElement).value)}
          />
        </label>
      </div>
      <div class="min-h-0 flex-1 space-y-1 overflow-y-auto px-2 pb-2">
        {error !== null && sites.length > 0 && (
          <p class="mx-1 mb-1 rounded-md border border-amber-500/30 bg-amber-950/40 px-2 py-1.5 text-[11px] text-amber-300">
            Portfolio refresh delayed. Showing the last loaded data.
          </p>
        )}
        {body}
      </div>
      <div class="safe-bottom flex shrink-0 flex-col gap-2 border-t border-surface-600 px-3 pt-3">
        <AccountPanel account={props.account} />
        <p class="text-center text-[10px] text-neutral-400">Private &amp; secure · workspace data stays on this device</p>
      </div>
    </nav>
  );
}
