// Five cards over a run's pages: scored share, median, strongest, weakest, and pages that
// need attention. Strongest and weakest open their page.
import type { Page, PageSummary } from '../lib/types';
import { cardTone, urlPath, type CardTone } from './pageRules';

const TONE_VALUE: Record<CardTone, string> = {
  good: 'text-green-400',
  warn: 'text-amber-400',
  bad: 'text-red-400',
  neutral: 'text-white',
};

export interface SummaryCardProps {
  label: string;
  value: string;
  detail: string;
  tone?: CardTone;
  onAction?: () => void;
}

export function SummaryCard({ label, value, detail, tone = 'neutral', onAction }: SummaryCardProps) {
  const body = (
    <>
      <p class="text-[10px] font-semibold uppercase tracking-wider text-neutral-400">{label}</p>
      <p data-testid="summary-value" class={`mt-1 text-2xl font-semibold tabular-nums ${TONE_VALUE[tone]}`}>
        {value}
      </p>
      <p class="truncate text-[11px] text-neutral-400" title={detail}>
        {detail}
      </p>
    </>
  );
  // Five across from 1280 px leave a card about 190 px: a narrower padding there keeps the
  // detail lines whole up to 1536 px.
  const cls = 'min-w-0 bg-surface-800 px-4 py-3 text-left sm:last:col-span-2 xl:last:col-span-1 xl:px-3 min-[1536px]:px-4';
  if (onAction) {
    return (
      <button type="button" data-testid="summary-card" class={`${cls} transition-colors hover:bg-surface-700`} onClick={onAction}>
        {body}
      </button>
    );
  }
  return (
    <div data-testid="summary-card" class={cls}>
      {body}
    </div>
  );
}

export interface PageSummaryCardsProps {
  summary: PageSummary;
  pages: Page[];
  onSelect: (page: Page) => void;
}

/** The five cards, in order. */
export function summaryCards(summary: PageSummary, pages: Page[], onSelect: (page: Page) => void): SummaryCardProps[] {
  const byId = (id: number | null) => (id == null ? undefined : pages.find((page) => page.id === id));
  const strongest = byId(summary.strongest_page_id);
  const weakest = byId(summary.weakest_page_id);
  const overall = (page: Page | undefined) => page?.scores?.overall ?? null;
  const pageCard = (label: string, page: Page | undefined, tone: CardTone): SummaryCardProps => ({
    label,
    value: overall(page) == null ? '—' : String(overall(page)),
    detail: page ? urlPath(page.url) : 'No scored page',
    tone,
    onAction: page ? () => onSelect(page) : undefined,
  });
  return [
    {
      label: 'Scored pages',
      value: `${summary.scored_pages} / ${summary.total_pages}`,
      detail: summary.unavailable_pages > 0 ? `${summary.unavailable_pages} unavailable` : 'Complete captured inventory',
    },
    {
      label: 'Median overall',
      value: summary.median_overall == null ? '—' : String(summary.median_overall),
      detail: 'Middle scored page',
      tone: cardTone(summary.median_overall),
    },
    pageCard('Strongest page', strongest, 'good'),
    pageCard('Weakest page', weakest, cardTone(overall(weakest))),
    {
      label: 'Needs attention',
      value: String(summary.pages_needing_attention),
      detail: 'Critical findings or under 60',
      tone: summary.pages_needing_attention > 0 ? 'warn' : 'good',
    },
  ];
}

export function PageSummaryCards({ summary, pages, onSelect }: PageSummaryCardsProps) {
  return (
    <section
      aria-label="Page summary"
      class="grid shrink-0 grid-cols-1 gap-px overflow-hidden rounded-xl border border-surface-600 bg-surface-600 sm:grid-cols-2 xl:grid-cols-5"
    >
      {summaryCards(summary, pages, onSelect).map((card) => (
        <SummaryCard key={card.label} {...card} />
      ))}
    </section>
  );
}
