import { act, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { renderSignedIn, resetApp } from '../test-support/app';
import { backend, deferred } from '../test-support/backendMock';

vi.mock('../backend', () => import('../test-support/backendMock'));

beforeEach(resetApp);

describe('tool check-up', () => {
  // The back end's verdict on an entry, as the check-up answers it.
  const verdict = (code: string, text: string, flags: { problem?: boolean; repairable?: boolean; retryable?: boolean } = {}) => ({
    code,
    text,
    problem: flags.problem ?? false,
    repairable: flags.repairable ?? false,
    retryable: flags.retryable ?? false,
  });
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
      verdict: verdict('key_unknown', '密钥已删除或不属于此账户', { problem: true, repairable: true }),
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
      verdict: verdict('connected', '已连接 · spare · grok-4'),
    },
  ];
  const row = (name: string) => within(screen.getByText(name).closest('li') as HTMLElement);

  it('offers to show the folder of a file it could not read, and says why when that fails', async () => {
    const user = userEvent.setup();
    backend.listKeys.mockResolvedValue(KEYS);
    const unreadable = {
      toolId: 'grok',
      path: '/home/amy/.grok/config.toml',
      state: 'unreadable',
      line: 6,
      column: 3,
      verdict: verdict('unreadable', '配置文件无法读取（第 6 行第 3 列）：/home/amy/.grok/config.toml', { problem: true }),
    };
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
    const timedOut = {
      ...SETUPS[1],
      test: { ok: false, message: '网关超时（HTTP 504）', durationMs: 30000 },
      verdict: verdict('relay_unavailable', 'KELVOR 服务未响应，请稍后重试：网关超时（HTTP 504）', {
        problem: true,
        retryable: true,
      }),
    };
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
    backend.checkToolSetups.mockResolvedValue([
      { ...repaired, test: SETUPS[1].test, verdict: verdict('connected', '已连接 · spare · gpt-5.5') },
      SETUPS[1],
    ]);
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
    backend.previewBackup.mockResolvedValue({
      target: backup.target,
      backup: 'a = 1\n',
      current: 'a = 2\n',
      lines: [
        { kind: 'removed', text: 'a = 2' },
        { kind: 'added', text: 'a = 1' },
      ],
    });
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
      second.resolve([
        SETUPS[0],
        { toolId: 'grok', path: backup.target, state: 'not_configured', verdict: verdict('not_configured', '未配置') },
      ]);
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
      verdict: verdict('finding', 'Codex 0.177.4 不再接受 profile 配置（/home/amy/.codex/config.toml 第 1 行）', {
        problem: true,
        repairable: true,
      }),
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
