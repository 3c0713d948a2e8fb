import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ALL_ACTIONS } from '../actions/actionRules';
import { fakeClipboard } from '../testing/clipboard';
import { finding, run } from '../testing/records';
import { ActionExportDialog, HEADER_SETTLE_MS } from './ActionExportDialog';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const tick = (ms = 0) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });

/** Past the header's pause; the later ticks let the effects it sets off run. */
async function settle() {
  await tick(HEADER_SETTLE_MS + 200);
  await tick();
  await tick();
}

const FINDINGS = [
  finding(1, { code: 'TITLE_LENGTH', category: 'Seo', severity: 'Warning' }),
  finding(2, { code: 'HTTP_STATUS', category: 'Technical', severity: 'Critical' }),
];

function render0(initial = ALL_ACTIONS) {
  const onClose = vi.fn();
  render(<ActionExportDialog run={run(3, { created_at: '2026-03-01 10:00:00' })} findings={FINDINGS} initialFilters={initial} onClose={onClose} />);
  const area = screen.getByLabelText('Editable agent instructions') as HTMLTextAreaElement;
  return { onClose, area };
}

/** Opens the dialog and lets its first build land. */
async function open(initial = ALL_ACTIONS) {
  const opened = render0(initial);
  await tick();
  return opened;
}

const edit = (area: HTMLTextAreaElement, text: string) => fireEvent.input(area, { target: { value: text } });

describe('ActionExportDialog', () => {
  it('paints its controls first and builds the text right after, busy meanwhile', async () => {
    const { area } = render0();
    expect(screen.getByLabelText('Optional header')).toBeTruthy();
    expect(screen.getAllByRole('checkbox')).toHaveLength(7);
    expect(area.value).toBe('');
    expect(area.getAttribute('aria-busy')).toBe('true');
    expect(screen.getByText('Preparing the text…')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Copy all' }) as HTMLButtonElement).disabled).toBe(true);
    await tick();
    expect(area.getAttribute('aria-busy')).toBe('false');
    expect(area.value.startsWith('PALVIN Agent action plan\n')).toBe(true);
    expect((screen.getByRole('button', { name: 'Copy all' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('opens with the plan’s filters, every format box ticked and the built text', async () => {
    const { area } = await open({ ...ALL_ACTIONS, severity: 'Critical' });
    expect(screen.getByRole('dialog').getAttribute('aria-labelledby')).toBe('action-export-title');
    expect(screen.getAllByRole('checkbox').map((c) => (c as HTMLInputElement).checked)).toEqual(Array(7).fill(true));
    expect(screen.getByTestId('export-count').textContent).toBe('1 action selected');
    expect(area.value).toContain('Filter: Critical\nActions: 1\n');
    expect(area.value.endsWith('\n')).toBe(true);
    expect(screen.getByText(`${area.value.length.toLocaleString()} characters`)).toBeTruthy();
    expect([...(screen.getByLabelText('Filter by category') as HTMLSelectElement).options].map((o) => o.textContent)).toEqual([
      'All categories', 'SEO', 'AEO', 'Generative', 'Local', 'Technical', 'Content',
    ]);
  });

  it('rebuilds on a change of filter, format or header, dropping hand edits', async () => {
    const { area } = await open();
    edit(area, 'my own words');
    fireEvent.change(screen.getByLabelText('Filter by category'), { target: { value: 'SpunContent' } });
    await tick();
    expect(area.value).toContain('Filter: Content\nActions: 0\n');
    expect(screen.getByTestId('export-count').textContent).toBe('0 actions selected');
    fireEvent.click(screen.getByLabelText('Audit context'));
    await tick();
    expect(area.value).not.toContain('AUDIT CONTEXT');
    fireEvent.input(screen.getByLabelText('Optional header'), { target: { value: '  repo x ' } });
    await settle();
    expect(area.value.startsWith('repo x\n\nPALVIN Agent action plan\n')).toBe(true);
  });

  it('lets the typed header reach the text once typing pauses', async () => {
    const { area } = await open();
    const before = area.value;
    const field = screen.getByLabelText('Optional header') as HTMLInputElement;
    for (const typed of ['r', 're', 'rep']) {
      fireEvent.input(field, { target: { value: typed } });
      await tick(HEADER_SETTLE_MS - 100);
      expect(field.value).toBe(typed);
      expect(area.value).toBe(before);
    }
    await settle();
    expect(area.value).toBe(`rep\n\n${before}`);
    expect(screen.getByText(`${area.value.length.toLocaleString()} characters`)).toBeTruthy();
  });

  it('keeps hand edits when the dialog renders again for other reasons', async () => {
    const writeText = fakeClipboard();
    const { area } = await open();
    edit(area, 'my brief');
    fireEvent.click(screen.getByRole('button', { name: 'Copy all' }));
    await tick();
    expect(screen.getByRole('button', { name: 'Copied' })).toBeTruthy();
    fireEvent.input(screen.getByLabelText('Optional header'), { target: { value: 'x' } });
    expect(area.value).toBe('my brief');
    expect(writeText).toHaveBeenCalledWith('my brief');
  });

  it('copies the text with its hand edits; "Copied" for 2,000 ms or until the text changes', async () => {
    const writeText = fakeClipboard();
    const { area } = await open();
    edit(area, 'edited brief');
    fireEvent.click(screen.getByRole('button', { name: 'Copy all' }));
    await tick();
    expect(writeText).toHaveBeenCalledWith('edited brief');
    expect(screen.getByRole('button', { name: 'Copied' })).toBeTruthy();
    await tick(1_999);
    expect(screen.getByRole('button', { name: 'Copied' })).toBeTruthy();
    await tick(1);
    expect(screen.getByRole('button', { name: 'Copy all' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Copy all' }));
    await tick();
    edit(area, 'edited again');
    expect(screen.getByRole('button', { name: 'Copy all' })).toBeTruthy();
  });

  it.each<[unknown, string]>([
    ['Clipboard blocked by policy.', 'Clipboard blocked by policy.'],
    [new DOMException('Write permission denied.', 'NotAllowedError'), 'Write permission denied.'],
    [{ message: '  ' }, 'The action plan could not be copied. Select the text and copy it manually.'],
  ])('shows a refused copy (%s) and keeps the text; Reset clears it', async (failure, text) => {
    fakeClipboard(failure);
    const { area } = await open();
    edit(area, 'hand edit');
    fireEvent.click(screen.getByRole('button', { name: 'Copy all' }));
    await tick();
    expect(screen.getByRole('alert').textContent).toBe(text);
    expect(area.value).toBe('hand edit');
    fireEvent.click(screen.getByRole('button', { name: 'Reset' }));
    await tick();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(area.value.startsWith('PALVIN Agent action plan\n')).toBe(true);
  });

  it('disables "Select all" and "Copy all" for an empty text; "Select all" selects the whole text', async () => {
    const { area } = await open();
    fireEvent.click(screen.getByRole('button', { name: 'Select all' }));
    expect(document.activeElement).toBe(area);
    expect([area.selectionStart, area.selectionEnd]).toEqual([0, area.value.length]);
    edit(area, '');
    expect((screen.getByRole('button', { name: 'Select all' }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole('button', { name: 'Copy all' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('closes by ×, Escape and the overlay, never by the panel', async () => {
    const { onClose } = await open();
    fireEvent.mouseDown(screen.getByRole('dialog'));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.mouseDown(screen.getByTestId('dialog-overlay'));
    expect(onClose).toHaveBeenCalledTimes(3);
  });
});
