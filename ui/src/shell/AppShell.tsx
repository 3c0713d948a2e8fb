// The frame of the interface: sidebar (docked from 1024 px, a drawer below), the main area
// with the selected site's workspace, the status footer, and the dialogs.
import { useCallback, useRef, useState } from 'preact/hooks';
import { NewAuditDialog } from '../dialogs/NewAuditDialog';
import { DomainLookupDialog } from '../domain/DomainLookupDialog';
import { GovernorFooter } from '../footer/GovernorFooter';
import { useAuthSession } from '../hooks/useAuthSession';
import { useSiteRuns } from '../hooks/useSiteRuns';
import { useSites } from '../hooks/useSites';
import type { Run, Site } from '../lib/types';
import { useFocusTrap } from '../lib/focusTrap';
import { useEscapeKey } from '../lib/useEscapeKey';
import { useMediaQuery } from '../lib/useMediaQuery';
import { SiteSidebar } from '../sidebar/SiteSidebar';
import { EmptyWorkspace } from './EmptyWorkspace';
import { NarrowHeader } from './NarrowHeader';
import { SiteWorkspace } from './SiteWorkspace';
import { useSelection } from './useSelection';

export function AppShell() {
  const sites = useSites();
  const selection = useSelection(sites.sites);
  const siteRuns = useSiteRuns(selection.siteId, selection.runsLoaded);
  const account = useAuthSession();
  const [newAuditUrl, setNewAuditUrl] = useState<string | null>(null);
  // The domain lookup request with its initial domain.
  const [domainLookup, setDomainLookup] = useState<{ initialDomain: string } | null>(null);
  const [drawerOpen, setDrawerOpen] = useState(false);
  // From 1024 px the sidebar is docked and the drawer state has no effect.
  const docked = useMediaQuery('(min-width: 1024px)');
  const drawer = useRef<HTMLElement>(null);
  const dimLayer = useRef<HTMLButtonElement>(null);
  // The open drawer keeps focus; its dimming layer stays clickable.
  useFocusTrap(drawer, drawerOpen && !docked, dimLayer);

  const site = sites.sites.find((s) => s.id === selection.siteId) ?? null;
  // The run list may still belong to the previous site until the new one arrives.
  const runs = siteRuns.runs.filter((run) => run.target_id === selection.siteId);

  useEscapeKey(() => setDrawerOpen(false), drawerOpen);

  const closeNewAudit = useCallback(() => setNewAuditUrl(null), []);
  const closeDomainLookup = useCallback(() => setDomainLookup(null), []);
  const onRunCreated = useCallback(
    (run: Run) => {
      setNewAuditUrl(null);
      selection.runCreated(run);
      void sites.refresh();
      siteRuns.refresh();
    },
    [selection.runCreated, sites.refresh, siteRuns.refresh],
  );

  const chooseSite = (chosen: Site) => {
    selection.chooseSite(chosen);
    setDrawerOpen(false);
  };

  return (
    <div class="flex h-dvh overflow-hidden bg-surface-900 text-neutral-100">
      {drawerOpen && (
        <button
          ref={dimLayer}
          type="button"
          aria-label="Close navigation"
          class="fixed inset-0 z-40 bg-black/60 lg:hidden"
          onClick={() => setDrawerOpen(false)}
        />
      )}
      {/* The closed drawer turns invisible once it has slid out, so Tab never reaches it; it
          turns visible at once when it opens, so that it can take focus. */}
      <aside
        ref={drawer}
        aria-label="Sidebar"
        data-testid="sidebar"
        data-open={drawerOpen ? 'true' : 'false'}
        class={`fixed inset-y-0 left-0 z-50 w-[min(288px,88vw)] duration-drawer ease-out lg:visible lg:static lg:z-auto lg:w-[284px] lg:shrink-0 lg:translate-x-0 ${
          drawerOpen ? 'visible translate-x-0 transition-transform' : 'invisible -translate-x-full transition-[transform,visibility]'
        }`}
      >
        <SiteSidebar
          sites={sites.sites}
          loading={sites.loading}
          error={sites.error}
          selectedSiteId={selection.siteId}
          account={account}
          onChooseSite={chooseSite}
          onNewAudit={() => {
            setNewAuditUrl('');
            setDrawerOpen(false);
          }}
          onDomainLookup={() => {
            setDomainLookup({ initialDomain: site?.hostname ?? '' });
            setDrawerOpen(false);
          }}
        />
      </aside>
      <div class="flex min-w-0 flex-1 flex-col">
        <NarrowHeader site={site} onOpenDrawer={() => setDrawerOpen(true)} />
        <main class="min-h-0 flex-1">
          {site ? (
            <SiteWorkspace
              key={site.id}
              site={site}
              runs={runs}
              selectedRunId={selection.runId}
              onChooseRun={selection.chooseRun}
              onNewAudit={setNewAuditUrl}
            />
          ) : (
            <EmptyWorkspace
              loading={sites.loading}
              error={sites.error}
              onNewAudit={() => setNewAuditUrl('')}
              onBrowse={() => setDrawerOpen(true)}
            />
          )}
        </main>
        <GovernorFooter />
      </div>
      {newAuditUrl !== null && <NewAuditDialog initialUrl={newAuditUrl} onClose={closeNewAudit} onCreated={onRunCreated} />}
      {domainLookup !== null && <DomainLookupDialog initialDomain={domainLookup.initialDomain} onClose={closeDomainLookup} />}
    </div>
  );
}
