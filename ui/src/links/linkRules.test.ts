import { describe, expect, it } from 'vitest';
import type { Discovery } from '../lib/types';
import {
  backlinkHealth,
  backlinkStatusStyle,
  completeSourceUrl,
  discoveryProgress,
  discoveryStatusLine,
  emptyLinkInsights,
  healthTone,
} from './linkRules';

const job = (fields: Partial<Discovery>): Discovery => ({
  id: 1,
  target_id: 1,
  status: 'Running',
  pages_scanned: 0,
  sources_found: 0,
  max_pages: 100,
  started_at: '2024-05-01 10:00:00',
  completed_at: null,
  detail: null,
  ...fields,
});

describe('completeSourceUrl', () => {
  it.each([
    ['  news.example.org/a b  ', 'https://news.example.org/a b'],
    ['HTTP://News.Example.org/x', 'HTTP://News.Example.org/x'],
    ['ftp://files.example.org/', 'ftp://files.example.org/'],
    ['git+ssh://host/repo', 'git+ssh://host/repo'],
    ['1http://host/', 'https://1http://host/'],
    ['mailto:someone@example.org', 'https://mailto:someone@example.org'],
  ])('%j is sent as %j', (text, sent) => {
    expect(completeSourceUrl(text)).toBe(sent);
  });
});

describe('backlink health and its tone', () => {
  it.each([
    [0, 0, 0, null, 'neutral'],
    [3, 1, 5, 80, 'good'],
    [1, 0, 2, 50, 'warn'],
    [49, 0, 100, 49, 'bad'],
    [1, 0, 8, 13, 'bad'], // 12.5 rounds half up
    [0, 2, 3, 67, 'warn'],
  ])('live %i + nofollow %i of %i → %s (%s)', (live, nofollow, total, health, tone) => {
    const value = backlinkHealth({ ...emptyLinkInsights, backlinks_live: live, backlinks_nofollow: nofollow, backlinks_total: total });
    expect(value).toBe(health);
    expect(healthTone(value)).toBe(tone);
  });
});

describe('discoveryProgress', () => {
  it.each([
    [null, 0],
    [job({ max_pages: 0, pages_scanned: 5 }), 0],
    [job({ max_pages: 100, pages_scanned: 25 }), 25],
    [job({ max_pages: 8, pages_scanned: 1 }), 13],
    [job({ max_pages: 50, pages_scanned: 70 }), 100],
  ])('%j → %i', (discovery, percent) => {
    expect(discoveryProgress(discovery)).toBe(percent);
  });
});

describe('discoveryStatusLine', () => {
  it('reports scanning while active, the detail when ended, else the counts', () => {
    expect(discoveryStatusLine(job({ status: 'Pending', pages_scanned: 3, max_pages: 50, sources_found: 2 }))).toBe(
      'Scanning 3 of up to 50 pages · 2 sources indexed',
    );
    expect(discoveryStatusLine(job({ status: 'Cancelled', detail: 'Cancelled by user.' }))).toBe('Cancelled by user.');
    expect(discoveryStatusLine(job({ status: 'Done', detail: null, pages_scanned: 12, sources_found: 4 }))).toBe(
      '12 pages scanned · 4 sources indexed',
    );
    expect(discoveryStatusLine(job({ status: 'Failed', detail: '' }))).toBe('');
  });
});

describe('backlinkStatusStyle', () => {
  it.each([
    ['Live', 'Live', 'text-green-400', 'bg-green-500'],
    ['Nofollow', 'Nofollow', 'text-blue-400', 'bg-blue-500'],
    ['Missing', 'Missing', 'text-red-400', 'bg-red-500'],
    ['Unreachable', 'Unreachable', 'text-amber-400', 'bg-amber-500'],
    ['something-new', 'Unreachable', 'text-amber-400', 'bg-amber-500'],
  ])('%s', (status, label, text, dot) => {
    expect(backlinkStatusStyle(status)).toEqual({ label, text, dot });
  });
});
