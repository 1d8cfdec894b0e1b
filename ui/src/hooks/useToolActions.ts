import { useCallback, useRef, useState } from 'react';
import { backend } from '../backend';
import { installsFromStore, isDesktopApp } from '../lib/catalogue';
import { asObject, errorText, isObject } from '../lib/rules';
import { currentPrefill, findingRepairQuestion, repairPrefill, type RepairPrefill } from '../lib/toolSetups';
import type { ToolActivity, ToolSetup, ToolStatus } from '../lib/types';
import { useDialog } from '../lib/useDialog';
import type { Notices } from '../lib/useNotices';
import type { Operations } from '../lib/useOperations';
import type { Mutate } from './useMutate';
import type { Session } from './useSession';

// How the back end's refusal of a policy only administrators may write begins.
const NEEDS_ADMIN = '写入 Claude 用户策略需要管理员权限';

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

/** The subject under which a tool's messages replace each other. */
function toolNotice(tool: ToolStatus): string {
  return `tool:${tool.id}`;
}

function toToolList(answer: unknown): ToolStatus[] {
  return Array.isArray(answer) ? answer.filter(isObject).map((tool) => tool as unknown as ToolStatus) : [];
}

interface ToolActionsInput {
  session: Pick<Session, 'sameAccount' | 'account' | 'check'>;
  notices: Pick<Notices, 'show' | 'clearSubject'>;
  operations: Pick<Operations, 'busyNow'>;
  mutate: Mutate;
}

/**
 * The tool list and what the overview page does with it: install, uninstall, launch, configure,
 * repair and restore a tool, each with the dialog it opens, and the page's refresh.
 */
export function useToolActions({ session, notices, operations, mutate }: ToolActionsInput) {
  const { sameAccount, account, check } = session;
  const { loadDashboard, keys } = account;
  const { setups, recheckTool } = check;
  const { show: showNotice, clearSubject: clearNotices } = notices;
  const { busyNow } = operations;
  const setErrorBanner = useCallback((text: string) => showNotice('error', text), [showNotice]);
  const setSuccessBanner = useCallback(
    (text: string, subject?: string) => showNotice('success', text, subject),
    [showNotice],
  );
  const [tools, setTools] = useState<ToolStatus[]>([]);
  // What a tool's row shows while it is being installed or removed.
  const [activities, setActivities] = useState<ReadonlyMap<string, ToolActivity>>(new Map());
  const configureDialog = useDialog<ToolStatus>();
  // What the configure dialog starts with: the repair's choice for "修复", the tool's current key and
  // model for "配置" when the check-up knows them, else nothing (the dialog's defaults).
  const [configurePrefill, setConfigurePrefill] = useState<RepairPrefill | undefined>(undefined);
  const [configureAllOpen, setConfigureAllOpen] = useState(false);
  const [launchTarget, setLaunchTarget] = useState<ToolStatus | null>(null);
  const [launchDirectory, setLaunchDirectory] = useState('');
  const uninstallDialog = useDialog<ToolStatus>();
  const [restoreTarget, setRestoreTarget] = useState<ToolStatus | null>(null);
  const [refreshing, setRefreshing] = useState(false);
  // A ref mirrors the flag so that a second click in the same frame sees the first one's effect.
  const refreshingNow = useRef(false);

  const loadTools = useCallback(
    () =>
      backend.getTools().then(
        (answer) => setTools(toToolList(answer)),
        (failure: unknown) => setErrorBanner(errorText(failure)),
      ),
    [setErrorBanner],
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

  // Shows on the tool's row what is being done to it, and since when, for as long as `work` runs.
  const trackActivity = async <T>(tool: ToolStatus, label: string, work: () => Promise<T>): Promise<T> => {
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
      installsFromStore(tool.id) ? '将从 Microsoft Store 安装官方应用。' : '安装器将运行官方 npm 包安装命令。';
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
      if (isDesktopApp(tool.id)) {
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

  // The dialog opens on what the tool uses today when the check-up has read it.
  const openConfigure = (tool: ToolStatus) => {
    setConfigurePrefill(currentPrefill(setups?.get(tool.id), keys));
    configureDialog.open(tool);
  };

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

  // Any other repair is a configure dialog that starts with the repair's choice.
  const repair = (tool: ToolStatus, setup: ToolSetup) => {
    if (setup.finding) {
      repairFinding(tool, setup);
      return;
    }
    setConfigurePrefill(repairPrefill(setup, keys));
    configureDialog.open(tool);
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

  const showFolder = (tool: ToolStatus) => {
    backend.showConfigFolder(tool.id).catch((failure: unknown) => setErrorBanner(errorText(failure)));
  };

  return {
    tools,
    loadTools,
    refreshing,
    refresh,
    activities,
    install,
    launch,
    launchTarget,
    launchDirectory,
    closeLaunch: () => setLaunchTarget(null),
    launchInDirectory,
    configureDialog,
    configurePrefill,
    openConfigure,
    configure,
    repair,
    configureAllOpen,
    setConfigureAllOpen,
    uninstallDialog,
    uninstall,
    restoreTarget,
    setRestoreTarget,
    restoreBackup,
    showFolder,
  };
}

export type ToolActions = ReturnType<typeof useToolActions>;
