// A stand-in for the native core behind the page's bridge: answers commands from handlers
// and records every call. Unhandled commands reject like a core that lacks them.
import type { IpcBridge } from '../lib/ipc';

export type Handler = (args: Record<string, unknown>) => unknown;

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

export interface FakeCore {
  calls: Call[];
  /** Calls of one command. */
  callsOf: (cmd: string) => Call[];
  /** Replaces or adds the handler of a command. */
  on: (cmd: string, handler: Handler) => void;
}

export function installFakeCore(handlers: Record<string, Handler> = {}): FakeCore {
  const table = new Map(Object.entries(handlers));
  const calls: Call[] = [];
  const bridge: IpcBridge = {
    invoke(cmd, args) {
      calls.push({ cmd, args });
      const handler = table.get(cmd);
      if (!handler) return Promise.reject({ type: 'ServiceUnavailable', message: 'This command is not available yet.' });
      try {
        return Promise.resolve(handler(args));
      } catch (rejection) {
        return Promise.reject(rejection);
      }
    },
  };
  window.__PALVIN_IPC__ = bridge;
  return {
    calls,
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd),
    on: (cmd, handler) => table.set(cmd, handler),
  };
}

export function removeFakeCore(): void {
  delete window.__PALVIN_IPC__;
}

/** A promise with its settle functions, for answers that arrive when a test says so. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/**
 * A handler whose calls are all held until the test settles them, one by one and in any
 * order: a core whose answers arrive late or out of order.
 */
export function heldAnswers() {
  const held: ReturnType<typeof deferred<unknown>>[] = [];
  return {
    handler: (() => {
      const answer = deferred<unknown>();
      held.push(answer);
      return answer.promise;
    }) as Handler,
    /** How many calls have been made. */
    count: () => held.length,
    /** Answers call `index` (0 is the first). */
    answer: (index: number, value: unknown) => held[index].resolve(value),
    /** Rejects call `index`. */
    reject: (index: number, rejection: unknown) => held[index].reject(rejection),
  };
}
