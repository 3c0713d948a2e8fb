import { act, renderHook } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import { deferred, installFakeCore, removeFakeCore } from '../testing/fakeCore';
import type { AuthSession } from '../lib/types';
import { useAuthSession } from './useAuthSession';

afterEach(removeFakeCore);

const signedIn: AuthSession = { authenticated: true, configured: true, email: 'a@b.example', groups: [] };
const signedOut: AuthSession = { authenticated: false, configured: true, email: null, groups: [] };
const flush = () => act(() => new Promise((r) => setTimeout(r, 0)));

describe('useAuthSession', () => {
  it('starts signed out and unconfigured, then shows the loaded session', async () => {
    installFakeCore({ get_auth_session: () => signedOut });
    const { result } = renderHook(() => useAuthSession());
    expect(result.current.session).toEqual({ authenticated: false, configured: false, email: null, groups: [] });
    await flush();
    expect(result.current.session).toEqual(signedOut);
  });

  it('signs in with start_login then complete_login, busy meanwhile', async () => {
    const completion = deferred<AuthSession>();
    const core = installFakeCore({
      get_auth_session: () => signedOut,
      start_login: () => 'https://auth.example/oauth2/authorize?x',
      complete_login: () => completion.promise,
    });
    const { result } = renderHook(() => useAuthSession());
    await flush();
    let done!: Promise<void>;
    act(() => {
      done = result.current.signIn();
    });
    await flush();
    expect(result.current.busy).toBe(true);
    expect(result.current.status).toBe('Complete sign in in your browser.');
    expect(core.calls.map((c) => c.cmd)).toEqual(['get_auth_session', 'start_login', 'complete_login']);
    completion.resolve(signedIn);
    await act(() => done);
    expect(result.current).toMatchObject({ session: signedIn, busy: false, status: 'Signed in.', error: null });
  });

  it('keeps the previous session and shows the reason when sign-in fails', async () => {
    const core = installFakeCore({
      get_auth_session: () => signedOut,
      start_login: () => {
        throw { type: 'ServiceUnavailable', message: 'Authentication is not configured for this build.' };
      },
    });
    const { result } = renderHook(() => useAuthSession());
    await flush();
    await act(() => result.current.signIn());
    expect(result.current).toMatchObject({
      session: signedOut,
      busy: false,
      status: null,
      error: 'Authentication is not configured for this build.',
    });
    expect(core.callsOf('complete_login')).toHaveLength(0);
  });

  it('signs out through logout', async () => {
    installFakeCore({ get_auth_session: () => signedIn, logout: () => signedOut });
    const { result } = renderHook(() => useAuthSession());
    await flush();
    await act(() => result.current.signOut());
    expect(result.current).toMatchObject({ session: signedOut, status: 'Signed out.', error: null, busy: false });
  });

  it('shows a failed session load as the spaced error type', async () => {
    installFakeCore({
      get_auth_session: () => {
        throw { type: 'ServiceUnavailable' };
      },
    });
    const { result } = renderHook(() => useAuthSession());
    await flush();
    expect(result.current.error).toBe('Service Unavailable');
  });
});
