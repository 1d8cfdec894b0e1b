import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from '../App';
import { fire, PROFILE, renderSignedIn, resetApp } from '../test-support/app';
import { backend, deferred, listenerCount } from '../test-support/backendMock';

vi.mock('../backend', () => import('../test-support/backendMock'));

beforeEach(resetApp);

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
