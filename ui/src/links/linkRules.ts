// Display rules of the links tab: the source URL sent for a check, backlink health,
// discovery progress and the colours of a backlink's status.
import { ACTIVE_DISCOVERY_STATUSES } from '../lib/types';
import type { BacklinkStatus, Discovery, LinkInsights } from '../lib/types';

export const emptyLinkInsights: LinkInsights = {
  internal_links: 0,
  external_links: 0,
  unique_internal_links: 0,
  unique_external_links: 0,
  backlinks_total: 0,
  backlinks_live: 0,
  backlinks_nofollow: 0,
  backlinks_missing: 0,
};

export const DISCOVERY_BUDGETS = [50, 100, 250] as const;
export const DEFAULT_DISCOVERY_BUDGET = 100;
export const DISCOVERY_POLL_MS = 1200;

const SCHEME_PREFIX = /^[a-z][a-z0-9+.-]*:\/\//i;

/** The trimmed text, with "https://" in front unless it already starts with a scheme and "://". */
export function completeSourceUrl(text: string): string {
  const trimmed = text.trim();
  return SCHEME_PREFIX.test(trimmed) ? trimmed : `https://${trimmed}`;
}

/** Whole-number rounding with halves going up. */
function roundHalfUp(value: number): number {
  return Math.floor(value + 0.5);
}

/** Live and nofollow sources as a whole percentage of all checked sources; null without any. */
export function backlinkHealth(insights: LinkInsights): number | null {
  if (insights.backlinks_total === 0) return null;
  return roundHalfUp(((insights.backlinks_live + insights.backlinks_nofollow) / insights.backlinks_total) * 100);
}

/** A discovery job that is still pending or running. */
export function isActiveDiscovery(discovery: Discovery | null | undefined): boolean {
  return discovery != null && ACTIVE_DISCOVERY_STATUSES.includes(discovery.status);
}

/** Pages scanned as a whole percentage of the budget, at most 100; 0 without a job or budget. */
export function discoveryProgress(discovery: Discovery | null | undefined): number {
  if (!discovery || discovery.max_pages === 0) return 0;
  return Math.min(100, roundHalfUp((discovery.pages_scanned / discovery.max_pages) * 100));
}

export interface StatusStyle {
  label: string;
  text: string;
  dot: string;
}

/** Label, text colour and dot colour of a backlink status; any unknown value reads as Unreachable. */
export function backlinkStatusStyle(status: BacklinkStatus | string): StatusStyle {
  switch (status) {
    case 'Live':
      return { label: 'Live', text: 'text-green-400', dot: 'bg-green-500' };
    case 'Nofollow':
      return { label: 'Nofollow', text: 'text-blue-400', dot: 'bg-blue-500' };
    case 'Missing':
      return { label: 'Missing', text: 'text-red-400', dot: 'bg-red-500' };
    default:
      return { label: 'Unreachable', text: 'text-amber-400', dot: 'bg-amber-500' };
  }
}

export type StatTone = 'neutral' | 'good' | 'warn' | 'bad';

export const STAT_TONE_TEXT: Record<StatTone, string> = {
  neutral: 'text-white',
  good: 'text-green-400',
  warn: 'text-amber-400',
  bad: 'text-red-400',
};

/** Tone of the health card: neutral without a value, good from 80, warn from 50, bad below. */
export function healthTone(health: number | null): StatTone {
  if (health === null) return 'neutral';
  if (health >= 80) return 'good';
  if (health >= 50) return 'warn';
  return 'bad';
}

/** The status line of the native index panel for a loaded job. */
export function discoveryStatusLine(discovery: Discovery): string {
  if (isActiveDiscovery(discovery)) {
    return `Scanning ${discovery.pages_scanned} of up to ${discovery.max_pages} pages · ${discovery.sources_found} sources indexed`;
  }
  if (discovery.detail !== null && discovery.detail !== undefined) return discovery.detail;
  return `${discovery.pages_scanned} pages scanned · ${discovery.sources_found} sources indexed`;
}
