// The header bar of narrow windows: the drawer button and the selected site's names.
import { APP_NAME } from '../lib/brand';
import type { Site } from '../lib/types';

export function NarrowHeader({ site, onOpenDrawer }: { site: Site | null; onOpenDrawer: () => void }) {
  return (
    <header class="safe-top sticky top-0 z-20 shrink-0 border-b border-surface-600 bg-surface-800/90 backdrop-blur lg:hidden">
      <div class="flex items-center gap-3 px-3 py-2">
        <button
          type="button"
          aria-label="Open navigation"
          class="flex h-9 w-9 shrink-0 items-center justify-center rounded-lg border border-surface-600 text-lg text-neutral-300 transition-colors hover:bg-surface-700 hover:text-white"
          onClick={onOpenDrawer}
        >
          ☰
        </button>
        <div class="min-w-0">
          <div class="truncate text-sm font-semibold text-white">{site ? site.hostname : APP_NAME}</div>
          <div class="truncate text-[11px] text-neutral-400" data-selectable>
            {site ? site.root_url : 'Search visibility workspace'}
          </div>
        </div>
      </div>
    </header>
  );
}
