// Starts an audit of a new site or re-audits one: address, scope, page budget and Local.
import { useEffect, useRef, useState } from 'preact/hooks';
import { DialogFrame, DialogHeader } from '../components/DialogFrame';
import { commandApi } from '../lib/api';
import { normalizeAuditUrl } from '../lib/auditUrl';
import { auditStartErrorText } from '../lib/errors';
import { useEscapeKey } from '../lib/useEscapeKey';
import type { AuditMode, Run } from '../lib/types';

export const PAGE_BUDGETS = [25, 50, 100, 250, 500, 1000];
export const INVALID_URL_TEXT = 'Enter a valid HTTP or HTTPS website URL.';

type Scope = 'site' | 'page';

export interface NewAuditDialogProps {
  initialUrl?: string;
  onClose: () => void;
  onCreated: (run: Run) => void;
}

export function auditModeFor(scope: Scope, budget: number): AuditMode {
  return scope === 'site' ? { SiteCrawl: { max_pages: budget } } : 'SingleUrl';
}

const SCOPES: Array<[Scope, string, string]> = [
  ['site', 'Site evidence', 'Crawl architecture, sitemaps, canonicals, authority, and page checks.'],
  ['page', 'Single page', 'Fast source-HTML review for one URL.'],
];

export function NewAuditDialog({ initialUrl = '', onClose, onCreated }: NewAuditDialogProps) {
  const [url, setUrl] = useState(initialUrl);
  const [scope, setScope] = useState<Scope>('site');
  const [budget, setBudget] = useState(50);
  const [local, setLocal] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const field = useRef<HTMLInputElement>(null);

  useEffect(() => field.current?.focus(), []);
  useEscapeKey(onClose, !busy);

  const start = async () => {
    setError(null);
    const target = normalizeAuditUrl(url);
    if (target === null) {
      setError(INVALID_URL_TEXT);
      return;
    }
    setBusy(true);
    try {
      const runId = await commandApi.audit.start(target, auditModeFor(scope, budget), local);
      const run = await commandApi.audit.getRun(runId);
      onCreated(run);
    } catch (rejection) {
      setError(auditStartErrorText(rejection));
    } finally {
      setBusy(false);
    }
  };

  const canSubmit = !busy && url.trim() !== '';
  const submitLabel = busy ? 'Starting audit…' : scope === 'site' ? 'Run site audit' : 'Run page audit';

  return (
    <DialogFrame
      titleId="new-audit-title"
      onClose={onClose}
      closeDisabled={busy}
      maxHeightClass="max-h-[min(92vh,720px)]"
      header={
        <DialogHeader
          eyebrow="New audit"
          title="Add or re-audit a site"
          titleId="new-audit-title"
          subtitle="Existing sites keep their full history. New domains are added to the workspace."
          onClose={onClose}
          closeDisabled={busy}
        />
      }
      footer={
        <>
          <button
            type="button"
            disabled={busy}
            class="rounded-lg border border-surface-500 bg-surface-800 px-4 py-2 text-sm font-medium text-neutral-300 transition-colors hover:bg-surface-700 hover:text-white disabled:cursor-not-allowed disabled:opacity-50"
            onClick={onClose}
          >
            Cancel
          </button>
          <button
            type="submit"
            form="new-audit-form"
            disabled={!canSubmit}
            class="rounded-lg bg-brand-600 px-4 py-2 text-sm font-semibold text-white transition-colors hover:bg-brand-500 disabled:cursor-not-allowed disabled:opacity-50"
          >
            {submitLabel}
          </button>
        </>
      }
    >
      <form
        id="new-audit-form"
        class="flex flex-col gap-4"
        onSubmit={(event) => {
          event.preventDefault();
          if (canSubmit) void start();
        }}
      >
        <label class="flex flex-col gap-1.5">
          <span class="text-xs font-medium text-neutral-300">Website URL</span>
          <input
            ref={field}
            type="text"
            inputMode="url"
            autoComplete="off"
            spellcheck={false}
            placeholder="https://example.com"
            value={url}
            disabled={busy}
            class="rounded-lg border border-surface-600 bg-surface-900 px-3 py-2 text-sm text-neutral-100 outline-none transition-colors placeholder:text-neutral-600 focus:border-brand-500 focus:ring-2 focus:ring-brand-500/15 disabled:opacity-60"
            onInput={(event) => setUrl((event.currentTarget as HTMLInputElement).value)}
          />
        </label>
        <fieldset class="flex flex-col gap-1.5">
          <legend class="mb-1.5 text-xs font-medium text-neutral-300">Audit scope</legend>
          <div class="grid grid-cols-1 gap-2 sm:grid-cols-2">
            {SCOPES.map(([value, title, text]) => (
              <button
                key={value}
                type="button"
                aria-pressed={scope === value}
                disabled={busy}
                class={`rounded-lg border p-3 text-left transition-colors disabled:cursor-not-allowed disabled:opacity-60 ${
                  scope === value ? 'border-brand-500 bg-brand-950/40' : 'border-surface-600 bg-surface-900 hover:bg-surface-700'
                }`}
                onClick={() => setScope(value)}
              >
                <span class="block text-sm font-semibold text-white">{title}</span>
                <span class="mt-0.5 block text-[11px] text-neutral-400">{text}</span>
              </button>
            ))}
          </div>
        </fieldset>
        {scope === 'site' && (
          <div class="flex flex-col gap-2 rounded-lg border border-surface-600 bg-surface-900 p-3 sm:flex-row sm:items-center sm:justify-between">
            <div>
              <p class="text-sm font-semibold text-white">Page budget</p>
              <p class="text-[11px] text-neutral-400">Robots-aware and rate-limited. Larger budgets can take significantly longer.</p>
            </div>
            <select
              aria-label="Page budget"
              value={String(budget)}
              disabled={busy}
              class="rounded-lg border border-surface-600 bg-surface-800 px-2 py-1.5 text-sm text-neutral-100 outline-none focus:border-brand-500 disabled:opacity-60"
              onChange={(event) => setBudget(Number((event.currentTarget as HTMLSelectElement).value))}
            >
              {PAGE_BUDGETS.map((n) => (
                <option key={n} value={String(n)}>
                  {n.toLocaleString('en-US')} pages
                </option>
              ))}
            </select>
          </div>
        )}
        <label class="flex cursor-pointer items-start gap-3 rounded-lg border border-surface-600 bg-surface-900 p-3">
          <input
            type="checkbox"
            checked={local}
            disabled={busy}
            class="mt-0.5 accent-brand-500"
            onChange={(event) => setLocal((event.currentTarget as HTMLInputElement).checked)}
          />
          <span>
            <span class="block text-sm font-semibold text-white">Local business visibility</span>
            <span class="block text-[11px] text-neutral-400">
              Include location, service-area, profile, and business identity scoring.
            </span>
          </span>
        </label>
        <p class="flex gap-2 rounded-lg border border-amber-500/30 bg-amber-950/30 p-3 text-[11px] text-amber-200">
          <span aria-hidden="true" class="font-bold text-amber-400">!</span>
          <span>
            Native audits inspect delivered source HTML; pages that likely require JavaScript rendering are flagged for
            browser and URL Inspection verification.
          </span>
        </p>
        {error !== null && (
          <div role="alert" class="rounded-lg border border-red-500/40 bg-red-950/40 px-3 py-2 text-sm text-red-300" data-selectable>
            {error}
          </div>
        )}
      </form>
    </DialogFrame>
  );
}
