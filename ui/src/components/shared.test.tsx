import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { RunStatus } from '../lib/types';
import { EmptyStateCard } from './EmptyStateCard';
import { OverallDeltaChip } from './OverallDeltaChip';
import { runStatusLabel } from './RunStatusLabel';
import { ScoreChip } from './ScoreChip';
import { siteStatusBadge } from './SiteStatusBadge';

afterEach(cleanup);

describe('ScoreChip', () => {
  it.each<[number | null, string, string]>([
    [85, 'SEO 85', 'text-green-400'],
    [null, 'SEO —', 'text-neutral-400'],
  ])('%s', (score, text, cls) => {
    const { container } = render(<ScoreChip label="SEO" score={score} />);
    expect(container.textContent).toBe(text);
    expect(container.querySelector('.font-bold')?.className).toContain(cls);
  });
});

describe('OverallDeltaChip', () => {
  it.each<[number, number | null | undefined, string, string | null]>([
    [72, 70, 'ALL 72 +2', 'text-green-400'],
    [68, 70, 'ALL 68 -2', 'text-red-400'],
    [70, 70, 'ALL 70 0', 'text-neutral-400'],
    [70, null, 'ALL 70', null],
  ])('%i against %s', (current, baseline, text, cls) => {
    const { container } = render(<OverallDeltaChip current={current} baseline={baseline} />);
    expect(container.textContent).toBe(text);
    if (cls) expect(container.querySelector('[data-testid=overall-delta]')?.className).toContain(cls);
  });
});

describe('runStatusLabel', () => {
  it.each<[RunStatus, string, string]>([
    ['Done', 'Complete', 'green'],
    ['Cancelled', 'Cancelled', 'neutral'],
    ['Pending', 'Queued', 'brand'],
    ['Scoring', 'Scoring', 'brand'],
    [{ Failed: { cause: 'x' } }, 'Failed', 'red'],
    [{ Paused: { reason: 'x' } }, 'Paused', 'amber'],
    [{ Crawling: { crawled: 1, total: 2 } }, 'Crawling', 'brand'],
    [{ Analyzing: { analyzed: 1, total: 2 } }, 'Analyzing', 'brand'],
  ])('%j', (status, label, hue) => {
    const [text, cls] = runStatusLabel(status);
    expect(text).toBe(label);
    expect(cls).toContain(hue);
  });
});

describe('siteStatusBadge', () => {
  it.each<[RunStatus | null, string | null]>([
    [null, null],
    ['Pending', 'Audit running'],
    [{ Paused: { reason: 'x' } }, 'Audit running'],
    [{ Failed: { cause: 'x' } }, 'Needs attention'],
    ['Done', 'Ready'],
    ['Cancelled', 'Ready'],
  ])('%j', (status, label) => {
    expect(siteStatusBadge(status)?.[0] ?? null).toBe(label);
  });
});

describe('EmptyStateCard', () => {
  it('shows its texts and runs its action', () => {
    const onAction = vi.fn();
    render(<EmptyStateCard title="No runs" detail="Start one." actionLabel="Run audit" onAction={onAction} />);
    expect(screen.getByText('Start one.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Run audit' }));
    expect(onAction).toHaveBeenCalled();
  });
});
