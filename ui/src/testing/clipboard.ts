// Replaces the page's clipboard with a recorder whose writes succeed or fail as a test says.
import { vi } from 'vitest';

export function fakeClipboard(fail: unknown = null) {
  const writeText = vi.fn((_text: string) => (fail === null ? Promise.resolve() : Promise.reject(fail)));
  Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
  return writeText;
}
