// Rules of the domain lookup dialog: splitting and cleaning what the user typed, the four
// cumulative detail chips, the options they send, and the plain-text summary.
import type { ClaimStatus, DomainLookup, DomainLookupOptions } from '../lib/types';

export const tldChoices = ['com', 'net', 'org', 'io', 'co', 'dev', 'app', 'ai', 'me', 'info', 'biz', 'us', 'uk', 'ca'];

export type DetailChipId = 'signals' | 'registry' | 'dns' | 'http';

export const detailChips: Array<{ id: DetailChipId; label: string; hint: string }> = [
  { id: 'signals', label: 'Signals', hint: 'Short bullets' },
  { id: 'registry', label: 'Registry', hint: 'Registrar + dates' },
  { id: 'dns', label: 'DNS', hint: 'Full records' },
  { id: 'http', label: 'HTTP', hint: 'Reachability' },
];

export const claimLabels: Record<ClaimStatus, string> = {
  Registered: 'Registered',
  LikelyAvailable: 'Likely available',
  Inconclusive: 'Inconclusive',
};

/** Border, background and text of the claim section, in one status hue per claim. */
export const claimTones: Record<ClaimStatus, string> = {
  Registered: 'border-red-500/30 bg-red-950/30 text-red-300',
  LikelyAvailable: 'border-green-500/30 bg-green-950/30 text-green-300',
  Inconclusive: 'border-amber-500/30 bg-amber-950/30 text-amber-300',
};

export const LOOKUP_FALLBACK = 'The lookup could not be completed. Check the name and try again.';
export const EMPTY_DOMAIN_TEXT = 'Enter a name and extension to inspect.';
export const COPY_FALLBACK = 'Copy failed. Select the summary and copy it manually.';
export const STALE_DETAIL_TEXT =
  'More detail is selected than the last inspection loaded. Run Inspect again to fetch DNS or HTTP data.';

const notLabelChars = /[^a-z0-9-]/g;
const IPV4_ADDRESS = /^\d{1,3}(\.\d{1,3}){3}$/;

/** A name and an extension from a host, a URL or a bare name. */
export function splitDomainInput(text: string): { name: string; extension: string } {
  let host = text.trim().toLowerCase();
  if (host.startsWith('http://')) host = host.slice('http://'.length);
  else if (host.startsWith('https://')) host = host.slice('https://'.length);
  if (host.startsWith('www.')) host = host.slice(4);
  host = host.split('/')[0];
  // An address host has no name to look up: "[::1]:8080", "::1" or "127.0.0.1".
  if (host.startsWith('[') || host.split(':').length > 2) return { name: '', extension: 'com' };
  host = host.split(':')[0];
  host = host.replace(/\.+$/, '');
  if (host === '' || IPV4_ADDRESS.test(host)) return { name: '', extension: 'com' };
  const lastDot = host.lastIndexOf('.');
  if (lastDot <= 0) return { name: host.replace(notLabelChars, ''), extension: 'com' };
  const name = host.slice(0, lastDot).replace(notLabelChars, '');
  const extension = host.slice(lastDot + 1).replace(notLabelChars, '');
  return { name, extension: extension === '' ? 'com' : extension };
}

function stripWww(text: string): string {
  return text.startsWith('www.') ? text.slice(4) : text;
}

/** Trimmed, lower-cased, without "www.", only a–z, 0–9 and "-", no hyphens at either end. */
export function cleanDomainLabel(text: string): string {
  return stripWww(text.trim().toLowerCase()).replace(notLabelChars, '').replace(/^-+|-+$/g, '');
}

/** The name field while typing: like cleanDomainLabel, but hyphens at the end stay. */
export function cleanNameInput(text: string): string {
  return stripWww(text.trim().toLowerCase()).replace(notLabelChars, '').replace(/^-+/, '');
}

/** The custom extension field while typing. */
export function cleanExtensionInput(text: string): string {
  return text.toLowerCase().replace(notLabelChars, '');
}

/** "name.extension" from the cleaned parts; empty when either part is empty. */
export function composeDomain(name: string, extension: string): string {
  const label = cleanDomainLabel(name);
  let ext = extension.trim().toLowerCase();
  if (ext.startsWith('.')) ext = ext.slice(1);
  if (label === '' || ext === '') return '';
  return `${label}.${ext}`;
}

/** Pressing a chip: a selected chip turns off with all after it; an unselected one turns on with all before it. */
export function toggleDetailChip(selection: DetailChipId[], id: DetailChipId): DetailChipId[] {
  const index = detailChips.findIndex((chip) => chip.id === id);
  const order = detailChips.map((chip) => chip.id);
  if (selection.includes(id)) return order.slice(0, index);
  return order.slice(0, index + 1);
}

export function lookupOptionsFor(selection: DetailChipId[]): Required<DomainLookupOptions> {
  return {
    include_signals: selection.length > 0,
    include_full_dns: selection.includes('dns'),
    include_http: selection.includes('http'),
  };
}

/** True when the selection asks for data the loaded options did not fetch. */
export function detailIsStale(selection: DetailChipId[], loaded: DomainLookupOptions | null): boolean {
  if (!loaded) return false;
  const wanted = lookupOptionsFor(selection);
  return (
    (wanted.include_full_dns && !loaded.include_full_dns) ||
    (wanted.include_http && !loaded.include_http) ||
    (wanted.include_signals && !loaded.include_signals)
  );
}

const nonEmpty = (value: string | null | undefined): value is string => typeof value === 'string' && value !== '';

/** The copyable summary of a result for the chosen detail, ending in one line feed. */
export function buildLookupSummary(result: DomainLookup, selection: DetailChipId[]): string {
  const lines: string[] = [`${result.domain} — ${claimLabels[result.claim_status]}`, result.claim_summary];
  if (selection.includes('signals') && result.signals.length > 0) {
    lines.push('', 'Signals:', ...result.signals.slice(0, 8).map((signal) => `- ${signal}`));
  }
  const registration = result.registration;
  if (selection.includes('registry') && registration) {
    lines.push('', 'Registry:');
    if (nonEmpty(registration.registrar)) lines.push(`Registrar: ${registration.registrar}`);
    if (nonEmpty(registration.created)) lines.push(`Registered: ${registration.created}`);
    if (nonEmpty(registration.expires)) lines.push(`Expires: ${registration.expires}`);
    if (registration.statuses.length > 0) lines.push(`Statuses: ${registration.statuses.join(', ')}`);
  }
  if (selection.includes('dns') && result.dns_records.length > 0) {
    lines.push('', 'DNS:');
    for (const record of result.dns_records.slice(0, 24)) lines.push(`${record.record_type} ${record.name} -> ${record.value}`);
    if (result.dns_records.length > 24) lines.push(`… ${result.dns_records.length - 24} more records`);
  }
  if (selection.includes('http') && result.http_probes.length > 0) {
    lines.push('', 'HTTP:');
    for (const probe of result.http_probes) {
      const outcome = !probe.reachable ? 'no response' : probe.status_code != null ? String(probe.status_code) : 'live';
      lines.push(`${probe.url} — ${outcome}`);
    }
  }
  if (result.warnings.length > 0) {
    lines.push('', 'Notes:', ...result.warnings.map((warning) => `- ${warning}`));
  }
  return `${lines.join('\n').trim()}\n`;
}

/** The error line after a failed copy. */
export function copyErrorText(failure: unknown): string {
  if (typeof failure === 'string' && failure.trim() !== '') return failure;
  if (failure !== null && typeof failure === 'object' && 'message' in failure) {
    const message = (failure as { message: unknown }).message;
    if (typeof message === 'string' && message.trim() !== '') return message;
  }
  return COPY_FALLBACK;
}
