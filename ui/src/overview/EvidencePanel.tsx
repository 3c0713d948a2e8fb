// Crawl evidence of a completed run: a page panel for one URL, a site panel for a crawl with
// canonical, sitemap and authority tiles and the authority leaders.
import { useState } from 'preact/hooks';
import { isSiteCrawl } from '../lib/labels';
import type { AuditMode, RunEvidence } from '../lib/types';

export interface EvidenceTile {
  label: string;
  value: string;
  detail: string;
  tone: 'white' | 'green' | 'amber' | 'red';
}

const TONE_CLASS: Record<EvidenceTile['tone'], string> = {
  white: 'text-white',
  green: 'text-green-400',
  amber: 'text-amber-400',
  red: 'text-red-400',
};

const coverageTone = (percent: number): EvidenceTile['tone'] => (percent >= 90 ? 'green' : percent >= 70 ? 'amber' : 'red');

/** The tiles of the panel, in order; three for a page panel, six for a site panel. */
export function evidenceTiles(evidence: RunEvidence, site: boolean): EvidenceTile[] {
  const ms = evidence.average_response_ms;
  const tiles: EvidenceTile[] = [
    {
      label: 'Pages inspected',
      value: String(evidence.pages_crawled),
      detail: evidence.pages_failed > 0 ? `${evidence.pages_failed} failed` : 'No fetch failures',
      tone: 'white',
    },
    { label: 'Indexable', value: String(evidence.indexable_pages), detail: `Max depth ${evidence.max_depth}`, tone: 'white' },
    {
      label: 'Average response',
      value: `${ms} ms`,
      detail: 'HTML request duration',
      tone: ms <= 1000 ? 'green' : ms <= 3000 ? 'amber' : 'red',
    },
  ];
  if (!site) return tiles;
  tiles.push({
    label: 'Canonical coverage',
    value: `${evidence.canonical_coverage_percent}%`,
    detail: `${evidence.canonical_conflicts} conflicts · ${evidence.canonical_clusters} clusters`,
    tone: coverageTone(evidence.canonical_coverage_percent),
  });
  tiles.push(
    evidence.sitemap_found
      ? {
          label: 'Sitemap alignment',
          value: `${evidence.sitemap_coverage_percent}%`,
          detail: `${evidence.sitemap_urls} URLs${evidence.sitemap_limited ? ' · safety cap reached' : ' discovered'}`,
          tone: coverageTone(evidence.sitemap_coverage_percent),
        }
      : { label: 'Sitemap alignment', value: 'Missing', detail: 'No valid sitemap found', tone: 'red' },
  );
  tiles.push({
    label: 'Authority gaps',
    value: String(evidence.orphan_pages),
    detail: `${evidence.duplicate_title_groups} title · ${evidence.duplicate_content_groups} content duplicates`,
    tone: evidence.orphan_pages === 0 ? 'green' : 'amber',
  });
  return tiles;
}

export function EvidencePanel({ evidence, mode }: { evidence: RunEvidence; mode: AuditMode }) {
  const site = isSiteCrawl(mode);
  const [leadersOpen, setLeadersOpen] = useState(false);
  const tiles = evidenceTiles(evidence, site);
  const partial = evidence.crawl_budget_reached || evidence.sitemap_limited;
  const grid = site ? 'min-[768px]:grid-cols-3 xl:grid-cols-6' : 'sm:grid-cols-3';

  return (
    <section aria-labelledby="evidence-title" class="relative rounded-xl border border-surface-600 bg-surface-800 p-4">
      {partial && (
        <span class="absolute right-4 top-4 rounded-full border border-amber-500/40 bg-amber-950/40 px-2 py-0.5 text-[10px] font-semibold text-amber-300">
          Partial coverage
        </span>
      )}
      <h2 id="evidence-title" class="text-sm font-bold text-white">
        {site ? 'Site evidence' : 'Page evidence'}
      </h2>
      <p class="mt-0.5 pr-28 text-xs text-neutral-400">
        {site
          ? 'Observed crawl inventory, indexability, canonical alignment, sitemap coverage, and internal authority.'
          : 'Observed response and source-HTML evidence for this URL.'}
      </p>
      <div class={`mt-3 grid grid-cols-1 gap-px overflow-hidden rounded-lg border border-surface-600 bg-surface-600 ${grid}`}>
        {tiles.map((tile) => (
          <div key={tile.label} data-testid="evidence-tile" class="min-w-0 bg-surface-900 px-3 py-2.5">
            <p class="text-[10px] font-semibold uppercase tracking-wider text-neutral-400">{tile.label}</p>
            <p class={`text-xl font-bold tabular-nums ${TONE_CLASS[tile.tone]}`}>{tile.value}</p>
            <p class="truncate text-[11px] text-neutral-400" title={tile.detail}>
              {tile.detail}
            </p>
          </div>
        ))}
      </div>
      {site && evidence.top_authority_pages.length > 0 && (
        <div class="mt-3">
          <button
            type="button"
            aria-expanded={leadersOpen}
            class="text-xs font-medium text-brand-400 transition-colors hover:text-white"
            onClick={() => setLeadersOpen((o) => !o)}
          >
            {leadersOpen ? 'Hide authority leaders' : 'Review authority leaders'}
          </button>
          {leadersOpen && (
            <div class="mt-2 flex flex-col divide-y divide-surface-600 rounded-lg border border-surface-600">
              {evidence.top_authority_pages.map((page) => (
                <div key={page.url} data-testid="authority-row" class="grid grid-cols-[minmax(0,1fr)_80px_80px_64px] gap-2 px-3 py-1.5 text-[11px]">
                  <span class="truncate text-neutral-200" title={page.url} data-selectable>
                    {page.url}
                  </span>
                  <span class="tabular-nums text-neutral-300">Authority {page.authority}</span>
                  <span class="tabular-nums text-neutral-400">{page.inbound_links} inbound</span>
                  <span class="tabular-nums text-neutral-400">Depth {page.depth}</span>
                </div>
              ))}
            </div>
          )}
        </div>
      )}
    </section>
  );
}
