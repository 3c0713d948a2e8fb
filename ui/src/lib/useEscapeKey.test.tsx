import { render } from 'preact';
import { describe, expect, it, vi } from 'vitest';

import { useEscapeKey } from './useEscapeKey';

function Probe({ enabled, onEscape }: { enabled: boolean; onEscape: () => void }) {
  useEscapeKey(onEscape, enabled);
  return null;
}

const pressEscape = () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));

describe('useEscapeKey', () => {
  it('acts on a key pressed right after the render that enables it, and not while disabled', () => {
    const container = document.createElement('div');
    const onEscape = vi.fn();
    // Rendered outside act(): effects of a render have not run when the key arrives.
    render(<Probe enabled={false} onEscape={onEscape} />, container);
    pressEscape();
    expect(onEscape).not.toHaveBeenCalled();
    render(<Probe enabled onEscape={onEscape} />, container);
    pressEscape();
    expect(onEscape).toHaveBeenCalledTimes(1);
    render(<Probe enabled={false} onEscape={onEscape} />, container);
    pressEscape();
    expect(onEscape).toHaveBeenCalledTimes(1);
    render(null, container);
  });
});
