// Time stamps from the core are UTC texts without a zone ("2024-05-01 10:00:00"); they are
// read as UTC and shown in the user's time zone and locale.

const DAY_MS = 86_400_000;

/** Reads a stamp as UTC ("Z" appended unless it ends in one); null when it does not parse. */
export function parseUtcStamp(stamp: string | null | undefined): Date | null {
  if (typeof stamp !== 'string') return null;
  let text = stamp.trim();
  if (!text.endsWith('Z')) text += 'Z';
  // The database writes a blank between date and time; not every engine accepts that form.
  text = text.replace(/^(\d{4}-\d{2}-\d{2}) (?=\d)/, '$1T');
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? null : date;
}

/** "today", "yesterday", "{n}d ago" below 30 days, then the short local date; "recently" when unreadable. */
export function relativeDate(stamp: string | null | undefined, now: number = Date.now()): string {
  const date = parseUtcStamp(stamp);
  if (!date) return 'recently';
  const days = Math.floor((now - date.getTime()) / DAY_MS);
  if (days <= 0) return 'today';
  if (days === 1) return 'yesterday';
  if (days < 30) return `${days}d ago`;
  return date.toLocaleDateString(undefined, { month: 'short', day: 'numeric' });
}

/** Short month, day, year, hour and two-digit minute in the user's locale; "Unknown date" when unreadable. */
export function formatDateTime(stamp: string | null | undefined): string {
  const date = parseUtcStamp(stamp);
  if (!date) return 'Unknown date';
  return date.toLocaleString(undefined, {
    month: 'short',
    day: 'numeric',
    year: 'numeric',
    hour: 'numeric',
    minute: '2-digit',
  });
}

/** Short month, day and year in the user's locale; null when unreadable. */
export function formatShortDate(stamp: string | null | undefined): string | null {
  const date = parseUtcStamp(stamp);
  return date ? date.toLocaleDateString(undefined, { month: 'short', day: 'numeric', year: 'numeric' }) : null;
}
