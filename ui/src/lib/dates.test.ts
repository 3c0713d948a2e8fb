import { describe, expect, it } from 'vitest';
import { formatDateTime, formatShortDate, parseUtcStamp, relativeDate } from './dates';

const NOW = Date.parse('2024-06-30T12:00:00Z');
const hoursBefore = (h: number) => new Date(NOW - h * 3_600_000).toISOString().replace('T', ' ').slice(0, 19);

describe('parseUtcStamp', () => {
  it.each<[string, string | null]>([
    ['2024-05-01 10:00:00', '2024-05-01T10:00:00.000Z'],
    ['2024-05-01T10:00:00', '2024-05-01T10:00:00.000Z'],
    ['2024-05-01T10:00:00Z', '2024-05-01T10:00:00.000Z'],
    ['not a date', null],
    ['', null],
  ])('%s', (stamp, want) => {
    expect(parseUtcStamp(stamp)?.toISOString() ?? null).toBe(want);
  });
});

describe('relativeDate', () => {
  it.each<[string, string]>([
    [hoursBefore(0), 'today'],
    [hoursBefore(23), 'today'],
    [hoursBefore(-5), 'today'],
    [hoursBefore(24), 'yesterday'],
    [hoursBefore(36), 'yesterday'],
    [hoursBefore(48), '2d ago'],
    [hoursBefore(29 * 24), '29d ago'],
    ['garbage', 'recently'],
  ])('%s → %s', (stamp, want) => {
    expect(relativeDate(stamp, NOW)).toBe(want);
  });

  it('writes the short local date from 30 days on', () => {
    // 2024-05-31 12:00 UTC is May 31 in New York.
    expect(relativeDate(hoursBefore(30 * 24), NOW)).toBe('May 31');
  });
});

describe('formatDateTime', () => {
  it('shows a UTC stamp in the local time zone', () => {
    // The test run pins America/New_York and en-US: 10:05 UTC is 6:05 AM EDT.
    const shown = (stamp: string) => formatDateTime(stamp).replace(/\s/g, ' ');
    expect(shown('2024-05-01 10:05:00')).toBe('May 1, 2024, 6:05 AM');
    expect(shown('2024-01-01 03:00:00')).toBe('Dec 31, 2023, 10:00 PM');
  });

  it('says "Unknown date" for an unreadable stamp', () => {
    expect(formatDateTime('soon')).toBe('Unknown date');
    expect(formatShortDate('soon')).toBeNull();
  });
});
