import { useCallback, useMemo, useRef, useState } from 'react';
import { backend } from '../backend';
import { asObject, extractGroups, extractList, type Group, type JsonObject } from '../lib/rules';
import type { AccountScope } from './useSession';

/** What the workspace shows of the signed-in account: its overview, its keys and a key just created. */
export interface Account {
  overview: unknown;
  keys: JsonObject[];
  groups: Group[];
  /** The whole key string of a key just created, shown once; null otherwise. */
  createdSecret: string | null;
  setCreatedSecret: (secret: string | null) => void;
  /** Reads the overview and the key list again. */
  loadDashboard: () => Promise<void>;
  /** Drops everything the account showed, when it signs out. */
  forget: () => void;
}

export function useAccount({ sameAccount, reportAccountFailure }: AccountScope, setErrorBanner: (text: string) => void): Account {
  const [overview, setOverview] = useState<unknown>(null);
  const [keys, setKeys] = useState<JsonObject[]>([]);
  const [createdSecret, setCreatedSecret] = useState<string | null>(null);
  // Only the latest overview and key list request may fill the page; an older answer is stale.
  const dashboardTicket = useRef(0);

  const groups = useMemo(() => {
    const data = asObject(overview);
    return extractGroups(data.groups ?? data.rates);
  }, [overview]);

  // The overview and the key list are shown together, so one failure keeps both as they were.
  const loadDashboard = useCallback(() => {
    const ticket = ++dashboardTicket.current;
    const live = sameAccount();
    return Promise.allSettled([backend.getOverview(), backend.listKeys()]).then(
      ([overviewAnswer, keysAnswer]) => {
        if (!live() || ticket !== dashboardTicket.current) return;
        if (overviewAnswer.status === 'rejected') {
          reportAccountFailure(overviewAnswer.reason, setErrorBanner);
        } else if (keysAnswer.status === 'rejected') {
          reportAccountFailure(keysAnswer.reason, setErrorBanner);
        } else {
          setOverview(overviewAnswer.value);
          setKeys(extractList(keysAnswer.value).map(asObject));
        }
      },
    );
  }, [sameAccount, setErrorBanner, reportAccountFailure]);

  const forget = useCallback(() => {
    setOverview(null);
    setKeys([]);
    setCreatedSecret(null);
  }, []);

  return { overview, keys, groups, createdSecret, setCreatedSecret, loadDashboard, forget };
}
