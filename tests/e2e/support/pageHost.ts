// A small web host on one loopback address (127.0.0.1, 127.0.0.2, …) answering a table of
// pages that a test can change at any time. Answers can be held back until released.
import { createServer, type IncomingMessage, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';

export interface PageAnswer {
  status?: number;
  type?: string;
  body: string;
  headers?: Record<string, string>;
}

export interface PageHost {
  /** The origin, e.g. http://127.0.0.2:40001 */
  origin: string;
  /** Path → answer; unknown paths answer 404. */
  pages: Map<string, PageAnswer>;
  requests: string[];
  hold: () => void;
  release: () => void;
  close: () => Promise<void>;
}

export async function startPageHost(address = '127.0.0.1'): Promise<PageHost> {
  const pages = new Map<string, PageAnswer>();
  const requests: string[] = [];
  let held = false;
  let waiting: Array<() => void> = [];

  const answer = (req: IncomingMessage, res: ServerResponse) => {
    const path = new URL(req.url ?? '/', 'http://host').pathname;
    const page = pages.get(path);
    if (!page) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not found');
      return;
    }
    res.writeHead(page.status ?? 200, { 'Content-Type': page.type ?? 'text/html; charset=utf-8', ...page.headers });
    res.end(page.body);
  };

  const server = createServer((req, res) => {
    requests.push(req.url ?? '');
    if (held) waiting.push(() => answer(req, res));
    else answer(req, res);
  });
  await new Promise<void>((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, address, resolve);
  });
  const release = () => {
    held = false;
    const now = waiting;
    waiting = [];
    for (const go of now) go();
  };
  return {
    origin: `http://${address}:${(server.address() as AddressInfo).port}`,
    pages,
    requests,
    hold: () => {
      held = true;
    },
    release,
    async close() {
      release();
      server.closeAllConnections();
      await new Promise((r) => server.close(r));
    },
  };
}

/** A plain HTML page with a title, a paragraph and the given links (raw anchor markup). */
export function htmlPage(title: string, links: string[]): PageAnswer {
  return {
    body: `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>${title}</title>
<meta name="description" content="${title}, a page of a loopback test host used by the browser tests."></head>
<body><h1>${title}</h1><p>Some text about ${title.toLowerCase()}.</p>${links.join(' ')}</body></html>`,
  };
}
