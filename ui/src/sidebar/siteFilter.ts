// Pure rules of the site list: the filter and the avatar letter.
import type { Site } from '../lib/types';

/** Sites whose lower-cased hostname or root URL holds the trimmed, lower-cased query; all for an empty query. */
export function filterSites(sites: Site[], query: string): Site[] {
  const q = query.trim().toLowerCase();
  if (q === '') return sites;
  return sites.filter((site) => site.hostname.toLowerCase().includes(q) || site.root_url.toLowerCase().includes(q));
}

/** The first character of the hostname without one leading "www.", upper-cased; "•" when none is left. */
export function avatarLetter(hostname: string): string {
  const rest = hostname.startsWith('www.') ? hostname.slice(4) : hostname;
  const first = Array.from(rest)[0];
  return first === undefined ? '•' : first.toUpperCase();
}
