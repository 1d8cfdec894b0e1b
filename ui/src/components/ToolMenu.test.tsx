import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import type { ToolStatus } from '../lib/types';
import { ToolMenu } from './ToolMenu';

const TOOL: ToolStatus = { id: 'codex', name: 'Codex CLI', installed: true, version: '0.9.1', supportsInstall: true, supportsConfig: true };

describe('ToolMenu', () => {
  it('is used with the keyboard alone', async () => {
    const user = userEvent.setup();
    const onUninstall = vi.fn();
    const onRestoreBackup = vi.fn();
    render(<ToolMenu tool={TOOL} busy={false} onUninstall={onUninstall} onRestoreBackup={onRestoreBackup} />);
    const trigger = screen.getByRole('button', { name: 'Codex CLI 更多' });

    await user.tab();
    await user.keyboard('{Enter}');
    const restore = screen.getByRole('menuitem', { name: '恢复备份' });
    const uninstall = screen.getByRole('menuitem', { name: '卸载' });
    expect(restore).toHaveFocus();
    await user.keyboard('{ArrowDown}');
    expect(uninstall).toHaveFocus();
    await user.keyboard('{ArrowDown}');
    expect(restore).toHaveFocus();
    // The click-anywhere layer is for pointers; Tab never stops on it.
    expect(screen.getByRole('button', { name: '关闭更多菜单' })).toHaveAttribute('tabindex', '-1');

    await user.keyboard('{Escape}');
    expect(screen.queryByRole('menu')).not.toBeInTheDocument();
    expect(trigger).toHaveFocus();
    expect(trigger).toHaveAttribute('aria-expanded', 'false');

    await user.keyboard('{Enter}');
    await user.keyboard('{End}{Enter}');
    expect(onUninstall).toHaveBeenCalledWith(TOOL);
    expect(screen.queryByRole('menu')).not.toBeInTheDocument();
    expect(trigger).toHaveFocus();

    await user.keyboard('{Enter}{Enter}');
    expect(onRestoreBackup).toHaveBeenCalledWith(TOOL);
    expect(onUninstall).toHaveBeenCalledTimes(1);
  });

  // Backups are offered for every tool whose settings the app writes, installed or not.
  it.each([
    ['codex', true, ['恢复备份', '卸载']],
    ['chatgpt-desktop', false, ['恢复备份']],
    ['claude-desktop', true, ['恢复备份', '卸载']],
    ['claude', false, ['恢复备份']],
    ['grok', false, ['恢复备份']],
    ['opencode', false, ['恢复备份']],
    ['pi', false, ['恢复备份']],
    ['openclaw', true, ['卸载']],
    ['openclaw', false, []],
  ])('offers %s (installed: %s) the items %j', async (id, installed, items) => {
    const user = userEvent.setup();
    const tool = { ...TOOL, id, installed };
    render(<ToolMenu tool={tool} busy={false} onUninstall={vi.fn()} onRestoreBackup={vi.fn()} />);
    const trigger = screen.getByRole('button', { name: 'Codex CLI 更多' });
    if (items.length === 0) {
      expect(trigger).toBeDisabled();
      return;
    }
    await user.click(trigger);
    expect(screen.getAllByRole('menuitem').map((item) => item.textContent)).toEqual(items);
  });
});
