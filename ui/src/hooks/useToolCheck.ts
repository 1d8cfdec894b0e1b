import { useCallback, useEffect, useRef, useState } from 'react';
import { backend } from '../backend';
import { commandKeyId } from '../lib/keys';
import type { JsonObject } from '../lib/rules';
import { readToolSetups } from '../lib/toolSetups';
import type { ToolSetup } from '../lib/types';
import type { AccountScope } from './useSession';

/** The tool check-up: what it last found per tool, and when. */
export interface ToolCheck {
  setups: ReadonlyMap<string, ToolSetup> | null;
  checking: boolean;
  checkedAt: Date | null;
  runCheck: () => Promise<void>;
  /** Clears the shown rows a change touched and takes the check-up again (when one is shown). */
  recheck: (affected: (setup: ToolSetup) => boolean) => void;
  recheckTool: (toolId: string) => void;
  recheckKey: (key: JsonObject) => void;
  /** Drops the shown check-up, when the account signs out. */
  forget: () => void;
}

export function useToolCheck(
  { sameAccount, reportAccountFailure }: AccountScope,
  setErrorBanner: (text: string) => void,
): ToolCheck {
  const [setups, setSetups] = useState<ReadonlyMap<string, ToolSetup> | null>(null);
  const [checking, setChecking] = useState(false);
  const [checkedAt, setCheckedAt] = useState<Date | null>(null);
  const checkingNow = useRef(false);
  // Set when something changed while a check-up ran: its answer may predate the change.
  const checkStale = useRef(false);
  const setupsShown = useRef(false);

  // The check-up reads every tool's configuration and tests each distinct key once. A request while
  // one runs does not start a second; it marks the running one stale, and that one is asked again
  // before its answer is shown. The answer of an earlier account is dropped.
  const runCheck = useCallback(async () => {
    if (checkingNow.current) {
      checkStale.current = true;
      return;
    }
    checkingNow.current = true;
    setChecking(true);
    const live = sameAccount();
    try {
      const askedAgain = () => checkStale.current;
      let answer: unknown;
      do {
        checkStale.current = false;
        answer = await backend.checkToolSetups();
      } while (askedAgain() && live());
      if (live()) {
        setSetups(new Map(readToolSetups(answer).map((setup) => [setup.toolId, setup])));
        setCheckedAt(new Date());
      }
    } catch (failure) {
      if (live()) reportAccountFailure(failure, setErrorBanner);
    } finally {
      checkingNow.current = false;
      setChecking(false);
    }
  }, [sameAccount, setErrorBanner, reportAccountFailure]);

  useEffect(() => {
    setupsShown.current = setups !== null;
  }, [setups]);

  // A shown check-up no longer tells the truth about what a change touched (a tool's files, a key
  // its configuration holds): those rows are cleared at once, so nothing stale is shown, and the
  // check-up is taken again.
  const recheck = useCallback(
    (affected: (setup: ToolSetup) => boolean) => {
      if (!setupsShown.current) return;
      setSetups((shown) => (shown ? new Map([...shown].filter(([, setup]) => !affected(setup))) : shown));
      void runCheck();
    },
    [runCheck],
  );
  const recheckTool = useCallback((toolId: string) => recheck((setup) => setup.toolId === toolId), [recheck]);
  const recheckKey = useCallback(
    (key: JsonObject) => {
      const id = commandKeyId(key);
      recheck((setup) => setup.keyId === id);
    },
    [recheck],
  );

  const forget = useCallback(() => {
    setSetups(null);
    setCheckedAt(null);
  }, []);

  return { setups, checking, checkedAt, runCheck, recheck, recheckTool, recheckKey, forget };
}
