// The scorecard of one captured page: its state, pillar scores and sub-scores, the evidence
// of its HTTP response, and its findings. A page without scores is explained, never shown
// as a score of 0.
import type { Ref } from 'preact';
import { FindingCard } from '../actions/FindingCard';
import { scoreTone, TONE_TEXT, type Tone } from '../lib/scores';
import type { Finding, Page, PageBreakdown } from '../lib/types';
import { ScoreRing } from '../overview/ScoreRing';
import { canonicalState, formatBytes, formatDuration, responseTone, urlPath } from './pageRules';

export interface PageDetailProps {
  page: Page | null;
  findings: Finding[];
  findingsLoading: boolean;
  findingsError: boolean;
  /** Closes the panel; the pages tab then returns focus to the page's row. */
  onClose?: () => void;
  /** The scorecard's title, which takes focus when a page is opened from the keyboard. */
  titleRef?: Ref<HTMLHeadingElement>;
}

const BOX = 'rounded-xl border border-surface-600 bg-surface-800 p-4';
const CAPTION = 'text-[10px] font-semibold uppercase tracking-wider text-neutral-400';
/**
 * From 640 px, two columns when the box is at least 27 rem wide (two 13 rem columns and
 * the gap), else one: the panel beside the page table is often narrower than the window
 * suggests, and a label or value squeezed to a letter tells nothing.
 */
const TWO_COLUMNS_WHEN_ROOM = 'sm:grid-cols-[repeat(auto-fit,minmax(max(13rem,calc((100%_-_1.5rem)/2)),1fr))]';

export function PageDetail({ page, findings, findingsLoading, findingsError, onClose, titleRef }: PageDetailProps) {
  if (!page) {
    return (
      <div class="flex min-h-96 items-center justify-center rounded-xl border border-dashed border-surface-500 px-6 text-center text-sm text-neutral-400">
        Select a page to inspect its scorecard.
      </div>
    );
  }
  return (
    <div data-testid="page-detail" class="flex flex-col gap-4">
      <section aria-label="Page scorecard" class={BOX}>
        <div class="flex items-start justify-between gap-3">
          <div class="min-w-0">
            <h2
              ref={titleRef}
              tabIndex={-1}
              class="truncate text-sm font-semibold text-white outline-none focus-visible:ring-2 focus-visible:ring-brand-500"
              title={page.url}
              data-selectable
            >
              {urlPath(page.url)}
            </h2>
            <p class="text-[11px] text-neutral-400">Captured page #{page.id} · audit snapshot</p>
          </div>
          <div class="flex shrink-0 items-center gap-2">
            <PageStateBadge page={page} />
            {onClose && (
              <button
                type="button"
                aria-label="Close page details"
                class="rounded-md px-1.5 text-lg leading-none text-neutral-400 transition-colors hover:text-white"
                onClick={onClose}
              >
                ×
              </button>
            )}
          </div>
        </div>
        {page.scores ? (
          <>
            <div data-testid="page-rings" class="mt-4 grid grid-cols-2 justify-items-center gap-3 sm:grid-cols-3 lg:grid-cols-2 xl:grid-cols-3 min-[1536px]:grid-cols-5">
              <ScoreRing label="Overall" score={page.scores.overall} size={68} strokeWidth={6} />
              <ScoreRing label="SEO" score={page.scores.seo} size={68} strokeWidth={6} />
              <ScoreRing label="AEO" score={page.scores.aeo} size={68} strokeWidth={6} />
              <ScoreRing label="Generative" score={page.scores.generative} size={68} strokeWidth={6} />
              <ScoreRing label="Local" score={page.scores.local} size={68} strokeWidth={6} />
            </div>
            {page.breakdown && <DimensionGrid breakdown={page.breakdown} />}
          </>
        ) : (
          <div class="mt-4 rounded-lg border border-surface-600 bg-surface-900 p-3">
            <p class="text-sm font-semibold text-neutral-200">No score is available for this page</p>
            <p class="mt-1 text-xs text-neutral-400" data-selectable>
              {noScoreReason(page)}
            </p>
          </div>
        )}
      </section>
      <CapturedEvidence page={page} />
      <section aria-label="Page findings" class={BOX}>
        <div class="mb-3 flex items-center justify-between gap-3">
          <h3 class={CAPTION}>Page findings</h3>
          <span class="text-[11px] tabular-nums text-neutral-400">{page.finding_count} recorded</span>
        </div>
        <PageFindings page={page} findings={findings} loading={findingsLoading} error={findingsError} />
      </section>
    </div>
  );
}

/** Why a page has no score. */
export function noScoreReason(page: Page): string {
  if (page.fetch_error != null) return `The page could not be evaluated: ${page.fetch_error}`;
  if (page.status_code != null && page.status_code >= 400) {
    return `The captured response returned HTTP ${page.status_code}. Failed responses are inventory, not low scores.`;
  }
  return 'This page was captured without a persisted evaluation. It is not treated as a zero.';
}

function PageFindings({ page, findings, loading, error }: { page: Page; findings: Finding[]; loading: boolean; error: boolean }) {
  if (loading) return <p class="text-xs text-neutral-400">Loading page findings…</p>;
  if (error) return <p class="text-xs text-amber-400">Finding details could not be loaded. The recorded counts remain visible.</p>;
  if (findings.length === 0) {
    return (
      <p class="text-xs text-neutral-400">
        {page.finding_count > 0
          ? 'Finding details are not associated with this page URL.'
          : 'No findings were recorded for this page in the selected audit.'}
      </p>
    );
  }
  return (
    <div class="flex flex-col gap-2">
      {findings.map((finding) => (
        <FindingCard key={finding.id} finding={finding} />
      ))}
    </div>
  );
}

// ---- State badge ----

const BADGE: Record<Tone, string> = {
  red: 'border-red-500/40 bg-red-950/50 text-red-300',
  green: 'border-green-500/40 bg-green-950/50 text-green-300',
  amber: 'border-amber-500/40 bg-amber-950/50 text-amber-300',
  neutral: 'border-surface-500 bg-surface-700 text-neutral-400',
};

/** The state of a page as a word and its colour. */
export function pageState(page: Page): [string, Tone] {
  if (page.fetch_error != null || (page.status_code != null && page.status_code >= 400)) return ['Unavailable', 'red'];
  if (page.scores) return page.indexable ? ['Evaluated', 'green'] : ['Not indexable', 'amber'];
  return ['Unevaluated', 'neutral'];
}

export function PageStateBadge({ page }: { page: Page }) {
  const [text, tone] = pageState(page);
  return (
    <span data-testid="page-state" class={`rounded-full border px-2 py-0.5 text-[10px] font-semibold uppercase tracking-wider ${BADGE[tone]}`}>
      {text}
    </span>
  );
}

// ---- Sub-scores ----

type BreakdownKey = keyof PageBreakdown;

export const DIMENSION_GROUPS: ReadonlyArray<readonly [string, ReadonlyArray<readonly [string, BreakdownKey]>]> = [
  ['SEO', [['Technical', 'seo_technical'], ['On-page', 'seo_on_page'], ['Content', 'seo_content']]],
  ['AEO', [['Schema', 'aeo_schema'], ['Answer patterns', 'aeo_answer_patterns'], ['Entity coverage', 'aeo_entity_coverage']]],
  [
    'Generative',
    [['Extractability', 'generative_extractability'], ['Entity clarity', 'generative_entity_clarity'], ['Source quality', 'generative_source_quality']],
  ],
  ['Local', [['NAP', 'local_nap'], ['Schema', 'local_schema'], ['Relevance', 'local_relevance']]],
];

const BAR_FILL: Record<Tone, string> = {
  green: 'bg-green-500',
  amber: 'bg-amber-500',
  red: 'bg-red-500',
  neutral: '',
};

export function DimensionGrid({ breakdown }: { breakdown: PageBreakdown }) {
  return (
    <div class={`mt-4 grid grid-cols-1 gap-4 ${TWO_COLUMNS_WHEN_ROOM}`}>
      {DIMENSION_GROUPS.map(([group, rows]) => (
        <div key={group} data-testid="dimension-group">
          <p class={`mb-1.5 ${CAPTION}`}>{group}</p>
          {rows.map(([label, key]) => {
            const value = breakdown[key];
            const tone = scoreTone(value);
            return (
              <div key={key} data-testid="dimension-row" class="flex items-center gap-2 py-0.5 text-xs">
                <span class="min-w-0 flex-1 truncate text-neutral-400" title={label}>
                  {label}
                </span>
                <span class={`w-8 text-right font-semibold tabular-nums ${TONE_TEXT[tone]}`}>{value == null ? 'N/A' : value}</span>
                <span class="h-1.5 w-14 shrink-0 overflow-hidden rounded-full bg-surface-600">
                  <span
                    data-testid="dimension-bar"
                    class={`block h-full rounded-full ${BAR_FILL[tone]}`}
                    style={{ width: `${value == null ? 0 : Math.min(100, Math.max(0, value))}%` }}
                  />
                </span>
              </div>
            );
          })}
        </div>
      ))}
    </div>
  );
}

// ---- Captured evidence ----

export interface EvidenceCellProps {
  label: string;
  value: string;
  detail: string;
  valueClass?: string;
}

export function EvidenceCell({ label, value, detail, valueClass = 'text-neutral-200' }: EvidenceCellProps) {
  return (
    <div data-testid="evidence-cell" class="min-w-0 rounded-lg border border-surface-600 bg-surface-900 px-3 py-2">
      <p class={CAPTION}>{label}</p>
      <p class={`truncate text-sm font-semibold ${valueClass}`} title={value}>
        {value}
      </p>
      <p class="truncate text-[11px] text-neutral-400" title={detail} data-selectable>
        {detail}
      </p>
    </div>
  );
}

/** The six evidence cells of a page, in order. */
export function evidenceCells(page: Page): EvidenceCellProps[] {
  const robots = page.x_robots_tag == null || page.x_robots_tag === '' ? 'No X-Robots-Tag captured' : `X-Robots-Tag: ${page.x_robots_tag}`;
  return [
    {
      label: 'Response',
      value: page.status_code == null ? 'No status' : String(page.status_code),
      detail: page.content_type ?? 'Unknown content type',
    },
    {
      label: 'Response time',
      value: formatDuration(page.response_ms),
      detail: page.html_bytes == null ? 'Size unavailable' : formatBytes(page.html_bytes),
      valueClass: TONE_TEXT[responseTone(page.response_ms)],
    },
    {
      label: 'Indexability',
      value: page.indexable ? 'Indexable' : 'Not indexable',
      detail: robots,
      valueClass: page.indexable ? 'text-green-400' : 'text-amber-400',
    },
    { label: 'Canonical', value: canonicalState(page), detail: page.canonical_url ?? 'No canonical URL captured' },
    {
      label: 'Crawl depth',
      value: String(page.depth),
      detail: page.in_sitemap ? 'Included in sitemap' : 'Not observed in sitemap',
    },
    {
      label: 'Internal authority',
      value: String(page.internal_authority),
      detail: `${page.internal_links} internal · ${page.external_links} external links`,
    },
  ];
}

export function CapturedEvidence({ page }: { page: Page }) {
  return (
    <section aria-label="Captured evidence" class={BOX}>
      <h3 class={`mb-3 ${CAPTION}`}>Captured evidence</h3>
      <div class={`grid grid-cols-1 gap-2 ${TWO_COLUMNS_WHEN_ROOM}`}>
        {evidenceCells(page).map((cell) => (
          <EvidenceCell key={cell.label} {...cell} />
        ))}
      </div>
      {page.requested_url != null && page.requested_url !== page.url && (
        <p data-testid="requested-url" class="mt-3 text-xs text-neutral-400">
          Requested{' '}
          <span class="break-all text-neutral-300" data-selectable>
            {page.requested_url}
          </span>
        </p>
      )}
    </section>
  );
}
