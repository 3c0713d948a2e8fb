// A run status as a short coloured word.
import { statusKind } from '../lib/status';
import type { RunStatus } from '../lib/types';

const LABELS: Record<string, [string, string]> = {
  Done: ['Complete', 'text-green-400'],
  Cancelled: ['Cancelled', 'text-neutral-400'],
  Pending: ['Queued', 'text-brand-400'],
  Scoring: ['Scoring', 'text-brand-400'],
  Failed: ['Failed', 'text-red-400'],
  Paused: ['Paused', 'text-amber-400'],
  Crawling: ['Crawling', 'text-brand-400'],
};

export function runStatusLabel(status: RunStatus): [string, string] {
  return LABELS[statusKind(status)] ?? ['Analyzing', 'text-brand-400'];
}

export function RunStatusLabel({ status }: { status: RunStatus }) {
  const [label, cls] = runStatusLabel(status);
  return <span class={`text-xs font-medium ${cls}`}>{label}</span>;
}
