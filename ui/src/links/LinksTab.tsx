// The links tab of a site: link counts of the newest completed audit, the known-backlink
// verifier with the backlink list, and the native discovery index with its progress.
import type { ComponentChildren } from 'preact';
import { useId, useState } from 'preact/hooks';
import { formatDateTime } from '../lib/dates';
import { hostnameOf } from '../lib/labels';
import type { Backlink, Site } from '../lib/types';
import {
  backlinkHealth,
  backlinkStatusStyle,
  DEFAULT_DISCOVERY_BUDGET,
  DISCOVERY_BUDGETS,
  discoveryProgress,
  discoveryStatusLine,
  healthTone,
  isActiveDiscovery,
  STAT_TONE_TEXT,
  type StatTone,
} from './linkRules';
import { type LinkIntelligence, useLinkIntelligence } from './useLinkIntelligence';

export interface LinksTabProps {
  site: Site;
}

export function LinksTab({ site }: LinksTabProps) {
  const links = useLinkIntelligence(site.id);
  const [budget, setBudget] = useState<number>(DEFAULT_DISCOVERY_BUDGET);
  const health = backlinkHealth(links.insights);
  const { insights } = links;
  const coverageId = useId();

  return (
    <div class="mx-auto flex w-full max-w-6xl flex-col gap-5 px-4 py-5 sm:px-6">
      <div>
        <h2 class="text-lg font-bold tracking-tight text-white">Link intelligence</h2>
        <p class="mt-1 text-sm text-neutral-400">
          PALVIN Agent's local index explores the site's citation graph, verifies inbound links, and stores source
          provenance without a vendor API.
        </p>
      </div>
      <NativeIndexPanel links={links} budget={budget} onBudget={setBudget} />
      <div class="grid grid-cols-2 gap-3 lg:grid-cols-4">
        <LinkStatCard
          label="Unique internal"
          value={String(insights.unique_internal_links)}
          detail={`${insights.internal_links} total references`}
        />
        <LinkStatCard
          label="Unique outbound"
          value={String(insights.unique_external_links)}
          detail={`${insights.external_links} total references`}
        />
        <LinkStatCard
          label="Verified backlinks"
          value={String(insights.backlinks_live + insights.backlinks_nofollow)}
          detail={`${insights.backlinks_total} sources checked`}
        />
        <LinkStatCard
          label="Backlink health"
          value={health === null ? '—' : `${health}%`}
          detail={insights.backlinks_missing > 0 ? `${insights.backlinks_missing} need attention` : 'No broken sources recorded'}
          tone={healthTone(health)}
        />
      </div>
      <div class="grid grid-cols-1 gap-5 xl:grid-cols-[minmax(0,1.3fr)_minmax(320px,0.7fr)]">
        <section class="flex min-w-0 flex-col gap-3 rounded-xl border border-surface-600 bg-surface-800 p-4">
          <h3 class="text-sm font-semibold text-white">Known backlink verifier</h3>
          <p class="text-xs text-neutral-400">
            Enter a referring page. PALVIN Agent checks whether it currently links to {site.hostname}, captures anchor
            text, and records follow status.
          </p>
          <VerifierForm links={links} />
          {links.error !== null && (
            <p role="alert" class="text-sm text-red-400" data-testid="links-error">
              {links.error}
            </p>
          )}
          <BacklinkList links={links} />
        </section>
        <section aria-labelledby={coverageId} class="flex flex-col gap-3">
          <div class="rounded-xl border border-amber-500/30 bg-amber-950/30 p-4">
            <h3 id={coverageId} class="text-sm font-semibold text-amber-300">
              Coverage model
            </h3>
            <p class="mt-1 text-xs text-amber-200/90">
              Native discovery is intentionally bounded and robots-aware. It explores external citations and entity
              profiles connected to this site; results are verified but do not claim complete coverage of the public
              web.
            </p>
          </div>
          <LinkTipCard
            title="Internal authority flow"
            text="Use descriptive internal links from established pages to priority content. Avoid isolated pages and repetitive anchors."
          />
          <LinkTipCard
            title="Citation quality"
            text="Prefer relevant editorial references over raw volume. Review source context, anchor wording, follow status, and destination fit."
          />
          <LinkTipCard
            title="Link maintenance"
            text="Recheck important placements after source redesigns. Restore lost links only when the original reference remains useful and accurate."
          />
        </section>
      </div>
    </div>
  );
}

function NativeIndexPanel({ links, budget, onBudget }: { links: LinkIntelligence; budget: number; onBudget: (value: number) => void }) {
  const { discovery } = links;
  const active = isActiveDiscovery(discovery);
  return (
    <div>
      <section
        data-testid="native-index"
        class="flex flex-col gap-3 rounded-xl border border-surface-600 bg-surface-800 p-4 sm:flex-row sm:items-center sm:justify-between"
      >
        <div class="flex min-w-0 items-start gap-3">
          <span
            aria-hidden="true"
            class="flex h-9 w-9 shrink-0 items-center justify-center rounded-lg bg-brand-950 text-sm font-bold text-brand-400"
          >
            P
          </span>
          <div class="min-w-0">
            <h3 class="text-sm font-semibold text-white">PALVIN Agent native index</h3>
            <p class="text-xs text-neutral-400">Autonomous backlink discovery · local and credential-free</p>
            {discovery && (
              <p class="mt-1 text-xs text-neutral-300" data-testid="discovery-status" data-selectable>
                {discoveryStatusLine(discovery)}
              </p>
            )}
          </div>
        </div>
        <div class="flex shrink-0 items-center gap-2">
          {active ? (
            <button
              type="button"
              class="rounded-lg border border-red-500/60 px-3 py-1.5 text-sm font-medium text-red-300 transition-colors hover:bg-red-500/10"
              onClick={() => void links.cancelDiscovery()}
            >
              Cancel discovery
            </button>
          ) : (
            <>
              <select
                aria-label="Discovery page budget"
                value={String(budget)}
                class="rounded-lg border border-surface-600 bg-surface-900 px-2 py-1.5 text-sm text-neutral-100"
                onChange={(event) => onBudget(Number((event.target as HTMLSelectElement).value))}
              >
                {DISCOVERY_BUDGETS.map((value) => (
                  <option key={value} value={String(value)}>
                    {value} pages
                  </option>
                ))}
              </select>
              <button
                type="button"
                disabled={links.starting}
                class="rounded-lg bg-brand-600 px-3 py-1.5 text-sm font-semibold text-white transition-colors hover:bg-brand-500 disabled:cursor-not-allowed disabled:opacity-50"
                onClick={() => void links.startDiscovery(budget)}
              >
                {discovery ? 'Refresh index' : 'Build index'}
              </button>
            </>
          )}
        </div>
      </section>
      {active && (
        <div class="mt-1 h-1 w-full overflow-hidden rounded-full bg-surface-700">
          <div
            data-testid="discovery-progress"
            class="h-full rounded-full bg-brand-500 transition-[width] duration-progress"
            style={{ width: `${Math.max(2, discoveryProgress(discovery))}%` }}
          />
        </div>
      )}
    </div>
  );
}

export function LinkStatCard({ label, value, detail, tone = 'neutral' }: { label: string; value: string; detail: string; tone?: StatTone }) {
  return (
    <div class="rounded-xl border border-surface-600 bg-surface-800 p-4" data-testid="link-stat">
      <p class="text-[10px] font-semibold uppercase tracking-label text-neutral-400">{label}</p>
      <p class={`mt-1 text-2xl font-bold ${STAT_TONE_TEXT[tone]}`} data-testid="link-stat-value">
        {value}
      </p>
      <p class="mt-1 text-xs text-neutral-400">{detail}</p>
    </div>
  );
}

function VerifierForm({ links }: { links: LinkIntelligence }) {
  const [source, setSource] = useState('');
  const blank = source.trim() === '';
  return (
    <form
      class="flex flex-col gap-2 sm:flex-row"
      onSubmit={async (event) => {
        event.preventDefault();
        if (blank || links.checking) return;
        if (await links.checkBacklink(source)) setSource('');
      }}
    >
      <input
        type="text"
        inputMode="url"
        autoComplete="off"
        spellcheck={false}
        aria-label="Referring page URL"
        placeholder="https://news.example.org/articles/local-guide"
        value={source}
        disabled={links.checking}
        class="min-w-0 flex-1 rounded-lg border border-surface-600 bg-surface-900 px-3 py-2 text-sm text-neutral-100 outline-none transition-colors placeholder:text-neutral-600 focus:border-brand-500 focus:ring-2 focus:ring-brand-500/15 disabled:opacity-60"
        onInput={(event) => setSource((event.target as HTMLInputElement).value)}
      />
      <button
        type="submit"
        disabled={links.checking || blank}
        class="rounded-lg bg-brand-600 px-4 py-2 text-sm font-semibold text-white transition-colors hover:bg-brand-500 disabled:cursor-not-allowed disabled:opacity-50"
      >
        {links.checking ? 'Checking…' : 'Check source'}
      </button>
    </form>
  );
}

function BacklinkList({ links }: { links: LinkIntelligence }) {
  if (links.backlinks.length === 0) {
    if (links.loading) return <p class="py-4 text-sm text-neutral-400">Loading link data…</p>;
    return (
      <div class="py-4 text-center">
        <p class="text-sm font-medium text-neutral-300">No backlink sources checked</p>
        <p class="mt-1 text-xs text-neutral-400">Add a known referring page to create a monitored backlink record.</p>
      </div>
    );
  }
  return (
    <ul class="flex flex-col divide-y divide-surface-600" data-testid="backlink-list">
      {links.backlinks.map((backlink) => (
        <BacklinkRow key={backlink.id} backlink={backlink} />
      ))}
    </ul>
  );
}

export function BacklinkRow({ backlink }: { backlink: Backlink }) {
  const style = backlinkStatusStyle(backlink.status);
  const anchor = backlink.anchor_text ?? '';
  const third = anchor !== '' ? `Anchor: “${anchor}”` : backlink.detail ? backlink.detail : null;
  return (
    <li class="flex items-start gap-3 py-3" data-testid="backlink-row">
      <span aria-hidden="true" class={`mt-1.5 h-2 w-2 shrink-0 rounded-full ${style.dot}`} />
      <div class="min-w-0 flex-1">
        <div class="flex flex-wrap items-center gap-2">
          <span class="truncate text-sm font-medium text-white" data-testid="backlink-title">
            {hostnameOf(backlink.source_url)}
          </span>
          <span class={`text-[10px] font-semibold uppercase tracking-label ${style.text}`} data-testid="backlink-status">
            {style.label}
          </span>
          <span
            class="rounded border border-surface-500 px-1.5 text-[10px] font-semibold uppercase text-neutral-300"
            data-testid="backlink-origin"
          >
            {backlink.origin === 'Discovered' ? 'Native index' : 'Manual'}
          </span>
        </div>
        <p class="truncate text-xs text-neutral-400" data-selectable>
          {backlink.source_url}
        </p>
        {third !== null && (
          <p class="text-xs text-neutral-300" data-testid="backlink-detail" data-selectable>
            {third}
          </p>
        )}
      </div>
      <span class="shrink-0 text-xs text-neutral-400">{formatDateTime(backlink.checked_at)}</span>
    </li>
  );
}

function LinkTipCard({ title, text }: { title: string; text: ComponentChildren }) {
  return (
    <div class="rounded-xl border border-surface-600 bg-surface-800 p-4">
      <h4 class="text-sm font-semibold text-white">{title}</h4>
      <p class="mt-1 text-xs text-neutral-400">{text}</p>
    </div>
  );
}
