// Stand-in for the command wrapper in component tests: every command is a mock function and shell
// events can be fired by hand. Tests load it with `vi.mock('<path>/backend', () => import(...))`.
import { vi } from 'vitest';
import type { Backend } from '../backend';
import toolCatalogue from './toolCatalogue.json';

type Handler = (payload: unknown) => void;

const handlers = new Map<string, Set<Handler>>();

function commands() {
  return {
    restoreSession: vi.fn<Backend['restoreSession']>(),
    loginWithToken: vi.fn<Backend['loginWithToken']>(),
    startBrowserLogin: vi.fn<Backend['startBrowserLogin']>(),
    cancelBrowserLogin: vi.fn<Backend['cancelBrowserLogin']>(),
    logout: vi.fn<Backend['logout']>(),
    getOverview: vi.fn<Backend['getOverview']>(),
    listKeys: vi.fn<Backend['listKeys']>(),
    createKey: vi.fn<Backend['createKey']>(),
    updateKey: vi.fn<Backend['updateKey']>(),
    deleteKey: vi.fn<Backend['deleteKey']>(),
    getToolCatalogue: vi.fn<Backend['getToolCatalogue']>(),
    getTools: vi.fn<Backend['getTools']>(),
    installTool: vi.fn<Backend['installTool']>(),
    configureTool: vi.fn<Backend['configureTool']>(),
    configureToolIn: vi.fn<Backend['configureToolIn']>(),
    launchTool: vi.fn<Backend['launchTool']>(),
    testToolConnection: vi.fn<Backend['testToolConnection']>(),
    uninstallTool: vi.fn<Backend['uninstallTool']>(),
    defaultToolDirectory: vi.fn<Backend['defaultToolDirectory']>(),
    selectToolDirectory: vi.fn<Backend['selectToolDirectory']>(),
    listBackups: vi.fn<Backend['listBackups']>(),
    previewBackup: vi.fn<Backend['previewBackup']>(),
    restoreBackup: vi.fn<Backend['restoreBackup']>(),
    networkProxy: vi.fn<Backend['networkProxy']>(),
    checkToolSetups: vi.fn<Backend['checkToolSetups']>(),
    configureTools: vi.fn<Backend['configureTools']>(),
    checkToolSetupsIn: vi.fn<Backend['checkToolSetupsIn']>(),
    toolsUsingKey: vi.fn<Backend['toolsUsingKey']>(),
    repairToolSetup: vi.fn<Backend['repairToolSetup']>(),
    showConfigFolder: vi.fn<Backend['showConfigFolder']>(),
    listWslTargets: vi.fn<Backend['listWslTargets']>(),
    listWslDistributions: vi.fn<Backend['listWslDistributions']>(),
    probeWslTarget: vi.fn<Backend['probeWslTarget']>(),
    launchToolIn: vi.fn<Backend['launchToolIn']>(),
  };
}

export const backend = commands();

export const bridgeAvailable = vi.fn(() => true);

export const listenEvent = vi.fn((event: string, handler: Handler) => {
  const set = handlers.get(event) ?? new Set<Handler>();
  set.add(handler);
  handlers.set(event, set);
  return () => {
    set.delete(handler);
  };
});

/** Delivers a shell event to the current listeners. */
export function emit(event: string, payload: unknown): void {
  for (const handler of [...(handlers.get(event) ?? [])]) handler(payload);
}

export function listenerCount(event: string): number {
  return handlers.get(event)?.size ?? 0;
}

/** Every command resolves with null until a test says otherwise. */
export function resetBackend(): void {
  handlers.clear();
  bridgeAvailable.mockReset().mockReturnValue(true);
  listenEvent.mockClear();
  for (const command of Object.values(backend)) command.mockReset().mockResolvedValue(null);
  // The back end's own rows (a C++ test keeps this file equal to its answer).
  backend.getToolCatalogue.mockResolvedValue(toolCatalogue);
}

export interface Deferred<T> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (reason: unknown) => void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
