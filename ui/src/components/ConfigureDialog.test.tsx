import { render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { ToolStatus } from '../lib/types';
import { backend, resetBackend } from '../test-support/backendMock';
import { ConfigureDialog } from './ConfigureDialog';

vi.mock('../backend', () => import('../test-support/backendMock'));

function tool(id: string, name = id): ToolStatus {
  return { id, name, installed: true, version: null, supportsInstall: true, supportsConfig: true };
}

const KEYS = [
  { id: 1, name: 'main', key: 'sk-main-0123456789', status: 'active' },
  { id: 2, name: 'off', key: 'sk-off-0123456789', status: 'inactive' },
  { id: 3, name: 'hidden' },
  { id: 4, api_key: 'sk-second-0123456789' },
];

function renderDialog(toolId: string, keys: unknown[] = KEYS) {
  const onSave = vi.fn<(tool: ToolStatus, apiKey: string, model: string) => Promise<void>>().mockResolvedValue();
  const onClose = vi.fn();
  render(<ConfigureDialog tool={tool(toolId)} keys={keys} error="" onClose={onClose} onSave={onSave} />);
  return { onSave, onClose };
}

const saveButton = () => screen.getByRole('button', { name: '写入配置' });
const testButton = () => screen.getByRole('button', { name: '测试连接' });
const confirmBox = () => screen.getByRole('checkbox', { name: '确认修改上述设置并保存密钥' });

beforeEach(() => {
  resetBackend();
});

describe('ConfigureDialog', () => {
  it('offers the active keys that carry a key string', () => {
    renderDialog('codex');
    const select = screen.getByRole('combobox', { name: '账户密钥' });
    expect(select).toHaveValue('sk-main-0123456789');
    expect([...(select as HTMLSelectElement).options].map((o) => o.text)).toEqual(['main', '密钥 4']);
    expect(screen.getByLabelText('API Key')).toHaveAttribute('type', 'password');
  });

  it('starts empty without saved keys and tests only keys of at least eight characters', async () => {
    const user = userEvent.setup();
    renderDialog('codex', []);
    expect(screen.queryByRole('combobox', { name: '账户密钥' })).not.toBeInTheDocument();
    expect(screen.getByLabelText('API Key')).toHaveValue('');
    await user.type(screen.getByLabelText('API Key'), '  1234567  ');
    expect(testButton()).toBeDisabled();
    await user.type(screen.getByLabelText('API Key'), '8');
    expect(testButton()).toBeEnabled();
  });

  it('marks a typed key as manual input', async () => {
    const user = userEvent.setup();
    renderDialog('codex');
    await user.clear(screen.getByLabelText('API Key'));
    await user.type(screen.getByLabelText('API Key'), 'sk-typed-by-hand');
    const select = screen.getByRole<HTMLSelectElement>('combobox', { name: '账户密钥' });
    expect(select.selectedOptions.item(0)?.textContent).toBe('手动输入');
  });

  it('saves only a tested key with a model the key may use', async () => {
    const user = userEvent.setup();
    backend.testToolConnection.mockResolvedValue({ message: '连接成功，可用模型 2 个', models: ['gpt-5.5', 'o4'] });
    const { onSave } = renderDialog('opencode');
    expect(screen.getByLabelText('默认模型')).toHaveValue('gpt-5.6');
    await user.click(confirmBox());
    expect(saveButton()).toBeDisabled();

    await user.click(testButton());
    expect(backend.testToolConnection).toHaveBeenCalledWith('opencode', 'sk-main-0123456789');
    // The outcome is announced, not only drawn.
    expect(await screen.findByRole('status')).toHaveTextContent('连接成功，可用模型 2 个，请选择此 Key 可用的模型');
    expect(saveButton()).toBeDisabled();

    await user.clear(screen.getByLabelText('默认模型'));
    await user.type(screen.getByLabelText('默认模型'), ' gpt-5.5 ');
    expect(screen.getByText('连接成功，可用模型 2 个')).toBeInTheDocument();
    expect(saveButton()).toBeEnabled();
    expect(backend.testToolConnection).toHaveBeenCalledTimes(1);

    await user.click(saveButton());
    expect(onSave).toHaveBeenCalledWith(expect.objectContaining({ id: 'opencode' }), 'sk-main-0123456789', ' gpt-5.5 ');
  });

  it('marks a model the tested key does not list and says why saving waits', async () => {
    const user = userEvent.setup();
    backend.testToolConnection.mockResolvedValue({ message: 'ok', models: ['gpt-5.5', 'o4'] });
    renderDialog('codex');
    const model = screen.getByLabelText('默认模型');
    expect(saveButton()).toHaveAccessibleDescription('请先测试连接，成功后才能写入配置。');
    expect(model).not.toHaveAttribute('aria-invalid', 'true');

    await user.click(testButton());
    await screen.findByText(/^ok/);
    expect(model).toHaveAttribute('aria-invalid', 'true');
    expect(model).toHaveAccessibleDescription('此 Key 的可用模型中没有“gpt-5.6”，可从列表中选择。');
    expect(saveButton()).toHaveAccessibleDescription('请先选择此 Key 可用的模型。');
    // The key's models are offered as suggestions; any text may still be typed.
    const offered = document.getElementById(model.getAttribute('list') ?? '');
    expect([...(offered?.querySelectorAll('option') ?? [])].map((option) => option.value)).toEqual(['gpt-5.5', 'o4']);

    await user.clear(model);
    await user.type(model, 'o4');
    expect(model).toHaveAttribute('aria-invalid', 'false');
    expect(saveButton()).toHaveAccessibleDescription('请勾选上方的确认后写入配置。');
    await user.click(confirmBox());
    expect(saveButton()).toBeEnabled();
    expect(saveButton()).toHaveAccessibleDescription('');
  });

  it.each([
    ['passes', () => backend.testToolConnection.mockResolvedValue({ message: 'ok', models: ['gpt-5.6'] })],
    ['fails', () => backend.testToolConnection.mockRejectedValue('连接测试失败（HTTP 401）')],
  ])('keeps the focus in the dialog when a test %s, so Escape still closes it', async (_, answer) => {
    const user = userEvent.setup();
    answer();
    const { onClose } = renderDialog('codex');
    await user.click(testButton());
    await waitFor(() => expect(testButton()).toBeEnabled());
    expect(screen.getByRole('dialog')).toContainElement(document.activeElement as HTMLElement);
    expect(document.activeElement).toHaveTextContent(/ok|连接测试失败/);
    await user.keyboard('{Escape}');
    expect(onClose).toHaveBeenCalled();
  });

  it('needs the confirmation box', async () => {
    const user = userEvent.setup();
    backend.testToolConnection.mockResolvedValue({ message: 'ok', models: ['grok-4.6'] });
    renderDialog('grok');
    await user.click(testButton());
    await screen.findByText('ok');
    expect(saveButton()).toBeDisabled();
    await user.click(confirmBox());
    expect(saveButton()).toBeEnabled();
  });

  it('forgets the test result when the key changes', async () => {
    const user = userEvent.setup();
    backend.testToolConnection.mockResolvedValue({ message: 'ok', models: ['gpt-5.6'] });
    renderDialog('codex');
    await user.click(confirmBox());
    await user.click(testButton());
    await screen.findByText('ok');
    expect(saveButton()).toBeEnabled();

    await user.selectOptions(screen.getByRole('combobox', { name: '账户密钥' }), 'sk-second-0123456789');
    expect(screen.queryByText('ok')).not.toBeInTheDocument();
    expect(saveButton()).toBeDisabled();
  });

  it.each([['claude'], ['claude-desktop']])('lets %s pick its own model', async (toolId) => {
    const user = userEvent.setup();
    backend.testToolConnection.mockResolvedValue({ message: 'ok', models: [] });
    const { onSave } = renderDialog(toolId);
    expect(screen.queryByLabelText('默认模型')).not.toBeInTheDocument();
    await user.click(testButton());
    await screen.findByText('ok');
    await user.click(confirmBox());
    await user.click(saveButton());
    expect(onSave).toHaveBeenCalledWith(expect.anything(), 'sk-main-0123456789', 'claude-opus-5');
  });

  it('shows a failed test in the dialog', async () => {
    const user = userEvent.setup();
    backend.testToolConnection.mockRejectedValue('连接测试失败（HTTP 401）');
    renderDialog('codex');
    await user.click(testButton());
    expect(await screen.findByRole('alert')).toHaveTextContent('连接测试失败（HTTP 401）');
    expect(saveButton()).toBeDisabled();
  });

  it.each([
    ['claude-desktop', 'HKCU\\SOFTWARE\\Policies\\Claude', true],
    ['pi', '~/.pi/agent/models.json', false],
    ['something-else', '~/.codex/config.toml', false],
  ])('names the target of %s', (toolId, target, restartNote) => {
    renderDialog(toolId);
    expect(screen.getByText(target).tagName).toBe('CODE');
    expect(screen.queryByText(/对应 APP 完全退出后重新打开才生效/) !== null).toBe(restartNote);
  });

  it('starts unknown tools with the default model', () => {
    renderDialog('something-else');
    expect(screen.getByLabelText('默认模型')).toHaveValue('gpt-5.6');
  });

  it('refuses to close while a test runs', async () => {
    const user = userEvent.setup();
    backend.testToolConnection.mockReturnValue(new Promise(() => undefined));
    const { onClose } = renderDialog('codex');
    await user.click(testButton());
    await user.click(screen.getByRole('button', { name: '关闭' }));
    expect(screen.getByRole('button', { name: '取消' })).toBeDisabled();
    expect(onClose).not.toHaveBeenCalled();
  });
});
