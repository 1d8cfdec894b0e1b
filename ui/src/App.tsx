import { RefreshCw, ShieldAlert } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { backend, listenEvent } from './backend';
import { Banner } from './components/Banner';
import { ConfigureDialog } from './components/ConfigureDialog';
import { CreateKeyDialog } from './components/CreateKeyDialog';
import { KeyCreatedDialog } from './components/KeyCreatedDialog';
import { LaunchDialog } from './components/LaunchDialog';
import { Sidebar } from './components/Sidebar';
import { Spinner } from './components/Spinner';
import { UninstallDialog } from './components/UninstallDialog';
import { commandKeyId, groupIdValue, isInactive, keySecret } from './lib/keys';
import { asObject, errorText, extractGroups, extractList, isObject, type JsonObject } from './lib/rules';
import { applyTheme, storedTheme } from './lib/theme';
import type { AppState, Page, Theme, ToolStatus } from './lib/types';
import { KeysPage } from './pages/KeysPage';
import { OverviewPage } from './pages/OverviewPage';
import { SettingsPage } from './pages/SettingsPage';
import { SignInScreen } from './pages/SignInScreen';

const PAGES: readonly Page[] = ['overview', 'keys', 'settings'];

function isPage(value: unknown): value is Page {
  return PAGES.includes(value as Page);
}

function messageOf(answer: unknown): string {
  const message = asObject(answer).message;
  return typeof message === 'string' ? message : '';
}

function toToolList(answer: unknown): ToolStatus[] {
  return Array.isArray(answer) ? answer.filter(isObject).map((tool) => tool as unknown as ToolStatus) : [];
}

export function App() {
  const [appState, setAppState] = useState<AppState>('loading');
  const [user, setUser] = useState<JsonObject | null>(null);
  const [page, setPage] = useState<Page>('overview');
  const [theme, setTheme] = useState<Theme>(storedTheme);
  const [overview, setOverview] = useState<unknown>(null);
  const [tools, setTools] = useState<ToolStatus[]>([]);
  const [keys, setKeys] = useState<JsonObject[]>([]);
  const [busy, setBusyState] = useState(false);
  const [errorBanner, setErrorBanner] = useState('');
  const [successBanner, setSuccessBanner] = useState('');
  const [configureTarget, setConfigureTarget] = useState<ToolStatus | null>(null);
  const [createKeyOpen, setCreateKeyOpen] = useState(false);
  const [createdSecret, setCreatedSecret] = useState<string | null>(null);
  const [launchTarget, setLaunchTarget] = useState<ToolStatus | null>(null);
  const [launchDirectory, setLaunchDirectory] = useState('');
  const [uninstallTarget, setUninstallTarget] = useState<ToolStatus | null>(null);
  const [refreshing, setRefreshing] = useState(false);
  const restoreGeneration = useRef(0);
  // Refs mirror the flags so that a second click in the same frame sees the first one's effect.
  const busyNow = useRef(false);
  const refreshingNow = useRef(false);

  const groups = useMemo(() => {
    const data = asObject(overview);
    return extractGroups(data.groups ?? data.rates);
  }, [overview]);

  useEffect(() => {
    applyTheme(theme);
  }, [theme]);

  const setBusy = useCallback((value: boolean) => {
    busyNow.current = value;
    setBusyState(value);
  }, []);

  const loadTools = useCallback(
    () =>
      backend.getTools().then(
        (answer) => setTools(toToolList(answer)),
        (failure: unknown) => setErrorBanner(errorText(failure)),
      ),
    [],
  );

  // The overview and the key list are shown together, so one failure keeps both as they were.
  const loadDashboard = useCallback(
    () =>
      Promise.allSettled([backend.getOverview(), backend.listKeys()]).then(([overviewAnswer, keysAnswer]) => {
        if (overviewAnswer.status === 'rejected') {
          setErrorBanner(errorText(overviewAnswer.reason));
        } else if (keysAnswer.status === 'rejected') {
          setErrorBanner(errorText(keysAnswer.reason));
        } else {
          setOverview(overviewAnswer.value);
          setKeys(extractList(keysAnswer.value).map(asObject));
        }
      }),
    [],
  );

  // Every way into the workspace fetches the account data first shown there.
  const enterWorkspace = useCallback(
    (profile: JsonObject) => {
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
    return backend.restoreSession().then(
      (profile) => {
        if (generation !== restoreGeneration.current) return;
        if (isObject(profile)) enterWorkspace(profile);
        else setAppState('guest');
      },
      (failure: unknown) => {
        if (generation !== restoreGeneration.current) return;
        setErrorBanner(errorText(failure));
        setAppState('recover-error');
      },
    );
  }, [enterWorkspace]);

  const restore = () => {
    setAppState('loading');
    setErrorBanner('');
    void requestSession();
  };

  // The first screen is already "loading" with no banner, so start-up only sends the two requests.
  useEffect(() => {
    void loadTools();
    void requestSession();
  }, [loadTools, requestSession]);

  useEffect(
    () =>
      listenEvent('navigate', (payload) => {
        if (isPage(payload)) setPage(payload);
      }),
    [],
  );

  const refresh = async () => {
    if (refreshingNow.current) return;
    refreshingNow.current = true;
    setRefreshing(true);
    setErrorBanner('');
    try {
      await Promise.all([loadDashboard(), loadTools()]);
    } finally {
      refreshingNow.current = false;
      setRefreshing(false);
    }
  };

  const signOut = async () => {
    try {
      await backend.logout();
    } catch {
      // Signing out changes nothing when the session could not be removed; the page stays as it is.
      return;
    }
    setUser(null);
    setOverview(null);
    setKeys([]);
    setAppState('guest');
    setPage('overview');
  };

  // Runs one key or tool change under the shared busy flag; a failure goes to the error banner.
  const mutate = async (action: () => Promise<void>, options: { clearError: boolean }) => {
    setBusy(true);
    if (options.clearError) setErrorBanner('');
    try {
      await action();
    } catch (failure) {
      setErrorBanner(errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  const install = (tool: ToolStatus) => {
    if (busyNow.current) return;
    const note =
      tool.id === 'chatgpt-desktop' ? '将从 Microsoft Store 安装官方应用。' : '安装器将运行官方 npm 包安装命令。';
    if (!window.confirm(`确定安装 ${tool.name}？${note}`)) return;
    void mutate(
      async () => {
        setSuccessBanner(messageOf(await backend.installTool(tool.id)));
        await loadTools();
      },
      { clearError: true },
    );
  };

  const uninstall = (tool: ToolStatus) => {
    if (busyNow.current) return;
    void mutate(
      async () => {
        setSuccessBanner(messageOf(await backend.uninstallTool(tool.id)));
        setUninstallTarget(null);
        await loadTools();
      },
      { clearError: true },
    );
  };

  const launch = async (tool: ToolStatus) => {
    if (busyNow.current) return;
    setErrorBanner('');
    try {
      if (tool.id.endsWith('-desktop')) {
        await backend.launchTool(tool.id);
        return;
      }
      const directory = await backend.defaultToolDirectory();
      setLaunchDirectory(typeof directory === 'string' ? directory : '');
      setLaunchTarget(tool);
    } catch (failure) {
      setErrorBanner(errorText(failure));
    }
  };

  const launchInDirectory = async (tool: ToolStatus, directory: string, resume: boolean) => {
    await backend.launchTool(tool.id, directory, resume);
    setLaunchTarget(null);
  };

  const configure = (tool: ToolStatus, apiKey: string, model: string) =>
    mutate(
      async () => {
        const outcome = asObject(await backend.configureTool(tool.id, apiKey, model));
        const changed = Array.isArray(outcome.changedFiles) ? outcome.changedFiles.map(String) : [];
        setSuccessBanner(`${messageOf(outcome)}：${changed.join('、')}`);
        setConfigureTarget(null);
      },
      { clearError: true },
    );

  const createKey = (payload: JsonObject) =>
    void mutate(
      async () => {
        const created = asObject(await backend.createKey(payload));
        setCreateKeyOpen(false);
        const secret = keySecret(created);
        if (secret) setCreatedSecret(secret);
        else setSuccessBanner('API 密钥已创建');
        await loadDashboard();
      },
      { clearError: true },
    );

  const toggleStatus = (key: JsonObject) =>
    void mutate(
      async () => {
        await backend.updateKey(commandKeyId(key), { status: isInactive(key) ? 'active' : 'inactive' });
        await loadDashboard();
      },
      { clearError: false },
    );

  const changeGroup = (key: JsonObject, groupId: string) =>
    void mutate(
      async () => {
        await backend.updateKey(commandKeyId(key), { group_id: groupIdValue(groupId) });
        await loadDashboard();
      },
      { clearError: false },
    );

  const deleteKey = (key: JsonObject) => {
    const name = typeof key.name === 'string' && key.name !== '' ? key.name : String(key.id);
    if (!window.confirm(`确定删除密钥“${name}”？该操作不可撤销。`)) return;
    void mutate(
      async () => {
        await backend.deleteKey(commandKeyId(key));
        await loadDashboard();
      },
      { clearError: false },
    );
  };

  const toggleTheme = () => setTheme((current) => (current === 'dark' ? 'light' : 'dark'));

  if (appState === 'loading') {
    return (
      <div className="centered-screen">
        <Spinner size={28} />
        <p>正在读取安全会话</p>
      </div>
    );
  }

  if (appState === 'recover-error') {
    return (
      <div className="centered-screen">
        <ShieldAlert size={40} className="recover-icon" aria-hidden="true" />
        <h1>暂时无法恢复登录</h1>
        <p className="recover-message">{errorBanner}</p>
        <div className="recover-actions">
          <button type="button" className="button primary" onClick={restore}>
            <RefreshCw size={16} aria-hidden="true" />
            重试
          </button>
          <button type="button" className="button" onClick={() => setAppState('guest')}>
            重新登录
          </button>
        </div>
      </div>
    );
  }

  if (appState === 'guest') {
    return <SignInScreen theme={theme} onToggleTheme={toggleTheme} onSignedIn={enterWorkspace} />;
  }

  return (
    <div className="frame">
      <Sidebar page={page} user={user} onNavigate={setPage} />
      <main className="workspace">
        {errorBanner ? <Banner tone="error" text={errorBanner} onClose={() => setErrorBanner('')} /> : null}
        {successBanner ? <Banner tone="success" text={successBanner} onClose={() => setSuccessBanner('')} /> : null}
        {page === 'overview' ? (
          <OverviewPage
            overview={overview}
            tools={tools}
            busy={busy}
            refreshing={refreshing}
            onRefresh={() => void refresh()}
            onInstall={install}
            onConfigure={setConfigureTarget}
            onLaunch={(tool) => void launch(tool)}
            onUninstall={setUninstallTarget}
          />
        ) : null}
        {page === 'keys' ? (
          <KeysPage
            keys={keys}
            groups={groups}
            busy={busy}
            onCreate={() => setCreateKeyOpen(true)}
            onRefresh={() => void loadDashboard()}
            onToggleStatus={toggleStatus}
            onChangeGroup={changeGroup}
            onDelete={deleteKey}
          />
        ) : null}
        {page === 'settings' ? (
          <SettingsPage theme={theme} onTheme={setTheme} onSignOut={() => void signOut()} />
        ) : null}
      </main>

      {configureTarget ? (
        <ConfigureDialog
          tool={configureTarget}
          keys={keys}
          onClose={() => setConfigureTarget(null)}
          onSave={configure}
        />
      ) : null}
      {launchTarget ? (
        <LaunchDialog
          tool={launchTarget}
          initialDirectory={launchDirectory}
          onClose={() => setLaunchTarget(null)}
          onLaunch={launchInDirectory}
        />
      ) : null}
      {uninstallTarget ? (
        <UninstallDialog
          tool={uninstallTarget}
          busy={busy}
          onClose={() => setUninstallTarget(null)}
          onConfirm={uninstall}
        />
      ) : null}
      {createKeyOpen ? (
        <CreateKeyDialog groups={groups} onClose={() => setCreateKeyOpen(false)} onCreate={createKey} />
      ) : null}
      {createdSecret !== null ? (
        <KeyCreatedDialog secret={createdSecret} onClose={() => setCreatedSecret(null)} />
      ) : null}
    </div>
  );
}
