// The account box at the foot of the sidebar: who is signed in, and sign-in or sign-out.
import type { AuthSessionState } from '../hooks/useAuthSession';

export function AccountPanel({ account }: { account: AuthSessionState }) {
  const { session, busy, status, error, signIn, signOut } = account;
  const button = 'w-full rounded-lg px-3 py-1.5 text-xs font-semibold transition-colors disabled:cursor-not-allowed disabled:opacity-50';
  return (
    <section aria-label="Account" class="flex flex-col gap-2 rounded-xl border border-surface-600 bg-surface-900/60 p-3">
      <p class="text-[10px] font-semibold uppercase tracking-label text-neutral-400">Account</p>
      <p class="truncate text-sm text-neutral-200" data-selectable>
        {session.authenticated ? (session.email ?? 'Signed in') : 'Anonymous mode'}
      </p>
      {error !== null ? (
        <div role="alert" class="rounded-md border border-red-500/40 bg-red-950/40 px-2 py-1.5 text-[11px] text-red-300" data-selectable>
          {error}
        </div>
      ) : (
        status !== null && (
          <div role="status" aria-live="polite" class="rounded-md border border-brand-500/30 bg-brand-950/30 px-2 py-1.5 text-[11px] text-brand-400">
            {status}
          </div>
        )
      )}
      {session.authenticated ? (
        <button
          type="button"
          disabled={busy}
          class={`${button} border border-surface-500 bg-surface-800 text-neutral-200 hover:bg-surface-700`}
          onClick={() => void signOut()}
        >
          Sign out
        </button>
      ) : (
        <button
          type="button"
          disabled={busy || !session.configured}
          class={`${button} bg-brand-600 text-white hover:bg-brand-500`}
          onClick={() => void signIn()}
        >
          {busy ? 'Opening sign in…' : 'Sign in'}
        </button>
      )}
      {!session.configured && (
        <p class="text-[11px] text-neutral-400">Authentication is not configured in this build yet.</p>
      )}
    </section>
  );
}
