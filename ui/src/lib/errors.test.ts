import { describe, expect, it } from 'vitest';
import { accountErrorText, auditStartErrorText, errorText, runErrorText } from './errors';

describe('errorText', () => {
  it.each<[string, unknown, string]>([
    ['a plain text unchanged', 'invalid args `runId` for command `get_run`', 'invalid args `runId` for command `get_run`'],
    ['an empty plain text unchanged', '', ''],
    ['the message of an error object', { type: 'Database', message: 'disk I/O error' }, 'disk I/O error'],
    ['a message that is not text, converted', { type: 'X', message: 42 }, '42'],
    ['an object without message: fallback', { type: 'AuditNotFound' }, 'Fallback.'],
    ['null: fallback', null, 'Fallback.'],
    ['a number: fallback', 7, 'Fallback.'],
  ])('%s', (_name, rejection, want) => {
    expect(errorText(rejection, 'Fallback.')).toBe(want);
  });
});

describe('auditStartErrorText', () => {
  it.each<[unknown, string]>([
    ['Only absolute HTTP and HTTPS URLs are supported.', 'Only absolute HTTP and HTTPS URLs are supported.'],
    ['   ', 'The audit could not be started.'],
    [{ type: 'Crawl', message: 'An audit is already running for this site.' }, 'An audit is already running for this site.'],
    [{ type: 'Crawl', message: '  ' }, 'The audit could not be started.'],
    [{ type: 'AuditNotFound' }, 'The audit could not be started.'],
    [undefined, 'The audit could not be started.'],
  ])('%j gives %s', (rejection, want) => {
    expect(auditStartErrorText(rejection)).toBe(want);
  });
});

describe('accountErrorText', () => {
  it.each<[unknown, string]>([
    ['Login timed out.', 'Login timed out.'],
    [{ type: 'Unauthorized', message: 'Login timed out.' }, 'Login timed out.'],
    [{ type: 'ServiceUnavailable', message: '' }, 'Service Unavailable'],
    [{ type: 'ServiceUnavailable' }, 'Service Unavailable'],
    [{ type: 'Io', message: 7 }, 'Io'],
    [{ type: '' }, 'Account action failed.'],
    [' ', 'Account action failed.'],
    [null, 'Account action failed.'],
  ])('%j gives %s', (rejection, want) => {
    expect(accountErrorText(rejection)).toBe(want);
  });
});

describe('runErrorText', () => {
  it('shows a carried message and never a conversion of the object', () => {
    expect(runErrorText({ type: 'Database', message: 'database is locked' })).toBe('database is locked');
    expect(runErrorText({ type: 'AuditNotFound' })).toBe('This audit run was not found.');
    expect(runErrorText({ type: 'Weird' })).toBe('The audit run could not be loaded.');
    expect(runErrorText('plain')).toBe('plain');
  });
});
