import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { ToolStatus } from '../lib/types';
import { backend, resetBackend } from '../test-support/backendMock';
import { LaunchDialog } from './LaunchDialog';

vi.mock('../backend', () => import('../test-support/backendMock'));

function renderDialog(toolId: string, onLaunch = vi.fn<(tool: ToolStatus, directory: string, resume: boolean) => Promise<void>>()) {
  const tool = { id: toolId, name: toolId, installed: true, version: null, supportsInstall: true, supportsConfig: true };
  const onClose = vi.fn();
  onLaunch.mockResolvedValue();
  render(<LaunchDialog tool={tool} initialDirectory="/home/amy" onClose={onClose} onLaunch={onLaunch} />);
  return { onLaunch, onClose };
}

const folderField = () => screen.getByLabelText('工作目录');

beforeEach(() => {
  resetBackend();
});

describe('LaunchDialog', () => {
  it.each([
    ['codex', true],
    ['claude', true],
    ['opencode', false],
  ])('offers resuming for %s: %s', async (toolId, resumable) => {
    const user = userEvent.setup();
    const { onLaunch } = renderDialog(toolId);
    expect(folderField()).toHaveFocus();
    const resume = screen.queryByRole('checkbox', { name: '恢复此目录的上次会话' });
    expect(resume !== null).toBe(resumable);
    if (resume) await user.click(resume);
    await user.click(screen.getByRole('button', { name: '启动' }));
    expect(onLaunch).toHaveBeenCalledWith(expect.objectContaining({ id: toolId }), '/home/amy', resumable);
  });

  it('keeps the typed folder when the picker is cancelled and takes a chosen one', async () => {
    const user = userEvent.setup();
    renderDialog('codex');
    await user.clear(folderField());
    await user.type(folderField(), '/srv/project');
    backend.selectToolDirectory.mockResolvedValueOnce(null).mockResolvedValueOnce('/srv/other');

    await user.click(screen.getByRole('button', { name: '选择工作目录' }));
    expect(folderField()).toHaveValue('/srv/project');
    await user.click(screen.getByRole('button', { name: '选择工作目录' }));
    expect(folderField()).toHaveValue('/srv/other');
  });

  it('shows picker and launch failures inside the dialog', async () => {
    const user = userEvent.setup();
    const { onLaunch, onClose } = renderDialog('codex');
    backend.selectToolDirectory.mockRejectedValueOnce('目录选择任务失败：canceled');
    await user.click(screen.getByRole('button', { name: '选择工作目录' }));
    expect(screen.getByText('目录选择任务失败：canceled')).toBeInTheDocument();

    onLaunch.mockRejectedValueOnce('工作目录不存在');
    await user.click(screen.getByRole('button', { name: '启动' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('工作目录不存在');
    expect(screen.queryByText('目录选择任务失败：canceled')).not.toBeInTheDocument();
    expect(onClose).not.toHaveBeenCalled();
  });

  it('needs a folder that is not blank', async () => {
    const user = userEvent.setup();
    const { onLaunch } = renderDialog('codex');
    await user.clear(folderField());
    await user.type(folderField(), '   ');
    expect(screen.getByRole('button', { name: '启动' })).toBeDisabled();
    await user.type(folderField(), '{Enter}');
    expect(onLaunch).not.toHaveBeenCalled();
  });
});
