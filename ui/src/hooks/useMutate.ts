import type { Dialog } from '../lib/useDialog';
import type { Notices } from '../lib/useNotices';
import type { Operations } from '../lib/useOperations';
import type { AccountScope } from './useSession';

export interface MutateOptions {
  clearError: boolean;
  dialog?: Pick<Dialog<unknown>, 'failureReporter' | 'clearError'>;
  /** The tool the change is about: its earlier messages go, and its outcome replaces them. */
  notice?: string;
}

export type Mutate = (
  subject: string | undefined,
  action: (live: () => boolean) => Promise<void>,
  options: MutateOptions,
) => Promise<void>;

/**
 * Runs one key or tool change as a tracked operation. A failure goes to the error banner, or, for a
 * change started from a dialog, into that dialog while it is open. The action gets a check that
 * tells whether the account is still the one it started for; nothing the action shows may outlive a
 * sign-out. A subject that has a change running takes no second.
 */
export function useMutate(
  { sameAccount, reportAccountFailure }: AccountScope,
  notices: Pick<Notices, 'show' | 'clearSubject'>,
  operations: Pick<Operations, 'begin'>,
): Mutate {
  const { show: showNotice, clearSubject: clearNotices } = notices;
  const { begin } = operations;
  return async (subject, action, options) => {
    const end = begin(subject);
    if (!end) return;
    const live = sameAccount();
    const toBanner = (text: string) => showNotice('error', text, options.notice);
    const report = options.dialog ? options.dialog.failureReporter(toBanner) : toBanner;
    if (options.notice !== undefined) clearNotices(options.notice);
    if (options.clearError) {
      showNotice('error', '');
      options.dialog?.clearError();
    }
    try {
      await action(live);
    } catch (failure) {
      if (live()) reportAccountFailure(failure, report);
    } finally {
      end();
    }
  };
}
