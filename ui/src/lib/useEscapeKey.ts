// Calls `onEscape` when the Escape key is pressed anywhere in the window, while `enabled`.
// The listener stays registered for the component's life and reads `enabled` when the key
// arrives, so a key pressed right after the render that enables it is not lost to an effect
// that has not run yet.
import { useEffect, useRef } from 'preact/hooks';

export function useEscapeKey(onEscape: () => void, enabled = true): void {
  const latest = useRef({ onEscape, enabled });
  latest.current = { onEscape, enabled };
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape' && latest.current.enabled) latest.current.onEscape();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}
