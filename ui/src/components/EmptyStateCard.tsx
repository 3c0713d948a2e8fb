// A dashed card with a title, a grey detail line and one brand action.

export interface EmptyStateCardProps {
  title: string;
  detail: string;
  actionLabel: string;
  onAction: () => void;
}

export function EmptyStateCard({ title, detail, actionLabel, onAction }: EmptyStateCardProps) {
  return (
    <div class="flex flex-col items-center gap-3 rounded-xl border border-dashed border-surface-500 bg-surface-800/50 px-6 py-10 text-center">
      <h3 class="text-sm font-semibold text-white">{title}</h3>
      <p class="max-w-md text-xs text-neutral-400">{detail}</p>
      <button
        type="button"
        class="rounded-lg bg-brand-600 px-4 py-2 text-xs font-semibold text-white transition-colors hover:bg-brand-500"
        onClick={onAction}
      >
        {actionLabel}
      </button>
    </div>
  );
}
