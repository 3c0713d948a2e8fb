import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { DomainLookup } from '../lib/types';
import { fakeClipboard } from '../testing/clipboard';
import { deferred, installFakeCore, removeFakeCore } from '../testing/fakeCore';
import { DomainLookupDialog } from './DomainLookupDialog';

afterEach(() => {
  cleanup();
  removeFakeCore();
  vi.useRealTimers();
});

const flush = () => act(() => new Promise((r) => setTimeout(r, 0)));

const REGISTERED: DomainLookup = {
  input: 'shop.com',
  domain: 'shop.com',
  claim_status: 'Registered',
  claim_summary: 'The registry has a record for this name.',
  registration: {
    registrar: 'Example Registrar',
    created: '2001-02-03',
    updated: null,
    expires: '2030-02-03',
    statuses: ['Active'],
    handle: null,
  },
  dns_records: [{ record_type: 'A', name: 'shop.com', value: '192.0.2.1', ttl: null }],
  nameservers: [],
  http_probes: [],
  signals: ['A record present'],
  warnings: [],
};

function open(initialDomain = '', onClose = () => {}) {
  render(<DomainLookupDialog initialDomain={initialDomain} onClose={onClose} />);
}

const nameField = () => screen.getByPlaceholderText('your-name') as HTMLInputElement;
const tld = () => screen.getByLabelText('Top-level domain') as HTMLSelectElement;
const preview = () => screen.getByTestId('domain-preview').textContent;
const summary = () => (screen.getByLabelText('Summary') as HTMLTextAreaElement).value;
const chip = (label: string) => screen.getByRole('checkbox', { name: new RegExp(`^${label}`) }) as HTMLInputElement;

describe('DomainLookupDialog', () => {
  it.each([
    ['www.shop.com', 'shop', 'com', '', 'shop.com'],
    ['blog.shop.io', 'blogshop', 'io', '', 'blogshop.io'],
    ['shop.travel', 'shop', 'custom', 'travel', 'shop.travel'],
    ['', '', 'com', '', 'name.extension'],
    ['127.0.0.1', '', 'com', '', 'name.extension'],
    ['[::1]', '', 'com', '', 'name.extension'],
  ])('opens with %j as name %j and extension %j', (initial, name, choice, custom, shown) => {
    installFakeCore();
    open(initial);
    expect(nameField().value).toBe(name);
    expect(tld().value).toBe(choice);
    if (choice === 'custom') expect((screen.getByPlaceholderText('extension') as HTMLInputElement).value).toBe(custom);
    expect(preview()).toBe(shown);
    expect((screen.getByRole('button', { name: 'Inspect' }) as HTMLButtonElement).disabled).toBe(shown === 'name.extension');
    expect(document.activeElement).toBe(nameField());
  });

  it('sends the composed domain with the options of the chips, and shows the claim and registry', async () => {
    const core = installFakeCore({ lookup_domain: () => REGISTERED });
    open();
    for (const key of ['-', 's', 'h', 'o', 'p', '-']) fireEvent.input(nameField(), { target: { value: nameField().value + key } });
    expect(nameField().value).toBe('shop-');
    expect(preview()).toBe('shop.com');
    fireEvent.click(chip('Registry'));
    fireEvent.submit(nameField().closest('form')!);
    await flush();
    expect(core.callsOf('lookup_domain')[0].args).toEqual({
      input: 'shop.com',
      options: { include_signals: true, include_full_dns: false, include_http: false },
    });
    expect(screen.getByTestId('domain-claim').textContent).toContain('Registered');
    expect(screen.getByText('Example Registrar')).toBeTruthy();
    expect(screen.getAllByText('—')).toHaveLength(2); // no update date, no handle
    expect(summary()).toBe(
      'shop.com — Registered\nThe registry has a record for this name.\n\nSignals:\n- A record present\n\nRegistry:\nRegistrar: Example Registrar\nRegistered: 2001-02-03\nExpires: 2030-02-03\nStatuses: Active\n',
    );
  });

  it('rebuilds the summary and shows the stale note when more detail is selected after a lookup', async () => {
    installFakeCore({ lookup_domain: () => REGISTERED });
    open('shop.com');
    fireEvent.submit(nameField().closest('form')!);
    await flush();
    expect(screen.queryByText(/More detail is selected/)).toBeNull();
    fireEvent.input(screen.getByLabelText('Summary'), { target: { value: 'edited by hand' } });
    expect(summary()).toBe('edited by hand');
    fireEvent.click(chip('HTTP'));
    expect(screen.getByText(/More detail is selected than the last inspection loaded/)).toBeTruthy();
    expect(summary()).toContain('\nDNS:\nA shop.com -> 192.0.2.1\n');
    expect(summary()).not.toContain('HTTP:');
    expect(screen.getByText('No HTTP probes were attempted.')).toBeTruthy();
    expect(screen.getAllByTestId('dns-record')).toHaveLength(1);
  });

  it('turns every chip off from Signals alone and then shows no cards', async () => {
    const core = installFakeCore({ lookup_domain: () => ({ ...REGISTERED, warnings: ['Check again later.'] }) });
    open('shop.com');
    fireEvent.click(chip('Signals'));
    fireEvent.submit(nameField().closest('form')!);
    await flush();
    expect(core.callsOf('lookup_domain')[0].args.options).toEqual({
      include_signals: false,
      include_full_dns: false,
      include_http: false,
    });
    expect(screen.queryByTestId('lookup-section')).toBeNull();
    expect(summary()).toBe('shop.com — Registered\nThe registry has a record for this name.\n\nNotes:\n- Check again later.\n');
    expect(screen.getByTestId('domain-notes').textContent).toContain('• Check again later.');
  });

  it('locks the form while busy and shows a refusal as text, with no result', async () => {
    const answer = deferred<DomainLookup>();
    const onClose = vi.fn();
    installFakeCore({ lookup_domain: () => answer.promise });
    open('shop.com', onClose);
    fireEvent.submit(nameField().closest('form')!);
    await flush();
    expect(screen.getByRole('button', { name: 'Inspecting…' })).toBeTruthy();
    expect(nameField().disabled).toBe(true);
    expect(chip('DNS').disabled).toBe(true);
    expect((screen.getByRole('button', { name: 'Close' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();
    await act(async () => answer.reject({ type: 'InvalidUrl', message: 'Enter a valid domain like example.com.' }));
    await flush();
    expect(screen.getByRole('alert').textContent).toBe('Enter a valid domain like example.com.');
    expect(screen.queryByTestId('domain-claim')).toBeNull();
    expect(nameField().value).toBe('shop');
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('copies the edited summary, says so for two seconds, and reports a failed copy', async () => {
    vi.useFakeTimers();
    installFakeCore({ lookup_domain: () => REGISTERED });
    const writeText = fakeClipboard();
    open('shop.com');
    fireEvent.submit(nameField().closest('form')!);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    fireEvent.input(screen.getByLabelText('Summary'), { target: { value: 'my note\n' } });
    fireEvent.click(screen.getByRole('button', { name: 'Copy' }));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(writeText).toHaveBeenCalledWith('my note\n');
    expect(screen.getByRole('button', { name: 'Copied' })).toBeTruthy();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(2000);
    });
    expect(screen.getByRole('button', { name: 'Copy' })).toBeTruthy();

    fakeClipboard({});
    fireEvent.click(screen.getByRole('button', { name: 'Copy' }));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(screen.getByRole('alert').textContent).toBe('Copy failed. Select the summary and copy it manually.');
    expect(summary()).toBe('my note\n');
  });

  it('shows texts from the core as text only', async () => {
    installFakeCore({
      lookup_domain: () => ({
        ...REGISTERED,
        claim_summary: '<img src=x onerror="window.__owned=1">',
        http_probes: [{ url: 'https://shop.com/', reachable: true, status_code: 301, final_url: 'javascript:alert(1)', server: '<b>srv</b>' }],
      }),
    });
    open('shop.com');
    fireEvent.click(chip('HTTP'));
    fireEvent.submit(nameField().closest('form')!);
    await flush();
    expect(screen.getByText('<img src=x onerror="window.__owned=1">')).toBeTruthy();
    expect(screen.getByText('Redirects to javascript:alert(1)')).toBeTruthy();
    expect(screen.getByText('Server: <b>srv</b>')).toBeTruthy();
    expect(document.querySelector('img, a, b')).toBeNull();
  });
});
