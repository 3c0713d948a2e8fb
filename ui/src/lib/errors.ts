// Turning a command's rejection (a plain text, or the {type, message} error object) into
// the text a calling place shows.

function messageOf(rejection: unknown): { has: boolean; text: string } {
  if (rejection !== null && typeof rejection === 'object' && 'message' in rejection) {
    return { has: true, text: String((rejection as { message: unknown }).message) };
  }
  return { has: false, text: '' };
}

const isBlank = (text: string) => text.trim() === '';

/** A plain text unchanged; else the object's "message"; else the caller's fallback. */
export function errorText(rejection: unknown, fallback: string): string {
  if (typeof rejection === 'string') return rejection;
  const message = messageOf(rejection);
  return message.has ? message.text : fallback;
}

/** Like errorText, but blank texts and blank messages fall through to the fallback. */
export function nonBlankErrorText(rejection: unknown, fallback: string): string {
  if (typeof rejection === 'string' && !isBlank(rejection)) return rejection;
  const message = messageOf(rejection);
  return message.has && !isBlank(message.text) ? message.text : fallback;
}

export const AUDIT_START_FALLBACK = 'The audit could not be started.';

/** The error text of the new-audit dialog. */
export function auditStartErrorText(rejection: unknown): string {
  return nonBlankErrorText(rejection, AUDIT_START_FALLBACK);
}

/** The error text of the account panel: text, message, the spaced-out error type, or a fallback. */
export function accountErrorText(rejection: unknown): string {
  if (typeof rejection === 'string' && !isBlank(rejection)) return rejection;
  if (rejection !== null && typeof rejection === 'object') {
    const { message, type } = rejection as { message?: unknown; type?: unknown };
    if (typeof message === 'string' && !isBlank(message)) return message;
    if (typeof type === 'string') {
      const spaced = type.replace(/([A-Z])/g, ' $1').trim();
      if (spaced !== '') return spaced;
    }
  }
  return 'Account action failed.';
}

/** The error text of the shown run; an error object without text (AuditNotFound) gets a sentence of its own. */
export function runErrorText(rejection: unknown): string {
  if (rejection !== null && typeof rejection === 'object' && (rejection as { type?: unknown }).type === 'AuditNotFound') {
    return errorText(rejection, 'This audit run was not found.');
  }
  return errorText(rejection, 'The audit run could not be loaded.');
}
