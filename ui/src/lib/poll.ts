// One polling loop over one subject (a run, a site's runs, the site list, …), free of any
// component. A poll starts only after the previous call has settled, then waits the period.
// Calls are numbered and only the newest call's outcome is applied: an answer that arrives
// late (a read that waited behind a write) never replaces a newer one, and a refresh, which
// calls at once, makes the answer of a call still in flight out of date. The loop stops at
// the first answer that `isFinal` accepts and when it is stopped; after a final answer only
// a refresh asked for later calls again, so nothing the loop had started can bring an active
// status back.

export interface PollOptions<T> {
  /** The period between the settling of one call and the start of the next, in ms. */
  intervalMs: number;
  /** One call. */
  load: () => Promise<T>;
  /** True when an answer ends the polling (a run that has ended, nothing active left). */
  isFinal: (answer: T) => boolean;
  /**
   * Applies the newest answer. It may return a promise of follow-up work (the findings of
   * a done run): the loop waits for it, and when it fails the failure goes to `onError`
   * and the answer does not end the polling. Follow-up work checks `isCurrent` before it
   * applies anything of its own.
   */
  onAnswer: (answer: T, isCurrent: () => boolean) => void | Promise<unknown>;
  /** Shows a rejection of the newest call. */
  onError: (rejection: unknown) => void;
  /**
   * Keeps polling after failures while no answer has been applied yet (the shown run
   * retries a failed first load); otherwise a failed first load ends the loop.
   */
  retryUntilAnswered?: boolean;
}

export interface Poller {
  /** Calls at once, superseding any call in flight; resolves when that call has settled. */
  refresh: () => Promise<void>;
  /** Ends the loop; nothing that settles later is applied. */
  stop: () => void;
}

/** Starts a loop with its first call at once. */
export function startPoll<T>(options: PollOptions<T>): Poller {
  let newest = 0;
  let stopped = false;
  let answered = false;
  let final = false;
  let timer: ReturnType<typeof setTimeout> | undefined;

  const clearTimer = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  };

  const call = async (): Promise<void> => {
    clearTimer();
    newest += 1;
    const number = newest;
    const isCurrent = () => !stopped && number === newest;
    try {
      const answer = await options.load();
      if (!isCurrent()) return;
      answered = true;
      final = false;
      await options.onAnswer(answer, isCurrent);
      if (!isCurrent()) return;
      final = options.isFinal(answer);
    } catch (rejection) {
      if (!isCurrent()) return;
      options.onError(rejection);
    }
    if (!isCurrent()) return;
    // A failure keeps the loop as the last applied answer left it.
    const again = answered ? !final : options.retryUntilAnswered === true;
    if (again) timer = setTimeout(() => void call(), options.intervalMs);
  };

  void call();
  return {
    refresh: () => (stopped ? Promise.resolve() : call()),
    stop: () => {
      stopped = true;
      clearTimer();
    },
  };
}
