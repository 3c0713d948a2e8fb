import { afterEach, describe, expect, it, vi } from 'vitest';
import { invokeCommand, NO_BRIDGE_ERROR } from './ipc';

afterEach(() => {
  delete window.__PALVIN_IPC__;
});

describe('invokeCommand', () => {
  it('passes the name and arguments to the bridge and resolves with its value', async () => {
    const invoke = vi.fn().mockResolvedValue({ mode: 'Polite' });
    window.__PALVIN_IPC__ = { invoke };
    await expect(invokeCommand('get_governor_state')).resolves.toEqual({ mode: 'Polite' });
    expect(invoke).toHaveBeenCalledWith('get_governor_state', {});
    await invokeCommand('get_run', { runId: 7 });
    expect(invoke).toHaveBeenLastCalledWith('get_run', { runId: 7 });
  });

  it.each([
    ['an error object', { type: 'AuditNotFound' }],
    ['a plain text', 'invalid args `runId` for command `get_run`: missing field'],
  ])('rejects with the core rejection itself: %s', async (_kind, rejection) => {
    window.__PALVIN_IPC__ = { invoke: () => Promise.reject(rejection) };
    await expect(invokeCommand('get_run', { runId: 1 })).rejects.toBe(rejection);
  });

  it('rejects with a clear text when no host defined the bridge', async () => {
    await expect(invokeCommand('list_sites')).rejects.toBe(NO_BRIDGE_ERROR);
  });
});
