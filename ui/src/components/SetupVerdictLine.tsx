import type { SetupVerdict, ToolSetup } from '../lib/types';

/** The verdict a row shows: none for a tool that is not installed, whose row already says so. */
export function shownVerdict(setup: ToolSetup | undefined): SetupVerdict | undefined {
  return setup?.verdict?.code === 'not_installed' ? undefined : setup?.verdict;
}

/** The check-up's verdict on one tool's setup, in the back end's words, under the tool's name. */
export function SetupVerdictLine({ verdict, path }: { verdict: SetupVerdict | undefined; path: string | undefined }) {
  if (!verdict) return null;
  return (
    <span
      className={verdict.code === 'connected' ? 'tool-setup healthy' : 'tool-setup problem'}
      data-testid="tool-setup"
      title={path === '' ? undefined : path}
    >
      {verdict.text}
    </span>
  );
}
