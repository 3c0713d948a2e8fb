// A tiny website on 127.0.0.1 for audits to crawl. Page answers can be held back to keep an
// audit running while a test looks at it. The default site is a three-page bakery; a test
// can bring its own routes (status codes, headers, redirects) instead.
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
  /** The live route table: a test may change answers between audits. */
  routes: FixtureRoutes;
  close: () => Promise<void>;
}

/** One answer of the fixture site: 200 unless a status is given. */
export interface FixtureRoute {
  status?: number;
  contentType?: string;
  headers?: Record<string, string>;
  body?: string;
}

export type FixtureRoutes = Record<string, FixtureRoute>;

/** A small HTML page with a title, a description, one paragraph and links. */
export const fixturePage = (title: string, body: string, links: string[], head = '') => `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">
<title>${title}</title><meta name="description" content="${title} of the fixture bakery, a small test site used by the browser tests.">
${head}</head><body><h1>${title}</h1><p>${body}</p>
<nav>${links.map((l) => `<a href="${l}">${l}</a>`).join(' ')}</nav></body></html>`;

export const html = (body: string, fields: Omit<FixtureRoute, 'body'> = {}): FixtureRoute => ({
  contentType: 'text/html; charset=utf-8',
  ...fields,
  body,
});

/** robots.txt allowing everything but the given paths, naming the sitemap. */
export const robotsTxt = (origin: string, disallow: string[] = []): FixtureRoute => ({
  contentType: 'text/plain',
  body: `User-agent: *\n${disallow.map((p) => `Disallow: ${p}\n`).join('')}Allow: /\nSitemap: ${origin}/sitemap.xml\n`,
});

export const sitemapXml = (origin: string, paths: string[]): FixtureRoute => ({
  contentType: 'application/xml',
  body:
    `<?xml version="1.0" encoding="UTF-8"?><urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">` +
    paths.map((p) => `<url><loc>${origin}${p}</loc></url>`).join('') +
    '</urlset>',
});

function bakeryRoutes(origin: string): FixtureRoutes {
  return {
    '/': html(fixturePage('Fixture bakery', 'Fresh bread every morning, baked in small batches.', ['/about', '/contact'])),
    '/about': html(fixturePage('About the bakery', 'We have baked bread in this town since 1990.', ['/', '/contact'])),
    '/contact': html(fixturePage('Contact the bakery', 'Write to us or visit the shop on Main Street.', ['/', '/about'])),
    '/robots.txt': robotsTxt(origin),
    '/sitemap.xml': sitemapXml(origin, ['/', '/about', '/contact']),
  };
}

export interface FixtureOptions {
  /** The site's routes, given its origin (http://127.0.0.1:port); the bakery when absent. */
  routes?: (origin: string) => FixtureRoutes;
}

export async function startFixtureSite(options: FixtureOptions = {}): Promise<FixtureSite> {
  let held = false;
  let waiting: Array<() => void> = [];
  const requests: string[] = [];
  let table: FixtureRoutes = {};

  const answer = (req: IncomingMessage, res: ServerResponse) => {
    const path = new URL(req.url ?? '/', 'http://fixture').pathname;
    const route = table[path];
    if (!route) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not found');
      return;
    }
    res.writeHead(route.status ?? 200, { 'Content-Type': route.contentType ?? 'text/plain', ...route.headers });
    res.end(route.body ?? '');
  };

  const server = createServer((req, res) => {
    requests.push(req.url ?? '');
    if (held) waiting.push(() => answer(req, res));
    else answer(req, res);
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  const origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  table = (options.routes ?? bakeryRoutes)(origin);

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
    routes: table,
    async close() {
      release();
      server.closeAllConnections();
      await new Promise((r) => server.close(r));
    },
  };
}
