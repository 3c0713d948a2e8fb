// A generated website on 127.0.0.1 with many thin pages, each of which the core's page rules
// answer with a dozen or so findings, so that a real audit stores a big run. Every page is
// listed in the sitemap and linked from its neighbours.
import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';

export interface GeneratedSite {
  /** The root address, e.g. http://127.0.0.1:40000/ */
  url: string;
  /** How many page requests were answered. */
  served: () => number;
  close: () => Promise<void>;
}

const pathOf = (i: number) => (i === 0 ? '/' : `/p/${i}`);

// No language, charset, viewport, description, canonical, heading, structured data or Open
// Graph tags; an image without alternative text; a few words of text.
function page(i: number, count: number): string {
  const links = [0, i - 1, i + 1, (i * 7 + 3) % count].filter((n) => n >= 0 && n < count && n !== i);
  return `<!doctype html>
<html><head><title>Generated page ${i}</title></head>
<body><div><p>Page ${i} of the generated catalogue.</p><img src="/img/${i}.png">
${links.map((n) => `<a href="${pathOf(n)}">Go to page ${n}</a>`).join(' ')}</div></body></html>`;
}

export async function startGeneratedSite(count: number): Promise<GeneratedSite> {
  let served = 0;
  let origin = '';
  const server = createServer((req, res) => {
    const path = new URL(req.url ?? '/', 'http://generated').pathname;
    if (path === '/robots.txt') {
      res.writeHead(200, { 'Content-Type': 'text/plain' });
      res.end(`User-agent: *\nAllow: /\nSitemap: ${origin}/sitemap.xml\n`);
      return;
    }
    if (path === '/sitemap.xml') {
      const urls = Array.from({ length: count }, (_, i) => `<url><loc>${origin}${pathOf(i)}</loc></url>`).join('');
      res.writeHead(200, { 'Content-Type': 'application/xml' });
      res.end(`<?xml version="1.0" encoding="UTF-8"?><urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">${urls}</urlset>`);
      return;
    }
    const match = path === '/' ? ['/', '0'] : /^\/p\/(\d+)$/.exec(path);
    const i = match ? Number(match[1]) : -1;
    if (i < 0 || i >= count) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not found');
      return;
    }
    served += 1;
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(page(i, count));
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  return {
    url: `${origin}/`,
    served: () => served,
    async close() {
      server.closeAllConnections();
      await new Promise((r) => server.close(r));
    },
  };
}
