import { RefreshCw, ShieldAlert } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { backend, listenEvent } from './backend';
import { Banner } from './components/Banner';
import { ConfigureAllDialog } from './components/ConfigureAllDialog';
import { ConfigureDialog } from './components/ConfigureDialog';
import { CreateKeyDialog } from './components/CreateKeyDialog';
import { KeyCreatedDialog } from './components/KeyCreatedDialog';
import { LaunchDialog } from './components/LaunchDialog';
import { RestoreBackupDialog } from './components/RestoreBackupDialog';
import { Sidebar } from './components/Sidebar';
import { UninstallDialog } from './components/UninstallDialog';
import { commandKeyId, groupIdValue, isInactive, keySecret } from './lib/keys';
import {
  asObject,
  errorText,
  extractGroups,
  extractList,
  isKeyringFailure,
  isObject,
  isUnauthorized,
  type JsonObject,
} from './lib/rules';
import { windowsOnlyElsewhere } from './lib/platform';
import { applyTheme, storedTheme } from './lib/theme';
import { hasConfigTarget } from './lib/toolConfig';
import {
  currentPrefill,
  findingRepairQuestion,
  readToolIds,
  readToolSetups,
  repairPrefill,
  toolNames,
  type RepairPrefill,
} from './lib/toolSetups';
import type { AppState, Page, Theme, ToolActivity, ToolSetup, ToolStatus } from './lib/types';
import { useDialog, type Dialog } from './lib/useDialog';
import { useNotices } from './lib/useNotices';
import { useOperations } from './lib/useOperations';
import { KeysPage, keySubject } from './pages/KeysPage';
import { loadingScreen } from './pages/LoadingScreen';
import { OverviewPage } from './pages/OverviewPage';
import { SettingsPage } from './pages/SettingsPage';
import { SignInScreen } from './pages/SignInScreen';

const PAGES: readonly Page[] = ['overview', 'keys', 'settings'];
// How the back end's refusal of a policy only administrators may write begins.
const NEEDS_ADMIN = '写入 Claude 用户策略需要管理员权限';

function isPage(value: unknown): value is Page {
  return PAGES.includes(value as Page);
}

function messageOf(answer: unknown): string {
  const message = asObject(answer).message;
  return typeof message === 'string' ? message : '';
}

// The success text of a change to a tool's files: its message and the files it wrote.
function outcomeText(answer: unknown): string {
  const outcome = asObject(answer);
  const changed = Array.isArray(outcome.changedFiles) ? outcome.changedFiles.map(String) : [];
  return `${messageOf(outcome)}：${changed.join('、')}`;
}

function keyLabel(key: JsonObject): string {
  return typeof key.name === 'string' && key.name !== '' ? key.name : String(key.id);
}

/** The subject under which a tool's messages replace each other. */
function toolNotice(tool: ToolStatus): string {
  return `tool:${tool.id}`;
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
  const operations = useOperations();
  const { begin, busyNow, runningNow } = operations;
  const notices = useNotices();
  const { show: showNotice, clearAll: clearBanners, clearSubject: clearNotices } = notices;
  const setErrorBanner = useCallback((text: string) => showNotice('error', text), [showNotice]);
  // The recovery screen's message is its own, so a later failure elsewhere cannot replace it and it
  // never follows the user into the workspace.
  const [recoverMessage, setRecoverMessage] = useState('');
  // Why the session ended while the workspace was open (the relay refused the token and the one
  // refresh did not help); shown on its own screen with the way back in.
  const [endedMessage, setEndedMessage] = useState('');
  const setSuccessBanner = useCallback(
    (text: string, subject?: string) => showNotice('success', text, subject),
    [showNotice],
  );
  // What a tool's row shows while it is being installed or removed.
  const [activities, setActivities] = useState<ReadonlyMap<string, ToolActivity>>(new Map());
  const configureDialog = useDialog<ToolStatus>();
  // What the configure dialog starts with: the repair's choice for "修复", the tool's current key and
  // model for "配置" when the check-up knows them, else nothing (the dialog's defaults).
  const [configurePrefill, setConfigurePrefill] = useState<RepairPrefill | undefined>(undefined);
  const [configureAllOpen, setConfigureAllOpen] = useState(false);
  const [setups, setSetups] = useState<ReadonlyMap<string, ToolSetup> | null>(null);
  const [checking, setChecking] = useState(false);
  const [checkedAt, setCheckedAt] = useState<Date | null>(null);
  const checkingNow = useRef(false);
  // Set when something changed while a check-up ran: its answer may predate the change.
  const checkStale = useRef(false);
  const setupsShown = useRef(false);
  // Keys whose disable or delete question is being prepared (the tools using them are looked up).
  const asking = useRef(new Set<string>());
  const createKeyDialog = useDialog<true>();
  const [createdSecret, setCreatedSecret] = useState<string | null>(null);
  const [launchTarget, setLaunchTarget] = useState<ToolStatus | null>(null);
  const [launchDirectory, setLaunchDirectory] = useState('');
  const uninstallDialog = useDialog<ToolStatus>();
  const [restoreTarget, setRestoreTarget] = useState<ToolStatus | null>(null);
  const [refreshing, setRefreshing] = useState(false);
  const restoreGeneration = useRef(0);
  // Counts the accounts signed in and out: an answer that belongs to an earlier one is dropped, so
  // the next account never sees the previous one's keys, banners or key strings.
  const accountSession = useRef(0);
  // Only the latest overview and key list request may fill the page; an older answer is stale.
  const dashboardTicket = useRef(0);
  // A ref mirrors the flag so that a second click in the same frame sees the first one's effect.
  const refreshingNow = useRef(false);

  const groups = useMemo(() => {
    const data = asObject(overview);
    return extractGroups(data.groups ?? data.rates);
  }, [overview]);

  useEffect(() => {
    applyTheme(theme);
  }, [theme]);

  /** A check that stays true while the account signed in now is still the one signed in. */
  const sameAccount = useCallback(() => {
    const at = accountSession.current;
    return () => accountSession.current === at;
  }, []);

  const loadTools = useCallback(
    () =>
      backend.getTools().then(
        (answer) => setTools(toToolList(answer)),
        (failure: unknown) => setErrorBanner(errorText(failure)),
      ),
    [setErrorBanner],
  );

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
  const recheckTool = (toolId: string) => recheck((setup) => setup.toolId === toolId);
  const recheckKey = (key: JsonObject) => {
    const id = commandKeyId(key);
    recheck((setup) => setup.keyId === id);
  };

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
    return backend.restoreSession().then(
      (profile) => {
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

  // Messages belong to the page they were shown on; another page starts without them. This runs
  // before the new page is painted, so they never show there even for a frame.
  useLayoutEffect(() => {
    clearBanners();
  }, [page, clearBanners]);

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
    setOverview(null);
    setKeys([]);
    setSetups(null);
    setCheckedAt(null);
    clearBanners();
    setCreatedSecret(null);
    setAppState('guest');
    setPage('overview');
  }

  // Runs one key or tool change as a tracked operation. A failure goes to the error banner, or,
  // for a change started from a dialog, into that dialog while it is open. The action gets a check
  // that tells whether the account is still the one it started for; nothing the action shows may
  // outlive a sign-out. A subject that has a change running takes no second.
  const mutate = async (
    subject: string | undefined,
    action: (live: () => boolean) => Promise<void>,
    options: {
      clearError: boolean;
      dialog?: Pick<Dialog<unknown>, 'failureReporter' | 'clearError'>;
      /** The tool the change is about: its earlier messages go, and its outcome replaces them. */
      notice?: string;
    },
  ) => {
    const end = begin(subject);
    if (!end) return;
    const live = sameAccount();
    const toBanner = (text: string) => showNotice('error', text, options.notice);
    const report = options.dialog ? options.dialog.failureReporter(toBanner) : toBanner;
    if (options.notice !== undefined) clearNotices(options.notice);
    if (options.clearError) {
      setErrorBanner('');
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

  // Shows on the tool's row what is being done to it, and since when, for as long as `work` runs.
  const trackActivity = async <T,>(tool: ToolStatus, label: string, work: () => Promise<T>): Promise<T> => {
    setActivities((shown) => new Map(shown).set(tool.id, { label, since: Date.now() }));
    try {
      return await work();
    } finally {
      setActivities((shown) => {
        const next = new Map(shown);
        next.delete(tool.id);
        return next;
      });
    }
  };

  const install = (tool: ToolStatus) => {
    if (busyNow()) return;
    const note =
      tool.id === 'chatgpt-desktop' ? '将从 Microsoft Store 安装官方应用。' : '安装器将运行官方 npm 包安装命令。';
    if (!window.confirm(`确定安装 ${tool.name}？${note}`)) return;
    void mutate(
      undefined,
      async (live) => {
        const answer = await trackActivity(tool, '正在安装…', () => backend.installTool(tool.id));
        if (live()) {
          setSuccessBanner(messageOf(answer), toolNotice(tool));
          recheckTool(tool.id);
        }
        await loadTools();
      },
      { clearError: true, notice: toolNotice(tool) },
    );
  };

  const uninstall = (tool: ToolStatus) => {
    if (busyNow()) return;
    void mutate(
      undefined,
      async (live) => {
        const answer = await trackActivity(tool, '正在卸载…', () => backend.uninstallTool(tool.id));
        if (live()) {
          setSuccessBanner(messageOf(answer), toolNotice(tool));
          recheckTool(tool.id);
        }
        uninstallDialog.close();
        await loadTools();
      },
      { clearError: true, dialog: uninstallDialog, notice: toolNotice(tool) },
    );
  };

  const launch = async (tool: ToolStatus) => {
    if (busyNow()) return;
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
      undefined,
      async (live) => {
        const outcome = await backend.configureTool(tool.id, apiKey, model).catch((error: unknown) => {
          // A policy only administrators may write: offered once, then written through the system's
          // consent prompt; a refusal there comes back as the failure of that second call.
          const message = errorText(error);
          if (!message.startsWith(NEEDS_ADMIN) || !window.confirm(`${message}\n\n是否以管理员权限写入？Windows 会请求确认。`)) {
            throw error;
          }
          return backend.configureTool(tool.id, apiKey, model, true);
        });
        if (live()) {
          setSuccessBanner(outcomeText(outcome), toolNotice(tool));
          recheckTool(tool.id);
        }
        configureDialog.close();
      },
      { clearError: true, dialog: configureDialog, notice: toolNotice(tool) },
    );

  // A finding is put right by the back end itself, after the user agreed to what it will change.
  const repairFinding = (tool: ToolStatus, setup: ToolSetup) => {
    if (busyNow() || !setup.finding) return;
    if (!window.confirm(findingRepairQuestion(setup.finding))) return;
    void mutate(
      undefined,
      async (live) => {
        const outcome = await backend.repairToolSetup(setup.toolId);
        if (live()) setSuccessBanner(outcomeText(outcome), toolNotice(tool));
        recheckTool(setup.toolId);
      },
      { clearError: true, notice: toolNotice(tool) },
    );
  };

  // The restore dialog keeps its own failure next to the confirmation it belongs to, so a failed
  // restore goes back to the dialog as a rejection rather than through `mutate`.
  const restoreBackup = async (tool: ToolStatus, path: string) => {
    const live = sameAccount();
    setErrorBanner('');
    clearNotices(toolNotice(tool));
    const outcome = await backend.restoreBackup(path);
    if (live()) {
      setSuccessBanner(outcomeText(outcome), toolNotice(tool));
      // The restored file may no longer hold our settings at all.
      recheckTool(tool.id);
    }
    setRestoreTarget(null);
  };

  // One create at a time: a double click or a second Enter while the request runs creates nothing.
  const createKey = (payload: JsonObject) =>
    void mutate(
      'create-key',
      async (live) => {
        const created = asObject(await backend.createKey(payload));
        if (!live()) return;
        createKeyDialog.close();
        const secret = keySecret(created);
        if (secret) setCreatedSecret(secret);
        else setSuccessBanner('API 密钥已创建');
        await loadDashboard();
      },
      { clearError: true, dialog: createKeyDialog },
    );

  const toggleStatus = (key: JsonObject) =>
    void mutate(
      keySubject(key),
      async () => {
        await backend.updateKey(commandKeyId(key), { status: isInactive(key) ? 'active' : 'inactive' });
        recheckKey(key);
        await loadDashboard();
      },
      { clearError: false },
    );

  const changeGroup = (key: JsonObject, groupId: string) =>
    mutate(
      keySubject(key),
      async () => {
        await backend.updateKey(commandKeyId(key), { group_id: groupIdValue(groupId) });
        recheckKey(key);
        await loadDashboard();
      },
      { clearError: false },
    );

  // Before a key is disabled or deleted, the tools whose configuration holds it are named, so the
  // user learns which tools will stop working before the request is sent. A lookup that fails is
  // said too rather than read as "no tool".
  const usageWarning = async (key: JsonObject, verb: string, consequence = '它们将无法连接'): Promise<string> => {
    try {
      const answer = await backend.toolsUsingKey(commandKeyId(key));
      const ids = readToolIds(answer);
      if (ids.length === 0) return '';
      const names = new Map(tools.map((tool) => [tool.id, tool.name]));
      return `${toolNames(ids, names)} 正在使用此密钥，${verb}后${consequence}。`;
    } catch (failure) {
      return `无法确认哪些工具正在使用此密钥：${errorText(failure)}。`;
    }
  };

  // Runs `ask` for a key unless the key has a change running or a question pending already, so a
  // second click while the first one's lookup runs asks nothing more.
  const askAbout = async (key: JsonObject, ask: () => Promise<boolean>): Promise<boolean> => {
    const subject = keySubject(key);
    if (runningNow(subject) || asking.current.has(subject)) return false;
    asking.current.add(subject);
    try {
      return await ask();
    } finally {
      asking.current.delete(subject);
    }
  };

  const toggleStatusAsked = async (key: JsonObject) => {
    const go = await askAbout(key, async () => {
      if (isInactive(key)) return true;
      const warning = await usageWarning(key, '停用');
      return !warning || window.confirm(`${warning}确定停用密钥“${keyLabel(key)}”？`);
    });
    if (go) toggleStatus(key);
  };

  // Another group may not serve the models the tools were configured with, so a key that tools use
  // is moved only after the same question as disabling it.
  const changeGroupAsked = async (key: JsonObject, groupId: string) => {
    const go = await askAbout(key, async () => {
      const warning = await usageWarning(key, '切换分组', '它们可能无法再使用所配置的模型');
      const group = groups.find((entry) => entry.id === groupId)?.name ?? groupId;
      return !warning || window.confirm(`${warning}确定将密钥“${keyLabel(key)}”移到分组“${group}”？`);
    });
    if (go) await changeGroup(key, groupId);
  };

  const deleteKey = async (key: JsonObject) => {
    // A key that is being deleted or changed is not asked about again until its request ends.
    const go = await askAbout(key, async () => {
      const warning = await usageWarning(key, '删除');
      return window.confirm(`${warning}确定删除密钥“${keyLabel(key)}”？该操作不可撤销。`);
    });
    if (!go) return;
    void mutate(
      keySubject(key),
      async () => {
        await backend.deleteKey(commandKeyId(key));
        recheckKey(key);
        await loadDashboard();
      },
      { clearError: false },
    );
  };

  const toggleTheme = () => setTheme((current) => (current === 'dark' ? 'light' : 'dark'));

  if (appState === 'loading') {
    return loadingScreen();
  }

  if (appState === 'recover-error') {
    return (
      <main className="centered-screen">
        <ShieldAlert size={40} className="recover-icon" aria-hidden="true" />
        <h1>暂时无法恢复登录</h1>
        <p className="recover-message">{recoverMessage}</p>
        {isKeyringFailure(recoverMessage) ? (
          <p className="recover-hint">系统密钥服务已锁定或不可用，会话仍保存在本机：解锁后点“重试”。</p>
        ) : null}
        <div className="recover-actions">
          <button type="button" className="button primary" onClick={restore}>
            <RefreshCw size={16} aria-hidden="true" />
            重试
          </button>
          <button type="button" className="button" onClick={signInAgain}>
            重新登录
          </button>
        </div>
      </main>
    );
  }

  if (appState === 'session-ended') {
    return (
      <main className="centered-screen">
        <ShieldAlert size={40} className="recover-icon" aria-hidden="true" />
        <h1>登录已失效</h1>
        <p className="recover-message">{endedMessage}</p>
        <p className="recover-hint">访问令牌已过期或已被撤销，刷新登录也未成功。</p>
        <div className="recover-actions">
          <button type="button" className="button primary" onClick={() => void signInAfterEnd()}>
            重新登录
          </button>
        </div>
      </main>
    );
  }

  if (appState === 'guest') {
    return <SignInScreen theme={theme} onToggleTheme={toggleTheme} onSignedIn={enterWorkspace} />;
  }

  return (
    <div className="frame">
      <Sidebar page={page} user={user} onNavigate={setPage} />
      <main className="workspace">
        {/* The messages float over the workspace's corner, in view wherever the page is scrolled, and
            take no room in it: one coming or going never moves what the user is about to click. */}
        <div className="banners">
          {notices.list.map((notice) => (
            <Banner
              key={notice.id}
              tone={notice.tone}
              text={notice.text}
              onClose={() => notices.dismiss(notice.id)}
              onHold={() => notices.hold(notice.id)}
              onRelease={() => notices.release(notice.id)}
            />
          ))}
        </div>
        {page === 'overview' ? (
          <OverviewPage
            overview={overview}
            tools={tools}
            busy={operations.busy}
            refreshing={refreshing}
            onRefresh={() => void refresh()}
            onInstall={install}
            onConfigure={(tool) => {
              // The dialog opens on what the tool uses today when the check-up has read it.
              setConfigurePrefill(currentPrefill(setups?.get(tool.id), keys));
              configureDialog.open(tool);
            }}
            onLaunch={(tool) => void launch(tool)}
            onUninstall={uninstallDialog.open}
            onRestoreBackup={setRestoreTarget}
            setups={setups}
            checking={checking}
            checkedAt={checkedAt}
            activities={activities}
            onCheck={() => void runCheck()}
            onRepair={(tool, setup) => {
              if (setup.finding) {
                repairFinding(tool, setup);
                return;
              }
              setConfigurePrefill(repairPrefill(setup, keys));
              configureDialog.open(tool);
            }}
            onShowFolder={(tool) => {
              backend.showConfigFolder(tool.id).catch((failure: unknown) => setErrorBanner(errorText(failure)));
            }}
            onConfigureAll={() => setConfigureAllOpen(true)}
          />
        ) : null}
        {page === 'keys' ? (
          <KeysPage
            keys={keys}
            groups={groups}
            busy={operations.busy}
            pendingKeys={operations.subjects}
            onCreate={() => createKeyDialog.open(true)}
            onRefresh={() => void loadDashboard()}
            onToggleStatus={(key) => void toggleStatusAsked(key)}
            onChangeGroup={changeGroupAsked}
            onDelete={(key) => void deleteKey(key)}
          />
        ) : null}
        {page === 'settings' ? (
          <SettingsPage theme={theme} onTheme={setTheme} onSignOut={() => void signOut()} />
        ) : null}
      </main>

      {configureDialog.target ? (
        <ConfigureDialog
          tool={configureDialog.target}
          keys={keys}
          initial={configurePrefill}
          error={configureDialog.error}
          onClose={configureDialog.close}
          onSave={configure}
        />
      ) : null}
      {configureAllOpen ? (
        <ConfigureAllDialog
          tools={tools.filter(
            (tool) => tool.installed && tool.supportsConfig && hasConfigTarget(tool.id) && !windowsOnlyElsewhere(tool.id),
          )}
          keys={keys}
          onClose={() => setConfigureAllOpen(false)}
          onConfigured={() => recheck(() => true)}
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
      {uninstallDialog.target ? (
        <UninstallDialog
          tool={uninstallDialog.target}
          busy={operations.busy}
          error={uninstallDialog.error}
          onClose={uninstallDialog.close}
          onConfirm={uninstall}
        />
      ) : null}
      {restoreTarget ? (
        <RestoreBackupDialog
          tool={restoreTarget}
          onClose={() => setRestoreTarget(null)}
          onRestore={(path) => restoreBackup(restoreTarget, path)}
        />
      ) : null}
      {createKeyDialog.target ? (
        <CreateKeyDialog
          groups={groups}
          creating={operations.subjects.has('create-key')}
          error={createKeyDialog.error}
          onClose={createKeyDialog.close}
          onCreate={createKey}
        />
      ) : null}
      {createdSecret !== null ? (
        <KeyCreatedDialog secret={createdSecret} onClose={() => setCreatedSecret(null)} />
      ) : null}
    </div>
  );
}
