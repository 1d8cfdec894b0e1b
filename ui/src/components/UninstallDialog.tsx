import { Trash } from 'lucide-react';
import { useRef } from 'react';
import { isDesktopApp } from '../lib/catalogue';
import type { ToolStatus } from '../lib/types';
import { InlineError } from './InlineError';
import { Modal } from './Modal';
import { Spinner } from './Spinner';
import { useRefocusAfterFailure } from './useDialogFocus';

interface UninstallDialogProps {
  tool: ToolStatus;
  busy: boolean;
  /** Why the last attempt failed, told here because the page behind the dialog is out of reach. */
  error: string;
  onClose: () => void;
  onConfirm: (tool: ToolStatus) => void;
}

export function UninstallDialog({ tool, busy, error, onClose, onConfirm }: UninstallDialogProps) {
  const confirm = useRef<HTMLButtonElement>(null);
  useRefocusAfterFailure(error !== '' && !busy, confirm);
  const close = () => {
    if (!busy) onClose();
  };
  return (
    <Modal title={`卸载 ${tool.name}`} onClose={close}>
      <p className="dialog-text">
        {isDesktopApp(tool.id)
          ? '将打开系统应用管理或应用所在位置，请按系统提示完成卸载。'
          : '确定卸载此工具？已有配置与备份将保留。'}
      </p>
      <InlineError message={error} />
      <div className="dialog-actions">
        {/* Enter on a freshly opened dialog must not uninstall, so it starts on "取消". */}
        <button type="button" className="button" disabled={busy} onClick={close} data-autofocus>
          取消
        </button>
        <button ref={confirm} type="button" className="button danger" disabled={busy} onClick={() => onConfirm(tool)}>
          {busy ? <Spinner /> : <Trash size={16} aria-hidden="true" />}
          卸载
        </button>
      </div>
    </Modal>
  );
}
