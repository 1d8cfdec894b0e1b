import { act, screen, within } from '@testing-library/react';
import userEvent, { type UserEvent } from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { renderSignedIn, resetApp } from '../test-support/app';
import { backend, deferred, emit } from '../test-support/backendMock';

vi.mock('../backend', () => import('../test-support/backendMock'));

beforeEach(resetApp);

describe('workspace', () => {
  it('follows navigate events and ignores unknown pages', async () => {
    await renderSignedIn();
    act(() => emit('navigate', 'help'));
    expect(screen.getByRole('heading', { name: '概览' })).toBeInTheDocument();
    act(() => emit('navigate', 'settings'));
    expect(screen.getByRole('heading', { name: '设置' })).toBeInTheDocument();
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
