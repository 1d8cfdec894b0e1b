import { useCallback, useEffect, useMemo, useRef, useState } from 'react';

// The messages shown over the workspace. A success leaves by itself after a few seconds (unless
// the pointer or the keyboard is on it); a failure stays until it is closed, because the user may
// need it to act. A message about a subject (a tool) replaces every earlier one about that subject;
// a message without a subject replaces the earlier one of its tone, as a single banner would.

export type NoticeTone = 'error' | 'success';

export interface Notice {
  id: number;
  tone: NoticeTone;
  text: string;
  subject?: string;
}

/** How long a success message stays. */
export const SUCCESS_MS = 5000;

export interface Notices {
  list: readonly Notice[];
  /** Shows a message; an empty text removes every message of that tone instead. */
  show: (tone: NoticeTone, text: string, subject?: string) => void;
  dismiss: (id: number) => void;
  /** Removes the messages about a subject (a new action on it makes them stale). */
  clearSubject: (subject: string) => void;
  clearAll: () => void;
  /** Keeps a success message while the user reads it (pointer or focus on it) ... */
  hold: (id: number) => void;
  /** ... and lets it leave again afterwards. */
  release: (id: number) => void;
}

export function useNotices(): Notices {
  const [list, setList] = useState<readonly Notice[]>([]);
  const nextId = useRef(0);
  const timers = useRef(new Map<number, ReturnType<typeof setTimeout>>());
  // The success messages on screen, whose timer may be started again after a hold.
  const successes = useRef(new Set<number>());

  const stopTimer = useCallback((id: number) => {
    clearTimeout(timers.current.get(id));
    timers.current.delete(id);
  }, []);

  const dismiss = useCallback(
    (id: number) => {
      stopTimer(id);
      successes.current.delete(id);
      setList((shown) => shown.filter((notice) => notice.id !== id));
    },
    [stopTimer],
  );

  const startTimer = useCallback(
    (id: number) => {
      stopTimer(id);
      timers.current.set(
        id,
        setTimeout(() => dismiss(id), SUCCESS_MS),
      );
    },
    [dismiss, stopTimer],
  );

  // Drops the timers of the messages a change removed.
  const keepOnly = useCallback(
    (kept: readonly Notice[]) => {
      const ids = new Set(kept.map((notice) => notice.id));
      for (const id of [...timers.current.keys()]) if (!ids.has(id)) stopTimer(id);
      for (const id of [...successes.current]) if (!ids.has(id)) successes.current.delete(id);
      return kept;
    },
    [stopTimer],
  );

  const show = useCallback(
    (tone: NoticeTone, text: string, subject?: string) => {
      if (text === '') {
        setList((shown) => keepOnly(shown.filter((notice) => notice.tone !== tone)));
        return;
      }
      const notice: Notice = { id: ++nextId.current, tone, text, subject };
      setList((shown) =>
        keepOnly([
          ...shown.filter((old) =>
            subject === undefined ? old.subject !== undefined || old.tone !== tone : old.subject !== subject,
          ),
          notice,
        ]),
      );
      if (tone === 'success') {
        successes.current.add(notice.id);
        startTimer(notice.id);
      }
    },
    [keepOnly, startTimer],
  );

  const clearSubject = useCallback(
    (subject: string) => setList((shown) => keepOnly(shown.filter((notice) => notice.subject !== subject))),
    [keepOnly],
  );

  const clearAll = useCallback(() => setList((shown) => keepOnly(shown.length === 0 ? shown : [])), [keepOnly]);

  const hold = useCallback((id: number) => stopTimer(id), [stopTimer]);

  const release = useCallback(
    (id: number) => {
      if (successes.current.has(id)) startTimer(id);
    },
    [startTimer],
  );

  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const timer of pending.values()) clearTimeout(timer);
    };
  }, []);

  return useMemo(
    () => ({ list, show, dismiss, clearSubject, clearAll, hold, release }),
    [list, show, dismiss, clearSubject, clearAll, hold, release],
  );
}
