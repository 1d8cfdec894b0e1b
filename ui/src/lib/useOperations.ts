import { useCallback, useRef, useState } from 'react';

// The key and tool changes that are running. Each change is tracked on its own, so one that ends
// does not release the controls while another still runs; a change may name its subject (a key, the
// create form), and a subject can only have one change running at a time.

export interface Operations {
  /** Some change is running. */
  busy: boolean;
  /** The subjects whose change is running. */
  subjects: ReadonlySet<string>;
  /**
   * Starts a change, or answers undefined when its subject already has one running. The answer
   * ends the change; calling it again does nothing.
   */
  begin: (subject?: string) => (() => void) | undefined;
  /** Whether some change is running right now, before the next render shows it. */
  busyNow: () => boolean;
  /** Whether the subject has a change running right now. */
  runningNow: (subject: string) => boolean;
}

interface Snapshot {
  busy: boolean;
  subjects: ReadonlySet<string>;
}

export function useOperations(): Operations {
  // The map is the truth, read synchronously so that a second click in the same frame is refused;
  // the snapshot is what renders.
  const running = useRef(new Map<number, string | undefined>());
  const nextId = useRef(0);
  const [snapshot, setSnapshot] = useState<Snapshot>({ busy: false, subjects: new Set() });

  const publish = useCallback(() => {
    const subjects = new Set<string>();
    for (const subject of running.current.values()) if (subject !== undefined) subjects.add(subject);
    setSnapshot({ busy: running.current.size > 0, subjects });
  }, []);

  const runningNow = useCallback((subject: string) => [...running.current.values()].includes(subject), []);

  const begin = useCallback(
    (subject?: string) => {
      if (subject !== undefined && runningNow(subject)) return undefined;
      const id = ++nextId.current;
      running.current.set(id, subject);
      publish();
      return () => {
        if (running.current.delete(id)) publish();
      };
    },
    [publish, runningNow],
  );

  const busyNow = useCallback(() => running.current.size > 0, []);

  return { busy: snapshot.busy, subjects: snapshot.subjects, begin, busyNow, runningNow };
}
