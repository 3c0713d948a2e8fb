import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { EditorView } from '@codemirror/view';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ALL_ACTIONS, type ActionFilters } from '../actions/actionRules';
import { fakeClipboard } from '../testing/clipboard';
import { finding, run } from '../testing/records';
import { ActionExportDialog } from './ActionExportDialog';
import { buildActionExport, FULL_FORMAT } from './buildActionExport';

// Browsers queue "selectionchange"; happy-dom fires it inside the call that moved the
// selection, which would re-enter the editor while it draws its own selection.
const dispatchEvent = document.dispatchEvent;
beforeEach(() => {
  vi.useFakeTimers();
  document.dispatchEvent = function (this: Document, event: Event) {
    if (event.type !== 'selectionchange') return dispatchEvent.call(this, event);
    queueMicrotask(() => dispatchEvent.call(this, event));
    return true;
  };
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  document.dispatchEvent = dispatchEvent;
});

const tick = (ms = 0) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });

const RUN = run(3, { created_at: '2026-03-01 10:00:00' });
const FINDINGS = [
  finding(1, { code: 'TITLE_LENGTH', category: 'Seo', severity: 'Warning' }),
  // Evidence with Windows line ends must reach the text as it came.
  finding(2, { code: 'HTTP_STATUS', category: 'Technical', severity: 'Critical', evidence: 'HTTP/1.1 500\r\nServer: x\r\n' }),
];

const expected = (filters: ActionFilters, header = '', format = FULL_FORMAT) => buildActionExport(RUN, FINDINGS, filters, format, header);

function render0(initial = ALL_ACTIONS) {
  const onClose = vi.fn();
  render(<ActionExportDialog run={RUN} findings={FINDINGS} initialFilters={initial} onClose={onClose} />);
  return { onClose };
}

/** Opens the dialog and lets its first build land. */
async function open(initial = ALL_ACTIONS) {
  const opened = render0(initial);
  await tick();
  return opened;
}

const content = () => screen.getByRole('textbox', { name: 'Editable agent instructions' });
const editor = () => EditorView.findFromDOM(content().closest('.cm-editor') as HTMLElement)!;
const text = () => editor().state.doc.toString();
const chars = () => screen.getByText(/ characters$/).textContent;

/** A hand edit, as the editor reports typing: the whole text replaced by `words`. */
const edit = (words: string) =>
  act(() => {
    const view = editor();
    view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: words }, userEvent: 'input.type' });
  });

const typeHeader = (value: string) => fireEvent.input(screen.getByLabelText('Optional header'), { target: { value } });
const key = (init: KeyboardEventInit) => {
  const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
  act(() => {
    content().dispatchEvent(event);
  });
  return event;
};

describe('ActionExportDialog', () => {
  it('paints its controls first and builds the text right after, busy meanwhile', async () => {
    render0();
    expect(screen.getByLabelText('Optional header')).toBeTruthy();
    expect(screen.getAllByRole('checkbox')).toHaveLength(7);
    expect(text()).toBe('');
    expect(content().getAttribute('aria-busy')).toBe('true');
    expect(screen.getByText('Preparing the text…')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Copy all' }) as HTMLButtonElement).disabled).toBe(true);
    await tick();
    expect(content().getAttribute('aria-busy')).toBe('false');
    expect(text()).toBe(expected(ALL_ACTIONS));
    expect((screen.getByRole('button', { name: 'Copy all' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('opens with the plan’s filters, every format box ticked and the built text, kept byte for byte', async () => {
    await open({ ...ALL_ACTIONS, severity: 'Critical' });
    expect(screen.getByRole('dialog').getAttribute('aria-labelledby')).toBe('action-export-title');
    expect(screen.getAllByRole('checkbox').map((c) => (c as HTMLInputElement).checked)).toEqual(Array(7).fill(true));
    expect(screen.getByTestId('export-count').textContent).toBe('1 action selected');
    const built = expected({ ...ALL_ACTIONS, severity: 'Critical' });
    expect(built).toContain('HTTP/1.1 500\r\nServer: x\r\n');
    expect(text()).toBe(built);
    expect(chars()).toBe(`${built.length.toLocaleString()} characters`);
    expect([...(screen.getByLabelText('Filter by category') as HTMLSelectElement).options].map((o) => o.textContent)).toEqual([
      'All categories', 'SEO', 'AEO', 'Generative', 'Local', 'Technical', 'Content',
    ]);
  });

  it('is one editable, spell-checked, multi-line text box, selectable inside a dialog whose chrome is not', async () => {
    await open();
    const box = content();
    expect(box.getAttribute('contenteditable')).toBe('true');
    expect(box.getAttribute('spellcheck')).toBe('true');
    expect(box.getAttribute('aria-multiline')).toBe('true');
    expect(box.closest('[data-selectable]')).not.toBeNull();
    expect(screen.getAllByRole('textbox', { name: 'Editable agent instructions' })).toHaveLength(1);
  });

  it.each<[string, () => void | Promise<void>, string]>([
    ['a category filter', () => void fireEvent.change(screen.getByLabelText('Filter by category'), { target: { value: 'SpunContent' } }), expected({ ...ALL_ACTIONS, category: 'SpunContent' })],
    ['a severity filter', () => void fireEvent.change(screen.getByLabelText('Filter by severity'), { target: { value: 'Warning' } }), expected({ ...ALL_ACTIONS, severity: 'Warning' })],
    ['a format box', () => void fireEvent.click(screen.getByLabelText('Evidence')), expected(ALL_ACTIONS, '', { ...FULL_FORMAT, evidence: false })],
    ['a typed header', () => void typeHeader('  repo x '), expected(ALL_ACTIONS, 'repo x')],
    ['Reset', () => void fireEvent.click(screen.getByRole('button', { name: 'Reset' })), expected(ALL_ACTIONS)],
  ])('replaces hand edits with the built text on %s', async (_name, change, want) => {
    await open();
    edit('my own words');
    expect(chars()).toBe('12 characters');
    await change();
    await tick();
    expect(text()).toBe(want);
    expect(chars()).toBe(`${want.length.toLocaleString()} characters`);
  });

  it('puts each key of the header into the text at once', async () => {
    await open();
    for (const typed of ['r', 're', 'rep', 're', ' ', '']) {
      typeHeader(typed);
      expect(text()).toBe(expected(ALL_ACTIONS, typed));
      expect(chars()).toBe(`${expected(ALL_ACTIONS, typed).length.toLocaleString()} characters`);
    }
  });

  it('picks up a header typed while a rebuild is pending', async () => {
    await open();
    fireEvent.change(screen.getByLabelText('Filter by effort'), { target: { value: 'Low' } });
    typeHeader('branch main');
    await tick();
    expect(text()).toBe(expected({ ...ALL_ACTIONS, effort: 'Low' }, 'branch main'));
  });

  it('keeps hand edits when the dialog renders again for other reasons', async () => {
    const writeText = fakeClipboard();
    await open();
    edit('my brief');
    fireEvent.click(screen.getByRole('button', { name: 'Copy all' }));
    await tick();
    expect(screen.getByRole('button', { name: 'Copied' })).toBeTruthy();
    await tick(3_000);
    expect(text()).toBe('my brief');
    expect(writeText).toHaveBeenCalledWith('my brief');
  });

  it('copies the exact current text; "Copied" for 2,000 ms or until the text changes', async () => {
    const writeText = fakeClipboard();
    await open();
    fireEvent.click(screen.getByRole('button', { name: 'Copy all' }));
    await tick();
    expect(writeText).toHaveBeenLastCalledWith(expected(ALL_ACTIONS));
    edit('edited brief');
    fireEvent.click(screen.getByRole('button', { name: 'Copy all' }));
    await tick();
    expect(writeText).toHaveBeenLastCalledWith('edited brief');
    expect(screen.getByRole('button', { name: 'Copied' })).toBeTruthy();
    await tick(1_999);
    expect(screen.getByRole('button', { name: 'Copied' })).toBeTruthy();
    await tick(1);
    expect(screen.getByRole('button', { name: 'Copy all' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Copy all' }));
    await tick();
    edit('edited again');
    expect(screen.getByRole('button', { name: 'Copy all' })).toBeTruthy();
  });

  it.each<[unknown, string]>([
    ['Clipboard blocked by policy.', 'Clipboard blocked by policy.'],
    [new DOMException('Write permission denied.', 'NotAllowedError'), 'Write permission denied.'],
    [{ message: '  ' }, 'The action plan could not be copied. Select the text and copy it manually.'],
  ])('shows a refused copy (%s) and keeps the text; Reset clears it', async (failure, alert) => {
    fakeClipboard(failure);
    await open();
    edit('hand edit');
    fireEvent.click(screen.getByRole('button', { name: 'Copy all' }));
    await tick();
    expect(screen.getByRole('alert').textContent).toBe(alert);
    expect(text()).toBe('hand edit');
    fireEvent.click(screen.getByRole('button', { name: 'Reset' }));
    await tick();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(text()).toBe(expected(ALL_ACTIONS));
  });

  it('"Select all" focuses the editor and selects its whole text; both buttons are disabled for an empty text', async () => {
    await open();
    fireEvent.click(screen.getByRole('button', { name: 'Select all' }));
    expect(editor().hasFocus).toBe(true);
    const { from, to } = editor().state.selection.main;
    expect([from, to]).toEqual([0, expected(ALL_ACTIONS).length]);
    edit('');
    expect(chars()).toBe('0 characters');
    expect((screen.getByRole('button', { name: 'Select all' }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole('button', { name: 'Copy all' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('undoes a hand edit with Ctrl+Z, but not past the built text', async () => {
    await open();
    edit('my own words');
    expect(key({ key: 'z', ctrlKey: true }).defaultPrevented).toBe(true);
    expect(text()).toBe(expected(ALL_ACTIONS));
    key({ key: 'z', ctrlKey: true });
    expect(text()).toBe(expected(ALL_ACTIONS));
  });

  it('leaves Tab to the dialog and lets Escape close it from inside the editor', async () => {
    const { onClose } = await open();
    act(() => editor().focus());
    expect(key({ key: 'Tab' }).defaultPrevented).toBe(false);
    expect(key({ key: 'Tab', shiftKey: true }).defaultPrevented).toBe(false);
    expect(text()).toBe(expected(ALL_ACTIONS));
    key({ key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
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
