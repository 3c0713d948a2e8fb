// Looks up one domain name: name and extension, how much detail to load, and the claim with
// registry facts, DNS records, reachability probes and a summary to copy.
import type { ComponentChildren } from 'preact';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { DialogFrame } from '../components/DialogFrame';
import { commandApi } from '../lib/api';
import { copyText } from '../lib/clipboard';
import { errorText } from '../lib/errors';
import type { DomainLookup, DomainLookupOptions } from '../lib/types';
import { useEscapeKey } from '../lib/useEscapeKey';
import {
  buildLookupSummary,
  claimLabels,
  claimTones,
  cleanExtensionInput,
  cleanNameInput,
  composeDomain,
  copyErrorText,
  type DetailChipId,
  detailChips,
  detailIsStale,
  EMPTY_DOMAIN_TEXT,
  LOOKUP_FALLBACK,
  lookupOptionsFor,
  splitDomainInput,
  STALE_DETAIL_TEXT,
  tldChoices,
  toggleDetailChip,
} from './domainRules';

export interface DomainLookupDialogProps {
  initialDomain?: string;
  onClose: () => void;
}

const COPIED_MS = 2000;

function initialState(initialDomain: string) {
  const { name, extension } = splitDomainInput(initialDomain);
  const listed = tldChoices.includes(extension);
  return { name, choice: listed ? extension : 'custom', custom: listed ? '' : extension };
}

export function DomainLookupDialog({ initialDomain = '', onClose }: DomainLookupDialogProps) {
  const start = useMemo(() => initialState(initialDomain), []);
  const [name, setName] = useState(start.name);
  const [choice, setChoice] = useState(start.choice);
  const [custom, setCustom] = useState(start.custom);
  const [selection, setSelection] = useState<DetailChipId[]>(['signals']);
  const [result, setResult] = useState<DomainLookup | null>(null);
  const [loaded, setLoaded] = useState<DomainLookupOptions | null>(null);
  const [summary, setSummary] = useState('');
  const [busy, setBusy] = useState(false);
  const [copied, setCopied] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const nameField = useRef<HTMLInputElement>(null);

  const domain = composeDomain(name, choice === 'custom' ? custom : choice);

  useEffect(() => nameField.current?.focus(), []);
  useEscapeKey(onClose, !busy);

  // The summary follows the stored result and the selection; edits last until either changes.
  useEffect(() => {
    if (result) setSummary(buildLookupSummary(result, selection));
  }, [result, selection]);

  useEffect(() => {
    if (!copied) return undefined;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);

  const inspect = async () => {
    setError(null);
    setResult(null);
    setCopied(false);
    if (domain === '') {
      setError(EMPTY_DOMAIN_TEXT);
      return;
    }
    const options = lookupOptionsFor(selection);
    setBusy(true);
    try {
      const found = await commandApi.domain.lookup(domain, options);
      setLoaded(options);
      setResult(found);
    } catch (rejection) {
      setError(errorText(rejection, LOOKUP_FALLBACK));
    } finally {
      setBusy(false);
    }
  };

  const copy = async () => {
    if (summary.trim() === '') return;
    setError(null);
    try {
      await copyText(summary);
      setCopied(true);
    } catch (failure) {
      setCopied(false);
      setError(copyErrorText(failure));
    }
  };

  return (
    <DialogFrame titleId="domain-lookup-title" onClose={onClose} closeDisabled={busy} maxWidthClass="max-w-5xl">
      <div class="shrink-0 border-b border-surface-600 px-5 py-4">
        <div class="flex items-start justify-between gap-4">
          <div>
            <p class="text-[10px] font-semibold uppercase tracking-eyebrow text-brand-400">PALVIN Agent domain lookup</p>
            <h2 id="domain-lookup-title" class="mt-1 text-lg font-bold tracking-tight text-white">
              Check a domain name
            </h2>
            <p class="mt-1 text-xs text-neutral-400">
              Registry, DNS, and web signals in one view. Choose how much detail to load.
            </p>
          </div>
          <button
            type="button"
            aria-label="Close"
            disabled={busy}
            class="rounded-md px-2 text-xl leading-none text-neutral-400 transition-colors hover:text-white disabled:cursor-not-allowed disabled:opacity-40"
            onClick={onClose}
          >
            ×
          </button>
        </div>
      </div>
      <form
        class="shrink-0 border-b border-surface-600 px-5 py-4"
        onSubmit={(event) => {
          event.preventDefault();
          if (!busy) void inspect();
        }}
      >
        <div class="flex flex-col gap-3 sm:flex-row sm:items-end">
          <div class="flex min-w-0 flex-1 flex-col gap-1.5">
            <label for="domain-lookup-name" class="text-xs font-medium text-neutral-300">
              Name
            </label>
            <div class="flex gap-2">
              <input
                id="domain-lookup-name"
                ref={nameField}
                type="text"
                autoComplete="off"
                spellcheck={false}
                placeholder="your-name"
                value={name}
                disabled={busy}
                class="min-w-0 flex-1 rounded-lg border border-surface-600 bg-surface-900 px-3 py-2 text-sm text-neutral-100 outline-none placeholder:text-neutral-600 focus:border-brand-500 disabled:opacity-60"
                onInput={(event) => {
                  const field = event.target as HTMLInputElement;
                  const cleaned = cleanNameInput(field.value);
                  field.value = cleaned;
                  setName(cleaned);
                }}
              />
              <div class="flex items-center gap-1 rounded-lg border border-surface-600 bg-surface-900 px-2">
                <span class="text-sm text-neutral-400">.</span>
                <select
                  aria-label="Top-level domain"
                  value={choice}
                  disabled={busy}
                  class="bg-transparent py-2 text-sm text-neutral-100 outline-none disabled:opacity-60"
                  onChange={(event) => setChoice((event.target as HTMLSelectElement).value)}
                >
                  {tldChoices.map((tld) => (
                    <option key={tld} value={tld}>
                      {tld}
                    </option>
                  ))}
                  <option value="custom">other</option>
                </select>
              </div>
            </div>
            {choice === 'custom' && (
              <input
                type="text"
                aria-label="Extension"
                autoComplete="off"
                spellcheck={false}
                placeholder="extension"
                value={custom}
                disabled={busy}
                class="rounded-lg border border-surface-600 bg-surface-900 px-3 py-2 text-sm text-neutral-100 outline-none placeholder:text-neutral-600 focus:border-brand-500 disabled:opacity-60"
                onInput={(event) => {
                  const field = event.target as HTMLInputElement;
                  const cleaned = cleanExtensionInput(field.value);
                  field.value = cleaned;
                  setCustom(cleaned);
                }}
              />
            )}
            <p class="font-mono text-xs text-neutral-400" data-testid="domain-preview">
              {domain === '' ? 'name.extension' : domain}
            </p>
          </div>
          <button
            type="submit"
            disabled={busy || domain === ''}
            class="w-full rounded-lg bg-brand-600 px-4 py-2 text-sm font-semibold text-white transition-colors hover:bg-brand-500 disabled:cursor-not-allowed disabled:opacity-50 sm:w-auto"
          >
            {busy ? 'Inspecting…' : 'Inspect'}
          </button>
        </div>
        <div class="mt-3 flex flex-wrap items-center gap-2">
          <span class="text-xs font-medium text-neutral-400">Detail</span>
          <span class="rounded-full border border-brand-500/50 bg-brand-950 px-3 py-1 text-xs text-brand-400">Status</span>
          {detailChips.map((chip) => {
            const on = selection.includes(chip.id);
            return (
              <label
                key={chip.id}
                class={`flex cursor-pointer items-center gap-1.5 rounded-full border px-3 py-1 text-xs transition-colors ${
                  on ? 'border-brand-500 bg-brand-950 text-brand-400' : 'border-surface-500 text-neutral-300'
                }`}
              >
                <input
                  type="checkbox"
                  checked={on}
                  disabled={busy}
                  class="accent-sky-500"
                  onChange={() => setSelection((current) => toggleDetailChip(current, chip.id))}
                />
                <span>{chip.label}</span>
                <span class="hidden text-neutral-400 sm:inline">{chip.hint}</span>
              </label>
            );
          })}
        </div>
      </form>
      <div class="min-h-0 flex-1 overflow-y-auto px-5 py-4" data-testid="domain-results">
        {error !== null && (
          <p role="alert" class="mb-3 text-sm text-red-400">
            {error}
          </p>
        )}
        {!result && error === null && !busy && (
          <div class="py-6 text-center">
            <p class="text-sm text-neutral-300">Enter a name and choose how much detail to load.</p>
            <p class="mt-1 text-xs text-neutral-400">
              Start with Signals for a fast read. Add DNS or HTTP only when you need the full picture.
            </p>
          </div>
        )}
        {busy && (
          <div class="flex flex-col gap-3" aria-hidden="true">
            {[0, 1, 2].map((i) => (
              <div key={i} class="h-16 animate-pulse rounded-xl bg-surface-700" />
            ))}
          </div>
        )}
        {result && (
          <LookupResult
            result={result}
            selection={selection}
            stale={detailIsStale(selection, loaded)}
            summary={summary}
            copied={copied}
            onSummary={(text) => {
              setSummary(text);
              setCopied(false);
            }}
            onCopy={() => void copy()}
          />
        )}
      </div>
    </DialogFrame>
  );
}

interface LookupResultProps {
  result: DomainLookup;
  selection: DetailChipId[];
  stale: boolean;
  summary: string;
  copied: boolean;
  onSummary: (text: string) => void;
  onCopy: () => void;
}

function LookupResult({ result, selection, stale, summary, copied, onSummary, onCopy }: LookupResultProps) {
  const has = (id: DetailChipId) => selection.includes(id);
  const registration = result.registration;
  return (
    <div class="flex flex-col gap-4" data-selectable>
      <section class={`rounded-xl border p-4 ${claimTones[result.claim_status]}`} data-testid="domain-claim">
        <div class="flex flex-wrap items-center gap-2">
          <span class="rounded-full border border-current px-2 py-0.5 text-[10px] font-semibold uppercase tracking-label">
            {claimLabels[result.claim_status]}
          </span>
          <span class="font-mono text-sm">{result.domain}</span>
        </div>
        <p class="mt-2 text-sm">{result.claim_summary}</p>
      </section>
      {result.warnings.length > 0 && (
        <section class="rounded-xl border border-amber-500/30 bg-amber-950/30 p-4" data-testid="domain-notes">
          <h3 class="text-sm font-semibold text-amber-300">Notes</h3>
          {result.warnings.map((warning, i) => (
            <p key={i} class="mt-1 text-xs text-amber-200">
              • {warning}
            </p>
          ))}
        </section>
      )}
      {stale && <p class="text-xs text-amber-300">{STALE_DETAIL_TEXT}</p>}
      <section class="rounded-xl border border-surface-600 bg-surface-800 p-4">
        <div class="flex items-start justify-between gap-3">
          <div>
            <h3 class="text-sm font-semibold text-white">Summary</h3>
            <p class="text-xs text-neutral-400">Built from selected detail. Edit before copying.</p>
          </div>
          <button
            type="button"
            disabled={summary.trim() === ''}
            class="rounded-lg border border-surface-500 px-3 py-1 text-xs font-medium text-neutral-200 transition-colors hover:bg-surface-700 disabled:cursor-not-allowed disabled:opacity-50"
            onClick={onCopy}
          >
            {copied ? 'Copied' : 'Copy'}
          </button>
        </div>
        <textarea
          aria-label="Summary"
          rows={8}
          value={summary}
          class="mt-2 w-full resize-y rounded-lg border border-surface-600 bg-surface-900 p-2 font-mono text-xs text-neutral-100 outline-none focus:border-brand-500"
          onInput={(event) => onSummary((event.target as HTMLTextAreaElement).value)}
        />
      </section>
      {selection.length > 0 && (
        <div class="grid grid-cols-1 gap-4 lg:grid-cols-2">
          <LookupSection title="Key signals">
            {result.signals.length === 0 ? (
              <p class="text-xs text-neutral-400">No notable signals were detected.</p>
            ) : (
              result.signals.map((signal, i) => (
                <p key={i} class="text-xs text-neutral-200">
                  • {signal}
                </p>
              ))
            )}
          </LookupSection>
          {has('registry') && (
            <LookupSection title="Registry">
              {registration === null ? (
                <p class="text-xs text-neutral-400">No registry record was returned for this name.</p>
              ) : (
                <>
                  <LookupFact label="Registrar" value={registration.registrar} />
                  <LookupFact label="Registered" value={registration.created} />
                  <LookupFact label="Last updated" value={registration.updated} />
                  <LookupFact label="Expires" value={registration.expires} />
                  <LookupFact label="Handle" value={registration.handle} />
                  <LookupFact label="Statuses" value={registration.statuses.join(', ')} />
                </>
              )}
            </LookupSection>
          )}
        </div>
      )}
      {(has('dns') || has('http')) && (
        <div class="grid grid-cols-1 gap-4 lg:grid-cols-2">
          {has('dns') && (
            <LookupSection title="DNS records">
              {result.dns_records.length === 0 ? (
                <p class="text-xs text-neutral-400">No public DNS answers were returned.</p>
              ) : (
                result.dns_records.map((record, i) => (
                  <div key={i} class="border-b border-surface-600 py-1.5 last:border-0" data-testid="dns-record">
                    <div class="flex flex-wrap items-center gap-2">
                      <span class="rounded bg-surface-700 px-1.5 text-[10px] font-semibold text-neutral-200">{record.record_type}</span>
                      <span class="font-mono text-xs text-neutral-200">{record.name}</span>
                      {record.ttl !== null && <span class="text-[10px] text-neutral-400">TTL {record.ttl}s</span>}
                    </div>
                    <p class="break-all font-mono text-xs text-neutral-300">{record.value}</p>
                  </div>
                ))
              )}
            </LookupSection>
          )}
          {has('http') && (
            <LookupSection title="HTTP reachability">
              {result.http_probes.length === 0 ? (
                <p class="text-xs text-neutral-400">No HTTP probes were attempted.</p>
              ) : (
                result.http_probes.map((probe, i) => (
                  <div key={i} class="border-b border-surface-600 py-1.5 last:border-0" data-testid="http-probe">
                    <div class="flex items-center justify-between gap-2">
                      <span class="truncate font-mono text-xs text-neutral-200">{probe.url}</span>
                      {probe.reachable ? (
                        <span class="shrink-0 text-xs text-green-400">{probe.status_code ?? 'live'}</span>
                      ) : (
                        <span class="shrink-0 text-xs text-neutral-400">no response</span>
                      )}
                    </div>
                    {probe.final_url && <p class="text-xs text-neutral-400">Redirects to {probe.final_url}</p>}
                    {probe.server && <p class="text-xs text-neutral-400">Server: {probe.server}</p>}
                  </div>
                ))
              )}
            </LookupSection>
          )}
        </div>
      )}
    </div>
  );
}

function LookupSection({ title, children }: { title: string; children: ComponentChildren }) {
  return (
    <section class="rounded-xl border border-surface-600 bg-surface-800 p-4" data-testid="lookup-section">
      <h3 class="mb-2 text-[10px] font-semibold uppercase tracking-label text-neutral-400">{title}</h3>
      {children}
    </section>
  );
}

function LookupFact({ label, value }: { label: string; value: string | null }) {
  const shown = value === null || value.trim() === '' ? '—' : value;
  return (
    <div class="flex gap-2 py-0.5 text-xs">
      <span class="w-[108px] shrink-0 text-neutral-400">{label}</span>
      <span class="min-w-0 break-words text-neutral-200">{shown}</span>
    </div>
  );
}
