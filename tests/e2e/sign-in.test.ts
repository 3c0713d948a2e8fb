// The account panel against the real sign-in commands: a browser sign-in through the fake
// identity provider (the "browser" is a second page opened on the URL the dev host's browser
// command received), the e-mail shown, sign-out; and a sign-in stopped by the provider.
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openApp, type Browser } from './support/browser';
import { startDevHost, type DevHost } from './support/devhost';
import { freePort, startFakeIdentityProvider, type FakeIdentityProvider } from './support/fakeIdentityProvider';

let idp: FakeIdentityProvider;
let host: DevHost;
let app: Browser;
let work: string;
let urlFile: string;

/** Waits for the browser command to have written the authorize URL, then takes it. */
async function takeOpenedUrl(): Promise<string> {
  for (let i = 0; i < 200; i++) {
    if (existsSync(urlFile)) {
      const url = readFileSync(urlFile, 'utf8');
      if (url !== '') {
        rmSync(urlFile);
        return url;
      }
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('the browser command was not run');
}

beforeAll(async () => {
  idp = await startFakeIdentityProvider();
  work = mkdtempSync(join(tmpdir(), 'palvin-e2e-signin-'));
  urlFile = join(work, 'opened-url');
  const script = join(work, 'browser.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s' "$1" > '${urlFile}.tmp' && mv '${urlFile}.tmp' '${urlFile}'\n`);
  const config = join(work, 'auth.json');
  const port = await freePort();
  writeFileSync(
    config,
    JSON.stringify({
      cognito_region: 'eu-test-1',
      cognito_user_pool_id: idp.poolId,
      cognito_client_id: idp.clientId,
      cognito_domain: 'palvin-e2e',
      redirect_uri: `http://127.0.0.1:${port}/callback`,
    }),
  );
  host = await startDevHost([
    '--auth-config', config,
    '--idp-hosted-url', idp.origin,
    '--idp-issuer-url', idp.origin,
    '--browser-command', `sh ${script}`,
    '--credential-store', join(work, 'store'),
  ]);
  app = await openApp(host);
});

afterAll(async () => {
  await app?.close();
  await host?.stop();
  await idp?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

describe('account panel', () => {
  it('signs in through the browser, shows the e-mail, then signs out', async () => {
    const account = app.page.getByRole('region', { name: 'Account' });
    await account.getByText('Anonymous mode').waitFor();
    const signIn = account.getByRole('button', { name: 'Sign in' });
    expect(await signIn.isDisabled()).toBe(false);
    expect(await account.getByText('Authentication is not configured in this build yet.').count()).toBe(0);

    await signIn.click();
    await account.getByRole('button', { name: 'Opening sign in…' }).waitFor();
    await account.getByRole('status').filter({ hasText: 'Complete sign in in your browser.' }).waitFor();

    const browserTab = await app.context.newPage();
    await browserTab.goto(await takeOpenedUrl());
    await browserTab.getByRole('heading', { name: 'Signed in' }).waitFor();
    expect(await browserTab.textContent('body')).toContain('You can return to PALVIN Agent.');
    await browserTab.close();

    await account.getByText('ada@example.test').waitFor();
    await account.getByRole('status').filter({ hasText: 'Signed in.' }).waitFor();
    expect(await host.call('get_auth_session')).toEqual({
      ok: true,
      value: { authenticated: true, configured: true, email: 'ada@example.test', groups: ['editors'] },
    });

    await account.getByRole('button', { name: 'Sign out' }).click();
    await account.getByText('Anonymous mode').waitFor();
    await account.getByRole('status').filter({ hasText: 'Signed out.' }).waitFor();
    expect(await account.getByRole('button', { name: 'Sign in' }).isDisabled()).toBe(false);
  });

  it('shows the provider refusal as text and enables Sign in again', async () => {
    idp.authorizeError = { error: 'access_denied', description: 'User <b>cancelled</b>' };
    const account = app.page.getByRole('region', { name: 'Account' });
    await account.getByRole('button', { name: 'Sign in' }).click();

    const browserTab = await app.context.newPage();
    await browserTab.goto(await takeOpenedUrl());
    await browserTab.getByRole('heading', { name: 'Sign-in stopped' }).waitFor();
    expect(await browserTab.textContent('p')).toBe('User <b>cancelled</b>');
    await browserTab.close();

    const alert = account.getByRole('alert');
    await alert.waitFor();
    expect(await alert.textContent()).toBe('Unauthorized: User <b>cancelled</b>');
    expect(await account.locator('b').count()).toBe(0);
    const signIn = account.getByRole('button', { name: 'Sign in' });
    await expect.poll(() => signIn.isDisabled()).toBe(false);
    idp.authorizeError = null;
  });
});
