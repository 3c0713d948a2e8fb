// Completes and checks the address typed into the new-audit dialog.

/** A scheme at the start of the text: a letter, then letters, digits, "+", "-" or ".", then ":". */
const LEADING_SCHEME = /^([a-z][a-z0-9+.-]*):/i;

/**
 * Trims the text and reads it as a URL, kept only for http and https. A text that starts with
 * http:// or https:// (any letter case) is read as it is; one that starts with another scheme
 * followed by "//" (ftp://, file://, …) or with "http:" or "https:" without "//" is refused.
 * Any other text is a host with an optional port and path ("example.com", "localhost:3000/a")
 * and gets "https://" in front; it is refused when it then reads as a user name and password
 * before a host ("mailto:x@y"). Returns the URL's serialised form (lower-case scheme and
 * host, "/" for an empty path), or null.
 */
export function normalizeAuditUrl(text: string): string | null {
  const trimmed = text.trim();
  if (trimmed === '') return null;
  const scheme = LEADING_SCHEME.exec(trimmed);
  const afterScheme = scheme ? trimmed.slice(scheme[0].length) : '';
  const hasHttpScheme = scheme !== null && /^https?$/i.test(scheme[1]);
  let candidate: string;
  if (scheme && afterScheme.startsWith('//')) {
    if (!hasHttpScheme) return null;
    candidate = trimmed;
  } else if (hasHttpScheme) {
    return null;
  } else {
    candidate = `https://${trimmed}`;
  }
  let url: URL;
  try {
    url = new URL(candidate);
  } catch {
    return null;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
  // Credentials are kept only where the text names its scheme.
  if (candidate !== trimmed && (url.username !== '' || url.password !== '')) return null;
  return url.href;
}
