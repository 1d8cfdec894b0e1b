import { act, cleanup, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { BackupPreview, ToolStatus } from '../lib/types';
import { backend, deferred, resetBackend } from '../test-support/backendMock';
import { RestoreBackupDialog } from './RestoreBackupDialog';

vi.mock('../backend', () => import('../test-support/backendMock'));

const GROK: ToolStatus = { id: 'grok', name: 'Grok Build', installed: false, version: null, supportsInstall: true, supportsConfig: true };
const TARGET = '/home/amy/.grok/config.toml';

const BACKUPS = [
  { toolId: 'grok', label: 'grok', target: TARGET, path: '/store/grok/config.toml.2', createdAt: '2026-12-15T13:04:05.123Z', size: 2048 },
  { toolId: 'grok', label: 'grok', target: TARGET, path: '/store/grok/config.toml.1', createdAt: '2026-12-14T23:59:59Z', size: 300 },
];

const PREVIEWS: Record<string, BackupPreview> = {
  [BACKUPS[0].path]: {
    target: TARGET,
    backup: 'model = "grok-4"\napi_key = "sk-abc...wxyz"\n',
    current: 'model = "grok-4.6"\napi_key = "sk-abc...wxyz"\n',
    identical: false,
    lines: [
      { kind: 'removed', text: 'model = "grok-4.6"' },
      { kind: 'added', text: 'model = "grok-4"' },
      { kind: 'same', text: 'api_key = "sk-abc...wxyz"' },
    ],
  },
  [BACKUPS[1].path]: {
    target: TARGET,
    backup: 'model = "grok-3"\n',
    current: null,
    identical: false,
    lines: [{ kind: 'added', text: 'model = "grok-3"' }],
  },
};

const zone = process.env.TZ;

beforeEach(() => {
  resetBackend();
  process.env.TZ = 'Asia/Shanghai';
  backend.listBackups.mockResolvedValue(BACKUPS);
  backend.previewBackup.mockImplementation((path) => Promise.resolve(PREVIEWS[path]));
});

afterEach(() => {
  if (zone === undefined) delete process.env.TZ;
  else process.env.TZ = zone;
});

function renderDialog(onRestore = vi.fn<(path: string) => Promise<void>>().mockResolvedValue()) {
  const onClose = vi.fn();
  render(<RestoreBackupDialog tool={GROK} onClose={onClose} onRestore={onRestore} />);
  return { onClose, onRestore };
}

// The preview's lines as "mark text", the way the user reads them.
async function previewLines() {
  const preview = await screen.findByTestId('backup-preview');
  return [...preview.children].map((line) => line.textContent);
}

const rows = () => screen.getAllByRole('option');

describe('RestoreBackupDialog', () => {
  it('lists the backups in local time, previews the newest and moves by keyboard', async () => {
    const user = userEvent.setup();
    renderDialog();
    expect(screen.getByText('正在读取备份')).toBeInTheDocument();
    expect(await screen.findByRole('listbox', { name: '备份列表' })).toBeInTheDocument();
    expect(backend.listBackups).toHaveBeenCalledWith('grok');
    expect(rows().map((row) => row.textContent)).toEqual([
      '2026-12-15 21:04:052.0 KB · config.toml',
      '2026-12-15 07:59:59300 B · config.toml',
    ]);
    expect(rows()[0]).toHaveAttribute('aria-selected', 'true');
    expect(rows()[0]).toHaveFocus();

    // Restoring turns the current file into the backup: its lines are removed, the backup's added.
    expect(await previewLines()).toEqual(['-model = "grok-4.6"', '+model = "grok-4"', ' api_key = "sk-abc...wxyz"']);
    expect(backend.previewBackup).toHaveBeenCalledWith(BACKUPS[0].path);

    await user.keyboard('{ArrowDown}');
    expect(rows()[1]).toHaveAttribute('aria-selected', 'true');
    expect(rows()[1]).toHaveFocus();
    expect(await screen.findByText('目标文件当前不存在，恢复后将新建此文件。')).toBeInTheDocument();
    expect(await previewLines()).toEqual(['+model = "grok-3"']);

    await user.keyboard('{ArrowDown}');
    expect(rows()[1]).toHaveAttribute('aria-selected', 'true');
    await user.click(rows()[0]);
    expect(rows()[0]).toHaveAttribute('aria-selected', 'true');
    expect(await previewLines()).toHaveLength(3);
  });

  it('never shows the preview of an earlier selection', async () => {
    const user = userEvent.setup();
    const slow = deferred();
    backend.previewBackup.mockReturnValueOnce(slow.promise);
    renderDialog();
    await screen.findByRole('listbox');
    await user.keyboard('{ArrowDown}');
    expect(await previewLines()).toEqual(['+model = "grok-3"']);
    await act(async () => {
      slow.resolve(PREVIEWS[BACKUPS[0].path]);
      await slow.promise;
    });
    expect(await previewLines()).toEqual(['+model = "grok-3"']);
  });

  it('says the backup equals the current file only when the back end found the bytes equal', async () => {
    const same = { target: TARGET, backup: 'a = 1\n', current: 'a = 1\n', lines: [{ kind: 'same', text: 'a = 1' }] };
    backend.previewBackup.mockResolvedValue({ ...same, identical: true });
    renderDialog();
    expect(await screen.findByText('与当前文件相同')).toBeInTheDocument();
    cleanup();

    // Both sides mask to the same text, but the secret differs.
    const masked = 'bearer_token = "••••••••"';
    backend.previewBackup.mockResolvedValue({
      target: TARGET,
      backup: `model = "m"\n${masked}\n`,
      current: `model = "m"\n${masked}\n`,
      identical: false,
      lines: [
        { kind: 'same', text: 'model = "m"' },
        { kind: 'removed', text: masked, hidden: true },
        { kind: 'added', text: masked, hidden: true },
      ],
    });
    renderDialog();
    expect(await previewLines()).toEqual([
      ' model = "m"',
      `-${masked}（内容已更改，已隐藏）`,
      `+${masked}（内容已更改，已隐藏）`,
    ]);
    expect(screen.queryByText('与当前文件相同')).not.toBeInTheDocument();
  });

  it('restores the chosen backup only after confirmation, starting on "取消"', async () => {
    const user = userEvent.setup();
    const running = deferred<undefined>();
    const { onRestore, onClose } = renderDialog(vi.fn<(path: string) => Promise<void>>(() => running.promise));
    await user.click(await screen.findByText('2026-12-15 07:59:59'));
    await user.click(screen.getByRole('button', { name: '恢复' }));
    expect(onRestore).not.toHaveBeenCalled();
    expect(screen.getByText(/将用所选备份替换/)).toHaveTextContent(`将用所选备份替换 ${TARGET}，当前文件会先另存为备份。`);
    // A stray Enter cancels instead of restoring.
    expect(screen.getByRole('button', { name: '取消' })).toHaveFocus();
    await user.keyboard('{Enter}');
    expect(screen.queryByRole('button', { name: '确认恢复' })).not.toBeInTheDocument();
    expect(screen.getByRole('button', { name: '恢复' })).toHaveFocus();

    await user.click(screen.getByRole('button', { name: '恢复' }));
    // The choice is fixed while the confirmation is open.
    await user.click(rows()[0]);
    expect(rows()[1]).toHaveAttribute('aria-selected', 'true');
    await user.click(screen.getByRole('button', { name: '确认恢复' }));
    expect(onRestore).toHaveBeenCalledWith(BACKUPS[1].path);
    expect(screen.getByRole('button', { name: '确认恢复' })).toBeDisabled();
    expect(screen.getByRole('button', { name: '取消' })).toBeDisabled();
    await user.keyboard('{Escape}');
    expect(onClose).not.toHaveBeenCalled();

    await act(async () => {
      running.resolve(undefined);
      await running.promise;
    });
    expect(onRestore).toHaveBeenCalledTimes(1);
  });

  it('keeps a failed restore in the dialog', async () => {
    const user = userEvent.setup();
    const onRestore = vi.fn<(path: string) => Promise<void>>().mockRejectedValue('配置文件已被其他程序修改，请重试');
    const { onClose } = renderDialog(onRestore);
    await screen.findByRole('listbox');
    await user.click(screen.getByRole('button', { name: '恢复' }));
    await user.click(screen.getByRole('button', { name: '确认恢复' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('配置文件已被其他程序修改，请重试');
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByRole('button', { name: '恢复' })).toBeEnabled();
    expect(screen.getByRole('button', { name: '恢复' })).toHaveFocus();
  });

  it('shows an empty store with the file it would hold', async () => {
    backend.listBackups.mockResolvedValue([]);
    renderDialog();
    const empty = await screen.findByText('暂无备份');
    expect(empty.parentElement).toHaveTextContent('目标：~/.grok/config.toml');
    expect(screen.getByRole('button', { name: '恢复' })).toBeDisabled();
    expect(backend.previewBackup).not.toHaveBeenCalled();
  });

  it.each([
    ['list', () => backend.listBackups.mockRejectedValue('该工具尚未提供配置适配器'), '该工具尚未提供配置适配器'],
    ['preview', () => backend.previewBackup.mockRejectedValue('无法读取备份文件'), '无法读取备份文件'],
  ])('shows a failed %s inside the dialog', async (_, fail, message) => {
    fail();
    const { onClose } = renderDialog();
    expect(await within(screen.getByRole('dialog')).findByRole('alert')).toHaveTextContent(message);
    expect(onClose).not.toHaveBeenCalled();
  });
});

describe('RestoreBackupDialog with a damaged backup', () => {
  it('marks it in the list, never previews it and never offers to restore it', async () => {
    const user = userEvent.setup();
    backend.listBackups.mockResolvedValue([{ ...BACKUPS[0], damaged: true }, BACKUPS[1]]);
    renderDialog();
    await screen.findByRole('listbox', { name: '备份列表' });
    expect(within(rows()[0]).getByText('备份已损坏')).toBeInTheDocument();
    expect(within(rows()[1]).queryByText('备份已损坏')).toBeNull();
    expect(screen.getByTestId('backup-damaged-note')).toHaveTextContent('备份已损坏');
    expect(screen.queryByTestId('backup-preview')).toBeNull();
    expect(backend.previewBackup).not.toHaveBeenCalledWith(BACKUPS[0].path);
    expect(screen.getByTestId('restore-backup')).toBeDisabled();

    // The whole one next to it previews and restores as usual.
    await user.click(rows()[1]);
    expect(await previewLines()).toEqual(['+model = "grok-3"']);
    expect(screen.queryByTestId('backup-damaged-note')).toBeNull();
    expect(screen.getByTestId('restore-backup')).toBeEnabled();
  });
});
