// The workspace of one site: its header with "Run new audit", and four tabs over the shown
// run (the selected run, else the site's latest).
import { useId, useRef, useState } from 'preact/hooks';
import { SiteStatusBadge } from '../components/SiteStatusBadge';
import { HistoryTab } from '../history/HistoryTab';
import type { Run, RunStatus, Site } from '../lib/types';
import { LinksTab } from '../links/LinksTab';
import { RunOverview } from '../overview/RunOverview';
import { PagesTab } from '../pages/PagesTab';

export type WorkspaceTab = 'overview' | 'pages' | 'history' | 'links';

export interface SiteWorkspaceProps {
  site: Site;
  /** The site's runs, newest first. */
  runs: Run[];
  selectedRunId: number | null;
  onChooseRun: (runId: number) => void;
  onNewAudit: (initialUrl: string) => void;
}

function tabLabels(tab: WorkspaceTab, runCount: number): [string, string] {
  switch (tab) {
    case 'overview':
      return ['Overview', 'Overview'];
    case 'pages':
      return ['Page PALVIN', 'Pages'];
    case 'history':
      return [`History ${runCount}`, `Hist ${runCount}`];
    default:
      return ['Link intelligence', 'Links'];
  }
}

const TABS: WorkspaceTab[] = ['overview', 'pages', 'history', 'links'];

/**
 * The status of the site's newest run: the run list's when it names a run at least as new as
 * the site record's (it is loaded again whenever the site is chosen), else the record's.
 */
export function newestRunStatus(site: Site, runs: Run[]): RunStatus | null {
  const newest = runs[0];
  if (newest !== undefined && newest.id >= (site.latest_run_id ?? 0)) return newest.status;
  return site.latest_status;
}

/** The tab that a key moves to from `current`, or null when the key is not a tab key. */
export function tabForKey(current: WorkspaceTab, key: string): WorkspaceTab | null {
  const index = TABS.indexOf(current);
  switch (key) {
    case 'ArrowRight':
      return TABS[(index + 1) % TABS.length];
    case 'ArrowLeft':
      return TABS[(index + TABS.length - 1) % TABS.length];
    case 'Home':
      return TABS[0];
    case 'End':
      return TABS[TABS.length - 1];
    default:
      return null;
  }
}

export function SiteWorkspace({ site, runs, selectedRunId, onChooseRun, onNewAudit }: SiteWorkspaceProps) {
  const [tab, setTab] = useState<WorkspaceTab>('overview');
  const shownRunId = selectedRunId ?? site.latest_run_id ?? null;
  const shownRun = runs.find((run) => run.id === shownRunId) ?? null;
  const newAudit = () => onNewAudit(site.root_url);
  const idBase = useId();
  const tabButtons = useRef<Partial<Record<WorkspaceTab, HTMLButtonElement | null>>>({});
  // Arrow keys, Home and End move to another tab and open it (the tabs pattern with
  // automatic activation); the tab bar is one stop of the Tab key.
  const onTabKey = (event: KeyboardEvent) => {
    const next = tabForKey(tab, event.key);
    if (next === null) return;
    event.preventDefault();
    setTab(next);
    tabButtons.current[next]?.focus();
  };
  const reopenRun = (runId: number) => {
    onChooseRun(runId);
    setTab('overview');
  };

  return (
    <div class="flex h-full min-h-0 flex-col">
      <div class="flex shrink-0 flex-col gap-3 border-b border-surface-600 px-4 pt-4 sm:px-6 lg:pt-5">
        <div class="flex flex-col gap-3 sm:flex-row sm:items-start sm:justify-between">
          <div class="hidden min-w-0 lg:block">
            <div class="flex items-center gap-3">
              <h1 class="truncate text-xl font-bold tracking-tight text-white">{site.hostname}</h1>
              <SiteStatusBadge status={newestRunStatus(site, runs)} />
            </div>
            <p class="truncate text-xs text-neutral-400" data-selectable>
              {site.root_url}
            </p>
          </div>
          <button
            type="button"
            class="w-full shrink-0 rounded-lg bg-brand-600 px-4 py-2 text-sm font-semibold text-white transition-colors hover:bg-brand-500 sm:w-auto"
            onClick={() => onNewAudit(site.root_url)}
          >
            Run new audit
          </button>
        </div>
        <div
          role="tablist"
          aria-label="Site workspace"
          class="scrollbar-thin -mb-px flex gap-1 overflow-x-auto"
          onKeyDown={onTabKey}
        >
          {TABS.map((id) => {
            const [wide, narrow] = tabLabels(id, runs.length);
            const active = id === tab;
            return (
              <button
                key={id}
                id={`${idBase}-tab-${id}`}
                ref={(el) => {
                  tabButtons.current[id] = el;
                }}
                type="button"
                role="tab"
                aria-selected={active}
                aria-controls={`${idBase}-panel`}
                tabIndex={active ? 0 : -1}
                class={`shrink-0 border-b-2 px-3 py-2 text-sm font-medium transition-colors focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-inset focus-visible:ring-brand-400 ${
                  active ? 'border-brand-500 text-white' : 'border-transparent text-neutral-400 hover:text-neutral-300'
                }`}
                onClick={() => setTab(id)}
              >
                <span class="hidden sm:inline">{wide}</span>
                <span class="sm:hidden">{narrow}</span>
              </button>
            );
          })}
        </div>
      </div>
      <div
        id={`${idBase}-panel`}
        role="tabpanel"
        aria-labelledby={`${idBase}-tab-${tab}`}
        tabIndex={0}
        class="min-h-0 flex-1 overflow-y-auto focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-inset focus-visible:ring-brand-400"
      >
        {tab === 'overview' && <RunOverview runId={shownRunId} />}
        {tab === 'pages' && <PagesTab runId={shownRunId} run={shownRun} onNewAudit={newAudit} />}
        {tab === 'history' && <HistoryTab runs={runs} activeRunId={shownRunId} onSelect={reopenRun} onNewAudit={newAudit} />}
        {tab === 'links' && <LinksTab site={site} />}
      </div>
    </div>
  );
}
