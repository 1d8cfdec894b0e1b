// The one module that talks to the desktop shell. The shell injects `window.kelvorBridge` before the
// page's own scripts run; every command answers through a promise that resolves with the command's
// JSON result or rejects with its message.

import { isUnauthorized } from './lib/rules';

/** What the shell hands a listener: the event's name and its payload. */
export interface BridgeEvent {
  event: string;
  payload: unknown;
}

export interface KelvorBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: BridgeEvent) => void): () => void;
}

declare global {
  interface Window {
    kelvorBridge?: KelvorBridge;
  }
}

const NO_BRIDGE_MESSAGE = '当前页面不在 KELVOR 工具箱窗口中运行，无法调用本机功能';

function bridge(): KelvorBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.kelvorBridge;
}

/** Whether the page runs inside the application window. */
export function bridgeAvailable(): boolean {
  return bridge() !== undefined;
}

function invoke(command: string, args?: Record<string, unknown>): Promise<unknown> {
  const target = bridge();
  if (!target) return Promise.reject(new Error(NO_BRIDGE_MESSAGE));
  return target.invoke(command, args ?? {});
}

// The refresh in flight, shared by every account call that met a refused token meanwhile: the relay
// replaces the refresh token on each use, so a second refresh with the old one would end the session.
let pendingRefresh: Promise<unknown> | null = null;

function refreshOnce(): Promise<unknown> {
  pendingRefresh ??= invoke('restore_session').finally(() => {
    pendingRefresh = null;
  });
  return pendingRefresh;
}

// An account call whose token is refused renews the session once (restore_session refreshes it, or
// clears it when the relay refuses the refresh too) and is sent again only when that gave a profile.
// Otherwise the first refusal is the answer, so the interface can offer to sign in again.
function accountCall(command: string, args?: Record<string, unknown>): Promise<unknown> {
  return invoke(command, args).catch(async (failure: unknown) => {
    if (!isUnauthorized(failure)) throw failure;
    const profile = await refreshOnce().catch(() => null);
    if (profile === null || typeof profile !== 'object') throw failure;
    return invoke(command, args);
  });
}

/** Subscribes to a shell event's payload; outside the application window there are none to hear. */
export function listenEvent(event: string, handler: (payload: unknown) => void): () => void {
  const target = bridge();
  if (!target) return () => undefined;
  return target.listen(event, (delivered) => handler(delivered.payload));
}

export const backend = {
  restoreSession: () => invoke('restore_session'),
  loginWithToken: (token: string) => invoke('login_with_token', { token }),
  startBrowserLogin: () => invoke('start_browser_login'),
  cancelBrowserLogin: () => invoke('cancel_browser_login'),
  logout: () => invoke('logout_local'),
  getOverview: () => accountCall('get_overview'),
  listKeys: () => accountCall('list_api_keys', { page: 1, pageSize: 100 }),
  createKey: (payload: unknown) => accountCall('create_api_key', { payload }),
  updateKey: (id: number, payload: unknown) => accountCall('update_api_key', { id, payload }),
  deleteKey: (id: number) => accountCall('delete_api_key', { id }),
  getToolCatalogue: () => invoke('get_tool_catalogue'),
  getTools: () => invoke('get_tool_statuses'),
  installTool: (toolId: string) => invoke('install_tool', { toolId }),
  // `elevate` lets the back end write a policy with administrator rights (the system asks for
  // consent); the interface sends it only after the user agreed to a refusal that asks for them.
  configureTool: (toolId: string, apiKey: string, model: string, elevate?: boolean) =>
    invoke('configure_tool', { toolId, apiKey, model, ...(elevate ? { elevate: true } : {}) }),
  // With a target ("wsl:<distro>") the tool's files inside that distribution are written.
  configureToolIn: (target: string, toolId: string, apiKey: string, model: string) =>
    invoke('configure_tool', { toolId, apiKey, model, target }),
  launchTool: (toolId: string, workingDirectory?: string, resumePrevious?: boolean) =>
    invoke('launch_tool', {
      toolId,
      ...(workingDirectory === undefined ? {} : { workingDirectory }),
      resumePrevious: resumePrevious ?? false,
    }),
  testToolConnection: (toolId: string, apiKey: string) => invoke('test_tool_connection', { toolId, apiKey }),
  uninstallTool: (toolId: string) => invoke('uninstall_tool', { toolId }),
  defaultToolDirectory: () => invoke('default_tool_directory'),
  selectToolDirectory: () => invoke('select_tool_directory'),
  listBackups: (toolId?: string) => invoke('list_backups', toolId === undefined ? {} : { toolId }),
  previewBackup: (path: string) => invoke('preview_backup', { path }),
  restoreBackup: (path: string) => invoke('restore_backup', { path }),
  networkProxy: () => invoke('network_proxy'),
  checkToolSetups: () => accountCall('check_tool_setups'),
  configureTools: (apiKey: string, tools: readonly { toolId: string; model: string }[], target?: string) =>
    invoke('configure_tools', {
      apiKey,
      tools: tools.map(({ toolId, model }) => ({ toolId, model })),
      ...(target === undefined ? {} : { target }),
    }),
  checkToolSetupsIn: (target: string) => accountCall('check_tool_setups', { target }),
  toolsUsingKey: (id: number) => accountCall('tools_using_key', { id }),
  repairToolSetup: (toolId: string) => invoke('repair_tool_setup', { toolId }),
  showConfigFolder: (toolId: string) => invoke('show_config_folder', { toolId }),
  listWslTargets: () => invoke('list_wsl_targets'),
  // The distributions at once (none is started), then each one's entry of list_wsl_targets on its own.
  listWslDistributions: () => invoke('list_wsl_distributions'),
  probeWslTarget: (target: string) => invoke('probe_wsl_target', { target }),
  // Inside a distribution ("wsl:<distro>") without a folder the tool starts in the distribution's home.
  launchToolIn: (target: string, toolId: string, workingDirectory?: string) =>
    invoke('launch_tool', {
      toolId,
      target,
      ...(workingDirectory === undefined ? {} : { workingDirectory }),
      resumePrevious: false,
    }),
};

export type Backend = typeof backend;
