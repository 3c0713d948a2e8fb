// One finding as an action: a collapsed line whose title is the toggle button, and when
// opened why it matters, the playbook's steps, an optional starting point with Copy, the
// verification and the evidence. The opened body does not toggle, so its text can be selected.
import type { ComponentChildren } from 'preact';
import { useEffect, useId, useState } from 'preact/hooks';
import { copyText } from '../lib/clipboard';
import type { Finding } from '../lib/types';
import { categoryLabel, playbookEntry, severityStyle } from './actionRules';

export const COPIED_MS = 1_500;

function Caption({ children }: { children: ComponentChildren }) {
  return <p class="mb-1 text-[10px] font-semibold uppercase tracking-wider text-neutral-400">{children}</p>;
}

export function FindingCard({ finding }: { finding: Finding }) {
  const [open, setOpen] = useState(false);
  const [copied, setCopied] = useState(false);
  const bodyId = useId();
  const entry = playbookEntry(finding);
  const style = severityStyle(finding.severity);
  const impactLine = `${entry.impact} impact · ${entry.effort.toLowerCase()} effort`;

  useEffect(() => {
    if (!copied) return undefined;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);

  const copySnippet = () => {
    if (entry.snippet === undefined) return;
    copyText(entry.snippet).then(
      () => setCopied(true),
      () => undefined,
    );
  };

  // A click on the header line toggles the card, unless it ends a text selection there (the
  // page URL is selectable); a click that the keyboard made on the button always toggles.
  const onHeaderClick = (event: MouseEvent) => {
    const header = event.currentTarget as HTMLElement;
    const selection = window.getSelection();
    if (event.detail !== 0 && selection && !selection.isCollapsed && header.contains(selection.anchorNode)) return;
    setOpen((o) => !o);
  };

  return (
    <article
      data-testid="finding-card"
      class={`rounded-lg border border-l-2 border-surface-600 ${style.card} px-3 py-2.5 transition-colors hover:border-surface-500`}
    >
      {/* The two halves share a line when the card is wide enough and stack when it is not
          (a narrow window, or the narrow page detail panel), so neither is ever squeezed out;
          likewise the title takes a line of its own when fewer than 12 rem are left for it. */}
      <div class="flex cursor-pointer flex-wrap items-center justify-between gap-x-3 gap-y-1.5" onClick={onHeaderClick}>
        <button
          type="button"
          aria-expanded={open}
          aria-controls={open ? bodyId : undefined}
          class="flex min-w-0 flex-[1_1_14rem] flex-wrap items-baseline gap-x-2 rounded text-left outline-none focus-visible:ring-2 focus-visible:ring-brand-500"
        >
          <span class={`shrink-0 text-[10px] font-bold uppercase tracking-wider ${style.word}`}>{finding.severity}</span>
          <span class="shrink-0 text-[10px] text-neutral-400">{categoryLabel(finding.category)}</span>
          <span
            data-testid="finding-title"
            class={`min-w-[min(100%,12rem)] flex-1 text-sm text-neutral-100 ${open ? 'break-words' : 'break-words sm:truncate'}`}
            title={finding.title}
          >
            {finding.title}
          </span>
        </button>
        <div class="flex min-w-0 max-w-full flex-wrap items-center gap-x-2 gap-y-1">
          <span
            class="max-w-full truncate rounded-full border border-surface-500 bg-surface-800 px-2 py-0.5 text-[10px] text-neutral-300"
            title={impactLine}
          >
            {impactLine}
          </span>
          <span class="min-w-0 max-w-full truncate text-[11px] text-neutral-400 sm:max-w-[220px]" title={finding.page_url} data-selectable>
            {finding.page_url}
          </span>
        </div>
      </div>
      {open && (
        <div id={bodyId} data-selectable class="mt-3 flex flex-col gap-3 border-t border-surface-600 pt-3 text-xs">
          <div>
            <Caption>Why it matters</Caption>
            <p class="whitespace-pre-wrap text-neutral-300" data-selectable>
              {finding.detail}
            </p>
          </div>
          <div class="rounded-md border border-brand-500/20 bg-brand-950/20 p-2.5">
            <Caption>Implementation</Caption>
            <ol class="flex flex-col gap-1 text-neutral-200">
              {entry.steps.map((step, i) => (
                <li key={i} class="flex gap-2">
                  <span class="shrink-0 tabular-nums text-brand-400">{i + 1}.</span>
                  <span data-selectable>{step}</span>
                </li>
              ))}
            </ol>
          </div>
          {entry.snippet !== undefined && (
            <div>
              <div class="mb-1 flex items-center justify-between">
                <Caption>Starting point</Caption>
                <button
                  type="button"
                  class="rounded border border-surface-500 px-2 py-0.5 text-[10px] text-neutral-300 transition-colors hover:bg-surface-700 hover:text-white"
                  onClick={copySnippet}
                >
                  {copied ? 'Copied' : 'Copy'}
                </button>
              </div>
              <pre class="max-h-48 overflow-auto whitespace-pre-wrap break-words rounded-md border border-surface-600 bg-surface-900 p-2 font-mono text-[11px] text-neutral-200">
                {entry.snippet}
              </pre>
            </div>
          )}
          <div>
            <Caption>Verify</Caption>
            <p class="text-neutral-300">{entry.verify}</p>
          </div>
          {finding.evidence != null && finding.evidence !== '' && (
            <div>
              <Caption>Evidence</Caption>
              <pre class="max-h-32 overflow-auto whitespace-pre-wrap break-words rounded-md border border-surface-600 bg-surface-900 p-2 font-mono text-[11px] text-neutral-300">
                {finding.evidence}
              </pre>
            </div>
          )}
        </div>
      )}
    </article>
  );
}
