import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { RunStatus } from '../lib/types';
import { run } from '../testing/records';
import { RunStatusBanner } from './RunStatusBanner';

afterEach(cleanup);

describe('RunStatusBanner', () => {
  it.each<[RunStatus, string, boolean]>([
    ['Pending', 'Queued', true],
    [{ Crawling: { crawled: 3, total: 20 } }, 'Crawling 3 / 20 pages', true],
    [{ Analyzing: { analyzed: 4, total: 9 } }, 'Analyzing 4 / 9 pages', true],
    ['Scoring', 'Scoring…', true],
    ['Done', 'Audit complete — https://site1.example/', false],
    [{ Paused: { reason: 'low memory' } }, 'Paused — low memory', false],
    [{ Failed: { cause: 'Crawl error: refused' } }, 'Failed: Crawl error: refused', false],
    ['Cancelled', 'Cancelled', false],
  ])('%j reads %s', (status, text, cancellable) => {
    const onCancel = vi.fn();
    render(<RunStatusBanner run={run(1, { status })} onCancel={onCancel} />);
    expect(screen.getByTestId('run-status').firstElementChild?.textContent).toBe(text);
    const button = screen.queryByRole('button', { name: 'Cancel' });
    expect(button !== null).toBe(cancellable);
    if (button) {
      fireEvent.click(button);
      expect(onCancel).toHaveBeenCalledWith();
    }
  });

  it('shows nothing for a status that no row names', () => {
    render(<RunStatusBanner run={run(1, { status: { Sleeping: {} } as unknown as RunStatus })} onCancel={vi.fn()} />);
    expect(screen.queryByTestId('run-status')).toBeNull();
  });
});
