// The main area when no site is selected: what the workspace offers and how to begin.
import { APP_ICON_URL, APP_NAME } from '../lib/brand';

const CARDS: Array<[string, string]> = [
  ['Audit history', 'Track health and reopen prior reports.'],
  ['Action plans', 'Evidence-backed fixes, ordered by severity.'],
  ['Link intelligence', 'Inspect link structure and verify sources.'],
];

export interface EmptyWorkspaceProps {
  loading: boolean;
  error: string | null;
  onNewAudit: () => void;
  onBrowse: () => void;
}

export function EmptyWorkspace({ loading, error, onNewAudit, onBrowse }: EmptyWorkspaceProps) {
  return (
    <div class="h-full overflow-y-auto">
      <div class="mx-auto flex min-h-full max-w-3xl flex-col items-center justify-center gap-6 px-5 py-10 text-center">
        <img src={APP_ICON_URL} alt={APP_NAME} width={80} height={80} class="h-20 w-20 rounded-2xl shadow-xl shadow-brand-950/40" />
        <div class="flex flex-col items-center gap-3">
          <p class="text-[11px] font-semibold uppercase tracking-eyebrow text-brand-400">{APP_NAME}</p>
          <h1 class="text-2xl font-bold tracking-tight text-white sm:text-3xl">One workspace for search health</h1>
          <p class="max-w-xl text-sm text-neutral-400">
            Build a site portfolio, preserve audit history, prioritize SEO, AEO, generative visibility, and optional
            local improvements, and monitor authority from one private, secure workspace.
          </p>
        </div>
        {error !== null ? (
          <div role="alert" class="rounded-lg border border-red-500/40 bg-red-950/40 px-4 py-3 text-sm text-red-300" data-selectable>
            {error}
          </div>
        ) : (
          <div class="flex flex-wrap justify-center gap-3">
            <button
              type="button"
              disabled={loading}
              class="rounded-lg bg-brand-600 px-5 py-2.5 text-sm font-semibold text-white shadow-lg shadow-brand-950/30 transition-colors hover:bg-brand-500 disabled:cursor-not-allowed disabled:opacity-50"
              onClick={onNewAudit}
            >
              {loading ? 'Loading workspace…' : 'Audit your first site'}
            </button>
            <button
              type="button"
              class="rounded-lg border border-surface-500 bg-surface-800 px-5 py-2.5 text-sm font-medium text-neutral-300 transition-colors hover:bg-surface-700 hover:text-white lg:hidden"
              onClick={onBrowse}
            >
              Browse sites
            </button>
          </div>
        )}
        <div class="grid w-full grid-cols-1 gap-3 sm:grid-cols-3">
          {CARDS.map(([title, text]) => (
            <div key={title} class="rounded-xl border border-surface-600 bg-surface-800 p-4 text-left">
              <h2 class="text-sm font-semibold text-white">{title}</h2>
              <p class="mt-1 text-xs text-neutral-400">{text}</p>
            </div>
          ))}
        </div>
      </div>
    </div>
  );
}
