// Completes and checks the address typed into the new-audit dialog.

/**
 * Trims the text, puts "https://" in front unless it starts with http:// or https:// (any
 * letter case), parses it as a URL and keeps it only for http and https. Returns the URL's
 * serialised form (lower-case scheme and host, "/" for an empty path), or null.
 */
export function normalizeAuditUrl(text: string): string | null {
  const trimmed = text.trim();
  if (trimmed === '') return null;
  const candidate = /^https?:\/\//i.test(trimmed) ? trimmed : `https://${trimmed}`;
  let url: URL;
  try {
    url = new URL(candidate);
  } catch {
    return null;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
  return url.href;
}
