import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { useState } from 'preact/hooks';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { DialogFrame } from '../components/DialogFrame';
import { tabbableIn, trapFocus } from './focusTrap';

afterEach(() => {
  cleanup();
  document.body.innerHTML = '';
});

/** A page: a header with the opener, a main area, a drawer with two buttons, and a layer. */
function page() {
  document.body.innerHTML = `
    <div id="root">
      <header><button id="opener">Open</button></header>
      <main><button id="behind">Behind</button><aside id="already" inert><button>Dead</button></aside></main>
      <div id="drawer"><button id="first">First</button><input id="middle"><button id="hidden" hidden>Hidden</button><button id="disabled" disabled>Off</button><button id="last">Last</button></div>
      <button id="layer">Dim layer</button>
    </div>`;
  const $ = (id: string) => document.getElementById(id)!;
  return $;
}

const tab = (shiftKey = false) => fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Tab', shiftKey });

describe('trapFocus', () => {
  it('makes the page behind inert except kept elements, focuses the first control and cycles Tab', () => {
    const $ = page();
    $('opener').focus();
    const release = trapFocus($('drawer'), { keep: [$('layer')] });
    expect(['opener', 'behind'].map((id) => $(id).closest('[inert]') !== null)).toEqual([true, true]);
    expect($('drawer').closest('[inert]')).toBeNull();
    expect($('layer').hasAttribute('inert')).toBe(false);
    expect(document.activeElement).toBe($('first'));
    expect(tabbableIn($('drawer')).map((el) => el.id)).toEqual(['first', 'middle', 'last']);

    $('last').focus();
    tab();
    expect(document.activeElement).toBe($('first'));
    tab(true);
    expect(document.activeElement).toBe($('last'));
    // From a control in the middle, Tab is left to the browser.
    $('middle').focus();
    expect(tab()).toBe(true);

    release();
    expect($('opener').closest('[inert]')).toBeNull();
    expect($('behind').closest('main')!.hasAttribute('inert')).toBe(false);
    // What was inert before the trap stays so.
    expect($('already').hasAttribute('inert')).toBe(true);
    expect(document.activeElement).toBe($('opener'));
  });

  it('passes the opener of a released drawer on to a dialog opened from it', () => {
    const $ = page();
    $('opener').focus();
    const releaseDrawer = trapFocus($('drawer'));
    $('last').focus();
    const dialog = document.createElement('div');
    dialog.innerHTML = '<button id="inDialog">OK</button>';
    $('root').append(dialog);
    const releaseDialog = trapFocus(dialog);
    expect(document.activeElement).toBe($('inDialog'));
    // The drawer closes first; focus stays in the dialog, and the drawer is usable again
    // only once the dialog has gone.
    releaseDrawer();
    expect(document.activeElement).toBe($('inDialog'));
    expect($('drawer').hasAttribute('inert')).toBe(true);
    releaseDialog();
    expect($('drawer').hasAttribute('inert')).toBe(false);
    expect(document.activeElement).toBe($('opener'));
  });

  it('leaves focus alone when it has moved elsewhere before the release', () => {
    const $ = page();
    $('opener').focus();
    const release = trapFocus($('drawer'), { keep: [$('layer')] });
    $('layer').focus();
    release();
    expect(document.activeElement).toBe($('layer'));
  });
});

describe('DialogFrame', () => {
  function Host() {
    const [open, setOpen] = useState(false);
    return (
      <div>
        <button onClick={() => setOpen(true)}>Open dialog</button>
        <p>Behind</p>
        {open && (
          <DialogFrame titleId="t" onClose={() => setOpen(false)} header={<h2 id="t">Title</h2>} footer={<button onClick={() => setOpen(false)}>Cancel</button>}>
            <input aria-label="Field" />
          </DialogFrame>
        )}
      </div>
    );
  }

  it('traps focus while open and hands it back to its opener on close', async () => {
    vi.useFakeTimers();
    try {
      render(<Host />);
      const opener = screen.getByRole('button', { name: 'Open dialog' });
      opener.focus();
      fireEvent.click(opener);
      await act(async () => {
        await vi.advanceTimersByTimeAsync(200);
      });
      expect(document.activeElement).toBe(screen.getByLabelText('Field'));
      expect(screen.getByText('Behind').hasAttribute('inert')).toBe(true);
      screen.getByRole('button', { name: 'Cancel' }).focus();
      tab();
      expect(document.activeElement).toBe(screen.getByLabelText('Field'));
      fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
      await act(async () => {
        await vi.advanceTimersByTimeAsync(200);
      });
      expect(screen.queryByRole('dialog')).toBeNull();
      expect(screen.getByText('Behind').hasAttribute('inert')).toBe(false);
      expect(document.activeElement).toBe(opener);
    } finally {
      vi.useRealTimers();
    }
  });
});
