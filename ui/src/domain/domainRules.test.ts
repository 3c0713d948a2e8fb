import { describe, expect, it } from 'vitest';
import type { DomainLookup } from '../lib/types';
import {
  buildLookupSummary,
  cleanDomainLabel,
  cleanNameInput,
  composeDomain,
  copyErrorText,
  type DetailChipId,
  detailIsStale,
  lookupOptionsFor,
  splitDomainInput,
  toggleDetailChip,
} from './domainRules';

describe('splitDomainInput', () => {
  it.each([
    ['www.shop-name.com', 'shop-name', 'com'],
    ['blog.shop.io', 'blogshop', 'io'],
    ['  HTTPS://www.Example.Co.UK:8443/path?q  ', 'exampleco', 'uk'],
    ['example.travel', 'example', 'travel'],
    ['', '', 'com'],
    ['   ', '', 'com'],
    ['localhost', 'localhost', 'com'],
    ['.hidden', 'hidden', 'com'],
    ['name.', 'name', 'com'],
    ['http://sub_domain!.example.org', 'subdomainexample', 'org'],
    ['www.', '', 'com'],
    // Address hosts have no name to look up.
    ['127.0.0.1', '', 'com'],
    ['http://127.0.0.2:8080/about', '', 'com'],
    ['10.1.2.3.', '', 'com'],
    ['::1', '', 'com'],
    ['[::1]', '', 'com'],
    ['http://[2001:db8::1]:8443/', '', 'com'],
    ['fe80::1', '', 'com'],
  ])('%j → name %j, extension %j', (text, name, extension) => {
    expect(splitDomainInput(text)).toEqual({ name, extension });
  });
});

describe('name cleaning', () => {
  it.each([
    ['  WWW.My-Shop  ', 'my-shop'],
    ['-edge-', 'edge'],
    ['a.b', 'ab'],
    ['ça va', 'ava'],
  ])('cleanDomainLabel(%j) = %j', (text, cleaned) => {
    expect(cleanDomainLabel(text)).toBe(cleaned);
  });

  it('keeps a trailing hyphen while typing, so a hyphenated name can be typed key by key', () => {
    let field = '';
    for (const key of 'my-shop') field = cleanNameInput(field + key);
    expect(field).toBe('my-shop');
    expect(cleanNameInput('-')).toBe('');
    expect(cleanNameInput('www.')).toBe('');
    expect(cleanNameInput('shop.')).toBe('shop');
    expect(composeDomain('shop-', 'com')).toBe('shop.com');
  });

  it.each([
    ['-shop-', 'com', 'shop.com'],
    ['shop', '.IO ', 'shop.io'],
    ['', 'com', ''],
    ['shop', '', ''],
    ['---', 'com', ''],
  ])('composeDomain(%j, %j) = %j', (name, extension, domain) => {
    expect(composeDomain(name, extension)).toBe(domain);
  });
});

describe('detail chips', () => {
  const toggle = (selection: DetailChipId[], id: DetailChipId) => toggleDetailChip(selection, id);

  it.each<[DetailChipId[], DetailChipId, DetailChipId[]]>([
    [['signals'], 'signals', []],
    [[], 'dns', ['signals', 'registry', 'dns']],
    [['signals', 'registry', 'dns'], 'registry', ['signals']],
    [['signals'], 'http', ['signals', 'registry', 'dns', 'http']],
    [['signals', 'registry', 'dns', 'http'], 'http', ['signals', 'registry', 'dns']],
  ])('%j pressing %s → %j', (selection, id, next) => {
    expect(toggle(selection, id)).toEqual(next);
  });

  it.each<[DetailChipId[], boolean, boolean, boolean]>([
    [[], false, false, false],
    [['signals'], true, false, false],
    [['signals', 'registry'], true, false, false],
    [['signals', 'registry', 'dns'], true, true, false],
    [['signals', 'registry', 'dns', 'http'], true, true, true],
  ])('options for %j', (selection, include_signals, include_full_dns, include_http) => {
    expect(lookupOptionsFor(selection)).toEqual({ include_signals, include_full_dns, include_http });
  });

  it('calls detail stale only when the selection asks for more than was loaded', () => {
    const signalsOnly = lookupOptionsFor(['signals']);
    expect(detailIsStale(['signals', 'registry'], signalsOnly)).toBe(false);
    expect(detailIsStale(['signals', 'registry', 'dns'], signalsOnly)).toBe(true);
    expect(detailIsStale(['signals'], lookupOptionsFor([]))).toBe(true);
    expect(detailIsStale([], signalsOnly)).toBe(false);
    expect(detailIsStale(['signals', 'registry', 'dns', 'http'], null)).toBe(false);
  });
});

const result = (fields: Partial<DomainLookup> = {}): DomainLookup => ({
  input: 'shop.com',
  domain: 'shop.com',
  claim_status: 'Registered',
  claim_summary: 'RDAP returned a registration record for this domain.',
  registration: {
    registrar: 'Example Registrar, Inc.',
    created: '2001-02-03',
    updated: '2024-01-01',
    expires: '2030-02-03',
    statuses: ['Client Transfer Prohibited', 'Server Hold'],
    handle: 'D123-COM',
  },
  dns_records: [],
  nameservers: [],
  http_probes: [],
  signals: [],
  warnings: [],
  ...fields,
});

const ALL: DetailChipId[] = ['signals', 'registry', 'dns', 'http'];

describe('buildLookupSummary', () => {
  it('writes every block for the full selection, with the caps of 8 signals and 24 records', () => {
    const text = buildLookupSummary(
      result({
        signals: Array.from({ length: 10 }, (_, i) => `signal ${i}`),
        dns_records: Array.from({ length: 30 }, (_, i) => ({ record_type: 'A', name: 'shop.com', value: `192.0.2.${i}`, ttl: 60 })),
        http_probes: [
          { url: 'https://shop.com/', reachable: true, status_code: 200, final_url: null, server: 'edge' },
          { url: 'http://shop.com/', reachable: true, status_code: null, final_url: null, server: null },
          { url: 'https://www.shop.com/', reachable: false, status_code: null, final_url: null, server: null },
        ],
        warnings: ['First warning.'],
      }),
      ALL,
    );
    const lines = text.split('\n');
    expect(lines.slice(0, 4)).toEqual(['shop.com — Registered', 'RDAP returned a registration record for this domain.', '', 'Signals:']);
    expect(lines.filter((l) => l.startsWith('- signal'))).toHaveLength(8);
    expect(text).toContain(
      '\nRegistry:\nRegistrar: Example Registrar, Inc.\nRegistered: 2001-02-03\nExpires: 2030-02-03\nStatuses: Client Transfer Prohibited, Server Hold\n',
    );
    expect(lines.filter((l) => l.startsWith('A shop.com -> '))).toHaveLength(24);
    expect(text).toContain('A shop.com -> 192.0.2.23\n… 6 more records\n');
    expect(text).toContain('\nHTTP:\nhttps://shop.com/ — 200\nhttp://shop.com/ — live\nhttps://www.shop.com/ — no response\n');
    expect(text.endsWith('\n\nNotes:\n- First warning.\n')).toBe(true);
    expect(text).not.toContain('Last updated');
    expect(text).not.toContain('D123-COM');
  });

  it('writes only the claim and the notes when no chip is selected', () => {
    const text = buildLookupSummary(
      result({ claim_status: 'LikelyAvailable', claim_summary: 'No record.', signals: ['x'], warnings: ['A.', 'B.'] }),
      [],
    );
    expect(text).toBe('shop.com — Likely available\nNo record.\n\nNotes:\n- A.\n- B.\n');
  });

  it('writes no block for data the result does not hold', () => {
    const text = buildLookupSummary(
      result({ claim_status: 'Inconclusive', claim_summary: 'Mixed.', registration: { ...result().registration!, registrar: '', created: null, expires: null, statuses: [] } }),
      ALL,
    );
    expect(text).toBe('shop.com — Inconclusive\nMixed.\n\nRegistry:\n');
  });
});

describe('copyErrorText', () => {
  it.each([
    ['Denied by the page.', 'Denied by the page.'],
    ['   ', 'Copy failed. Select the summary and copy it manually.'],
    [{ message: 'Not allowed' }, 'Not allowed'],
    [{ message: ' ' }, 'Copy failed. Select the summary and copy it manually.'],
    [new Error('Document is not focused.'), 'Document is not focused.'],
    [null, 'Copy failed. Select the summary and copy it manually.'],
  ])('%j → %j', (failure, text) => {
    expect(copyErrorText(failure)).toBe(text);
  });
});
