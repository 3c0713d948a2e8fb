import { cleanup, render, screen } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import type { GovernorState } from '../lib/types';
import { GovernorBadge } from './GovernorFooter';

afterEach(cleanup);

const state = (status: string): GovernorState =>
  ({ mode: 'Polite', status, inference_threads: 6, crawl_concurrency: 4 }) as GovernorState;

describe('GovernorBadge', () => {
  it('says "Governor unavailable" before the first state', () => {
    render(<GovernorBadge state={null} />);
    expect(screen.getByText('Governor unavailable').getAttribute('title')).toBeNull();
  });

  it.each([
    ['FullSpeed', 'Full speed', 'text-green-300'],
    ['Yielding', 'Yielding to other apps', 'text-amber-300'],
    ['PausedLowMemory', 'Paused — low memory', 'text-red-300'],
    ['SomethingNew', 'Paused — low memory', 'text-red-300'],
  ])('%s shows %s', (status, label, cls) => {
    render(<GovernorBadge state={state(status)} />);
    const badge = screen.getByText(label);
    expect(badge.className).toContain(cls);
    expect(badge.getAttribute('title')).toBe('Mode: Polite · 6 inference threads');
  });
});
