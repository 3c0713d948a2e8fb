// The account session: loaded once at start, changed by sign-in and sign-out; never polled.
import { useCallback, useEffect, useState } from 'preact/hooks';
import { commandApi } from '../lib/api';
import { accountErrorText } from '../lib/errors';
import type { AuthSession } from '../lib/types';

export const SIGNED_OUT: AuthSession = { authenticated: false, configured: false, email: null, groups: [] };

export interface AuthSessionState {
  session: AuthSession;
  busy: boolean;
  status: string | null;
  error: string | null;
  signIn: () => Promise<void>;
  signOut: () => Promise<void>;
}

export function useAuthSession(): AuthSessionState {
  const [session, setSession] = useState<AuthSession>(SIGNED_OUT);
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    commandApi.auth.getSession().then(
      (s) => {
        setSession(s);
        setError(null);
      },
      (rejection: unknown) => setError(accountErrorText(rejection)),
    );
  }, []);

  // Runs one account action: busy and a status text meanwhile, the new session and the done text after.
  const act = useCallback(async (pending: string, done: string, action: () => Promise<AuthSession>) => {
    setBusy(true);
    setStatus(pending);
    setError(null);
    try {
      setSession(await action());
      setStatus(done);
    } catch (rejection) {
      setError(accountErrorText(rejection));
      setStatus(null);
    } finally {
      setBusy(false);
    }
  }, []);

  const signIn = useCallback(
    () =>
      act('Complete sign in in your browser.', 'Signed in.', async () => {
        await commandApi.auth.startLogin();
        return commandApi.auth.completeLogin();
      }),
    [act],
  );
  const signOut = useCallback(() => act('Signing out…', 'Signed out.', () => commandApi.auth.logout()), [act]);

  return { session, busy, status, error, signIn, signOut };
}
