import { useCallback, useMemo, useRef, useState } from 'react';
import { backend } from '../backend';
import { loadCatalogue } from '../lib/catalogue';
import { errorText, isObject, isUnauthorized, type JsonObject } from '../lib/rules';
import type { AppState } from '../lib/types';
import type { Notices } from '../lib/useNotices';
import { useAccount, type Account } from './useAccount';
import { useToolCheck, type ToolCheck } from './useToolCheck';

/** What every account call needs: whether its account is still signed in, and where a failure goes. */
export interface AccountScope {
  /** A check that stays true while the account signed in now is still the one signed in. */
  sameAccount: () => () => boolean;
  /**
   * Reports a failed account call: a token the relay still refuses ends the session; any other
   * failure goes to `report`.
   */
  reportAccountFailure: (failure: unknown, report: (text: string) => void) => void;
}

export interface Session extends AccountScope {
  /** Which screen shows. */
  state: AppState;
  user: JsonObject | null;
  /** Why the stored session could not be read (the recovery screen). */
  recoverMessage: string;
  /** Why the session ended while the workspace was open. */
  endedMessage: string;
  account: Account;
  check: ToolCheck;
  enterWorkspace: (profile: JsonObject) => void;
  /** Asks for the stored session; start-up and "重试" do. */
  requestSession: () => Promise<void>;
  restore: () => void;
  signInAgain: () => void;
  signOut: () => Promise<void>;
  signInAfterEnd: () => Promise<void>;
}

/**
 * The session: which screen shows, who is signed in, and the data that belongs to that account (its
 * overview and keys, the check-up of its keys). Signing out drops all of it; `onLeave` is told so
 * that the workspace starts the next account where a new one starts.
 */
export function useSession(notices: Pick<Notices, 'show' | 'clearAll'>, onLeave: () => void): Session {
  const { show: showNotice, clearAll: clearBanners } = notices;
  const setErrorBanner = useCallback((text: string) => showNotice('error', text), [showNotice]);
  const [appState, setAppState] = useState<AppState>('loading');
  const [user, setUser] = useState<JsonObject | null>(null);
  // The recovery screen's message is its own, so a later failure elsewhere cannot replace it and it
  // never follows the user into the workspace.
  const [recoverMessage, setRecoverMessage] = useState('');
  // Why the session ended while the workspace was open (the relay refused the token and the one
  // refresh did not help); shown on its own screen with the way back in.
  const [endedMessage, setEndedMessage] = useState('');
  const restoreGeneration = useRef(0);
  // Counts the accounts signed in and out: an answer that belongs to an earlier one is dropped, so
  // the next account never sees the previous one's keys, banners or key strings.
  const accountSession = useRef(0);

  const sameAccount = useCallback(() => {
    const at = accountSession.current;
    return () => accountSession.current === at;
  }, []);

  // An account call that still meets a refused token has had its one refresh (the command wrapper
  // tries it): the figures on screen belong to a session that is over, so the workspace gives way to
  // the screen that offers to sign in again. Any other failure is reported where the call was made.
  const reportAccountFailure = useCallback((failure: unknown, report: (text: string) => void) => {
    if (isUnauthorized(failure)) {
      setEndedMessage(errorText(failure));
      setAppState('session-ended');
    } else {
      report(errorText(failure));
    }
  }, []);

  const scope = useMemo(() => ({ sameAccount, reportAccountFailure }), [sameAccount, reportAccountFailure]);
  const account = useAccount(scope, setErrorBanner);
  const check = useToolCheck(scope, setErrorBanner);
  const { loadDashboard } = account;

  // Every way into the workspace fetches the account data first shown there.
  const enterWorkspace = useCallback(
    (profile: JsonObject) => {
      accountSession.current += 1;
      setUser(profile);
      setAppState('ready');
      void loadDashboard();
    },
    [loadDashboard],
  );

  // Asks for the stored session; only the answer to the latest request may change the screen, so a
  // slow answer to an earlier attempt cannot overwrite a newer one.
  const requestSession = useCallback(() => {
    const generation = ++restoreGeneration.current;
    // The workspace cannot work without the back end's tool catalogue: asked for once, beside the
    // session, and a failure takes the recovery screen's way as the session's own does.
    return Promise.all([loadCatalogue(backend.getToolCatalogue), backend.restoreSession()]).then(
      ([, profile]) => {
        if (generation !== restoreGeneration.current) return;
        if (isObject(profile)) enterWorkspace(profile);
        else setAppState('guest');
      },
      (failure: unknown) => {
        if (generation !== restoreGeneration.current) return;
        setRecoverMessage(errorText(failure));
        setAppState('recover-error');
      },
    );
  }, [enterWorkspace]);

  const restore = () => {
    setAppState('loading');
    clearBanners();
    void requestSession();
  };

  // A new sign-in starts with clean banners; the recovery screen's message stays behind.
  const signInAgain = () => {
    clearBanners();
    setAppState('guest');
  };

  const signOut = async () => {
    try {
      await backend.logout();
    } catch {
      // Signing out changes nothing when the session could not be removed; the page stays as it is.
      return;
    }
    leaveAccount();
  };

  // After a session ended, the way back in starts by clearing what is left of it, as signing out does.
  const signInAfterEnd = async () => {
    try {
      await backend.logout();
    } catch (failure) {
      setEndedMessage(errorText(failure));
      return;
    }
    leaveAccount();
  };

  function leaveAccount() {
    accountSession.current += 1;
    setUser(null);
    account.forget();
    check.forget();
    clearBanners();
    setAppState('guest');
    onLeave();
  }

  return {
    state: appState,
    user,
    recoverMessage,
    endedMessage,
    sameAccount,
    reportAccountFailure,
    account,
    check,
    enterWorkspace,
    requestSession,
    restore,
    signInAgain,
    signOut,
    signInAfterEnd,
  };
}
