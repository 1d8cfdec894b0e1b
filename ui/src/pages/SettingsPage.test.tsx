import { render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, resetBackend } from '../test-support/backendMock';
import { SettingsPage } from './SettingsPage';

vi.mock('../backend', () => import('../test-support/backendMock'));

beforeEach(() => {
  resetBackend();
});

function renderPage() {
  render(<SettingsPage theme="light" onTheme={vi.fn()} onSignOut={vi.fn()} />);
}

describe('SettingsPage', () => {
  it('shows the proxy the relay calls go through', async () => {
    backend.networkProxy.mockResolvedValue({ source: 'system', proxy: 'http://127.0.0.1:7890' });
    renderPage();
    expect(screen.getByTestId('network-proxy')).toHaveTextContent('正在读取');
    expect(await screen.findByText('系统代理 http://127.0.0.1:7890')).toBeInTheDocument();
    expect(backend.networkProxy).toHaveBeenCalledTimes(1);
  });

  it('shows the origin the relay calls go to, not only the one it was built with', async () => {
    backend.networkProxy.mockResolvedValue({ source: 'direct', proxy: null, origin: 'http://127.0.0.1:49152' });
    renderPage();
    expect(screen.getByTestId('relay-origin')).toHaveTextContent(__KELVOR_RELAY_ORIGIN__);
    expect(await screen.findByText('http://127.0.0.1:49152')).toBeInTheDocument();
  });

  it('shows why the proxy could not be read', async () => {
    backend.networkProxy.mockRejectedValue('无法读取系统代理设置：超时');
    renderPage();
    expect(await screen.findByText('无法读取系统代理设置：超时')).toBeInTheDocument();
  });
});
