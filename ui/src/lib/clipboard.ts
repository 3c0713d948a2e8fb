// Writes a text to the clipboard through the page's clipboard service.

export function copyText(text: string): Promise<void> {
  const clipboard = typeof navigator !== 'undefined' ? navigator.clipboard : undefined;
  if (!clipboard || typeof clipboard.writeText !== 'function') {
    return Promise.reject('The clipboard is not available.');
  }
  return clipboard.writeText(text);
}
