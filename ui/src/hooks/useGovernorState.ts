// The resource governor's state, asked for at once and then 2,000 ms after each answer for
// as long as the footer lives. Rejections keep the last state.
import { useState } from 'preact/hooks';
import { commandApi } from '../lib/api';
import type { GovernorState } from '../lib/types';
import { usePoll } from './usePoll';

export const GOVERNOR_POLL_MS = 2_000;

const GOVERNOR = 'governor';

export function useGovernorState(): GovernorState | null {
  const [state, setState] = useState<GovernorState | null>(null);
  usePoll<typeof GOVERNOR, GovernorState>({
    key: GOVERNOR,
    intervalMs: GOVERNOR_POLL_MS,
    load: () => commandApi.governor.getState(),
    isFinal: () => false,
    onAnswer: setState,
    onError: () => undefined,
    retryUntilAnswered: true,
  });
  return state;
}
