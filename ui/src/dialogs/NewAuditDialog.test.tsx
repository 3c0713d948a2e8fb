import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { deferred, installFakeCore, removeFakeCore } from '../testing/fakeCore';
import { run } from '../testing/records';
import { NewAuditDialog } from './NewAuditDialog';

afterEach(() => {
  cleanup();
  removeFakeCore();
});

const flush = () => act(() => new Promise((r) => setTimeout(r, 0)));

function open(initialUrl = '') {
  const onClose = vi.fn();
  const onCreated = vi.fn();
  render(<NewAuditDialog initialUrl={initialUrl} onClose={onClose} onCreated={onCreated} />);
  const field = screen.getByPlaceholderText('https://example.com') as HTMLInputElement;
  const type = (text: string) => fireEvent.input(field, { target: { value: text } });
  const submit = () => screen.getByRole('button', { name: /^Run (site|page) audit$|^Starting audit…$/ }) as HTMLButtonElement;
  return { onClose, onCreated, field, type, submit };
}

describe('NewAuditDialog', () => {
  it('opens with the initial URL focused, site scope, a 50-page budget and Local off', () => {
    const { field, submit } = open('https://site1.example/');
    expect(screen.getByRole('dialog').getAttribute('aria-labelledby')).toBe('new-audit-title');
    expect(document.getElementById('new-audit-title')?.textContent).toBe('Add or re-audit a site');
    expect(field.value).toBe('https://site1.example/');
    expect(document.activeElement).toBe(field);
    expect((screen.getByLabelText('Page budget') as HTMLSelectElement).value).toBe('50');
    expect([...(screen.getByLabelText('Page budget') as HTMLSelectElement).options].map((o) => o.textContent)).toEqual([
      '25 pages', '50 pages', '100 pages', '250 pages', '500 pages', '1,000 pages',
    ]);
    expect(submit().textContent).toBe('Run site audit');
  });

  it('keeps the submit button disabled for a blank address', () => {
    const { type, submit } = open();
    expect(submit().disabled).toBe(true);
    type('    ');
    expect(submit().disabled).toBe(true);
    type('a');
    expect(submit().disabled).toBe(false);
  });

  it.each<[string, () => void, unknown]>([
    ['site scope, untouched budget', () => undefined, { SiteCrawl: { max_pages: 50 } }],
    ['site scope, 1,000 pages', () => fireEvent.change(screen.getByLabelText('Page budget'), { target: { value: '1000' } }), { SiteCrawl: { max_pages: 1000 } }],
    ['page scope after a budget change', () => {
      fireEvent.change(screen.getByLabelText('Page budget'), { target: { value: '250' } });
      fireEvent.click(screen.getByText('Single page'));
    }, 'SingleUrl'],
  ])('sends the completed address and the mode: %s', async (_name, arrange, mode) => {
    const core = installFakeCore({ start_audit: () => 42, get_run: () => run(42, { target_id: 3 }) });
    const { type, onCreated } = open();
    type('  Shop.EXAMPLE ');
    arrange();
    fireEvent.submit(document.getElementById('new-audit-form')!);
    await flush();
    expect(core.callsOf('start_audit')[0].args).toEqual({ url: 'https://shop.example/', mode, localApplicable: false });
    expect(core.callsOf('get_run')[0].args).toEqual({ runId: 42 });
    expect(onCreated).toHaveBeenCalledWith(expect.objectContaining({ id: 42, target_id: 3 }));
  });

  it('keeps the budget across a scope switch and sends the Local box', async () => {
    const core = installFakeCore({ start_audit: () => 1, get_run: () => run(1) });
    const { type, submit } = open();
    type('http://a.example');
    fireEvent.change(screen.getByLabelText('Page budget'), { target: { value: '500' } });
    fireEvent.click(screen.getByText('Single page'));
    expect(screen.queryByLabelText('Page budget')).toBeNull();
    expect(submit().textContent).toBe('Run page audit');
    fireEvent.click(screen.getByText('Site evidence'));
    expect((screen.getByLabelText('Page budget') as HTMLSelectElement).value).toBe('500');
    fireEvent.click(screen.getByRole('checkbox'));
    fireEvent.click(submit());
    await flush();
    expect(core.callsOf('start_audit')[0].args).toEqual({
      url: 'http://a.example/',
      mode: { SiteCrawl: { max_pages: 500 } },
      localApplicable: true,
    });
  });

  it.each(['exa mple.com', 'ftp://127.0.0.1:43101/'])('refuses %j without calling anything', async (text) => {
    const core = installFakeCore();
    const { type, submit } = open();
    type(text);
    fireEvent.click(submit());
    await flush();
    expect(screen.getByRole('alert').textContent).toBe('Enter a valid HTTP or HTTPS website URL.');
    expect(core.calls).toHaveLength(0);
  });

  it('is busy while starting: everything disabled and no way to close', async () => {
    const started = deferred<number>();
    installFakeCore({ start_audit: () => started.promise, get_run: () => run(9) });
    const { type, submit, onClose, onCreated } = open();
    type('a.example');
    fireEvent.click(submit());
    await flush();
    expect(submit().textContent).toBe('Starting audit…');
    expect(submit().disabled).toBe(true);
    for (const name of ['Close', 'Cancel']) expect((screen.getByRole('button', { name }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByPlaceholderText('https://example.com') as HTMLInputElement).disabled).toBe(true);
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.mouseDown(screen.getByTestId('dialog-overlay'));
    expect(onClose).not.toHaveBeenCalled();
    started.resolve(9);
    await flush();
    expect(onCreated).toHaveBeenCalledTimes(1);
  });

  it.each<[string, Record<string, () => unknown>, string]>([
    ['a refusal of start_audit', { start_audit: () => { throw { type: 'Crawl', message: 'An audit is already running for this site.' }; } }, 'An audit is already running for this site.'],
    ['an argument error as plain text', { start_audit: () => { throw 'invalid args `mode` for command `start_audit`'; } }, 'invalid args `mode` for command `start_audit`'],
    ['a run that cannot be read back', { start_audit: () => 5, get_run: () => { throw { type: 'AuditNotFound' }; } }, 'The audit could not be started.'],
  ])('stays open with its inputs after %s', async (_name, handlers, text) => {
    installFakeCore(handlers);
    const { type, submit, onCreated, onClose, field } = open();
    type('a.example');
    fireEvent.click(screen.getByText('Single page'));
    fireEvent.click(submit());
    await flush();
    expect(screen.getByRole('alert').textContent).toBe(text);
    expect(field.value).toBe('a.example');
    expect(submit().textContent).toBe('Run page audit');
    expect(onCreated).not.toHaveBeenCalled();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('closes by ×, Cancel, Escape and a mouse-down on the overlay, not on the panel', () => {
    const { onClose } = open();
    fireEvent.mouseDown(screen.getByRole('dialog'));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.mouseDown(screen.getByTestId('dialog-overlay'));
    expect(onClose).toHaveBeenCalledTimes(4);
  });
});
