import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent, { type UserEvent } from '@testing-library/user-event';
import { StrictMode } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from './App';
import { forgetCatalogue } from './lib/catalogue';
import toolCatalogue from './test-support/toolCatalogue.json';
import { backend, bridgeAvailable, deferred, emit, listenEvent, listenerCount, resetBackend } from './test-support/backendMock';

vi.mock('./backend', () => import('./test-support/backendMock'));

const PROFILE = { username: 'amy', email: 'amy@example.com' };

const TOOLS = [
  { id: 'codex', name: 'Codex CLI', installed: true, version: '0.9.1', supportsInstall: true, supportsConfig: true },
  { id: 'grok', name: 'Grok Build', installed: false, version: null, supportsInstall: true, supportsConfig: true },
  { id: 'claude-desktop', name: 'Claude', installed: true, version: null, supportsInstall: false, supportsConfig: true },
  { id: 'chatgpt-desktop', name: 'ChatGPT', installed: false, version: null, supportsInstall: false, supportsConfig: true },
];

const WINDOWS_AGENT = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Edg/140.0';
const LINUX_AGENT = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/16.0 Safari/605.1.15';

beforeEach(() => {
  resetBackend();
  backend.getTools.mockResolvedValue(TOOLS);
  vi.restoreAllMocks();
  // The desktop apps are Windows programs; most cases run as the Windows app does.
  vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(WINDOWS_AGENT);
});

// Delivers a shell event and lets the promises it starts settle.
async function fire(event: string, payload: unknown) {
  await act(async () => {
    emit(event, payload);
    await Promise.resolve();
  });
}

async function renderSignedIn() {
  backend.restoreSession.mockResolvedValue(PROFILE);
  render(<App />);
  await screen.findByRole('heading', { name: '概览' });
}

describe('session restore', () => {
  it('lets only the latest of two overlapping restores decide the screen', async () => {
    const first = deferred();
    const second = deferred();
    backend.restoreSession.mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    // Strict mode mounts twice, so start-up itself sends two restores.
    render(
      <StrictMode>
        <App />
      </StrictMode>,
    );
    expect(backend.restoreSession).toHaveBeenCalledTimes(2);

    await act(async () => {
      first.resolve(PROFILE);
      await first.promise;
    });
    expect(screen.getByText('正在读取安全会话')).toBeInTheDocument();

    await act(async () => {
      second.resolve(null);
      await second.promise;
    });
    expect(screen.getByRole('heading', { name: '登录 KELVOR 工具箱' })).toBeInTheDocument();
    expect(backend.getOverview).not.toHaveBeenCalled();
  });

  it('shows the recovery screen on failure and retries on request', async () => {
    const user = userEvent.setup();
    backend.restoreSession.mockRejectedValueOnce('读取会话失败：凭据库已锁定').mockResolvedValueOnce(PROFILE);
    render(<App />);

    expect(await screen.findByRole('heading', { name: '暂时无法恢复登录' })).toBeInTheDocument();
    expect(screen.getByText('读取会话失败：凭据库已锁定')).toBeInTheDocument();

    await user.click(screen.getByRole('button', { name: '重试' }));
    await screen.findByRole('heading', { name: '概览' });
    expect(backend.getOverview).toHaveBeenCalledTimes(1);
    expect(backend.listKeys).toHaveBeenCalledTimes(1);
  });

  it('asks for the tool catalogue once, and a failure to read it is the recovery screen', async () => {
    const user = userEvent.setup();
    forgetCatalogue();
    backend.getToolCatalogue.mockRejectedValueOnce('工具目录读取失败').mockResolvedValue(toolCatalogue);
    backend.restoreSession.mockResolvedValue(PROFILE);
    render(<App />);

    expect(await screen.findByRole('heading', { name: '暂时无法恢复登录' })).toBeInTheDocument();
    expect(screen.getByText('工具目录读取失败')).toBeInTheDocument();
    expect(backend.getOverview).not.toHaveBeenCalled();

    await user.click(screen.getByRole('button', { name: '重试' }));
    await screen.findByRole('heading', { name: '概览' });
    await user.click(screen.getByRole('button', { name: '刷新' }));
    await waitFor(() => expect(backend.getOverview).toHaveBeenCalledTimes(2));
    expect(backend.getToolCatalogue).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['loading', () => backend.restoreSession.mockReturnValue(new Promise(() => undefined)), '正在读取安全会话'],
    ['recovery', () => backend.restoreSession.mockRejectedValue('读取会话失败：凭据库已锁定'), '暂时无法恢复登录'],
  ])('gives the %s screen a main landmark with its heading', async (_, answer, heading) => {
    answer();
    render(<App />);
    const main = await screen.findByRole('main');
    expect(within(main).getByRole('heading', { level: 1 })).toHaveTextContent(heading);
  });

  it('says a locked keyring is not a sign-out and offers to try again', async () => {
    backend.restoreSession.mockRejectedValue('读取会话失败：无法访问系统密钥服务（Secret Service）：已锁定');
    render(<App />);
    expect(await screen.findByText(/系统密钥服务已锁定或不可用/)).toBeInTheDocument();
    expect(screen.getByRole('button', { name: '重试' })).toBeEnabled();
    expect(screen.queryByRole('heading', { name: '登录 KELVOR 工具箱' })).not.toBeInTheDocument();
  });

  it('offers to sign in again when the token stays refused, clearing the session first', async () => {
    const user = userEvent.setup();
    backend.getOverview.mockRejectedValue('访问令牌无效或已过期（HTTP 401）');
    backend.restoreSession.mockResolvedValue(PROFILE);
    render(<App />);
    expect(await screen.findByRole('heading', { name: '登录已失效' })).toBeInTheDocument();
    expect(screen.getByText('访问令牌无效或已过期（HTTP 401）')).toBeInTheDocument();
    expect(screen.queryByRole('heading', { name: '概览' })).not.toBeInTheDocument();

    await user.click(screen.getByRole('button', { name: '重新登录' }));
    expect(backend.logout).toHaveBeenCalledTimes(1);
    expect(await screen.findByRole('heading', { name: '登录 KELVOR 工具箱' })).toBeInTheDocument();
  });

  it('goes to the sign-in screen from the recovery screen', async () => {
    const user = userEvent.setup();
    backend.restoreSession.mockRejectedValue('失败');
    render(<App />);
    await user.click(await screen.findByRole('button', { name: '重新登录' }));
    expect(screen.getByRole('button', { name: /浏览器快捷登录/ })).toBeEnabled();
  });
});

describe('browser sign-in', () => {
  async function renderGuest() {
    backend.restoreSession.mockResolvedValueOnce(null);
    render(<App />);
    await screen.findByRole('heading', { name: '登录 KELVOR 工具箱' });
    // Inside the app window the screen subscribes in an effect, which may run after its first paint.
    if (bridgeAvailable()) await waitFor(() => expect(listenerCount('oauth://completed')).toBeGreaterThan(0));
  }

  it('enters the workspace with the user the event carries', async () => {
    const user = userEvent.setup();
    await renderGuest();
    await user.click(screen.getByRole('button', { name: /浏览器快捷登录/ }));
    expect(screen.getByRole('button', { name: /等待浏览器授权/ })).toBeDisabled();

    await fire('oauth://completed', { success: true, user: { email: 'bo@example.com' }, error: null });
    expect(await screen.findByText('bo')).toBeInTheDocument();
    expect(screen.getByText('bo@example.com')).toBeInTheDocument();
    expect(backend.restoreSession).toHaveBeenCalledTimes(1);
    expect(backend.getOverview).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['a failure with its message', { success: false, user: null, error: '授权被拒绝' }, null, '授权被拒绝'],
    ['a failure without message', { success: false, user: null, error: '' }, null, '浏览器登录未完成'],
    [
      'an authorisation refused in the browser',
      { success: false, user: null, error: '浏览器登录未完成：access_denied' },
      null,
      '已在浏览器中拒绝授权，未登录；如需登录请重新开始（access_denied）',
    ],
    ['a success whose profile cannot be read', { success: true, user: null, error: null }, null, '登录已完成，但无法读取账户资料'],
  ])('stays on the sign-in screen after %s', async (_, payload, restored, message) => {
    await renderGuest();
    backend.restoreSession.mockResolvedValueOnce(restored);
    await fire('oauth://completed', payload);
    expect(await screen.findByRole('alert')).toHaveTextContent(message);
    expect(screen.getByRole('heading', { name: '登录 KELVOR 工具箱' })).toBeInTheDocument();
    expect(backend.restoreSession).toHaveBeenCalledTimes(payload.success ? 2 : 1);
    // A failure leaves nothing pending in the back end, so the next start is not refused.
    expect(backend.cancelBrowserLogin).toHaveBeenCalledTimes(payload.success ? 0 : 1);
  });

  it('reads the profile once when the event carries no user', async () => {
    await renderGuest();
    backend.restoreSession.mockResolvedValueOnce(PROFILE);
    await fire('oauth://completed', { success: true, user: null, error: null });
    expect(await screen.findByText('amy')).toBeInTheDocument();
    expect(backend.restoreSession).toHaveBeenCalledTimes(2);
  });

  it('shows a failed start and a failed cancel', async () => {
    const user = userEvent.setup();
    await renderGuest();
    backend.startBrowserLogin.mockRejectedValueOnce('无法打开浏览器');
    await user.click(screen.getByRole('button', { name: /浏览器快捷登录/ }));
    expect(screen.getByRole('alert')).toHaveTextContent('无法打开浏览器');

    backend.cancelBrowserLogin.mockRejectedValueOnce('登录状态不可用');
    await user.click(screen.getByRole('button', { name: /浏览器快捷登录/ }));
    await user.click(screen.getByRole('button', { name: '取消' }));
    expect(screen.getByRole('alert')).toHaveTextContent('登录状态不可用');
    expect(screen.queryByRole('button', { name: '取消' })).not.toBeInTheDocument();
  });

  it('keeps the keyboard on the screen while it waits for the browser', async () => {
    const user = userEvent.setup();
    await renderGuest();
    backend.cancelBrowserLogin.mockResolvedValue(null);
    screen.getByRole('button', { name: /浏览器快捷登录/ }).focus();
    await user.keyboard('{Enter}');
    expect(screen.getByRole('button', { name: '取消' })).toHaveFocus();
    await user.keyboard('{Enter}');
    expect(screen.getByRole('button', { name: /浏览器快捷登录/ })).toHaveFocus();
  });

  it('does not listen for sign-in events outside the application window', async () => {
    bridgeAvailable.mockReturnValue(false);
    await renderGuest();
    expect(listenEvent.mock.calls.map(([event]) => event)).not.toContain('oauth://completed');
  });
});

describe('workspace', () => {
  it('shows the account figures and the tool rows', async () => {
    backend.getOverview.mockResolvedValue({
      profile: { balance: null, quota: 12.5 },
      keys: { total: 0, data: [{}, {}, {}] },
      usage: { today_cost: '0.75', request_count: 12345 },
    });
    await renderSignedIn();
    expect(await screen.findByText('US$12.50')).toBeInTheDocument();
    expect(screen.getByText('3')).toBeInTheDocument();
    expect(screen.getByText('US$0.75')).toBeInTheDocument();
    expect(screen.getByText('12,345')).toBeInTheDocument();

    const chatgpt = screen.getByText('ChatGPT').closest('li');
    expect(chatgpt).not.toBeNull();
    expect(within(chatgpt as HTMLElement).getByText('官方商店')).toBeInTheDocument();
    // Not installed, but its settings may still have backups to restore.
    expect(within(chatgpt as HTMLElement).getByRole('button', { name: 'ChatGPT 更多' })).toBeEnabled();
    const claude = screen.getByText('Claude').closest('li') as HTMLElement;
    expect(within(claude).getByText('已安装')).toBeInTheDocument();
    expect(within(claude).getByRole('button', { name: '启动' })).toBeInTheDocument();
  });

  it('keeps both overview and keys when one of the two calls fails', async () => {
    backend.getOverview.mockRejectedValue('读取概览失败（HTTP 502）');
    backend.listKeys.mockResolvedValue({ records: [{ id: 1, name: 'k1' }] });
    await renderSignedIn();
    expect(await screen.findByRole('alert')).toHaveTextContent('读取概览失败（HTTP 502）');
    expect(screen.getAllByText('暂无数据')).toHaveLength(4);

    await userEvent.click(screen.getByRole('button', { name: 'API 密钥' }));
    expect(screen.getByText('该账户还没有 API 密钥')).toBeInTheDocument();
  });

  it('follows navigate events and ignores unknown pages', async () => {
    await renderSignedIn();
    act(() => emit('navigate', 'help'));
    expect(screen.getByRole('heading', { name: '概览' })).toBeInTheDocument();
    act(() => emit('navigate', 'settings'));
    expect(screen.getByRole('heading', { name: '设置' })).toBeInTheDocument();
  });

  it('installs only after confirmation', async () => {
    const user = userEvent.setup();
    const confirm = vi.spyOn(window, 'confirm').mockReturnValueOnce(false).mockReturnValueOnce(true);
    backend.installTool.mockResolvedValue({ message: 'Grok Build 安装完成', details: null, changedFiles: [] });
    await renderSignedIn();
    const grok = screen.getByText('Grok Build').closest('li') as HTMLElement;

    await user.click(within(grok).getByRole('button', { name: '安装' }));
    expect(confirm).toHaveBeenLastCalledWith('确定安装 Grok Build？安装器将运行官方 npm 包安装命令。');
    expect(backend.installTool).not.toHaveBeenCalled();

    await user.click(within(grok).getByRole('button', { name: '安装' }));
    expect(backend.installTool).toHaveBeenCalledWith('grok');
    expect(await screen.findByRole('status')).toHaveTextContent('Grok Build 安装完成');
    expect(backend.getTools).toHaveBeenCalledTimes(2);
  });

  it('shows the last lines of a failed install as a block, as npm printed them', async () => {
    const user = userEvent.setup();
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    backend.installTool.mockRejectedValue('Grok Build 安装失败：npm ERR! code E404\nnpm ERR! 404 Not Found - GET https://registry/x');
    await renderSignedIn();
    const grok = screen.getByText('Grok Build').closest('li') as HTMLElement;
    await user.click(within(grok).getByRole('button', { name: '安装' }));

    const alert = await screen.findByRole('alert');
    expect(alert).toHaveTextContent(/^Grok Build 安装失败：/);
    const block = alert.querySelector('pre');
    expect(block?.textContent).toBe('npm ERR! code E404\nnpm ERR! 404 Not Found - GET https://registry/x');
  });

  it('launches desktop apps directly and asks for a folder for command-line tools', async () => {
    const user = userEvent.setup();
    backend.defaultToolDirectory.mockResolvedValue('/home/amy');
    await renderSignedIn();

    const claude = screen.getByText('Claude').closest('li') as HTMLElement;
    await user.click(within(claude).getByRole('button', { name: '启动' }));
    expect(backend.launchTool).toHaveBeenCalledWith('claude-desktop');
    expect(backend.defaultToolDirectory).not.toHaveBeenCalled();
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();

    const codex = screen.getByText('Codex CLI').closest('li') as HTMLElement;
    await user.click(within(codex).getByRole('button', { name: '启动' }));
    const dialog = await screen.findByRole('dialog', { name: '启动 Codex CLI' });
    expect(within(dialog).getByLabelText('工作目录')).toHaveValue('/home/amy');
  });

  it('uninstalls from the tool menu and keeps the dialog open on failure', async () => {
    const user = userEvent.setup();
    backend.uninstallTool.mockRejectedValueOnce('卸载失败').mockResolvedValueOnce({ message: '已卸载', details: null, changedFiles: [] });
    await renderSignedIn();

    await user.click(screen.getByRole('button', { name: 'Codex CLI 更多' }));
    await user.click(screen.getByRole('menuitem', { name: '卸载' }));
    const dialog = screen.getByRole('dialog', { name: '卸载 Codex CLI' });
    expect(dialog).toHaveTextContent('确定卸载此工具？已有配置与备份将保留。');

    await user.click(within(dialog).getByRole('button', { name: '卸载' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('卸载失败');
    expect(screen.getByRole('dialog')).toBeInTheDocument();

    await user.click(within(dialog).getByRole('button', { name: '卸载' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).not.toBeInTheDocument());
    expect(screen.getByRole('status')).toHaveTextContent('已卸载');
  });

  // The page behind a dialog is dimmed and inert, so a failure there would be neither seen nor heard.
  it.each([
    [
      'uninstall',
      '卸载 Codex CLI',
      async (user: UserEvent) => {
        backend.uninstallTool.mockRejectedValue('卸载任务失败：npm 返回退出码 1');
        await user.click(screen.getByRole('button', { name: 'Codex CLI 更多' }));
        await user.click(screen.getByRole('menuitem', { name: '卸载' }));
        await user.click(within(screen.getByRole('dialog')).getByRole('button', { name: '卸载' }));
      },
      '卸载任务失败：npm 返回退出码 1',
    ],
    [
      'configure',
      '配置 Codex CLI',
      async (user: UserEvent) => {
        backend.testToolConnection.mockResolvedValue({ message: '连接成功', models: ['gpt-5.6'] });
        backend.configureTool.mockRejectedValue('配置文件不是有效的 TOML，未进行覆盖');
        await user.click(within(screen.getByText('Codex CLI').closest('li') as HTMLElement).getByRole('button', { name: '配置' }));
        await user.type(screen.getByLabelText('API Key'), 'sk-typed-0123456789');
        await user.click(screen.getByRole('button', { name: '测试连接' }));
        await user.click(await screen.findByRole('checkbox', { name: '确认修改上述设置并保存密钥' }));
        await user.click(screen.getByRole('button', { name: '写入配置' }));
      },
      '配置文件不是有效的 TOML，未进行覆盖',
    ],
    [
      'create-key',
      '创建 API 密钥',
      async (user: UserEvent) => {
        backend.createKey.mockRejectedValue('创建失败（HTTP 429）');
        await user.click(screen.getByRole('button', { name: 'API 密钥' }));
        await user.click(await screen.findByRole('button', { name: '创建 API 密钥' }));
        await user.click(within(screen.getByRole('dialog')).getByRole('button', { name: '创建' }));
      },
      '创建失败（HTTP 429）',
    ],
  ])('tells a failed %s inside its open dialog, not in the banner behind it', async (_, title, fail, message) => {
    const user = userEvent.setup();
    await renderSignedIn();
    await fail(user);
    const dialog = screen.getByRole('dialog', { name: title });
    expect(await within(dialog).findByRole('alert')).toHaveTextContent(message);
    expect(screen.getAllByRole('alert')).toHaveLength(1);
  });

  it('tells the banner of a create that fails after its dialog was closed', async () => {
    const user = userEvent.setup();
    await renderSignedIn();
    const answer = deferred();
    backend.createKey.mockReturnValue(answer.promise);
    await user.click(screen.getByRole('button', { name: 'API 密钥' }));
    await user.click(await screen.findByRole('button', { name: '创建 API 密钥' }));
    await user.click(within(screen.getByRole('dialog')).getByRole('button', { name: '创建' }));
    await user.keyboard('{Escape}');
    // Opened again, the dialog is a new one: the earlier request's failure is not its own.
    await user.click(screen.getByRole('button', { name: '创建 API 密钥' }));
    await act(async () => {
      answer.reject('创建失败（HTTP 500）');
      await answer.promise.catch(() => undefined);
    });
    expect(within(screen.getByRole('dialog')).queryByRole('alert')).not.toBeInTheDocument();
    expect(screen.getByRole('alert')).toHaveTextContent('创建失败（HTTP 500）');
  });

  it('shows the configure outcome with the changed files', async () => {
    const user = userEvent.setup();
    backend.listKeys.mockResolvedValue([{ id: 1, name: 'main', key: 'sk-abcdefghijklmnop' }]);
    backend.testToolConnection.mockResolvedValue({ message: '连接成功', models: ['gpt-5.6'] });
    backend.configureTool.mockResolvedValue({
      message: 'KELVOR 配置已写入',
      details: null,
      changedFiles: ['/home/amy/.codex/config.toml', '/home/amy/.codex/auth.json'],
    });
    await renderSignedIn();
    const codex = screen.getByText('Codex CLI').closest('li') as HTMLElement;
    await user.click(within(codex).getByRole('button', { name: '配置' }));
    await user.click(screen.getByRole('button', { name: '测试连接' }));
    await user.click(await screen.findByRole('checkbox', { name: '确认修改上述设置并保存密钥' }));
    await user.click(screen.getByRole('button', { name: '写入配置' }));

    expect(backend.configureTool).toHaveBeenCalledWith('codex', 'sk-abcdefghijklmnop', 'gpt-5.6');
    expect(await screen.findByRole('status')).toHaveTextContent(
      'KELVOR 配置已写入：/home/amy/.codex/config.toml、/home/amy/.codex/auth.json',
    );
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
  });
  it('offers once to write a policy only administrators may write, with their rights', async () => {
    const user = userEvent.setup();
    backend.listKeys.mockResolvedValue([{ id: 1, name: 'main', key: 'sk-abcdefghijklmnop' }]);
    backend.testToolConnection.mockResolvedValue({ message: '连接成功', models: ['gpt-5.6'] });
    const refusal = '写入 Claude 用户策略需要管理员权限：当前用户不能修改 HKCU\\SOFTWARE\\Policies\\Claude，未进行配置。';
    const declined = '写入 Claude 用户策略需要管理员权限：已取消以管理员权限写入，未进行配置。';
    backend.configureTool.mockRejectedValueOnce(refusal).mockRejectedValueOnce(declined);
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(true);
    await renderSignedIn();
    const codex = screen.getByText('Codex CLI').closest('li') as HTMLElement;
    await user.click(within(codex).getByRole('button', { name: '配置' }));
    await user.click(screen.getByRole('button', { name: '测试连接' }));
    await user.click(await screen.findByRole('checkbox', { name: '确认修改上述设置并保存密钥' }));
    await user.click(screen.getByRole('button', { name: '写入配置' }));

    expect(await within(screen.getByRole('dialog')).findByRole('alert')).toHaveTextContent(declined);
    expect(confirm).toHaveBeenCalledTimes(1);
    expect(confirm.mock.calls[0][0]).toContain(refusal);
    expect(backend.configureTool).toHaveBeenCalledTimes(2);
    expect(backend.configureTool).toHaveBeenNthCalledWith(1, 'codex', 'sk-abcdefghijklmnop', 'gpt-5.6');
    expect(backend.configureTool).toHaveBeenNthCalledWith(2, 'codex', 'sk-abcdefghijklmnop', 'gpt-5.6', true);
    confirm.mockRestore();
  });

  it('restores a backup from the tool menu, keeping a failure in the dialog', async () => {
    const user = userEvent.setup();
    const backup = {
      toolId: 'grok',
      label: 'grok',
      target: '/home/amy/.grok/config.toml',
      path: '/home/amy/.config/kelvor/backups/grok/config.toml.20261215T130405123Z',
      createdAt: '2026-12-15T13:04:05.123Z',
      size: 120,
    };
    backend.listBackups.mockResolvedValue([backup]);
    backend.previewBackup.mockResolvedValue({ target: backup.target, backup: 'a = 1\n', current: 'a = 2\n' });
    backend.restoreBackup
      .mockRejectedValueOnce('备份路径不在备份目录中')
      .mockResolvedValueOnce({ message: '已恢复备份', details: null, changedFiles: [backup.target] });
    await renderSignedIn();

    const more = screen.getByRole('button', { name: 'Grok Build 更多' });
    await user.click(more);
    await user.click(screen.getByRole('menuitem', { name: '恢复备份' }));
    const dialog = screen.getByRole('dialog', { name: '恢复备份 Grok Build' });
    expect(backend.listBackups).toHaveBeenCalledWith('grok');
    await within(dialog).findByTestId('backup-preview');

    const restore = async () => {
      await user.click(within(dialog).getByRole('button', { name: '恢复' }));
      await user.click(within(dialog).getByRole('button', { name: '确认恢复' }));
    };
    await restore();
    expect(await within(dialog).findByRole('alert')).toHaveTextContent('备份路径不在备份目录中');
    expect(screen.getAllByRole('alert')).toHaveLength(1);

    await restore();
    await waitFor(() => expect(screen.queryByRole('dialog')).not.toBeInTheDocument());
    expect(backend.restoreBackup).toHaveBeenLastCalledWith(backup.path);
    expect(screen.getByRole('status')).toHaveTextContent('已恢复备份：/home/amy/.grok/config.toml');
    expect(more).toHaveFocus();
  });
});

describe('API keys page', () => {
  const KEYS = [
    { id: 11, name: 'alpha', key: 'sk-alpha-0123456789', group_id: 7, status: 'disabled', quota: '5' },
    { id: 12, name: 'beta', key: 'sk-beta-0123456789', status: 'inactive' },
  ];
  const GROUPS = [
    { id: 7, name: '默认' },
    { id: 12, name: '高速' },
    { id: 'vip', name: 'VIP' },
  ];

  async function openKeys(overview: unknown = { groups: GROUPS }, keys: { name: string }[] = KEYS) {
    backend.getOverview.mockResolvedValue(overview);
    backend.listKeys.mockResolvedValue({ items: keys });
    await renderSignedIn();
    await userEvent.click(screen.getByRole('button', { name: 'API 密钥' }));
    await screen.findByText(keys[0].name);
  }

  const pill = (name: RegExp) => screen.getByRole('button', { name });

  it.each([
    ['a double click', (user: UserEvent) => user.dblClick(screen.getByRole('button', { name: '创建' }))],
    ['Enter pressed twice', (user: UserEvent) => user.type(screen.getByLabelText('名称'), '{Enter}{Enter}')],
    [
      'two submits in one frame',
      () => {
        const form = screen.getByRole('dialog').querySelector('form');
        if (!form) throw new Error('the create dialog has no form');
        act(() => {
          form.requestSubmit();
          form.requestSubmit();
        });
        return Promise.resolve();
      },
    ],
  ])('creates one key for %s', async (_, submitTwice) => {
    const user = userEvent.setup();
    await openKeys();
    const answer = deferred();
    backend.createKey.mockReturnValue(answer.promise);
    await user.click(screen.getByRole('button', { name: '创建 API 密钥' }));
    await submitTwice(user);
    expect(backend.createKey).toHaveBeenCalledTimes(1);
    expect(within(screen.getByRole('dialog')).getByRole('button', { name: '创建' })).toBeDisabled();

    await act(async () => {
      answer.resolve({ id: 13, key: 'sk-created-0123456789' });
      await answer.promise;
    });
    expect(await screen.findByRole('dialog', { name: '密钥已创建' })).toBeInTheDocument();
    expect(backend.createKey).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['-3', { name: 'KELVOR 工具箱', group_id: 7 }],
    ['1.234', { name: 'KELVOR 工具箱', group_id: 7, quota: 1.234 }],
  ])('submits the quota %s by the form\'s own rule', async (quota, payload) => {
    const user = userEvent.setup();
    await openKeys();
    await user.click(screen.getByRole('button', { name: '创建 API 密钥' }));
    await user.type(screen.getByLabelText('额度上限（USD，可选）'), quota);
    await user.click(screen.getByRole('button', { name: '创建' }));
    expect(backend.createKey).toHaveBeenCalledWith(payload);
  });

  it('keeps the controls locked until the last of two changes has ended', async () => {
    const user = userEvent.setup();
    await openKeys();
    const first = deferred();
    const second = deferred();
    backend.updateKey.mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    await user.click(pill(/^使用中/));
    // The key being changed takes no second change; the other key still can.
    expect(pill(/^使用中/)).toBeDisabled();
    await user.click(pill(/^已停用/));
    expect(backend.updateKey).toHaveBeenCalledTimes(2);

    await act(async () => {
      first.resolve(null);
      await first.promise;
    });
    await waitFor(() => expect(pill(/^使用中/)).toBeEnabled());
    for (const select of screen.getAllByRole('combobox')) expect(select).toBeDisabled();

    await act(async () => {
      second.resolve(null);
      await second.promise;
    });
    await waitFor(() => {
      for (const select of screen.getAllByRole('combobox')) expect(select).toBeEnabled();
    });
  });

  it('asks and deletes once while the same key is being deleted', async () => {
    const user = userEvent.setup();
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(true);
    await openKeys();
    const removal = deferred();
    backend.deleteKey.mockReturnValue(removal.promise);
    const [remove] = screen.getAllByRole('button', { name: '删除密钥' });
    await user.click(remove);
    await user.click(remove);
    expect(remove).toBeDisabled();
    expect(pill(/^使用中/)).toBeDisabled();

    await act(async () => {
      removal.resolve(null);
      await removal.promise;
    });
    await waitFor(() => expect(backend.listKeys).toHaveBeenCalledTimes(2));
    expect(confirm).toHaveBeenCalledTimes(1);
    expect(backend.deleteKey).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
  });

  it.each([
    ['its own name', { id: 21, name: 'gamma', group_id: 99, group_name: 'Claude 默认分组' }, 'Claude 默认分组'],
    ['its id', { id: 21, name: 'gamma', group_id: 99 }, '分组 99'],
  ])('shows a group the list does not name by %s, and moving it sends the choice', async (_, key, shown) => {
    const user = userEvent.setup();
    await openKeys({ groups: GROUPS }, [key]);
    const select = screen.getByRole('combobox', { name: '切换gamma分组' });
    expect(select).toHaveValue('99');
    expect(select).toHaveDisplayValue(shown);
    // A name too long for the column is still readable on hover.
    expect(select).toHaveAttribute('title', shown);
    await user.selectOptions(select, '7');
    expect(backend.updateKey).toHaveBeenCalledWith(21, { group_id: 7 });
  });

  it('reads the rows', async () => {
    await openKeys();
    expect(screen.getByRole('combobox', { name: '切换alpha分组' })).toHaveValue('7');
    expect(screen.getByRole('combobox', { name: '切换beta分组' })).toHaveValue('');
    expect(screen.getByText('US$5.00')).toBeInTheDocument();
    expect(screen.getByText('不限额')).toBeInTheDocument();
    expect(screen.getByText('sk-al••••••••6789')).toBeInTheDocument();
    // The pill says what pressing it does.
    expect(screen.getByRole('button', { name: '使用中，按下停用' })).toHaveTextContent('使用中');
    expect(screen.getByRole('button', { name: '已停用，按下启用' })).toHaveTextContent('已停用');
  });

  it('switches the status and reloads', async () => {
    const user = userEvent.setup();
    await openKeys();
    await user.click(screen.getByRole('button', { name: '使用中，按下停用' }));
    expect(backend.updateKey).toHaveBeenCalledWith(11, { status: 'inactive' });
    await user.click(screen.getByRole('button', { name: '已停用，按下启用' }));
    expect(backend.updateKey).toHaveBeenLastCalledWith(12, { status: 'active' });
    await waitFor(() => expect(backend.listKeys).toHaveBeenCalledTimes(3));
  });

  it.each([
    ['12', 12],
    ['vip', 'vip'],
  ])('sends group %s as %j', async (choice, sent) => {
    const user = userEvent.setup();
    await openKeys();
    await user.selectOptions(screen.getByRole('combobox', { name: '切换alpha分组' }), choice);
    expect(backend.updateKey).toHaveBeenCalledWith(11, { group_id: sent });
  });

  it('shows a failed change in the banner without reloading', async () => {
    const user = userEvent.setup();
    await openKeys();
    backend.updateKey.mockRejectedValue('更新密钥失败（HTTP 403）');
    await user.click(screen.getByRole('button', { name: '使用中，按下停用' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('更新密钥失败（HTTP 403）');
    expect(backend.listKeys).toHaveBeenCalledTimes(1);
  });

  it('deletes only after confirmation', async () => {
    const user = userEvent.setup();
    const confirm = vi.spyOn(window, 'confirm').mockReturnValueOnce(false).mockReturnValueOnce(true);
    await openKeys();
    const [first] = screen.getAllByRole('button', { name: '删除密钥' });
    await user.click(first);
    expect(confirm).toHaveBeenCalledWith('确定删除密钥“alpha”？该操作不可撤销。');
    expect(backend.deleteKey).not.toHaveBeenCalled();
    await user.click(first);
    expect(backend.deleteKey).toHaveBeenCalledWith(11);
  });

  it('shows group labels as text and sends no group when no groups are known', async () => {
    const user = userEvent.setup();
    await openKeys({});
    expect(screen.queryByRole('combobox')).not.toBeInTheDocument();
    expect(screen.getByText('分组 7')).toBeInTheDocument();
    expect(screen.getByText('未分组')).toBeInTheDocument();

    await user.click(screen.getByRole('button', { name: '创建 API 密钥' }));
    expect(screen.getByText('当前未读取到可用分组，创建后将使用服务端默认分组。')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: '创建' }));
    expect(backend.createKey).toHaveBeenCalledWith({ name: 'KELVOR 工具箱' });
    expect(await screen.findByRole('status')).toHaveTextContent('API 密钥已创建');
  });

  it('shows a created key once, whole, and forgets it on close', async () => {
    // As long as the keys the relay hands out, so a field one line wide could not show it whole.
    const SECRET = 'sk-kelvor-4f8a2c91d7e3b6a05c2e9f1d8b7a6c5e4d3f2a1b0';
    const user = userEvent.setup();
    await openKeys();
    backend.createKey.mockResolvedValue({ id: 13, api_key: SECRET });
    await user.click(screen.getByRole('button', { name: '创建 API 密钥' }));
    await user.clear(screen.getByLabelText('额度上限（USD，可选）'));
    await user.type(screen.getByLabelText('额度上限（USD，可选）'), '0.5');
    await user.click(screen.getByRole('button', { name: '创建' }));
    expect(backend.createKey).toHaveBeenCalledWith({ name: 'KELVOR 工具箱', group_id: 7, quota: 0.5 });

    const dialog = await screen.findByRole('dialog', { name: '密钥已创建' });
    // The key is shown whole as text that wraps, not in a one-line field that cuts it.
    const shown = within(dialog).getByRole('textbox', { name: '新建的 API 密钥' });
    expect(shown).toHaveTextContent(SECRET);
    expect(shown).not.toBeInstanceOf(HTMLInputElement);
    const copyButtons = within(dialog).getAllByRole('button', { name: '复制密钥' });
    await user.click(copyButtons[copyButtons.length - 1]);
    expect(within(dialog).getByRole('button', { name: '已复制' })).toBeInTheDocument();
    expect(await navigator.clipboard.readText()).toBe(SECRET);
    await user.click(within(dialog).getAllByRole('button', { name: '关闭' })[1]);
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    expect(screen.queryByText(SECRET)).not.toBeInTheDocument();
  });
});

describe('changes of account', () => {
  const THEIR_KEYS = [{ id: 1, name: 'amy 的密钥', key: 'sk-amy-0123456789abcdef' }];

  async function waitForSignInScreen() {
    await screen.findByRole('heading', { name: '登录 KELVOR 工具箱' });
    await waitFor(() => expect(listenerCount('oauth://completed')).toBeGreaterThan(0));
  }

  it.each([
    ['while the next account is still loading', true],
    ['after the next account has loaded', false],
  ])('drop a key list that arrives after sign-out, %s', async (_, beforeNextLoad) => {
    const user = userEvent.setup();
    await renderSignedIn();
    const late = deferred();
    const next = deferred();
    backend.listKeys.mockReturnValueOnce(late.promise).mockReturnValueOnce(next.promise);
    await user.click(screen.getByRole('button', { name: '刷新' }));
    await user.click(screen.getByRole('button', { name: '设置' }));
    await user.click(screen.getByRole('button', { name: '退出登录' }));
    await waitForSignInScreen();

    const arrive = async (answer: typeof late, value: unknown) => {
      await act(async () => {
        answer.resolve(value);
        await answer.promise;
      });
    };
    if (beforeNextLoad) await arrive(late, THEIR_KEYS);
    await fire('oauth://completed', { success: true, user: { username: 'bo' }, error: null });
    await screen.findByText('bo');
    if (!beforeNextLoad) {
      await arrive(next, []);
      await arrive(late, THEIR_KEYS);
    }
    await user.click(screen.getByRole('button', { name: 'API 密钥' }));
    expect(screen.getByText('该账户还没有 API 密钥')).toBeInTheDocument();
    expect(screen.queryByText('amy 的密钥')).not.toBeInTheDocument();
  });

  it('keeps the restore failure on the recovery screen and out of the next workspace', async () => {
    const user = userEvent.setup();
    const tools = deferred();
    backend.getTools.mockReturnValue(tools.promise);
    backend.restoreSession.mockRejectedValueOnce('读取会话失败：凭据库已锁定');
    render(<App />);
    await screen.findByRole('heading', { name: '暂时无法恢复登录' });
    await act(async () => {
      tools.reject('读取工具状态失败');
      await tools.promise.catch(() => undefined);
    });
    expect(screen.getByText('读取会话失败：凭据库已锁定')).toBeInTheDocument();

    await user.click(screen.getByRole('button', { name: '重新登录' }));
    await waitForSignInScreen();
    await fire('oauth://completed', { success: true, user: PROFILE, error: null });
    await screen.findByRole('heading', { name: '概览' });
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
  });

  it('starts the next account without the banners of the last one', async () => {
    const user = userEvent.setup();
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    backend.installTool.mockResolvedValue({ message: 'Grok Build 安装完成', details: null, changedFiles: [] });
    await renderSignedIn();
    const grok = screen.getByText('Grok Build').closest('li') as HTMLElement;
    await user.click(within(grok).getByRole('button', { name: '安装' }));
    await screen.findByRole('status');
    backend.getOverview.mockRejectedValueOnce('读取概览失败（HTTP 502）');
    await user.click(screen.getByRole('button', { name: '刷新' }));
    await screen.findByRole('alert');

    await user.click(screen.getByRole('button', { name: '设置' }));
    await user.click(screen.getByRole('button', { name: '退出登录' }));
    await waitForSignInScreen();
    await fire('oauth://completed', { success: true, user: { username: 'bo' }, error: null });
    await screen.findByText('bo');
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
    expect(screen.queryByRole('status')).not.toBeInTheDocument();
  });
});

describe('tool check-up', () => {
  const KEYS = [
    { id: 1, name: 'main', key: 'sk-main-0123456789', status: 'active' },
    { id: 2, name: 'spare', key: 'sk-spare-0123456789', status: 'active' },
  ];
  const SETUPS = [
    {
      toolId: 'codex',
      path: '/home/amy/.codex/config.toml',
      state: 'configured',
      model: 'gpt-5-codex',
      keyUnknown: true,
      keyHint: 'sk-go••••••••0000',
      test: { ok: false, message: '网关认证或模型查询失败（HTTP 401）', durationMs: 20 },
    },
    {
      toolId: 'grok',
      path: '/home/amy/.grok/config.toml',
      state: 'configured',
      model: 'grok-4',
      keyId: 2,
      keyName: 'spare',
      keyStatus: 'active',
      keyUnknown: false,
      keyHint: 'sk-sp••••••••6789',
      test: { ok: true, message: 'KELVOR 连接与密钥验证成功', durationMs: 20, modelListed: true },
    },
  ];
  const row = (name: string) => within(screen.getByText(name).closest('li') as HTMLElement);

  it('offers to show the folder of a file it could not read, and says why when that fails', async () => {
    const user = userEvent.setup();
    backend.listKeys.mockResolvedValue(KEYS);
    const unreadable = { toolId: 'grok', path: '/home/amy/.grok/config.toml', state: 'unreadable', line: 6, column: 3 };
    backend.checkToolSetups.mockResolvedValue([unreadable]);
    backend.showConfigFolder.mockResolvedValueOnce(null).mockRejectedValueOnce('无法打开文件夹：no handler');
    await renderSignedIn();

    await user.click(screen.getByRole('button', { name: '体检' }));
    expect(
      await row('Grok Build').findByText('配置文件无法读取（第 6 行第 3 列）：/home/amy/.grok/config.toml'),
    ).toBeInTheDocument();
    expect(row('Grok Build').queryByRole('button', { name: '修复' })).not.toBeInTheDocument();
    await user.click(row('Grok Build').getByRole('button', { name: '在文件夹中显示' }));
    expect(backend.showConfigFolder).toHaveBeenCalledWith('grok');
    expect(screen.queryByText('无法打开文件夹：no handler')).not.toBeInTheDocument();
    await user.click(row('Grok Build').getByRole('button', { name: '在文件夹中显示' }));
    expect(await screen.findByText('无法打开文件夹：no handler')).toBeInTheDocument();
    // Only a file that could not be read offers it.
    expect(row('Codex CLI').queryByRole('button', { name: '在文件夹中显示' })).not.toBeInTheDocument();
  });

  it('offers a new check-up, not a repair, when the relay did not answer', async () => {
    const user = userEvent.setup();
    backend.listKeys.mockResolvedValue(KEYS);
    const timedOut = { ...SETUPS[1], test: { ok: false, message: '网关超时（HTTP 504）', durationMs: 30000 } };
    backend.checkToolSetups.mockResolvedValueOnce([timedOut]).mockResolvedValue([SETUPS[1]]);
    await renderSignedIn();

    await user.click(screen.getByRole('button', { name: '体检' }));
    expect(await row('Grok Build').findByText('KELVOR 服务未响应，请稍后重试：网关超时（HTTP 504）')).toBeInTheDocument();
    expect(row('Grok Build').queryByRole('button', { name: '修复' })).not.toBeInTheDocument();
    await user.click(row('Grok Build').getByRole('button', { name: '重试' }));
    expect(await row('Grok Build').findByText('已连接 · spare · grok-4')).toBeInTheDocument();
    expect(backend.checkToolSetups).toHaveBeenCalledTimes(2);
  });

  it('shows each tool\'s state and repairs a broken one with a working key and its model', async () => {
    const user = userEvent.setup();
    backend.listKeys.mockResolvedValue(KEYS);
    const check = deferred();
    backend.checkToolSetups.mockReturnValueOnce(check.promise).mockResolvedValue(SETUPS);
    await renderSignedIn();

    await user.click(screen.getByRole('button', { name: '体检' }));
    expect(screen.getByRole('button', { name: '体检' })).toBeDisabled();
    await act(async () => {
      check.resolve(SETUPS);
      await check.promise;
    });
    expect(row('Codex CLI').getByText('密钥已删除或不属于此账户')).toBeInTheDocument();
    expect(row('Grok Build').getByText('已连接 · spare · grok-4')).toBeInTheDocument();
    expect(row('Grok Build').queryByRole('button', { name: '修复' })).not.toBeInTheDocument();

    await user.click(row('Codex CLI').getByRole('button', { name: '修复' }));
    const dialog = await screen.findByRole('dialog', { name: '配置 Codex CLI' });
    expect(within(dialog).getByLabelText('API Key')).toHaveValue('sk-main-0123456789');
    expect(within(dialog).getByLabelText('默认模型')).toHaveValue('gpt-5-codex');

    // After the repair the shown check-up is out of date, so it is taken again.
    backend.testToolConnection.mockResolvedValue({ message: 'ok', models: ['gpt-5-codex'] });
    backend.configureTool.mockResolvedValue({ message: 'KELVOR 配置已写入', details: null, changedFiles: ['/c'] });
    const repaired = { ...SETUPS[0], model: 'gpt-5.5', keyId: 2, keyName: 'spare', keyUnknown: false, keyStatus: 'active' };
    backend.checkToolSetups.mockResolvedValue([{ ...repaired, test: SETUPS[1].test }, SETUPS[1]]);
    await user.click(within(dialog).getByRole('button', { name: '测试连接' }));
    await user.click(await within(dialog).findByRole('checkbox', { name: '确认修改上述设置并保存密钥' }));
    await user.click(within(dialog).getByRole('button', { name: '写入配置' }));
    expect(backend.configureTool).toHaveBeenCalledWith('codex', 'sk-main-0123456789', 'gpt-5-codex');
    await waitFor(() => expect(backend.checkToolSetups).toHaveBeenCalledTimes(2));
    await waitFor(() => expect(row('Codex CLI').getByText('已连接 · spare · gpt-5.5')).toBeInTheDocument());

    // "配置" opens on what the newest check-up says the tool uses, not on the last repair's values.
    await user.click(row('Codex CLI').getByRole('button', { name: '配置' }));
    const again = await screen.findByRole('dialog');
    expect(within(again).getByLabelText('API Key')).toHaveValue('sk-spare-0123456789');
    expect(within(again).getByLabelText('默认模型')).toHaveValue('gpt-5.5');
  });

  it('opens "配置" with the defaults while no check-up has read the tool', async () => {
    const user = userEvent.setup();
    backend.listKeys.mockResolvedValue(KEYS);
    await renderSignedIn();
    await user.click(row('Codex CLI').getByRole('button', { name: '配置' }));
    const dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByLabelText('API Key')).toHaveValue('sk-main-0123456789');
    expect(within(dialog).getByLabelText('默认模型')).toHaveValue('gpt-5.6');
  });

  it('takes the check-up again after a restore, with the stale row cleared meanwhile', async () => {
    const user = userEvent.setup();
    backend.listKeys.mockResolvedValue(KEYS);
    const backup = {
      toolId: 'grok',
      label: 'grok',
      target: '/home/amy/.grok/config.toml',
      path: '/home/amy/.config/kelvor/backups/grok/config.toml.20261215T130405123Z',
      createdAt: '2026-12-15T13:04:05.123Z',
      size: 120,
    };
    backend.listBackups.mockResolvedValue([backup]);
    backend.previewBackup.mockResolvedValue({ target: backup.target, backup: 'a = 1\n', current: 'a = 2\n' });
    backend.restoreBackup.mockResolvedValue({ message: '已恢复备份', details: null, changedFiles: [backup.target] });
    const second = deferred();
    backend.checkToolSetups.mockResolvedValueOnce(SETUPS).mockReturnValueOnce(second.promise);
    await renderSignedIn();
    expect(screen.queryByText(/^上次检查：/)).not.toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: '体检' }));
    expect(await row('Grok Build').findByText('已连接 · spare · grok-4')).toBeInTheDocument();
    expect(screen.getByText(/^上次检查：\d\d:\d\d$/)).toBeInTheDocument();

    await user.click(screen.getByRole('button', { name: 'Grok Build 更多' }));
    await user.click(screen.getByRole('menuitem', { name: '恢复备份' }));
    const dialog = screen.getByRole('dialog', { name: '恢复备份 Grok Build' });
    await within(dialog).findByTestId('backup-preview');
    await user.click(within(dialog).getByRole('button', { name: '恢复' }));
    await user.click(within(dialog).getByRole('button', { name: '确认恢复' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).not.toBeInTheDocument());

    // The restored file may hold none of our settings: the old verdict goes at once, the other
    // tool's stays, and the check-up is asked again.
    expect(row('Grok Build').queryByText('已连接 · spare · grok-4')).not.toBeInTheDocument();
    expect(row('Codex CLI').getByText('密钥已删除或不属于此账户')).toBeInTheDocument();
    expect(backend.checkToolSetups).toHaveBeenCalledTimes(2);
    await act(async () => {
      second.resolve([SETUPS[0], { toolId: 'grok', path: backup.target, state: 'not_configured' }]);
      await second.promise;
    });
    expect(row('Grok Build').getByText('未配置')).toBeInTheDocument();
  });

  it('takes the check-up again after a key was deleted', async () => {
    const user = userEvent.setup();
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    backend.listKeys.mockResolvedValue(KEYS);
    backend.checkToolSetups.mockResolvedValue(SETUPS);
    await renderSignedIn();
    await user.click(screen.getByRole('button', { name: '体检' }));
    await row('Grok Build').findByText('已连接 · spare · grok-4');
    await user.click(screen.getByRole('button', { name: 'API 密钥' }));
    await user.click(screen.getAllByRole('button', { name: '删除密钥' })[1]);
    await waitFor(() => expect(backend.deleteKey).toHaveBeenCalledWith(2));
    await waitFor(() => expect(backend.checkToolSetups).toHaveBeenCalledTimes(2));
  });

  it('repairs a finding in the back end after asking, then checks again', async () => {
    const user = userEvent.setup();
    const CODEX = {
      ...SETUPS[1],
      toolId: 'codex',
      path: '/home/amy/.codex/config.toml',
      finding: {
        kind: 'codex_legacy_profile',
        path: '/home/amy/.codex/config.toml',
        line: 1,
        version: '0.177.4',
        profile: 'work',
        places: [],
      },
    };
    backend.checkToolSetups.mockResolvedValue([CODEX]);
    backend.repairToolSetup.mockResolvedValue({
      message: '已按 Codex 的要求迁移 profile 配置',
      details: null,
      changedFiles: ['/home/amy/.codex/work.config.toml', '/home/amy/.codex/config.toml'],
    });
    const confirm = vi.spyOn(window, 'confirm').mockReturnValueOnce(false).mockReturnValueOnce(true);
    await renderSignedIn();
    await user.click(screen.getByRole('button', { name: '体检' }));
    expect(
      await row('Codex CLI').findByText('Codex 0.177.4 不再接受 profile 配置（/home/amy/.codex/config.toml 第 1 行）'),
    ).toBeInTheDocument();

    await user.click(row('Codex CLI').getByRole('button', { name: '修复' }));
    expect(confirm).toHaveBeenLastCalledWith(
      '将 profile 配置移到 ~/.codex/<名称>.config.toml，并从 /home/amy/.codex/config.toml 中删除旧的 profile 设置（先备份）？',
    );
    expect(backend.repairToolSetup).not.toHaveBeenCalled();

    await user.click(row('Codex CLI').getByRole('button', { name: '修复' }));
    expect(backend.repairToolSetup).toHaveBeenCalledWith('codex');
    expect(await screen.findByRole('status')).toHaveTextContent('已按 Codex 的要求迁移 profile 配置');
    await waitFor(() => expect(backend.checkToolSetups).toHaveBeenCalledTimes(2));
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
  });

  it('shows a failed check-up in the error banner', async () => {
    const user = userEvent.setup();
    backend.checkToolSetups.mockRejectedValue('尚未登录');
    await renderSignedIn();
    await user.click(screen.getByRole('button', { name: '体检' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('尚未登录');
    expect(screen.getByRole('button', { name: '体检' })).toBeEnabled();
  });
});

describe('messages and progress', () => {
  const grokRow = () => within(screen.getByText('Grok Build').closest('li') as HTMLElement);
  const installed = { message: 'Grok Build 安装完成', details: null, changedFiles: [] };

  async function installGrok(user: UserEvent) {
    await user.click(grokRow().getByRole('button', { name: '安装' }));
  }

  it('lets a success leave after a few seconds and keeps a failure until it is closed', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
      vi.spyOn(window, 'confirm').mockReturnValue(true);
      backend.installTool.mockResolvedValue(installed);
      await renderSignedIn();
      await installGrok(user);
      expect(await screen.findByRole('status')).toHaveTextContent('Grok Build 安装完成');
      backend.getOverview.mockRejectedValueOnce('读取概览失败（HTTP 502）');
      await user.click(screen.getByRole('button', { name: '刷新' }));
      await screen.findByRole('alert');

      await act(() => vi.advanceTimersByTimeAsync(4000));
      expect(screen.getByRole('status')).toHaveTextContent('Grok Build 安装完成');
      await act(() => vi.advanceTimersByTimeAsync(1500));
      expect(screen.queryByRole('status')).not.toBeInTheDocument();
      await act(() => vi.advanceTimersByTimeAsync(60_000));
      expect(screen.getByRole('alert')).toHaveTextContent('读取概览失败（HTTP 502）');
      await user.click(within(screen.getByRole('alert')).getByRole('button', { name: '关闭' }));
      expect(screen.queryByRole('alert')).not.toBeInTheDocument();
    } finally {
      vi.useRealTimers();
    }
  });

  it('replaces a message about a tool as soon as the tool is acted on again', async () => {
    const user = userEvent.setup();
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    const again = deferred();
    backend.installTool.mockResolvedValueOnce(installed).mockReturnValueOnce(again.promise);
    await renderSignedIn();
    await installGrok(user);
    await screen.findByText('Grok Build 安装完成');

    await installGrok(user);
    expect(screen.queryByText('Grok Build 安装完成')).not.toBeInTheDocument();
    await act(async () => {
      again.reject('Grok Build 安装失败：npm ERR! 404');
      await again.promise.catch(() => undefined);
    });
    expect(await screen.findByRole('alert')).toHaveTextContent('Grok Build 安装失败：npm ERR! 404');
    expect(screen.queryByText('Grok Build 安装完成')).not.toBeInTheDocument();
  });

  it('does not carry a message to another page', async () => {
    const user = userEvent.setup();
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    backend.installTool.mockResolvedValue(installed);
    await renderSignedIn();
    await installGrok(user);
    await screen.findByRole('status');
    await user.click(screen.getByRole('button', { name: 'API 密钥' }));
    expect(screen.queryByRole('status')).not.toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: '概览' }));
    expect(screen.queryByRole('status')).not.toBeInTheDocument();
  });

  it('shows on the row that a tool is being installed, and for how long', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
      vi.spyOn(window, 'confirm').mockReturnValue(true);
      const running = deferred();
      backend.installTool.mockReturnValue(running.promise);
      await renderSignedIn();
      await installGrok(user);
      expect(grokRow().getByRole('status')).toHaveTextContent('正在安装…');
      expect(grokRow().getByRole('timer')).toHaveTextContent('0 秒');
      expect(grokRow().queryByRole('button', { name: '安装' })).not.toBeInTheDocument();
      await act(() => vi.advanceTimersByTimeAsync(3000));
      expect(grokRow().getByRole('timer')).toHaveTextContent('3 秒');
      // The other rows stay as they were, only their buttons wait.
      const codex = within(screen.getByText('Codex CLI').closest('li') as HTMLElement);
      expect(codex.getByText('0.9.1')).toBeVisible();
      expect(codex.getByRole('button', { name: '启动' })).toBeDisabled();

      await act(async () => {
        running.resolve(installed);
        await running.promise;
      });
      expect(grokRow().queryByText('正在安装…')).not.toBeInTheDocument();
      expect(grokRow().queryByRole('timer')).not.toBeInTheDocument();
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('keys that tools use', () => {
  const KEYS = [
    { id: 11, name: 'alpha', key: 'sk-alpha-0123456789', status: 'active' },
    { id: 12, name: 'beta', key: 'sk-beta-0123456789', status: 'active' },
  ];

  async function openKeys() {
    backend.listKeys.mockResolvedValue({ items: KEYS });
    await renderSignedIn();
    await userEvent.click(screen.getByRole('button', { name: 'API 密钥' }));
    await screen.findByText('alpha');
  }

  it.each([
    [
      'deleting',
      () => screen.getAllByRole('button', { name: '删除密钥' })[0],
      'Codex CLI、Grok Build 正在使用此密钥，删除后它们将无法连接。确定删除密钥“alpha”？该操作不可撤销。',
      () => backend.deleteKey,
    ],
    [
      'disabling',
      () => screen.getAllByRole('button', { name: '使用中，按下停用' })[0],
      'Codex CLI、Grok Build 正在使用此密钥，停用后它们将无法连接。确定停用密钥“alpha”？',
      () => backend.updateKey,
    ],
  ])('names the tools before %s and sends nothing when declined', async (_, control, question, command) => {
    const user = userEvent.setup();
    backend.toolsUsingKey.mockResolvedValue([
      { toolId: 'codex', path: '/c', state: 'configured' },
      { toolId: 'grok', path: '/g', state: 'configured' },
    ]);
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false);
    await openKeys();
    await user.click(control());
    await waitFor(() => expect(confirm).toHaveBeenCalledWith(question));
    expect(backend.toolsUsingKey).toHaveBeenCalledWith(11);
    expect(command()).not.toHaveBeenCalled();
  });

  it('moves a key that tools use only on a deliberate choice, after naming them', async () => {
    const user = userEvent.setup();
    backend.getOverview.mockResolvedValue({ groups: [{ id: 7, name: '默认' }, { id: 12, name: 'OpenAI 标准' }] });
    backend.toolsUsingKey.mockResolvedValue([{ toolId: 'codex', path: '/c', state: 'configured' }]);
    const confirm = vi.spyOn(window, 'confirm').mockReturnValueOnce(false).mockReturnValue(true);
    await openKeys();
    // The drop-down is made anew after a choice or a return to the key's group, so it is looked up each time.
    const select = () => screen.getByRole('combobox', { name: '切换alpha分组' });
    const question = 'Codex CLI 正在使用此密钥，切换分组后它们可能无法再使用所配置的模型。确定将密钥“alpha”移到分组“OpenAI 标准”？';
    const step = () => {
      fireEvent.keyDown(select(), { key: 'ArrowDown' });
      fireEvent.change(select(), { target: { value: '12' } });
    };

    // An arrow key on the closed drop-down steps to an option; that alone sends and asks nothing.
    act(() => select().focus());
    step();
    expect(select()).toHaveValue('12');
    expect(select()).toHaveAccessibleDescription('按 Enter 确认，Esc 取消');
    await act(() => new Promise((resolve) => setTimeout(resolve, 10)));
    expect(backend.toolsUsingKey).not.toHaveBeenCalled();
    expect(backend.updateKey).not.toHaveBeenCalled();
    // Escape puts the key's group back and keeps the keyboard on the drop-down; so does leaving it.
    fireEvent.keyDown(select(), { key: 'Escape' });
    expect(select()).toHaveValue('');
    expect(select()).toHaveFocus();
    step();
    fireEvent.blur(select());
    expect(select()).toHaveValue('');

    // Enter after a step is a choice: the tools are named first, and declining sends nothing.
    act(() => select().focus());
    step();
    fireEvent.keyDown(select(), { key: 'Enter' });
    await waitFor(() => expect(confirm).toHaveBeenCalledWith(question));
    expect(backend.updateKey).not.toHaveBeenCalled();
    await waitFor(() => expect(select()).toHaveValue(''));
    expect(select()).toHaveFocus();

    // Picking from the opened list is a choice too; once confirmed, the move is sent.
    await user.selectOptions(select(), '12');
    await waitFor(() => expect(backend.updateKey).toHaveBeenCalledWith(11, { group_id: 12 }));
    expect(confirm).toHaveBeenCalledTimes(2);
  });

  it('disables a key no tool uses without asking, and says when it cannot tell', async () => {
    const user = userEvent.setup();
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(true);
    backend.toolsUsingKey.mockResolvedValueOnce([]).mockRejectedValueOnce('读取配置失败');
    await openKeys();
    await user.click(screen.getAllByRole('button', { name: '使用中，按下停用' })[0]);
    await waitFor(() => expect(backend.updateKey).toHaveBeenCalledWith(11, { status: 'inactive' }));
    expect(confirm).not.toHaveBeenCalled();

    await user.click(screen.getAllByRole('button', { name: '删除密钥' })[1]);
    await waitFor(() =>
      expect(confirm).toHaveBeenCalledWith(
        '无法确认哪些工具正在使用此密钥：读取配置失败。确定删除密钥“beta”？该操作不可撤销。',
      ),
    );
    await waitFor(() => expect(backend.deleteKey).toHaveBeenCalledWith(12));
  });
});

describe('dialogs by keyboard', () => {
  const inRow = (name: string) => within(screen.getByText(name).closest('li') as HTMLElement);
  const configure = () => inRow('Codex CLI').getByRole('button', { name: '配置' });
  const launch = () => inRow('Codex CLI').getByRole('button', { name: '启动' });
  const more = () => screen.getByRole('button', { name: 'Codex CLI 更多' });

  // Each case: the dialog, the control that opens it (and gets focus back), how it opens, and the
  // control the dialog starts on.
  it.each([
    ['配置 Codex CLI', configure, (user: UserEvent) => user.click(configure()), (d: HTMLElement) => within(d).getByLabelText('API Key')],
    ['启动 Codex CLI', launch, (user: UserEvent) => user.click(launch()), (d: HTMLElement) => within(d).getByLabelText('工作目录')],
    [
      '卸载 Codex CLI',
      more,
      async (user: UserEvent) => {
        await user.click(more());
        await user.click(screen.getByRole('menuitem', { name: '卸载' }));
      },
      (d: HTMLElement) => within(d).getByRole('button', { name: '取消' }),
    ],
    [
      '恢复备份 Codex CLI',
      more,
      async (user: UserEvent) => {
        await user.click(more());
        await user.click(screen.getByRole('menuitem', { name: '恢复备份' }));
      },
      (d: HTMLElement) => within(d).getByRole('button', { name: '取消' }),
    ],
    [
      '一键配置',
      () => screen.getByRole('button', { name: '一键配置' }),
      (user: UserEvent) => user.click(screen.getByRole('button', { name: '一键配置' })),
      (d: HTMLElement) => within(d).getByLabelText('API Key'),
    ],
  ])('%s starts inside, leaves the page inert and hands focus back on Escape', async (title, opener, open, first) => {
    const user = userEvent.setup();
    backend.defaultToolDirectory.mockResolvedValue('/home/amy');
    await renderSignedIn();
    await open(user);
    const dialog = await screen.findByRole('dialog', { name: title });
    expect(first(dialog)).toHaveFocus();
    expect(screen.getByRole('main')).toHaveAttribute('inert');

    await user.keyboard('{Escape}');
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    expect(screen.getByRole('main')).not.toHaveAttribute('inert');
    expect(opener()).toHaveFocus();
  });
});

describe('tool rows off Windows', () => {
  it('marks the desktop apps as Windows programs and offers nothing that could only fail', async () => {
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(LINUX_AGENT);
    backend.getTools.mockResolvedValue(TOOLS.map((tool) => ({ ...tool, supportsInstall: true })));
    await renderSignedIn();
    for (const name of ['ChatGPT', 'Claude']) {
      const desktop = screen.getByText(name).closest('li') as HTMLElement;
      expect(within(desktop).getByText('仅适用于 Windows')).toBeInTheDocument();
      expect(within(desktop).getAllByRole('button')).toEqual([within(desktop).getByRole('button', { name: `${name} 更多` })]);
      expect(within(desktop).getByRole('button', { name: `${name} 更多` })).toBeDisabled();
    }
    const codex = screen.getByText('Codex CLI').closest('li') as HTMLElement;
    expect(within(codex).getByRole('button', { name: '启动' })).toBeEnabled();
  });
});

describe('theme and sign-out', () => {
  it.each([
    ['dark', 'dark'],
    ['DARK', 'light'],
    ['blue', 'light'],
    [null, 'light'],
  ])('starts with stored value %j as %s and stores it', async (stored, expected) => {
    if (stored !== null) localStorage.setItem('kelvor-theme', stored);
    backend.restoreSession.mockResolvedValue(null);
    render(<App />);
    await screen.findByRole('button', { name: '切换主题' });
    expect(document.documentElement).toHaveAttribute('data-theme', expected);
    expect(localStorage.getItem('kelvor-theme')).toBe(expected);
  });

  it('switches the theme from the sign-in screen', async () => {
    const user = userEvent.setup();
    backend.restoreSession.mockResolvedValue(null);
    render(<App />);
    await user.click(await screen.findByRole('button', { name: '切换主题' }));
    expect(localStorage.getItem('kelvor-theme')).toBe('dark');
    expect(document.documentElement).toHaveAttribute('data-theme', 'dark');
  });

  it('switches the theme on the settings page', async () => {
    const user = userEvent.setup();
    await renderSignedIn();
    await user.click(screen.getByRole('button', { name: '设置' }));
    expect(screen.getByRole('button', { name: '浅色主题' })).toHaveAttribute('aria-pressed', 'true');
    await user.click(screen.getByRole('button', { name: '深色主题' }));
    expect(localStorage.getItem('kelvor-theme')).toBe('dark');
    expect(document.documentElement).toHaveAttribute('data-theme', 'dark');
  });

  it('signs out to the sign-in screen and starts the next session on the overview', async () => {
    const user = userEvent.setup();
    await renderSignedIn();
    await user.click(screen.getByRole('button', { name: '设置' }));

    backend.logout.mockRejectedValueOnce('删除会话失败');
    await user.click(screen.getByRole('button', { name: '退出登录' }));
    expect(screen.getByRole('heading', { name: '设置' })).toBeInTheDocument();
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();

    await user.click(screen.getByRole('button', { name: '退出登录' }));
    await screen.findByRole('heading', { name: '登录 KELVOR 工具箱' });
    await fire('oauth://completed', { success: true, user: {}, error: null });
    expect(await screen.findByRole('heading', { name: '概览' })).toBeInTheDocument();
    expect(screen.getByText('KELVOR 用户')).toBeInTheDocument();
    expect(screen.getByText('已安全登录')).toBeInTheDocument();
  });
});
