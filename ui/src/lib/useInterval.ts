// A repeating timer that runs while `enabled`; it restarts when `resetKey` changes and
// always calls the latest callback. It stops when the component goes away.
import { useEffect, useRef } from 'preact/hooks';

export function useInterval(callback: () => void, periodMs: number, enabled: boolean, resetKey?: unknown): void {
  const latest = useRef(callback);
  latest.current = callback;
  useEffect(() => {
    if (!enabled) return undefined;
    const timer = setInterval(() => latest.current(), periodMs);
    return () => clearInterval(timer);
  }, [enabled, periodMs, resetKey]);
}
