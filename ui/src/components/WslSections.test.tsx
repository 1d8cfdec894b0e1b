import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, deferred, resetBackend } from '../test-support/backendMock';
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

beforeEach(() => {
  resetBackend();
});

describe('WslSections', () => {
  it('shows one section per distribution, collapsed when nothing was found there', async () => {
    const answer = deferred();
    backend.listWslTargets.mockReturnValue(answer.promise);
    render(<WslSections busy={false} />);
    expect(screen.getByRole('status')).toHaveTextContent('正在启动 WSL 发行版…');
    answer.resolve(TARGETS);
    const ubuntu = (await screen.findByText('WSL · Ubuntu')).closest('details');
    expect(ubuntu).toHaveAttribute('open');
    expect(screen.getByText('WSL · Debian').closest('details')).not.toHaveAttribute('open');
    expect(screen.getByText('WSL 发行版 Arch 探测超时')).toBeInTheDocument();
    expect(screen.getByText('codex-cli 0.50.0')).toBeInTheDocument();
    // Only what is installed inside a distribution can be started there.
    expect(screen.getAllByRole('button', { name: /启动/ })).toHaveLength(1);
  });

  it('starts a tool inside its distribution and says why when it cannot', async () => {
    const user = userEvent.setup();
    backend.listWslTargets.mockResolvedValue(TARGETS);
    backend.launchToolIn.mockRejectedValueOnce(new Error('工具尚未安装'));
    render(<WslSections busy={false} />);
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
    }
    backend.listWslTargets.mockRejectedValue(new Error('WSL 检测失败'));
    const { container } = render(<WslSections busy={false} />);
    await vi.waitFor(() => expect(screen.queryByRole('status')).not.toBeInTheDocument());
    expect(container).toBeEmptyDOMElement();
  });
});
