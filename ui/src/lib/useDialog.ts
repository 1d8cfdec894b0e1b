import { useCallback, useMemo, useRef, useState } from 'react';

/**
 * One dialog that App opens for a target, together with the failure shown inside it.
 *
 * The page behind an open dialog is dimmed and inert, so a failure written to the page's error
 * banner would be neither seen nor heard. A change started from a dialog therefore reports its
 * failure into that dialog while the same opening of it is still shown; once the dialog has closed
 * (or was closed and opened again for something else), the failure goes to the fallback, the page's
 * error banner.
 */
export interface Dialog<T> {
  /** What the dialog is open for; null while it is closed. */
  target: T | null;
  /** The failure shown inside the dialog, or empty. */
  error: string;
  open: (target: T) => void;
  close: () => void;
  clearError: () => void;
  /** Taken when a change starts: the answer tells a failure to this opening of the dialog, or to `fallback`. */
  failureReporter: (fallback: (message: string) => void) => (message: string) => void;
}

export function useDialog<T>(): Dialog<T> {
  const [shown, setShown] = useState<{ target: T; error: string } | null>(null);
  // Counts openings; `current` is the one on screen, 0 while closed.
  const openings = useRef(0);
  const current = useRef(0);

  const open = useCallback((target: T) => {
    openings.current += 1;
    current.current = openings.current;
    setShown({ target, error: '' });
  }, []);

  const close = useCallback(() => {
    current.current = 0;
    setShown(null);
  }, []);

  const clearError = useCallback(() => {
    setShown((state) => (state && state.error !== '' ? { ...state, error: '' } : state));
  }, []);

  const failureReporter = useCallback((fallback: (message: string) => void) => {
    const opening = current.current;
    return (message: string) => {
      if (opening !== 0 && current.current === opening) {
        setShown((state) => (state ? { ...state, error: message } : state));
      } else {
        fallback(message);
      }
    };
  }, []);

  return useMemo(
    () => ({
      target: shown?.target ?? null,
      error: shown?.error ?? '',
      open,
      close,
      clearError,
      failureReporter,
    }),
    [shown, open, close, clearError, failureReporter],
  );
}
