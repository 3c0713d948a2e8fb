// Keeps keyboard focus inside an open dialog or drawer. While a trap is active the rest of
// the page is inert (no focus, no clicks, hidden from assistive technology), Tab and
// Shift+Tab cycle through the container's own controls, and releasing the trap hands focus
// back to the control that had it when the trap started.
//
// Traps stack: the newest one handles Tab. A trap released while a newer one is open (a
// drawer that closes because a dialog opened from it) passes its own opener on to the newer
// trap, so that focus ends on a control that is still usable.
import { useLayoutEffect, useRef, type MutableRef } from 'preact/hooks';

const CANDIDATES =
  'a[href], area[href], button, input, select, textarea, iframe, summary, [tabindex], [contenteditable]:not([contenteditable="false"])';

/** The controls inside `container` that Tab reaches, in document order. */
export function tabbableIn(container: HTMLElement): HTMLElement[] {
  return [...container.querySelectorAll<HTMLElement>(CANDIDATES)].filter((el) => {
    if (el.tabIndex < 0) return false;
    if ((el as HTMLButtonElement).disabled) return false;
    if (el instanceof HTMLInputElement && el.type === 'hidden') return false;
    if (el.closest('[inert], [hidden]')) return false;
    return typeof el.checkVisibility === 'function' ? el.checkVisibility({ visibilityProperty: true }) : true;
  });
}

interface Trap {
  container: HTMLElement;
  opener: HTMLElement | null;
}

const stack: Trap[] = [];
// How many active traps hold each element inert; an element that was inert before any trap
// took it is left alone.
const inertHolds = new Map<Element, number>();

function holdInert(el: Element): boolean {
  const n = inertHolds.get(el) ?? 0;
  if (n === 0) {
    if (el.hasAttribute('inert')) return false;
    el.setAttribute('inert', '');
  }
  inertHolds.set(el, n + 1);
  return true;
}

function releaseInert(el: Element): void {
  const n = inertHolds.get(el) ?? 0;
  if (n <= 1) {
    inertHolds.delete(el);
    if (n === 1) el.removeAttribute('inert');
  } else {
    inertHolds.set(el, n - 1);
  }
}

/** Every element beside the path from `container` up to the body, except those holding a kept element. */
function pageBehind(container: HTMLElement, keep: readonly Element[]): Element[] {
  const out: Element[] = [];
  for (let node: Element = container; node.parentElement && node !== document.body; node = node.parentElement) {
    for (const sibling of node.parentElement.children) {
      if (sibling === node) continue;
      if (keep.some((k) => sibling === k || sibling.contains(k))) continue;
      if (sibling.tagName === 'SCRIPT' || sibling.tagName === 'STYLE') continue;
      out.push(sibling);
    }
  }
  return out;
}

function focusedElement(): HTMLElement | null {
  const active = document.activeElement;
  return active instanceof HTMLElement && active !== document.body ? active : null;
}

export interface FocusTrapOptions {
  /** Elements outside the container that stay usable, such as a drawer's dimming layer. */
  keep?: readonly Element[];
  /** Where focus returns on release; by default the element focused when the trap starts. */
  opener?: HTMLElement | null;
}

/** Starts a trap on `container`; the returned function releases it. */
export function trapFocus(container: HTMLElement, options: FocusTrapOptions = {}): () => void {
  const trap: Trap = { container, opener: options.opener !== undefined ? options.opener : focusedElement() };
  stack.push(trap);
  const held = pageBehind(container, options.keep ?? []).filter(holdInert);

  if (!container.contains(document.activeElement)) {
    const first = tabbableIn(container)[0];
    if (first) first.focus();
    else {
      if (!container.hasAttribute('tabindex')) container.setAttribute('tabindex', '-1');
      container.focus();
    }
  }

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== 'Tab' || event.defaultPrevented || stack[stack.length - 1] !== trap) return;
    const items = tabbableIn(container);
    const active = document.activeElement;
    if (items.length === 0) {
      event.preventDefault();
      return;
    }
    const first = items[0];
    const last = items[items.length - 1];
    const inside = container.contains(active);
    if (event.shiftKey && (!inside || active === first || active === container)) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && (!inside || active === last)) {
      event.preventDefault();
      first.focus();
    }
  };
  document.addEventListener('keydown', onKeyDown, true);

  let released = false;
  return () => {
    if (released) return;
    released = true;
    document.removeEventListener('keydown', onKeyDown, true);
    held.forEach(releaseInert);
    const at = stack.indexOf(trap);
    if (at >= 0) stack.splice(at, 1);
    for (const other of stack) {
      if (other.opener && container.contains(other.opener)) other.opener = trap.opener;
    }
    const active = document.activeElement;
    const focusWasHere = active === null || active === document.body || container.contains(active) || !active.isConnected;
    if (focusWasHere && trap.opener?.isConnected) trap.opener.focus();
  };
}

/**
 * Holds a trap on the element of `ref` while `active`; `keep` names elements that stay usable.
 * The opener is the element that had focus when the render that activated the trap began (the
 * control whose handler opened it), and the trap starts before the browser paints, so no key
 * press can slip past it.
 */
export function useFocusTrap(
  ref: MutableRef<HTMLElement | null>,
  active: boolean,
  keep?: MutableRef<Element | null>,
): void {
  const opener = useRef<HTMLElement | null>(null);
  const wasActive = useRef(false);
  if (active && !wasActive.current) opener.current = focusedElement();
  wasActive.current = active;
  useLayoutEffect(() => {
    const container = ref.current;
    if (!active || !container) return undefined;
    const kept = keep?.current ? [keep.current] : [];
    return trapFocus(container, { keep: kept, opener: opener.current });
  }, [active]);
}
