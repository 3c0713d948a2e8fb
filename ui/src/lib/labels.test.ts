import { describe, expect, it } from 'vitest';
import { auditModeLabel, hostnameOf } from './labels';
import { isTerminalStatus } from './status';
import type { AuditMode, RunStatus } from './types';

describe('auditModeLabel', () => {
  it.each<[AuditMode, string]>([
    ['SingleUrl', 'Single page'],
    [{ SiteCrawl: { max_pages: 250 } }, 'Site crawl · up to 250 pages'],
    [{ Competitor: { competitors: ['a'], max_pages_each: 5 } }, 'Competitor audit'],
  ])('%j', (mode, want) => {
    expect(auditModeLabel({ mode })).toBe(want);
  });
});

describe('hostnameOf', () => {
  it.each([
    ['https://www.Example.com:8443/a?b', 'www.example.com'],
    ['http://127.0.0.1:9000/', '127.0.0.1'],
    ['not a url', 'not a url'],
  ])('%s → %s', (url, want) => {
    expect(hostnameOf(url)).toBe(want);
  });
});

describe('isTerminalStatus', () => {
  it.each<[RunStatus, boolean]>([
    ['Done', true],
    ['Cancelled', true],
    [{ Failed: { cause: 'x' } }, true],
    ['Pending', false],
    ['Scoring', false],
    [{ Crawling: { crawled: 1, total: 2 } }, false],
    [{ Analyzing: { analyzed: 1, total: 2 } }, false],
    [{ Paused: { reason: 'memory' } }, false],
  ])('%j → %s', (status, want) => {
    expect(isTerminalStatus(status)).toBe(want);
  });
});
