// The resource governor's state, asked for at once and then every 2,000 ms for as long as
// the footer lives. Rejections keep the last state.
import { useEffect, useState } from 'preact/hooks';
import { commandApi } from '../lib/api';
import type { GovernorState } from '../lib/types';

export const GOVERNOR_POLL_MS = 2_000;

export function useGovernorState(): GovernorState | null {
  const [state, setState] = useState<GovernorState | null>(null);
  useEffect(() => {
    let live = true;
    const poll = () => {
      commandApi.governor.getState().then(
        (s) => {
          if (live) setState(s);
        },
        () => undefined,
      );
    };
    poll();
    const timer = setInterval(poll, GOVERNOR_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, []);
  return state;
}
