// Prepares the action plan as instructions for a coding agent: filters, format, an optional
// header, hand edits, and a copy to the clipboard. Nothing leaves the page but the clipboard.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { EFFORT_OPTIONS, filterActions, SEVERITY_OPTIONS, type ActionFilters } from '../actions/actionRules';
import { FilterSelect } from '../actions/FilterSelect';
import { DialogFrame, DialogHeader } from '../components/DialogFrame';
import { copyText } from '../lib/clipboard';
import { nonBlankErrorText } from '../lib/errors';
import { useEscapeKey } from '../lib/useEscapeKey';
import type { Finding, Run } from '../lib/types';
import {
  buildActionExport,
  EXPORT_CATEGORY_OPTIONS,
  exportHeaderPrefix,
  FORMAT_LABELS,
  FULL_FORMAT,
  type ActionExportFormat,
} from './buildActionExport';
import { ExportEditor } from './exportEditor';

export const EXPORT_COPIED_MS = 2_000;
export const COPY_FAILED_TEXT = 'The action plan could not be copied. Select the text and copy it manually.';

export interface ActionExportDialogProps {
  run: Run;
  findings: Finding[];
  initialFilters: ActionFilters;
  onClose: () => void;
}

// The export of a big run is megabytes of text. It is built once per change of the filters,
// the format or the inputs, after the dialog has painted, and handed to the editor, which
// draws only the lines in view. The header only changes the block at the very start of the
// text, so a typed header replaces that block alone, unless the user has edited the text,
// in which case the whole text is shown again as built.
export function ActionExportDialog({ run, findings, initialFilters, onClose }: ActionExportDialogProps) {
  const [filters, setFilters] = useState<ActionFilters>(initialFilters);
  const [format, setFormat] = useState<ActionExportFormat>(FULL_FORMAT);
  const [header, setHeader] = useState('');
  const [resets, setResets] = useState(0);
  const [length, setLength] = useState(0);
  const [building, setBuilding] = useState(true);
  const [copied, setCopied] = useState(false);
  const [copyError, setCopyError] = useState<string | null>(null);
  const host = useRef<HTMLDivElement>(null);
  const editor = useRef<ExportEditor | null>(null);
  // The text built for the current filters and format, without the header block; null while
  // a build is pending.
  const body = useRef<string | null>(null);
  const typedHeader = useRef('');

  useLayoutEffect(() => {
    const view = new ExportEditor(host.current!, {
      onChange: (chars, byUser) => {
        setLength(chars);
        if (byUser) setCopied(false);
      },
    });
    editor.current = view;
    return () => {
      editor.current = null;
      view.destroy();
    };
  }, []);

  // Any change of the inputs (or Reset) rebuilds the text, dropping hand edits.
  useEffect(() => {
    body.current = null;
    editor.current?.setBusy(true);
    setBuilding(true);
    const timer = setTimeout(() => {
      const built = buildActionExport(run, findings, filters, format, '');
      body.current = built;
      editor.current?.show(exportHeaderPrefix(typedHeader.current), built);
      setBuilding(false);
      setCopied(false);
      setCopyError(null);
    }, 0);
    return () => clearTimeout(timer);
  }, [run, findings, filters, format, resets]);

  useEffect(() => {
    if (!copied) return undefined;
    const timer = setTimeout(() => setCopied(false), EXPORT_COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);

  useEscapeKey(onClose);

  const count = useMemo(() => filterActions(findings, filters).length, [findings, filters]);

  const changeHeader = (next: string) => {
    setHeader(next);
    typedHeader.current = next;
    const view = editor.current;
    // While a build is pending, it picks the header up when it lands.
    if (!view || body.current === null) return;
    const prefix = exportHeaderPrefix(next);
    if (!view.replacePrefix(prefix)) view.show(prefix, body.current);
    setCopied(false);
    setCopyError(null);
  };

  const reset = () => setResets((n) => n + 1);

  const copyAll = () => {
    const view = editor.current;
    if (!view) return;
    setCopyError(null);
    copyText(view.text()).then(
      () => setCopied(true),
      (rejection: unknown) => {
        setCopied(false);
        setCopyError(nonBlankErrorText(rejection, COPY_FAILED_TEXT));
      },
    );
  };

  const selectAll = () => editor.current?.selectAll();

  const button =
    'rounded-lg px-3 py-2 text-xs font-semibold transition-colors disabled:cursor-not-allowed disabled:opacity-40';

  return (
    <DialogFrame
      titleId="action-export-title"
      onClose={onClose}
      maxWidthClass="max-w-6xl"
      maxHeightClass="max-h-[min(92dvh,900px)] sm:max-h-[min(92vh,900px)]"
      header={
        <DialogHeader
          eyebrow="Action export"
          title="Prepare instructions for an agent"
          titleId="action-export-title"
          subtitle="Filter and format the full action list, then tweak and copy it."
          onClose={onClose}
        />
      }
      footer={
        <>
          <span class="mr-auto self-center text-[11px] tabular-nums text-neutral-400" aria-live="polite">
            {building ? 'Preparing the text…' : `${length.toLocaleString()} characters`}
          </span>
          <button type="button" class={`${button} border border-surface-500 bg-surface-800 text-neutral-300 hover:bg-surface-700`} onClick={reset}>
            Reset
          </button>
          <button
            type="button"
            disabled={building || length === 0}
            class={`${button} border border-surface-500 bg-surface-800 text-neutral-300 hover:bg-surface-700`}
            onClick={selectAll}
          >
            Select all
          </button>
          <button type="button" disabled={building || length === 0} class={`${button} bg-brand-600 text-white hover:bg-brand-500`} onClick={copyAll}>
            {copied ? 'Copied' : 'Copy all'}
          </button>
        </>
      }
    >
      <div class="flex h-full min-h-[24rem] flex-col gap-3">
        <input
          type="text"
          aria-label="Optional header"
          placeholder="Optional header for the agent (e.g. repository, branch, or focus)"
          value={header}
          class="rounded-lg border border-surface-600 bg-surface-900 px-3 py-2 text-sm text-neutral-100 outline-none placeholder:text-neutral-600 focus:border-brand-500"
          onInput={(e) => changeHeader((e.currentTarget as HTMLInputElement).value)}
        />
        <div class="flex flex-wrap items-center gap-2">
          <span class="text-[10px] font-semibold uppercase tracking-label text-neutral-400">Filter</span>
          <FilterSelect
            label="Filter by category"
            options={EXPORT_CATEGORY_OPTIONS}
            value={filters.category}
            onChange={(category) => setFilters({ ...filters, category })}
          />
          <FilterSelect
            label="Filter by severity"
            options={SEVERITY_OPTIONS}
            value={filters.severity}
            onChange={(severity) => setFilters({ ...filters, severity })}
          />
          <FilterSelect
            label="Filter by effort"
            options={EFFORT_OPTIONS}
            value={filters.effort}
            onChange={(effort) => setFilters({ ...filters, effort })}
          />
          <span data-testid="export-count" class="text-xs tabular-nums text-neutral-400">
            {count} {count === 1 ? 'action' : 'actions'} selected
          </span>
        </div>
        <div class="flex flex-wrap items-center gap-x-4 gap-y-2">
          <span class="text-[10px] font-semibold uppercase tracking-label text-neutral-400">Format</span>
          {FORMAT_LABELS.map(([key, label]) => (
            <label key={key} class="flex cursor-pointer items-center gap-1.5 text-xs text-neutral-300">
              <input
                type="checkbox"
                class="accent-brand-500"
                checked={format[key]}
                onChange={() => setFormat({ ...format, [key]: !format[key] })}
              />
              {label}
            </label>
          ))}
        </div>
        {copyError !== null && (
          <div role="alert" class="rounded-lg border border-red-500/40 bg-red-950/40 px-3 py-2 text-xs text-red-300">
            {copyError}
          </div>
        )}
        {/* The editor fills a box of its own size that contains its layout, so nothing else
            in the dialog lays the text out again. */}
        <div class="relative min-h-[16rem] flex-1 [contain:strict]">
          <div
            ref={host}
            data-selectable
            class="absolute inset-0 overflow-hidden rounded-lg border border-surface-600 bg-surface-900 font-mono text-xs text-neutral-200 focus-within:border-brand-500 focus-within:ring-2 focus-within:ring-inset focus-within:ring-brand-500/15"
          />
        </div>
      </div>
    </DialogFrame>
  );
}
