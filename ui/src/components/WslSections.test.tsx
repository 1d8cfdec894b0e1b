import { render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useWslTargets, wslDistributions } from '../hooks/useWslTargets';
import { renderSignedIn, resetApp } from '../test-support/app';
import { backend, deferred } from '../test-support/backendMock';
import { WslSections, wslTargets } from './WslSections';

vi.mock('../backend', () => import('../test-support/backendMock'));

const tool = (id: string, installed: boolean, version: string | null = null) => ({
  id,
  name: id,
  installed,
  version,
  executablePath: installed ? `/usr/bin/${id}` : null,
  supportsInstall: false,
  supportsConfig: true,
});

const TARGETS = [
  { distro: 'Ubuntu', isDefault: true, home: '/home/ann', error: null, tools: [tool('codex', true, 'codex-cli 0.50.0'), tool('grok', false)] },
  { distro: 'Debian', isDefault: false, home: '/home/bob', error: null, tools: [tool('codex', false)] },
  { distro: 'Arch', isDefault: false, home: null, error: 'WSL 发行版 Arch 探测超时', tools: [tool('codex', false)] },
];

const verdict = (code: string, text: string) => ({ code, text, problem: code !== 'connected', repairable: false, retryable: false });

// The back end's answers for these distributions: the list, then each one's probe.
function answerWith(targets: typeof TARGETS) {
  backend.listWslDistributions.mockResolvedValue(targets.map(({ distro, isDefault }) => ({ distro, isDefault })));
  backend.probeWslTarget.mockImplementation((target) =>
    Promise.resolve(targets.find((entry) => `wsl:${entry.distro}` === target)),
  );
}

function Sections() {
  const wsl = useWslTargets(() => undefined);
  return <WslSections wsl={wsl} busy={false} />;
}

beforeEach(() => {
  resetApp();
});

describe('WslSections', () => {
  it('lists the distributions at once and says which one is starting until its probe answered', async () => {
    const list = deferred();
    const probes = new Map(TARGETS.map(({ distro }) => [`wsl:${distro}`, deferred()]));
    backend.listWslDistributions.mockReturnValue(list.promise);
    backend.probeWslTarget.mockImplementation((target) => probes.get(target)?.promise ?? Promise.reject(new Error('?')));
    render(<Sections />);
    expect(screen.getByRole('status')).toHaveTextContent('正在检测 WSL 发行版…');
    list.resolve(TARGETS.map(({ distro, isDefault }) => ({ distro, isDefault })));
    expect(await screen.findByText('正在启动 Ubuntu…')).toBeInTheDocument();
    expect(screen.getAllByRole('status').map((status) => status.textContent.trim())).toEqual([
      '正在启动 Ubuntu…',
      '正在启动 Debian…',
      '正在启动 Arch…',
    ]);
    expect(backend.probeWslTarget.mock.calls).toEqual([['wsl:Ubuntu'], ['wsl:Debian'], ['wsl:Arch']]);

    probes.get('wsl:Ubuntu')?.resolve(TARGETS[0]);
    expect(await screen.findByText('codex-cli 0.50.0')).toBeInTheDocument();
    expect(screen.queryByText('正在启动 Ubuntu…')).not.toBeInTheDocument();
    expect(screen.getByText('正在启动 Debian…')).toBeInTheDocument();
    probes.get('wsl:Debian')?.resolve(TARGETS[1]);
    probes.get('wsl:Arch')?.reject('WSL 发行版 Arch 探测超时');
    expect(await screen.findByText('WSL 发行版 Arch 探测超时')).toBeInTheDocument();
    expect(screen.queryByRole('status')).not.toBeInTheDocument();

    // Open where tools were found, collapsed where none were.
    expect(screen.getByText('WSL · Ubuntu').closest('details')).toHaveAttribute('open');
    expect(screen.getByText('WSL · Debian').closest('details')).not.toHaveAttribute('open');
    // Only what is installed inside a distribution can be started, configured or checked there.
    expect(screen.getAllByRole('button', { name: /启动/ })).toHaveLength(1);
    expect(screen.getAllByRole('button', { name: /^配置/ })).toHaveLength(1);
    expect(screen.getAllByRole('button', { name: /^体检/ })).toHaveLength(1);
  });

  it('starts a tool inside its distribution and says why when it cannot', async () => {
    const user = userEvent.setup();
    answerWith(TARGETS);
    backend.launchToolIn.mockRejectedValueOnce(new Error('工具尚未安装'));
    render(<Sections />);
    const button = await screen.findByRole('button', { name: '在 Ubuntu 中启动 codex' });
    await user.click(button);
    expect(backend.launchToolIn).toHaveBeenCalledWith('wsl:Ubuntu', 'codex');
    expect(await screen.findByText('工具尚未安装')).toBeInTheDocument();
    await user.click(button);
    expect(screen.queryByText('工具尚未安装')).not.toBeInTheDocument();
  });

  it('shows nothing without distributions or when the answer is not a list', async () => {
    for (const answer of [[], null, { distro: 'x' }, [{ distro: 3, tools: [] }]]) {
      expect(wslTargets(answer)).toEqual([]);
      expect(wslDistributions(answer)).toEqual([]);
    }
    backend.listWslDistributions.mockRejectedValue(new Error('WSL 检测失败'));
    const { container } = render(<Sections />);
    await vi.waitFor(() => expect(screen.queryByRole('status')).not.toBeInTheDocument());
    expect(container).toBeEmptyDOMElement();
  });

  it('shows the check-up of a distribution on its rows, and one check at a time per distribution', async () => {
    const user = userEvent.setup();
    answerWith(TARGETS);
    const answer = deferred();
    backend.checkToolSetupsIn.mockReturnValue(answer.promise);
    render(<Sections />);
    const check = await screen.findByRole('button', { name: '体检 Ubuntu 中的工具' });
    await user.click(check);
    expect(check).toBeDisabled();
    expect(backend.checkToolSetupsIn).toHaveBeenCalledWith('wsl:Ubuntu');
    answer.resolve([
      { toolId: 'codex', path: '~/.codex/config.toml (WSL: Ubuntu)', state: 'configured', verdict: verdict('connected', '已连接 KELVOR · main') },
      { toolId: 'grok', path: '', state: 'not_installed', verdict: verdict('not_installed', '未安装') },
    ]);
    await screen.findByText('已连接 KELVOR · main');
    const rows = within(screen.getByText('WSL · Ubuntu').closest('details') as HTMLElement).getAllByTestId('tool-setup');
    expect(rows.map((row) => row.textContent)).toEqual(['已连接 KELVOR · main']);
    await vi.waitFor(() => expect(check).toBeEnabled());
    expect(backend.checkToolSetupsIn).toHaveBeenCalledTimes(1);
  });
});

describe('WslSections in the window', () => {
  const configureCodexInUbuntu = async (user: ReturnType<typeof userEvent.setup>) => {
    await user.click(await screen.findByRole('button', { name: '配置 Ubuntu 中的 codex' }));
    const dialog = screen.getByRole('dialog', { name: '配置 codex' });
    await user.type(within(dialog).getByLabelText('API Key'), 'sk-typed-0123456789');
    await user.click(within(dialog).getByRole('button', { name: '测试连接' }));
    await user.click(await within(dialog).findByRole('checkbox', { name: '确认修改上述设置并保存密钥' }));
    await user.click(within(dialog).getByRole('button', { name: '写入配置' }));
    return dialog;
  };

  it('configures a tool inside its distribution, names the file there and takes its check-up again', async () => {
    const user = userEvent.setup();
    answerWith(TARGETS);
    backend.testToolConnection.mockResolvedValue({ message: '连接成功', models: ['gpt-5.6'] });
    backend.checkToolSetupsIn.mockResolvedValue([
      { toolId: 'codex', path: '~/.codex/config.toml (WSL: Ubuntu)', state: 'not_configured', verdict: verdict('not_configured', '未配置') },
    ]);
    backend.configureToolIn.mockResolvedValue({
      message: 'KELVOR 配置已写入',
      changedFiles: ['~/.codex/config.toml (WSL: Ubuntu)'],
    });
    await renderSignedIn();
    await user.click(await screen.findByRole('button', { name: '体检 Ubuntu 中的工具' }));
    expect(await screen.findByText('未配置')).toBeInTheDocument();

    await user.click(screen.getByRole('button', { name: '配置 Ubuntu 中的 codex' }));
    expect(within(screen.getByRole('dialog')).getByText('~/.codex/config.toml (WSL: Ubuntu)')).toBeInTheDocument();
    // Not configured there yet: the dialog starts with the tool's default model, not a Windows one.
    expect(within(screen.getByRole('dialog')).getByLabelText('默认模型')).toHaveValue('gpt-5.6');
    await user.keyboard('{Escape}');
    await configureCodexInUbuntu(user);

    expect(backend.configureToolIn).toHaveBeenCalledWith('wsl:Ubuntu', 'codex', 'sk-typed-0123456789', 'gpt-5.6');
    expect(backend.configureTool).not.toHaveBeenCalled();
    expect(await screen.findByText('KELVOR 配置已写入：~/.codex/config.toml (WSL: Ubuntu)')).toBeInTheDocument();
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    await vi.waitFor(() => expect(backend.checkToolSetupsIn).toHaveBeenCalledTimes(2));
    // The Windows check-up is not what changed.
    expect(backend.checkToolSetups).not.toHaveBeenCalled();
  });

  it('starts the dialog with the model the distribution uses when its check-up read it', async () => {
    const user = userEvent.setup();
    answerWith(TARGETS);
    backend.checkToolSetupsIn.mockResolvedValue([
      { toolId: 'codex', path: '~/.codex/config.toml (WSL: Ubuntu)', state: 'configured', model: 'gpt-5-mini', verdict: verdict('connected', '已连接') },
    ]);
    await renderSignedIn();
    await user.click(await screen.findByRole('button', { name: '体检 Ubuntu 中的工具' }));
    await screen.findByText('已连接');
    await user.click(screen.getByRole('button', { name: '配置 Ubuntu 中的 codex' }));
    expect(within(screen.getByRole('dialog')).getByLabelText('默认模型')).toHaveValue('gpt-5-mini');
  });

  it('tells a refused write inside the open dialog', async () => {
    const user = userEvent.setup();
    answerWith(TARGETS);
    backend.testToolConnection.mockResolvedValue({ message: '连接成功', models: ['gpt-5.6'] });
    backend.configureToolIn.mockRejectedValue('WSL 发行版 Ubuntu 探测超时');
    await renderSignedIn();
    const dialog = await configureCodexInUbuntu(user);
    expect(await within(dialog).findByRole('alert')).toHaveTextContent('WSL 发行版 Ubuntu 探测超时');
    expect(screen.getByRole('dialog')).toBe(dialog);
  });
});
