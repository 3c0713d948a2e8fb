// The page's one way to the native core: a named command with one JSON argument object,
// answered through the bridge object that the host defines before the page's scripts run.

export interface IpcBridge {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
}

declare global {
  interface Window {
    __PALVIN_IPC__?: IpcBridge;
  }
}

/** The text a call rejects with when the page runs without a host. */
export const NO_BRIDGE_ERROR = 'The application bridge is not available.';

/**
 * Calls a command. Resolves with the command's value; rejects with exactly what the core
 * rejected with: a plain text for argument errors, or the {type, message} error object.
 */
export function invokeCommand<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = window.__PALVIN_IPC__;
  if (!bridge) return Promise.reject(NO_BRIDGE_ERROR);
  return bridge.invoke(cmd, args) as Promise<T>;
}
