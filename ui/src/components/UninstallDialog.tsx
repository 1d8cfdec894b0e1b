import { Trash } from 'lucide-react';
import type { ToolStatus } from '../lib/types';
import { Modal } from './Modal';
import { Spinner } from './Spinner';

interface UninstallDialogProps {
  tool: ToolStatus;
  busy: boolean;
  onClose: () => void;
  onConfirm: (tool: ToolStatus) => void;
}

export function UninstallDialog({ tool, busy, onClose, onConfirm }: UninstallDialogProps) {
  const close = () => {
    if (!busy) onClose();
  };
  return (
    <Modal title={`卸载 ${tool.name}`} onClose={close}>
      <p className="dialog-text">
        {tool.id.endsWith('-desktop')
          ? '将打开系统应用管理或应用所在位置，请按系统提示完成卸载。'
          : '确定卸载此工具？已有配置与备份将保留。'}
      </p>
      <div className="dialog-actions">
        {/* Enter on a freshly opened dialog must not uninstall, so it starts on "取消". */}
        <button type="button" className="button" disabled={busy} onClick={close} data-autofocus>
          取消
        </button>
        <button type="button" className="button danger" disabled={busy} onClick={() => onConfirm(tool)}>
          {busy ? <Spinner /> : <Trash size={16} aria-hidden="true" />}
          卸载
        </button>
      </div>
    </Modal>
  );
}
