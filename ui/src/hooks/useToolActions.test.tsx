import { screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { LINUX_AGENT, renderSignedIn, resetApp, TOOLS } from '../test-support/app';
import { backend } from '../test-support/backendMock';

vi.mock('../backend', () => import('../test-support/backendMock'));

beforeEach(resetApp);

describe('workspace', () => {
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
    backend.previewBackup.mockResolvedValue({
      target: backup.target,
      backup: 'a = 1\n',
      current: 'a = 2\n',
      lines: [
        { kind: 'removed', text: 'a = 2' },
        { kind: 'added', text: 'a = 1' },
      ],
    });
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
