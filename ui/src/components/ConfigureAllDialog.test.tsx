import { render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { ToolStatus } from '../lib/types';
import { backend, resetBackend } from '../test-support/backendMock';
import { ConfigureAllDialog } from './ConfigureAllDialog';

vi.mock('../backend', () => import('../test-support/backendMock'));

function tool(id: string, name: string): ToolStatus {
  return { id, name, installed: true, version: null, supportsInstall: true, supportsConfig: true };
}

const TOOLS = [tool('codex', 'Codex CLI'), tool('claude', 'Claude Code'), tool('grok', 'Grok Build')];
const KEYS = [{ id: 1, name: 'main', key: 'sk-main-0123456789', status: 'active' }];

function renderDialog() {
  const onClose = vi.fn();
  const onConfigured = vi.fn();
  render(<ConfigureAllDialog tools={TOOLS} keys={KEYS} onClose={onClose} onConfigured={onConfigured} />);
  return { onClose, onConfigured };
}

const writeAll = () => screen.getByRole('button', { name: '全部写入' });

beforeEach(() => {
  resetBackend();
});

describe('ConfigureAllDialog', () => {
  it('tests the key once, writes the chosen tools and shows each result in the dialog', async () => {
    const user = userEvent.setup();
    backend.testToolConnection.mockResolvedValue({ message: 'KELVOR 连接与密钥验证成功', models: ['gpt-5.6', 'grok-4'] });
    backend.configureTools.mockResolvedValue([
      {
        toolId: 'codex',
        ok: true,
        message: 'KELVOR 配置已写入',
        details: null,
        changedFiles: ['/home/amy/.codex/config.toml'],
        backupMade: true,
      },
      { toolId: 'claude', ok: false, message: '写入配置失败：Permission denied (os error 13)', details: null, changedFiles: [], backupMade: false },
    ]);
    const { onConfigured } = renderDialog();

    // Every tool starts chosen, with the model the configure dialog would start with; Claude Code
    // picks its own.
    expect(screen.getByRole('checkbox', { name: 'Codex CLI' })).toBeChecked();
    expect(screen.getByLabelText('Codex CLI 默认模型')).toHaveValue('gpt-5.6');
    expect(screen.getByLabelText('Grok Build 默认模型')).toHaveValue('grok-4.6');
    expect(screen.queryByLabelText('Claude Code 默认模型')).not.toBeInTheDocument();

    await user.click(screen.getByRole('button', { name: '测试连接' }));
    // grok-4.6 is not among the key's models: nothing is written until it is changed or left out.
    expect(await screen.findByRole('status')).toHaveTextContent('KELVOR 连接与密钥验证成功，请选择此 Key 可用的模型');
    await user.click(screen.getByRole('checkbox', { name: '确认修改上述设置并保存密钥' }));
    expect(writeAll()).toBeDisabled();
    await user.click(screen.getByRole('checkbox', { name: 'Grok Build' }));
    expect(writeAll()).toBeEnabled();

    await user.click(writeAll());
    expect(backend.testToolConnection).toHaveBeenCalledTimes(1);
    expect(backend.configureTools).toHaveBeenCalledWith('sk-main-0123456789', [
      { toolId: 'codex', model: 'gpt-5.6' },
      { toolId: 'claude', model: 'claude-opus-5' },
    ]);
    const results = await screen.findByRole('list', { name: '配置结果' });
    expect(within(results).getAllByRole('listitem').map((item) => item.textContent)).toEqual([
      'Codex CLIKELVOR 配置已写入/home/amy/.codex/config.toml原设置已备份',
      'Claude Code写入配置失败：Permission denied (os error 13)',
    ]);
    expect(screen.getByRole('status')).toHaveTextContent('1 个工具已配置，1 个失败');
    expect(screen.getByRole('button', { name: '完成' })).toHaveFocus();
    expect(onConfigured).toHaveBeenCalledTimes(1);
  });

  it('keeps a refused write inside the dialog and lets the user try again', async () => {
    const user = userEvent.setup();
    backend.testToolConnection.mockResolvedValue({ message: 'ok', models: ['gpt-5.6', 'grok-4.6'] });
    backend.configureTools.mockRejectedValueOnce('网关认证或模型查询失败（HTTP 401）');
    const { onConfigured, onClose } = renderDialog();
    await user.click(screen.getByRole('button', { name: '测试连接' }));
    await user.click(await screen.findByRole('checkbox', { name: '确认修改上述设置并保存密钥' }));
    await user.click(writeAll());

    expect(await screen.findByRole('alert')).toHaveTextContent('网关认证或模型查询失败（HTTP 401）');
    expect(onConfigured).not.toHaveBeenCalled();
    expect(writeAll()).toBeEnabled();
    await user.keyboard('{Escape}');
    expect(onClose).toHaveBeenCalled();
  });

  it('forgets the test when the key changes and tests nothing without a chosen tool', async () => {
    const user = userEvent.setup();
    backend.testToolConnection.mockResolvedValue({ message: 'ok', models: ['gpt-5.6', 'grok-4.6'] });
    renderDialog();
    await user.click(screen.getByRole('button', { name: '测试连接' }));
    await screen.findByRole('status');
    await user.type(screen.getByLabelText('API Key'), 'x');
    expect(screen.queryByRole('status')).not.toBeInTheDocument();
    expect(screen.getByRole('combobox', { name: '账户密钥' })).toHaveDisplayValue('手动输入');

    for (const name of ['Codex CLI', 'Claude Code', 'Grok Build']) {
      await user.click(screen.getByRole('checkbox', { name }));
    }
    expect(screen.getByRole('button', { name: '测试连接' })).toBeDisabled();
  });

  it('offers each distribution as a group of its own and writes each group to its target', async () => {
    const user = userEvent.setup();
    backend.testToolConnection.mockResolvedValue({ message: 'ok', models: ['gpt-5.6', 'grok-4.6'] });
    const result = (toolId: string, file: string) => ({
      toolId,
      ok: true,
      message: 'KELVOR 配置已写入',
      details: null,
      changedFiles: [file],
      backupMade: false,
    });
    backend.configureTools
      .mockResolvedValueOnce([result('claude', 'C:\\Users\\amy\\.claude\\settings.json')])
      .mockResolvedValueOnce([result('codex', '~/.codex/config.toml (WSL: Ubuntu)')])
      .mockRejectedValueOnce('WSL 发行版 Debian 探测超时');
    const onConfigured = vi.fn();
    render(
      <ConfigureAllDialog
        tools={[TOOLS[0], TOOLS[1]]}
        wslGroups={[
          { target: 'wsl:Ubuntu', label: 'WSL · Ubuntu', tools: [TOOLS[0], TOOLS[2]] },
          { target: 'wsl:Debian', label: 'WSL · Debian', tools: [TOOLS[0]] },
        ]}
        keys={KEYS}
        onClose={vi.fn()}
        onConfigured={onConfigured}
      />,
    );
    expect(screen.getAllByRole('group').map((group) => group.firstChild?.textContent)).toEqual([
      'Windows',
      'WSL · Ubuntu',
      'WSL · Debian',
    ]);
    // The same tool is chosen per place.
    await user.click(screen.getByRole('checkbox', { name: 'Codex CLI（Windows）' }));
    await user.click(screen.getByRole('checkbox', { name: 'Grok Build（WSL · Ubuntu）' }));
    expect(screen.getByRole('checkbox', { name: 'Codex CLI（WSL · Ubuntu）' })).toBeChecked();
    await user.clear(screen.getByLabelText('Codex CLI（WSL · Ubuntu） 默认模型'));
    await user.type(screen.getByLabelText('Codex CLI（WSL · Ubuntu） 默认模型'), 'grok-4.6');
    expect(screen.getByLabelText('Codex CLI（Windows） 默认模型')).toHaveValue('gpt-5.6');

    await user.click(screen.getByRole('button', { name: '测试连接' }));
    await user.click(await screen.findByRole('checkbox', { name: '确认修改上述设置并保存密钥' }));
    await user.click(writeAll());

    expect(backend.configureTools.mock.calls).toEqual([
      ['sk-main-0123456789', [{ toolId: 'claude', model: 'claude-opus-5' }]],
      ['sk-main-0123456789', [{ toolId: 'codex', model: 'grok-4.6' }], 'wsl:Ubuntu'],
      ['sk-main-0123456789', [{ toolId: 'codex', model: 'gpt-5.6' }], 'wsl:Debian'],
    ]);
    const results = await screen.findByRole('list', { name: '配置结果' });
    expect(within(results).getAllByRole('listitem').map((item) => item.textContent)).toEqual([
      'Claude Code（Windows）KELVOR 配置已写入C:\\Users\\amy\\.claude\\settings.json无需新备份',
      'Codex CLI（WSL · Ubuntu）KELVOR 配置已写入~/.codex/config.toml (WSL: Ubuntu)无需新备份',
      // A distribution that did not start fails its own rows; what was written elsewhere stands.
      'Codex CLI（WSL · Debian）WSL 发行版 Debian 探测超时',
    ]);
    expect(onConfigured).toHaveBeenCalledWith(['windows', 'wsl:Ubuntu']);
  });
});
