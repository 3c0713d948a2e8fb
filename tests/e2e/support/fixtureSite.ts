// A tiny website on 127.0.0.1 for audits to crawl. Page answers can be held back to keep an
// audit running while a test looks at it.
import { createServer, type IncomingMessage, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';

export interface FixtureSite {
  /** The root address, e.g. http://127.0.0.1:40000/ */
  url: string;
  /** Holds every page answer (robots.txt and sitemaps too) until release() is called. */
  hold: () => void;
  release: () => void;
  /** Paths requested so far, in order. */
  requests: string[];
  close: () => Promise<void>;
}

const page = (title: string, body: string, links: string[]) => `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">
<title>${title}</title><meta name="description" content="${title} of the fixture bakery, a small test site used by the browser tests.">
</head><body><h1>${title}</h1><p>${body}</p>
<nav>${links.map((l) => `<a href="${l}">${l}</a>`).join(' ')}</nav></body></html>`;

function routes(origin: string): Record<string, [string, string]> {
  return {
    '/': ['text/html; charset=utf-8', page('Fixture bakery', 'Fresh bread every morning, baked in small batches.', ['/about', '/contact'])],
    '/about': ['text/html; charset=utf-8', page('About the bakery', 'We have baked bread in this town since 1990.', ['/', '/contact'])],
    '/contact': ['text/html; charset=utf-8', page('Contact the bakery', 'Write to us or visit the shop on Main Street.', ['/', '/about'])],
    '/robots.txt': ['text/plain', `User-agent: *\nAllow: /\nSitemap: ${origin}/sitemap.xml\n`],
    '/sitemap.xml': [
      'application/xml',
      `<?xml version="1.0" encoding="UTF-8"?><urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">` +
        ['/', '/about', '/contact'].map((p) => `<url><loc>${origin}${p}</loc></url>`).join('') +
        '</urlset>',
    ],
  };
}

export async function startFixtureSite(): Promise<FixtureSite> {
  let held = false;
  let waiting: Array<() => void> = [];
  const requests: string[] = [];
  let table: Record<string, [string, string]> = {};

  const answer = (req: IncomingMessage, res: ServerResponse) => {
    const path = new URL(req.url ?? '/', 'http://fixture').pathname;
    const route = table[path];
    if (!route) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not found');
      return;
    }
    res.writeHead(200, { 'Content-Type': route[0] });
    res.end(route[1]);
  };

  const server = createServer((req, res) => {
    requests.push(req.url ?? '');
    if (held) waiting.push(() => answer(req, res));
    else answer(req, res);
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  const origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  table = routes(origin);

  const release = () => {
    held = false;
    const now = waiting;
    waiting = [];
    for (const go of now) go();
  };
  return {
    url: `${origin}/`,
    hold: () => {
      held = true;
    },
    release,
    requests,
    async close() {
      release();
      server.closeAllConnections();
      await new Promise((r) => server.close(r));
    },
  };
}
