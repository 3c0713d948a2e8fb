import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeClipboard } from '../testing/clipboard';
import { finding } from '../testing/records';
import { FindingCard } from './FindingCard';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const card = () => screen.getByTestId('finding-card');
/** The header's toggle button: its name starts with the severity word. */
const toggle = () => within(card()).getAllByRole('button')[0];

describe('FindingCard', () => {
  it('shows the collapsed line: severity, category, title, impact and effort, and the page URL', () => {
    render(<FindingCard finding={finding(1, { code: 'CONTENT_THIN', severity: 'Critical', title: 'Thin page', page_url: 'https://a.example/x' })} />);
    expect(toggle().getAttribute('aria-expanded')).toBe('false');
    expect(toggle().textContent).toBe('CriticalSEOThin page');
    expect(screen.getByText('Critical').className).toContain('text-red-400');
    expect(screen.getByText('SEO')).toBeTruthy();
    expect(screen.getByText('High impact · high effort')).toBeTruthy();
    expect(screen.getByText('https://a.example/x').getAttribute('title')).toBe('https://a.example/x');
    expect(screen.queryByText('Why it matters')).toBeNull();
  });

  it('opens from its header button with detail, the playbook steps, snippet, verify and evidence; the body does not toggle', () => {
    render(<FindingCard finding={finding(1, { code: 'TITLE_MISSING', detail: 'No title element.', evidence: 'line 1\nline 2' })} />);
    fireEvent.click(toggle());
    expect(toggle().getAttribute('aria-expanded')).toBe('true');
    const body = document.getElementById(toggle().getAttribute('aria-controls')!)!;
    expect(body.hasAttribute('data-selectable')).toBe(true);
    expect(screen.getByText('No title element.')).toBeTruthy();
    expect([...card().querySelectorAll('ol li')].map((li) => li.textContent)).toEqual([
      '1.Write a page-specific title led by the primary topic.',
      '2.Keep it natural and distinct from other site titles.',
      '3.Target 10–70 characters.',
    ]);
    expect(screen.queryByText('Do the thing.')).toBeNull();
    expect(card().querySelectorAll('pre')[0].textContent).toBe('<title>Primary topic — Specific value</title>');
    expect(card().querySelectorAll('pre')[1].textContent).toBe('line 1\nline 2');
    expect(screen.getByText('Inspect the rendered <head> and confirm exactly one non-empty title.')).toBeTruthy();
    // Clicks and drags inside the opened body leave it open, so its text can be selected.
    fireEvent.click(screen.getByText('Why it matters'));
    fireEvent.click(card().querySelectorAll('pre')[1]);
    expect(toggle().getAttribute('aria-expanded')).toBe('true');
    fireEvent.click(toggle());
    expect(toggle().getAttribute('aria-expanded')).toBe('false');
    expect(screen.queryByText('Why it matters')).toBeNull();
  });

  it('toggles on a click anywhere on the header line, but not when the click ends a selection of the page URL', () => {
    render(<FindingCard finding={finding(1, { page_url: 'https://a.example/x' })} />);
    const url = screen.getByText('https://a.example/x');
    fireEvent.click(screen.getByText('Medium impact · low effort'));
    expect(toggle().getAttribute('aria-expanded')).toBe('true');
    const selection = window.getSelection()!;
    selection.selectAllChildren(url);
    fireEvent.click(url, { detail: 1 });
    expect(toggle().getAttribute('aria-expanded')).toBe('true');
    // A click that the keyboard makes on the button (detail 0) toggles whatever is selected.
    fireEvent.click(toggle(), { detail: 0 });
    expect(toggle().getAttribute('aria-expanded')).toBe('false');
    selection.removeAllRanges();
    fireEvent.click(url, { detail: 1 });
    expect(toggle().getAttribute('aria-expanded')).toBe('true');
  });

  it('gives an unlisted code a full card with its recommendation as the only step and no snippet or evidence', () => {
    render(<FindingCard finding={finding(1, { code: 'NEW_CODE', recommendation: 'Fix the odd thing.', evidence: '' })} />);
    fireEvent.click(toggle());
    expect([...card().querySelectorAll('ol li')].map((li) => li.textContent)).toEqual(['1.Fix the odd thing.']);
    expect(screen.queryByText('Starting point')).toBeNull();
    expect(screen.queryByText('Evidence')).toBeNull();
    expect(screen.getByText('Medium impact · medium effort')).toBeTruthy();
  });

  it('copies the snippet without toggling, reads "Copied" for 1,500 ms', async () => {
    const writeText = fakeClipboard();
    render(<FindingCard finding={finding(1, { code: 'VIEWPORT_MISSING' })} />);
    fireEvent.click(toggle());
    fireEvent.click(screen.getByRole('button', { name: 'Copy' }));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(writeText).toHaveBeenCalledWith('<meta name="viewport" content="width=device-width, initial-scale=1">');
    expect(toggle().getAttribute('aria-expanded')).toBe('true');
    expect(screen.getByRole('button', { name: 'Copied' })).toBeTruthy();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1_499);
    });
    expect(screen.getByRole('button', { name: 'Copied' })).toBeTruthy();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(screen.getByRole('button', { name: 'Copy' })).toBeTruthy();
  });

  it('changes nothing when the clipboard refuses', async () => {
    fakeClipboard(new DOMException('denied', 'NotAllowedError'));
    render(<FindingCard finding={finding(1, { code: 'VIEWPORT_MISSING' })} />);
    fireEvent.click(toggle());
    fireEvent.click(screen.getByRole('button', { name: 'Copy' }));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(screen.getByRole('button', { name: 'Copy' })).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
