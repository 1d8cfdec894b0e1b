import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { StrictMode } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from '../App';
import { forgetCatalogue } from '../lib/catalogue';
import { fire, PROFILE, renderSignedIn, resetApp } from '../test-support/app';
import toolCatalogue from '../test-support/toolCatalogue.json';
import { backend, bridgeAvailable, deferred, listenEvent, listenerCount } from '../test-support/backendMock';

vi.mock('../backend', () => import('../test-support/backendMock'));

beforeEach(resetApp);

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
