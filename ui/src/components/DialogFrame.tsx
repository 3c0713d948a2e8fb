// The modal frame of every dialog: a dimmed overlay, and a panel with a fixed header, a
// scrolling body and a fixed footer. A mouse-down on the overlay itself closes the dialog
// unless closing is disabled. Each dialog handles the Escape key itself. While open, focus
// stays inside the dialog, the page behind is inert, and closing returns focus to the
// control that opened it. A dialog that lays out its own header and areas passes neither
// header nor footer and fills the panel itself.
import type { ComponentChildren } from 'preact';
import { useRef } from 'preact/hooks';
import { useFocusTrap } from '../lib/focusTrap';

export interface DialogFrameProps {
  titleId: string;
  onClose: () => void;
  closeDisabled?: boolean;
  /** Tailwind max-width class of the panel (default 32 rem). */
  maxWidthClass?: string;
  /** Tailwind max-height classes of the panel (default min(92vh, 920px)). */
  maxHeightClass?: string;
  header?: ComponentChildren;
  footer?: ComponentChildren;
  children: ComponentChildren;
}

export function DialogFrame({
  titleId,
  onClose,
  closeDisabled = false,
  maxWidthClass = 'max-w-lg',
  maxHeightClass = 'max-h-[min(92vh,920px)]',
  header,
  footer,
  children,
}: DialogFrameProps) {
  const overlay = useRef<HTMLDivElement>(null);
  useFocusTrap(overlay, true);
  return (
    <div
      ref={overlay}
      data-testid="dialog-overlay"
      class="fixed inset-0 z-dialog flex items-end justify-center bg-black/70 backdrop-blur-sm sm:items-center sm:p-6"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget && !closeDisabled) onClose();
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        class={`flex w-full ${maxWidthClass} ${maxHeightClass} flex-col overflow-hidden rounded-t-2xl border border-surface-600 bg-surface-800 shadow-[0_25px_50px_-12px] shadow-black/50 sm:rounded-2xl`}
      >
        {header === undefined && footer === undefined ? (
          children
        ) : (
          <>
            <div class="shrink-0 border-b border-surface-600 px-5 py-4">{header}</div>
            <div class="min-h-0 flex-1 overflow-y-auto px-5 py-4">{children}</div>
            <div class="safe-bottom flex shrink-0 flex-wrap justify-end gap-2 border-t border-surface-600 px-5 pt-3">
              {footer}
            </div>
          </>
        )}
      </div>
    </div>
  );
}

export interface DialogHeaderProps {
  eyebrow: string;
  title: string;
  titleId: string;
  subtitle: string;
  onClose: () => void;
  closeDisabled?: boolean;
}

/** The header every dialog shows: eyebrow, title, a grey line and the "×" close button. */
export function DialogHeader({ eyebrow, title, titleId, subtitle, onClose, closeDisabled = false }: DialogHeaderProps) {
  return (
    <div class="flex items-start justify-between gap-4">
      <div>
        <p class="text-[10px] font-semibold uppercase tracking-eyebrow text-brand-400">{eyebrow}</p>
        <h2 id={titleId} class="mt-1 text-lg font-bold tracking-tight text-white">
          {title}
        </h2>
        <p class="mt-1 text-xs text-neutral-400">{subtitle}</p>
      </div>
      <button
        type="button"
        aria-label="Close"
        disabled={closeDisabled}
        class="rounded-md px-2 text-xl leading-none text-neutral-400 transition-colors hover:text-white disabled:cursor-not-allowed disabled:opacity-40"
        onClick={onClose}
      >
        ×
      </button>
    </div>
  );
}
