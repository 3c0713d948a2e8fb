// One site in the sidebar: avatar, hostname, audit count and age, and the latest score.
import { relativeDate } from '../lib/dates';
import { scoreTone, TONE_BADGE } from '../lib/scores';
import { isActiveStatus } from '../lib/status';
import type { Site } from '../lib/types';
import { avatarLetter } from './siteFilter';

export interface SiteRowProps {
  site: Site;
  selected: boolean;
  onSelect: () => void;
}

export function siteRowCaption(site: Site, now: number = Date.now()): string {
  const audits = `${site.audit_count} ${site.audit_count === 1 ? 'audit' : 'audits'}`;
  return site.last_audited_at != null ? `${audits} · ${relativeDate(site.last_audited_at, now)}` : audits;
}

/**
 * What assistive technology reads for a row: "127.0.0.2, 2 audits, today, score 38". The
 * row's content reads so (the avatar letter and the "·" are hidden from it, commas are
 * added for it alone), so that its name still holds every visible word.
 */
export function siteRowName(site: Site, now: number = Date.now()): string {
  const parts = [site.hostname, `${site.audit_count} ${site.audit_count === 1 ? 'audit' : 'audits'}`];
  if (site.last_audited_at != null) parts.push(relativeDate(site.last_audited_at, now));
  if (site.latest_scores) parts.push(site.latest_scores.overall == null ? 'no score' : `score ${site.latest_scores.overall}`);
  else if (isActiveStatus(site.latest_status)) parts.push('audit running');
  return parts.join(', ');
}

/** The caption under the host name; `more` when a score or state follows it in the name. */
function SiteRowCaption({ site, more }: { site: Site; more: boolean }) {
  const audits = `${site.audit_count} ${site.audit_count === 1 ? 'audit' : 'audits'}`;
  return (
    <span class="block truncate text-[11px] text-neutral-400" title={siteRowCaption(site)}>
      {audits}
      {site.last_audited_at != null && (
        <>
          <span aria-hidden="true"> · </span>
          <span class="sr-only">, </span>
          {relativeDate(site.last_audited_at, Date.now())}
        </>
      )}
      {more && <span class="sr-only">, </span>}
    </span>
  );
}

export function SiteRow({ site, selected, onSelect }: SiteRowProps) {
  const overall = site.latest_scores?.overall ?? null;
  const running = isActiveStatus(site.latest_status);
  return (
    <button
      type="button"
      aria-current={selected ? 'true' : undefined}
      class={`flex w-full items-center gap-3 rounded-lg border px-2.5 py-2 text-left transition-colors ${
        selected ? 'border-brand-500/40 bg-brand-950/40' : 'border-transparent hover:bg-surface-700'
      }`}
      onClick={onSelect}
    >
      <span
        aria-hidden="true"
        class={`flex h-8 w-8 shrink-0 items-center justify-center rounded-md text-sm font-bold ${
          selected ? 'bg-brand-600 text-white' : 'bg-surface-700 text-neutral-300'
        }`}
      >
        {avatarLetter(site.hostname)}
      </span>
      <span class="min-w-0 flex-1">
        <span class="block truncate text-sm font-medium text-neutral-100">
          {site.hostname}
          <span class="sr-only">, </span>
        </span>
        <SiteRowCaption site={site} more={site.latest_scores != null || running} />
      </span>
      {site.latest_scores ? (
        <span
          data-testid="site-score"
          class={`flex h-8 w-8 shrink-0 items-center justify-center rounded-full border text-[11px] font-bold tabular-nums ${
            TONE_BADGE[scoreTone(overall)]
          }`}
        >
          <span class="sr-only">{overall == null ? 'no score' : 'score '}</span>
          {overall == null ? <span aria-hidden="true">—</span> : overall}
        </span>
      ) : (
        <span
          data-testid="site-dot"
          role="img"
          aria-label={running ? 'audit running' : undefined}
          aria-hidden={running ? undefined : true}
          class={`mr-2 h-2 w-2 shrink-0 rounded-full ${running ? 'animate-pulse bg-brand-400' : 'bg-neutral-700'}`}
        />
      )}
    </button>
  );
}
