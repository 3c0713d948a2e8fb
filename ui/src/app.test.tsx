import { cleanup, render } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import { App } from './app';
import { APP_ICON_URL } from './lib/brand';

afterEach(cleanup);

describe('App', () => {
  it('fills the dynamic viewport with the page background and the default text colour', () => {
    const { container } = render(<App />);
    const root = container.firstElementChild as HTMLElement;
    expect(root.classList).toContain('h-dvh');
    expect(root.classList).toContain('bg-surface-900');
    expect(root.classList).toContain('text-neutral-100');
  });

  it('shows the application icon asset', () => {
    const { getByRole } = render(<App />);
    const img = getByRole('img') as HTMLImageElement;
    expect(img.getAttribute('src')).toBe(APP_ICON_URL);
    expect(img.getAttribute('alt')).toBe('dudezodavar');
  });
});
