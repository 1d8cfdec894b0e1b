import { afterEach, describe, expect, it, vi } from 'vitest';
import { backend, listenEvent, type KelvorBridge } from './backend';

afterEach(() => {
  delete window.kelvorBridge;
});

function installBridge() {
  const invoke = vi.fn<KelvorBridge['invoke']>(() => Promise.resolve('answer'));
  const unlisten = vi.fn();
  const listen = vi.fn<KelvorBridge['listen']>(() => unlisten);
  window.kelvorBridge = { invoke, listen };
  return { invoke, listen, unlisten };
}

describe('backend', () => {
  it.each([
    ['restoreSession', () => backend.restoreSession(), 'restore_session', {}],
    ['logout', () => backend.logout(), 'logout_local', {}],
    ['listKeys', () => backend.listKeys(), 'list_api_keys', { page: 1, pageSize: 100 }],
    ['createKey', () => backend.createKey({ name: 'k' }), 'create_api_key', { payload: { name: 'k' } }],
    ['updateKey', () => backend.updateKey(3, { status: 'active' }), 'update_api_key', { id: 3, payload: { status: 'active' } }],
    ['deleteKey', () => backend.deleteKey(3), 'delete_api_key', { id: 3 }],
    ['getToolCatalogue', () => backend.getToolCatalogue(), 'get_tool_catalogue', {}],
    ['getTools', () => backend.getTools(), 'get_tool_statuses', {}],
    ['configureTool', () => backend.configureTool('pi', 'sk', 'm'), 'configure_tool', { toolId: 'pi', apiKey: 'sk', model: 'm' }],
    [
      'configureTool with administrator rights',
      () => backend.configureTool('claude-desktop', 'sk', 'm', true),
      'configure_tool',
      { toolId: 'claude-desktop', apiKey: 'sk', model: 'm', elevate: true },
    ],
    ['launchTool (id only)', () => backend.launchTool('claude-desktop'), 'launch_tool', { toolId: 'claude-desktop', resumePrevious: false }],
    [
      'launchTool (folder and resume)',
      () => backend.launchTool('codex', 'C:\\work', true),
      'launch_tool',
      { toolId: 'codex', workingDirectory: 'C:\\work', resumePrevious: true },
    ],
    ['testToolConnection', () => backend.testToolConnection('codex', 'sk'), 'test_tool_connection', { toolId: 'codex', apiKey: 'sk' }],
    ['selectToolDirectory', () => backend.selectToolDirectory(), 'select_tool_directory', {}],
    ['listBackups (all tools)', () => backend.listBackups(), 'list_backups', {}],
    ['listBackups (one tool)', () => backend.listBackups('grok'), 'list_backups', { toolId: 'grok' }],
    ['previewBackup', () => backend.previewBackup('/b/x.bak'), 'preview_backup', { path: '/b/x.bak' }],
    ['restoreBackup', () => backend.restoreBackup('/b/x.bak'), 'restore_backup', { path: '/b/x.bak' }],
    ['checkToolSetups', () => backend.checkToolSetups(), 'check_tool_setups', {}],
    [
      'configureTools (only the two fields of each tool)',
      () => backend.configureTools('sk', [{ toolId: 'pi', model: 'm', name: 'Pi' } as { toolId: string; model: string }]),
      'configure_tools',
      { apiKey: 'sk', tools: [{ toolId: 'pi', model: 'm' }] },
    ],
    [
      'configureTools (inside a distribution)',
      () => backend.configureTools('sk', [{ toolId: 'codex', model: 'm' }], 'wsl:Ubuntu'),
      'configure_tools',
      { apiKey: 'sk', tools: [{ toolId: 'codex', model: 'm' }], target: 'wsl:Ubuntu' },
    ],
    [
      'configureToolIn',
      () => backend.configureToolIn('wsl:Ubuntu', 'codex', 'sk', 'm'),
      'configure_tool',
      { toolId: 'codex', apiKey: 'sk', model: 'm', target: 'wsl:Ubuntu' },
    ],
    ['listWslDistributions', () => backend.listWslDistributions(), 'list_wsl_distributions', {}],
    ['probeWslTarget', () => backend.probeWslTarget('wsl:Ubuntu'), 'probe_wsl_target', { target: 'wsl:Ubuntu' }],
    ['checkToolSetupsIn', () => backend.checkToolSetupsIn('wsl:Ubuntu'), 'check_tool_setups', { target: 'wsl:Ubuntu' }],
    ['toolsUsingKey', () => backend.toolsUsingKey(7), 'tools_using_key', { id: 7 }],
    ['repairToolSetup', () => backend.repairToolSetup('pi'), 'repair_tool_setup', { toolId: 'pi' }],
    ['showConfigFolder', () => backend.showConfigFolder('codex'), 'show_config_folder', { toolId: 'codex' }],
  ])('%s sends its command with exactly its arguments', async (_, call, command, args) => {
    const { invoke } = installBridge();
    await expect(call()).resolves.toBe('answer');
    expect(invoke).toHaveBeenCalledWith(command, args);
  });

  it('passes a command rejection through unchanged', async () => {
    const { invoke } = installBridge();
    invoke.mockRejectedValueOnce('本机工具检测失败：boom');
    await expect(backend.getTools()).rejects.toBe('本机工具检测失败：boom');
  });

  it('renews a refused session once, shared by the calls that met it, and sends them again', async () => {
    const { invoke } = installBridge();
    let refreshed = false;
    invoke.mockImplementation((command) => {
      if (command === 'restore_session') {
        refreshed = true;
        return Promise.resolve({ email: 'amy@example.com' });
      }
      return refreshed ? Promise.resolve(command) : Promise.reject(new Error('访问令牌无效或已过期（HTTP 401）'));
    });
    await expect(Promise.all([backend.getOverview(), backend.listKeys()])).resolves.toEqual([
      'get_overview',
      'list_api_keys',
    ]);
    expect(invoke.mock.calls.filter(([command]) => command === 'restore_session')).toHaveLength(1);
  });

  it.each([
    ['the session was cleared', () => Promise.resolve(null)],
    ['the refresh failed', () => Promise.reject(new Error('无法连接'))],
  ])('answers with the refusal when %s, and sends the call only once', async (_, restore) => {
    const { invoke } = installBridge();
    invoke.mockImplementation((command) =>
      command === 'restore_session' ? restore() : Promise.reject(new Error('访问令牌无效或已过期（HTTP 401）')),
    );
    await expect(backend.deleteKey(3)).rejects.toThrow('访问令牌无效或已过期（HTTP 401）');
    expect(invoke.mock.calls.map(([command]) => command)).toEqual(['delete_api_key', 'restore_session']);
  });

  it('never renews for a refused API key or another failure', async () => {
    const { invoke } = installBridge();
    invoke.mockRejectedValue('API Key 无效（HTTP 401）');
    await expect(backend.testToolConnection('codex', 'sk')).rejects.toBe('API Key 无效（HTTP 401）');
    invoke.mockRejectedValue('服务器错误（HTTP 500）');
    await expect(backend.getOverview()).rejects.toBe('服务器错误（HTTP 500）');
    expect(invoke).not.toHaveBeenCalledWith('restore_session', expect.anything());
  });

  it('rejects every command outside the application window', async () => {
    await expect(backend.getOverview()).rejects.toThrow('KELVOR 工具箱窗口');
    expect(listenEvent('navigate', () => undefined)).toBeTypeOf('function');
  });

  it('subscribes through the bridge, hands the handler the payload and gives back unlisten', () => {
    const { listen, unlisten } = installBridge();
    const heard: unknown[] = [];
    const stop = listenEvent('navigate', (payload) => heard.push(payload));
    expect(listen).toHaveBeenCalledWith('navigate', expect.any(Function));
    // The shell delivers the event's name with its payload; handlers see the payload alone.
    listen.mock.calls[0][1]({ event: 'navigate', payload: 'keys' });
    expect(heard).toEqual(['keys']);
    stop();
    expect(unlisten).toHaveBeenCalled();
  });
});
