import { useEffect, useLayoutEffect, useRef, type KeyboardEvent, type RefObject } from 'react';

// Keyboard and focus rules shared by every dialog: focus moves in when it opens, Tab stays inside,
// the rest of the page cannot be reached, Escape asks to close, and focus goes back to where it was.

const FOCUSABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]:not([tabindex="-1"])',
].join(',');

const FIELDS = 'input:not([disabled]):not([type="hidden"]):not([type="checkbox"]), select:not([disabled]), textarea:not([disabled])';

export function focusableIn(container: HTMLElement): HTMLElement[] {
  return [...container.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((element) => element.tabIndex >= 0);
}

// The element a dialog starts on: one its content marks with data-autofocus, else its first field,
// else its primary button, else whatever can take focus first.
function initialTarget(dialog: HTMLElement): HTMLElement {
  const content = dialog.querySelector<HTMLElement>('.modal-body') ?? dialog;
  return (
    content.querySelector<HTMLElement>('[data-autofocus]:not([disabled])') ??
    content.querySelector<HTMLElement>(FIELDS) ??
    content.querySelector<HTMLElement>('.button.primary:not([disabled])') ??
    focusableIn(dialog).at(0) ??
    dialog
  );
}

// Makes everything outside `element` inert (unreachable by pointer, keyboard and assistive
// technology) and answers how to undo it. Elements that were inert already are left alone, so a
// dialog over another dialog gives back exactly what it took.
function inertOutside(element: HTMLElement): () => void {
  const changed: Element[] = [];
  for (let node: Element = element; node.parentElement && node !== document.body; node = node.parentElement) {
    for (const sibling of node.parentElement.children) {
      if (sibling === node || sibling.hasAttribute('inert')) continue;
      sibling.setAttribute('inert', '');
      changed.push(sibling);
    }
  }
  return () => {
    for (const sibling of changed) sibling.removeAttribute('inert');
  };
}

/**
 * Applies the dialog rules to the element in `layerRef` (the dialog together with its backdrop) for
 * as long as the calling component is mounted. `onClose` is the owner's close request, which the
 * owner may refuse (a busy dialog stays open). Answers the key handler to put on the dialog.
 */
export function useDialogFocus(
  layerRef: RefObject<HTMLElement | null>,
  dialogRef: RefObject<HTMLElement | null>,
  onClose: () => void,
): (event: KeyboardEvent<HTMLElement>) => void {
  const close = useRef(onClose);
  useEffect(() => {
    close.current = onClose;
  }, [onClose]);

  // A layout effect, so that the opener is read before anything in the dialog takes focus, and so
  // that when one dialog replaces another in the same update, the closing one has handed focus back
  // before the new one remembers where focus was.
  useLayoutEffect(() => {
    const layer = layerRef.current;
    const dialog = dialogRef.current;
    if (!layer || !dialog) return undefined;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const release = inertOutside(layer);
    initialTarget(dialog).focus();
    return () => {
      release();
      if (opener?.isConnected) opener.focus();
    };
  }, [layerRef, dialogRef]);

  return (event) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      close.current();
      return;
    }
    if (event.key !== 'Tab') return;
    const dialog = dialogRef.current;
    if (!dialog) return;
    const items = focusableIn(dialog);
    if (items.length === 0) {
      event.preventDefault();
      return;
    }
    const first = items[0];
    const last = items[items.length - 1];
    const active = document.activeElement;
    const inside = active instanceof HTMLElement && dialog.contains(active);
    if (event.shiftKey && (!inside || active === first)) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && (!inside || active === last)) {
      event.preventDefault();
      first.focus();
    }
  };
}

/**
 * After a failed attempt, puts the keyboard back on the button that made it. The button was
 * disabled while the attempt ran, which drops the focus to the page body in some engines; once the
 * failure is shown and the button can be pressed again, a keyboard user retries from where they were.
 * Focus that is somewhere inside the dialog is the user's choice and is left alone.
 */
export function useRefocusAfterFailure(failedAndReady: boolean, button: RefObject<HTMLElement | null>) {
  useLayoutEffect(() => {
    const target = button.current;
    if (!failedAndReady || !target) return;
    const dialog = target.closest('[role="dialog"]');
    if (dialog && !dialog.contains(document.activeElement)) target.focus();
  }, [failedAndReady, button]);
}
