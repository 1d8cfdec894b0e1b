import { History, RotateCcw } from 'lucide-react';
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { backend } from '../backend';
import { DAMAGED_BACKUP_TEXT, formatLocalTime, formatSize, lastPathPart, toBackupList, toBackupPreview } from '../lib/backups';
import { errorText } from '../lib/rules';
import { configTarget } from '../lib/catalogue';
import type { BackupEntry, BackupPreview, DiffKind, ToolStatus } from '../lib/types';
import { Modal } from './Modal';
import { Spinner } from './Spinner';

type Loaded<T> = { state: 'loading' } | { state: 'failed'; message: string } | { state: 'ready'; value: T };

const LOADING = { state: 'loading' } as const;

// The spinner while an answer is awaited, the message when it failed, nothing once it is there.
function LoadStatus({ loaded, loadingText }: { loaded: Loaded<unknown>; loadingText: string }) {
  if (loaded.state === 'loading') {
    return (
      <p className="backup-loading">
        <Spinner />
        {loadingText}
      </p>
    );
  }
  if (loaded.state === 'failed') {
    return (
      <div className="inline-error" role="alert">
        {loaded.message}
      </div>
    );
  }
  return null;
}

const MARKS: Readonly<Record<DiffKind, string>> = { same: ' ', removed: '-', added: '+' };

// What the preview says above the diff, which always reads as "what restoring will change".
function previewNote(preview: BackupPreview, unchangedLines: boolean): string {
  if (preview.current === null) return '目标文件当前不存在，恢复后将新建此文件。';
  if (preview.identical) return '与当前文件相同';
  if (unchangedLines) return '与当前文件的各行相同，仅换行符或编码标记不同。';
  return '恢复将做出的改动：- 为当前文件中将被替换的行，+ 为备份中将写回的行。';
}

interface RestoreBackupDialogProps {
  tool: ToolStatus;
  onClose: () => void;
  /** Restores the backup at `path`; a rejection's message is shown in the dialog, which stays open. */
  onRestore: (path: string) => Promise<void>;
}

export function RestoreBackupDialog({ tool, onClose, onRestore }: RestoreBackupDialogProps) {
  const [list, setList] = useState<Loaded<BackupEntry[]>>(LOADING);
  const [selected, setSelected] = useState(0);
  // The answer is kept with the path it belongs to, so a newer selection never shows an older preview.
  const [preview, setPreview] = useState<{ path: string; result: Loaded<BackupPreview> } | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [restoring, setRestoring] = useState(false);
  const [restoreError, setRestoreError] = useState('');
  const listRef = useRef<HTMLUListElement>(null);
  const dismissRef = useRef<HTMLButtonElement>(null);
  const restoreRef = useRef<HTMLButtonElement>(null);
  const cancelRef = useRef<HTMLButtonElement>(null);
  const wasConfirming = useRef(false);

  const backups = list.state === 'ready' ? list.value : [];
  const chosen = backups.at(selected);
  const chosenPath = chosen?.path;
  const shown = preview !== null && preview.path === chosenPath ? preview.result : LOADING;
  // The back end works out the diff on the real bytes; the dialog shows its lines as they come.
  const diff = shown.state === 'ready' ? shown.value.lines : [];
  // The choice is fixed once the user has asked to restore it.
  const locked = confirming || restoring;

  useEffect(() => {
    let current = true;
    backend.listBackups(tool.id).then(
      (answer) => {
        if (current) setList({ state: 'ready', value: toBackupList(answer) });
      },
      (failure: unknown) => {
        if (current) setList({ state: 'failed', message: errorText(failure) });
      },
    );
    return () => {
      current = false;
    };
  }, [tool.id]);

  // A damaged backup is never asked for a preview: its bytes are not the file it was taken from.
  const chosenDamaged = chosen?.damaged === true;
  useEffect(() => {
    if (chosenPath === undefined || chosenDamaged) return undefined;
    let current = true;
    backend.previewBackup(chosenPath).then(
      (answer) => {
        if (current) setPreview({ path: chosenPath, result: { state: 'ready', value: toBackupPreview(answer) } });
      },
      (failure: unknown) => {
        if (current) setPreview({ path: chosenPath, result: { state: 'failed', message: errorText(failure) } });
      },
    );
    return () => {
      current = false;
    };
  }, [chosenPath, chosenDamaged]);

  // The dialog opens on "取消" while the list loads; once there is a list, the keyboard starts on it
  // unless the user has already moved elsewhere. Focus moves in layout effects, in the same commit
  // that shows the rows, so there is no moment where the list is on screen and focus is not in it.
  useLayoutEffect(() => {
    if (list.state === 'ready' && document.activeElement === dismissRef.current) {
      listRef.current?.querySelector<HTMLElement>('[aria-selected="true"]')?.focus();
    }
  }, [list]);

  // The selected row carries the focus while the keyboard is in the list, so it scrolls into view.
  useLayoutEffect(() => {
    const box = listRef.current;
    if (box?.contains(document.activeElement)) box.querySelector<HTMLElement>('[aria-selected="true"]')?.focus();
  }, [selected]);

  // The confirmation starts on "取消", so a stray Enter restores nothing; leaving it returns to "恢复".
  useLayoutEffect(() => {
    if (confirming) cancelRef.current?.focus();
    else if (wasConfirming.current) restoreRef.current?.focus();
    wasConfirming.current = confirming;
  }, [confirming]);

  const close = () => {
    if (!restoring) onClose();
  };

  const choose = (index: number) => {
    if (locked || index === selected) return;
    setSelected(index);
    setRestoreError('');
  };

  const onListKey = (event: KeyboardEvent<HTMLUListElement>) => {
    const last = backups.length - 1;
    let to: number;
    switch (event.key) {
      case 'ArrowDown':
        to = Math.min(selected + 1, last);
        break;
      case 'ArrowUp':
        to = Math.max(selected - 1, 0);
        break;
      case 'Home':
        to = 0;
        break;
      case 'End':
        to = last;
        break;
      default:
        return;
    }
    event.preventDefault();
    choose(to);
  };

  const restore = async () => {
    if (chosenPath === undefined || restoring) return;
    setRestoring(true);
    setRestoreError('');
    try {
      await onRestore(chosenPath);
    } catch (failure) {
      setRestoreError(errorText(failure));
      setConfirming(false);
    } finally {
      setRestoring(false);
    }
  };

  const target = chosen !== undefined && chosen.target !== '' ? chosen.target : configTarget(tool.id);

  return (
    <Modal title={`恢复备份 ${tool.name}`} onClose={close} wide>
      <LoadStatus loaded={list} loadingText="正在读取备份" />
      {list.state === 'ready' && backups.length === 0 ? (
        <div className="backup-empty">
          <strong>暂无备份</strong>
          <p className="dialog-note">
            目标：<code>{target}</code>
          </p>
        </div>
      ) : null}

      {backups.length > 0 ? (
        <div className="backup-layout">
          <ul
            ref={listRef}
            className="backup-list"
            role="listbox"
            aria-label="备份列表"
            data-testid="backup-list"
            onKeyDown={onListKey}
          >
            {backups.map((backup, index) => (
              <li
                key={backup.path}
                role="option"
                className="backup-row"
                aria-selected={index === selected}
                aria-disabled={locked && index !== selected ? true : undefined}
                tabIndex={index === selected ? 0 : -1}
                data-testid="backup-row"
                data-path={backup.path}
                onClick={() => choose(index)}
              >
                <span className="backup-time">{formatLocalTime(backup.createdAt)}</span>
                <span className="backup-meta">
                  {formatSize(backup.size)} · {lastPathPart(backup.target)}
                </span>
                {backup.damaged ? (
                  <span className="backup-damaged" data-testid="backup-damaged">
                    {DAMAGED_BACKUP_TEXT}
                  </span>
                ) : null}
              </li>
            ))}
          </ul>

          <section className="backup-preview" aria-label="备份预览">
            {chosenDamaged ? (
              <div className="inline-error" role="alert" data-testid="backup-damaged-note">
                {DAMAGED_BACKUP_TEXT}：此备份未通过完整性校验，无法预览或恢复。
              </div>
            ) : (
              <LoadStatus loaded={shown} loadingText="正在读取预览" />
            )}
            {!chosenDamaged && shown.state === 'ready' ? (
              <>
                <p className="dialog-note">
                  目标：<code>{shown.value.target === '' ? target : shown.value.target}</code>
                </p>
                <p className="dialog-note">{previewNote(shown.value, diff.every((line) => line.kind === 'same'))}</p>
                {diff.length > 0 ? (
                  // A scrolling region is reachable by keyboard, so its overflow can be read.
                  <div className="diff" data-testid="backup-preview" role="region" aria-label="恢复后的变化" tabIndex={0}>
                    {diff.map((line, index) => (
                      <div key={index} className={`diff-line ${line.kind}`}>
                        <span className="diff-mark">{MARKS[line.kind]}</span>
                        <span className="diff-text">{line.text}</span>
                        {line.hidden ? <span className="diff-hidden">（内容已更改，已隐藏）</span> : null}
                      </div>
                    ))}
                  </div>
                ) : null}
              </>
            ) : null}
          </section>
        </div>
      ) : null}

      {restoreError ? (
        <div className="inline-error" role="alert">
          {restoreError}
        </div>
      ) : null}

      {confirming ? (
        <div className="restore-confirm">
          <p className="dialog-warning">
            将用所选备份替换 <code>{target}</code>，当前文件会先另存为备份。
          </p>
          <div className="dialog-actions">
            <button ref={cancelRef} type="button" className="button" disabled={restoring} onClick={() => setConfirming(false)}>
              取消
            </button>
            <button
              type="button"
              className="button danger"
              data-testid="confirm-restore"
              disabled={restoring}
              onClick={() => void restore()}
            >
              {restoring ? <Spinner /> : <RotateCcw size={16} aria-hidden="true" />}
              确认恢复
            </button>
          </div>
        </div>
      ) : (
        <div className="dialog-actions">
          <button ref={dismissRef} type="button" className="button" onClick={close} data-autofocus>
            取消
          </button>
          <button
            ref={restoreRef}
            type="button"
            className="button danger"
            data-testid="restore-backup"
            disabled={chosen === undefined || chosenDamaged}
            onClick={() => {
              setRestoreError('');
              setConfirming(true);
            }}
          >
            <History size={16} aria-hidden="true" />
            恢复
          </button>
        </div>
      )}
    </Modal>
  );
}
