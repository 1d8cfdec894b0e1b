import { useEffect } from 'react';
import { SessionScreen } from './components/SessionScreen';
import { Workspace } from './components/Workspace';
import { useKeyActions } from './hooks/useKeyActions';
import { useMutate } from './hooks/useMutate';
import { usePage } from './hooks/usePage';
import { useSession } from './hooks/useSession';
import { useTheme } from './hooks/useTheme';
import { useToolActions } from './hooks/useToolActions';
import { useNotices } from './lib/useNotices';
import { useOperations } from './lib/useOperations';
import { SignInScreen } from './pages/SignInScreen';

// The state lives here rather than in the workspace, so that what runs on (an install, a refresh)
// and what the menu asked for (a page) outlive the screens that come and go around a sign-in.
export function App() {
  const { theme, setTheme, toggleTheme } = useTheme();
  const notices = useNotices();
  const operations = useOperations();
  const [page, setPage] = usePage(notices.clearAll);
  const session = useSession(notices, () => setPage('overview'));
  const mutate = useMutate(session, notices, operations);
  const tools = useToolActions({ session, notices, operations, mutate });
  const keys = useKeyActions({ session, notices, operations, mutate, tools: tools.tools });

  // The first screen is already "loading" with no banner, so start-up only sends the two requests.
  const { loadTools } = tools;
  const { requestSession } = session;
  useEffect(() => {
    void loadTools();
    void requestSession();
  }, [loadTools, requestSession]);

  switch (session.state) {
    case 'loading':
      return <SessionScreen state="loading" />;
    case 'recover-error':
      return (
        <SessionScreen
          state="recover-error"
          message={session.recoverMessage}
          onRetry={session.restore}
          onSignInAgain={session.signInAgain}
        />
      );
    case 'session-ended':
      return (
        <SessionScreen
          state="session-ended"
          message={session.endedMessage}
          onSignIn={() => void session.signInAfterEnd()}
        />
      );
    case 'guest':
      return <SignInScreen theme={theme} onToggleTheme={toggleTheme} onSignedIn={session.enterWorkspace} />;
    case 'ready':
      return (
        <Workspace
          page={page}
          onNavigate={setPage}
          theme={theme}
          onTheme={setTheme}
          session={session}
          notices={notices}
          operations={operations}
          tools={tools}
          keys={keys}
        />
      );
  }
}
