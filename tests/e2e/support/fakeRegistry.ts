// A DNS-over-HTTPS JSON resolver, an RDAP bootstrap registry and an RDAP server in one
// loopback host, for domain lookups that never leave the machine. Names in `registered`
// resolve and have a registration record; every other name does not exist.
import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';

export interface RegisteredName {
  rdap: unknown;
  /** DNS answers by type name ("A", "NS", …); each answer's data text. */
  dns: Record<string, string[]>;
}

export interface FakeRegistry {
  origin: string;
  dohUrl: string;
  bootstrapUrl: string;
  registered: Map<string, RegisteredName>;
  requests: string[];
  close: () => Promise<void>;
}

const TYPE_NUMBERS: Record<string, number> = { A: 1, NS: 2, CNAME: 5, SOA: 6, MX: 15, TXT: 16, AAAA: 28 };

export async function startFakeRegistry(tlds: string[]): Promise<FakeRegistry> {
  const registered = new Map<string, RegisteredName>();
  const requests: string[] = [];
  let origin = '';
  const server = createServer((req, res) => {
    requests.push(req.url ?? '');
    const url = new URL(req.url ?? '/', 'http://registry');
    const json = (status: number, body: unknown, type = 'application/json') => {
      res.writeHead(status, { 'Content-Type': type });
      res.end(JSON.stringify(body));
    };
    if (url.pathname === '/dns-query') {
      const name = url.searchParams.get('name') ?? '';
      const type = url.searchParams.get('type') ?? '';
      const entry = registered.get(name);
      if (!entry) return json(200, { Status: 3, Answer: [] }, 'application/dns-json');
      const answers = (entry.dns[type] ?? []).map((data) => ({ name: `${name}.`, type: TYPE_NUMBERS[type], TTL: 300, data }));
      return json(200, { Status: 0, Answer: answers }, 'application/dns-json');
    }
    if (url.pathname === '/rdap/dns.json') {
      return json(200, { version: '1.0', services: [[tlds, [`${origin}/rdap/`]]] });
    }
    const domain = /^\/rdap\/domain\/(.+)$/.exec(url.pathname);
    if (domain) {
      const entry = registered.get(domain[1]);
      if (!entry) return json(404, { errorCode: 404, title: 'Not Found' }, 'application/rdap+json');
      return json(200, entry.rdap, 'application/rdap+json');
    }
    json(404, { error: 'not found' });
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  return {
    origin,
    dohUrl: `${origin}/dns-query`,
    bootstrapUrl: `${origin}/rdap/dns.json`,
    registered,
    requests,
    async close() {
      server.closeAllConnections();
      await new Promise((r) => server.close(r));
    },
  };
}
