// The site's state as a pill: running, needing attention after a failure, or ready.
import { isTerminalStatus, statusKind } from '../lib/status';
import type { RunStatus } from '../lib/types';

export function siteStatusBadge(status: RunStatus | null | undefined): [string, string] | null {
  if (status == null) return null;
  if (!isTerminalStatus(status)) return ['Audit running', 'border-brand-500/40 bg-brand-950/40 text-brand-400'];
  if (statusKind(status) === 'Failed') return ['Needs attention', 'border-red-500/40 bg-red-950/40 text-red-300'];
  return ['Ready', 'border-green-500/40 bg-green-950/40 text-green-300'];
}

export function SiteStatusBadge({ status }: { status: RunStatus | null | undefined }) {
  const badge = siteStatusBadge(status);
  if (!badge) return null;
  return (
    <span class={`rounded-full border px-2 py-0.5 text-[10px] font-semibold uppercase tracking-wider ${badge[1]}`}>
      {badge[0]}
    </span>
  );
}
