// The polling loop of a component (see lib/poll): it runs for one key at a time, starting
// with a call at once; a new key stops the old loop, whose late answers are never applied,
// and starts a new one; leaving the page stops it. A null key polls nothing. The callbacks
// are the latest ones given, and each is passed the key its loop was started for.
import { useCallback, useEffect, useRef } from 'preact/hooks';
import { type Poller, startPoll } from '../lib/poll';

export interface UsePollOptions<K, T> {
  /** What is polled (a run id, a site id, or any constant for a single subject); null: nothing. */
  key: K | null;
  intervalMs: number;
  load: (key: K) => Promise<T>;
  isFinal: (answer: T) => boolean;
  onAnswer: (answer: T, key: K, isCurrent: () => boolean) => void | Promise<unknown>;
  onError: (rejection: unknown, key: K) => void;
  retryUntilAnswered?: boolean;
}

export interface PollControl {
  /** Calls at once for the current key (a change was made); resolves when that call settled. */
  refresh: () => Promise<void>;
}

export function usePoll<K, T>(options: UsePollOptions<K, T>): PollControl {
  const latest = useRef(options);
  latest.current = options;
  const poller = useRef<Poller | null>(null);
  const { key, intervalMs } = options;

  useEffect(() => {
    if (key === null) return undefined;
    const loop = startPoll<T>({
      intervalMs,
      load: () => latest.current.load(key),
      isFinal: (answer) => latest.current.isFinal(answer),
      onAnswer: (answer, isCurrent) => latest.current.onAnswer(answer, key, isCurrent),
      onError: (rejection) => latest.current.onError(rejection, key),
      retryUntilAnswered: latest.current.retryUntilAnswered,
    });
    poller.current = loop;
    return () => {
      loop.stop();
      if (poller.current === loop) poller.current = null;
    };
  }, [key, intervalMs]);

  const refresh = useCallback(() => poller.current?.refresh() ?? Promise.resolve(), []);
  return { refresh };
}
