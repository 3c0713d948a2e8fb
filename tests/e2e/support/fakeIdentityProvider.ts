// A fake identity provider on 127.0.0.1 for the sign-in tests: the hosted authorize page
// (redirecting to the callback with a code and the state, or with an error), the token
// endpoint (checking the code and the PKCE verifier) and the pool's key set, signing RS256
// identity tokens with a throw-away key made at start.
import { createHash, createSign, generateKeyPairSync, type KeyObject } from 'node:crypto';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';

export interface FakeIdentityProvider {
  origin: string;
  poolId: string;
  clientId: string;
  /** Claims of the next identity token. */
  email: string;
  groups: string[];
  /** When set, the authorize page redirects with this error instead of a code. */
  authorizeError: { error: string; description?: string } | null;
  stop: () => Promise<void>;
}

function b64url(data: Buffer | string): string {
  return Buffer.from(data).toString('base64url');
}

function signToken(key: KeyObject, header: object, payload: object): string {
  const part = `${b64url(JSON.stringify(header))}.${b64url(JSON.stringify(payload))}`;
  const signer = createSign('RSA-SHA256');
  signer.update(part);
  return `${part}.${b64url(signer.sign(key))}`;
}

export async function startFakeIdentityProvider(poolId = 'eu-test-1_pool', clientId = 'e2e-client'): Promise<FakeIdentityProvider> {
  const { privateKey, publicKey } = generateKeyPairSync('rsa', { modulusLength: 2048 });
  const jwk = publicKey.export({ format: 'jwk' }) as { n: string; e: string };
  const kid = 'e2e-key-1';
  const grants = new Map<string, { challenge: string; redirectUri: string }>();
  let nextCode = 0;

  const idp: FakeIdentityProvider = {
    origin: '',
    poolId,
    clientId,
    email: 'ada@example.test',
    groups: ['editors'],
    authorizeError: null,
    stop: async () => {},
  };

  const server: Server = createServer((req, res) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    if (req.method === 'GET' && url.pathname === '/oauth2/authorize') {
      const redirect = new URL(url.searchParams.get('redirect_uri') ?? '');
      if (idp.authorizeError) {
        redirect.searchParams.set('error', idp.authorizeError.error);
        if (idp.authorizeError.description !== undefined) {
          redirect.searchParams.set('error_description', idp.authorizeError.description);
        }
      } else {
        const code = `code-${++nextCode}`;
        grants.set(code, { challenge: url.searchParams.get('code_challenge') ?? '', redirectUri: redirect.href });
        redirect.searchParams.set('code', code);
      }
      redirect.searchParams.set('state', url.searchParams.get('state') ?? '');
      res.writeHead(302, { Location: redirect.href }).end();
      return;
    }
    if (req.method === 'POST' && url.pathname === '/oauth2/token') {
      let body = '';
      req.on('data', (chunk) => (body += String(chunk)));
      req.on('end', () => {
        const form = new URLSearchParams(body);
        const grant = grants.get(form.get('code') ?? '');
        grants.delete(form.get('code') ?? '');
        const verifier = form.get('code_verifier') ?? '';
        const challenge = createHash('sha256').update(verifier).digest('base64url');
        if (!grant || grant.challenge !== challenge || form.get('client_id') !== clientId) {
          res.writeHead(400, { 'Content-Type': 'application/json' }).end('{"error":"invalid_grant"}');
          return;
        }
        const now = Math.floor(Date.now() / 1000);
        const idToken = signToken(
          privateKey,
          { alg: 'RS256', kid, typ: 'JWT' },
          { sub: 'e2e-user', aud: clientId, iss: `${idp.origin}/${poolId}`, exp: now + 3600, email: idp.email, 'cognito:groups': idp.groups },
        );
        res
          .writeHead(200, { 'Content-Type': 'application/json' })
          .end(JSON.stringify({ access_token: 'access', id_token: idToken, refresh_token: 'refresh', token_type: 'Bearer', expires_in: 3600 }));
      });
      return;
    }
    if (req.method === 'GET' && url.pathname === `/${poolId}/.well-known/jwks.json`) {
      res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify({ keys: [{ kty: 'RSA', alg: 'RS256', use: 'sig', kid, n: jwk.n, e: jwk.e }] }));
      return;
    }
    res.writeHead(404).end();
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  idp.origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  idp.stop = () => new Promise<void>((resolve) => server.close(() => resolve()));
  return idp;
}

/** A loopback port that was free a moment ago. */
export async function freePort(): Promise<number> {
  const probe = createServer();
  await new Promise<void>((resolve) => probe.listen(0, '127.0.0.1', resolve));
  const { port } = probe.address() as AddressInfo;
  await new Promise<void>((resolve) => probe.close(() => resolve()));
  return port;
}
