import { describe, expect, it } from 'vitest';
import { normalizeAuditUrl } from './auditUrl';

describe('normalizeAuditUrl', () => {
  it.each<[string, string | null]>([
    ['example.com', 'https://example.com/'],
    ['  EXAMPLE.com  ', 'https://example.com/'],
    ['HTTP://Example.com/Path?q=1#f', 'http://example.com/Path?q=1#f'],
    ['HTTP://X', 'http://x/'],
    ['Https://example.com:443/x', 'https://example.com/x'],
    ['http://example.com:80', 'http://example.com/'],
    ['http://127.0.0.1:8080/shop', 'http://127.0.0.1:8080/shop'],
    ['https://user:secret@example.com/', 'https://user:secret@example.com/'],
    ['example.com/a b', 'https://example.com/a%20b'],
    ['bücher.example', 'https://xn--bcher-kva.example/'],
    // A host with a port reads like a scheme without "//": it stays a host.
    ['example.com:8080', 'https://example.com:8080/'],
    ['localhost:3000', 'https://localhost:3000/'],
    ['localhost:3000/shop?x=1', 'https://localhost:3000/shop?x=1'],
    ['127.0.0.1:43101', 'https://127.0.0.1:43101/'],
    ['[::1]:8080/a', 'https://[::1]:8080/a'],
    ['ftp.example.com/file', 'https://ftp.example.com/file'],
    // Another scheme followed by "//" is never read as a host name.
    ['ftp://127.0.0.1:43101/', null],
    ['FTP://example.com', null],
    ['file:///etc/hosts', null],
    ['file://localhost/etc/hosts', null],
    ['javascript://%0Aalert(1)', null],
    ['ws://example.com/socket', null],
    ['example.com://x', null],
    // http and https without "//", and texts that would read as credentials before a host.
    ['http:/example.com', null],
    ['https:example.com', null],
    ['mailto:someone@example.com', null],
    ['someone@example.com', null],
    ['javascript:alert(1)', null],
    ['about:blank', null],
    ['', null],
    ['   ', null],
    ['exa mple.com', null],
    ['https://', null],
    ['http://[::1', null],
  ])('%j → %j', (text, want) => {
    expect(normalizeAuditUrl(text)).toBe(want);
  });
});
