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
    render(<ToolMenu tool={TOOL} busy={false} onUninstall={onUninstall} />);
    const trigger = screen.getByRole('button', { name: 'Codex CLI 更多' });

    await user.tab();
    await user.keyboard('{Enter}');
    const item = screen.getByRole('menuitem', { name: '卸载' });
    expect(item).toHaveFocus();
    await user.keyboard('{ArrowDown}');
    expect(item).toHaveFocus();
    // The click-anywhere layer is for pointers; Tab never stops on it.
    expect(screen.getByRole('button', { name: '关闭更多菜单' })).toHaveAttribute('tabindex', '-1');

    await user.keyboard('{Escape}');
    expect(screen.queryByRole('menu')).not.toBeInTheDocument();
    expect(trigger).toHaveFocus();
    expect(trigger).toHaveAttribute('aria-expanded', 'false');

    await user.keyboard('{Enter}');
    await user.keyboard('{Enter}');
    expect(onUninstall).toHaveBeenCalledWith(TOOL);
    expect(screen.queryByRole('menu')).not.toBeInTheDocument();
    expect(trigger).toHaveFocus();
  });
});
