import { describe, expect, it } from 'vitest';
import { normalizeAuditUrl } from './auditUrl';

describe('normalizeAuditUrl', () => {
  it.each<[string, string | null]>([
    ['example.com', 'https://example.com/'],
    ['  EXAMPLE.com  ', 'https://example.com/'],
    ['HTTP://Example.com/Path?q=1#f', 'http://example.com/Path?q=1#f'],
    ['Https://example.com:443/x', 'https://example.com/x'],
    ['http://example.com:80', 'http://example.com/'],
    ['http://127.0.0.1:8080/shop', 'http://127.0.0.1:8080/shop'],
    ['example.com/a b', 'https://example.com/a%20b'],
    ['bücher.example', 'https://xn--bcher-kva.example/'],
    // Any other scheme gets https:// in front and is read as a host name.
    ['ftp.example.com/file', 'https://ftp.example.com/file'],
    ['', null],
    ['   ', null],
    ['exa mple.com', null],
    ['https://', null],
    ['http://[::1', null],
  ])('%j → %j', (text, want) => {
    expect(normalizeAuditUrl(text)).toBe(want);
  });
});
