// Run status rules shared by every screen.
import type { RunStatus } from './types';

/** The key of a status: the bare text, or the single key of its object form. */
export function statusKind(status: RunStatus): string {
  return typeof status === 'string' ? status : (Object.keys(status)[0] ?? '');
}

/** "Done", "Cancelled" and any Failed object end a run; everything else (Paused too) is active. */
export function isTerminalStatus(status: RunStatus): boolean {
  const kind = statusKind(status);
  return kind === 'Done' || kind === 'Cancelled' || (typeof status === 'object' && kind === 'Failed');
}

/** True when a status is given and still active. */
export function isActiveStatus(status: RunStatus | null | undefined): boolean {
  return status != null && !isTerminalStatus(status);
}
