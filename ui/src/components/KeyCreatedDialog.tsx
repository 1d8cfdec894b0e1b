import { Check, Copy } from 'lucide-react';
import { useState } from 'react';
import { IconButton } from './IconButton';
import { Modal } from './Modal';

interface KeyCreatedDialogProps {
  secret: string;
  onClose: () => void;
}

export function KeyCreatedDialog({ secret, onClose }: KeyCreatedDialogProps) {
  const [copied, setCopied] = useState(false);

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(secret);
      setCopied(true);
    } catch {
      setCopied(false);
    }
  };

  return (
    <Modal title="密钥已创建" onClose={onClose} closeOnBackdrop={false}>
      <p className="dialog-warning">请立即复制。关闭后列表只显示掩码，完整密钥不会再次出现在提示条里。</p>
      <div className="input-with-button">
        <input readOnly value={secret} aria-label="新建的 API 密钥" spellCheck={false} className="mono" />
        <IconButton label="复制密钥" onClick={() => void copy()} icon={<Copy size={18} aria-hidden="true" />} />
      </div>
      <div className="dialog-actions">
        <button type="button" className="button" onClick={onClose}>
          关闭
        </button>
        <button type="button" className="button primary" onClick={() => void copy()}>
          {copied ? <Check size={16} aria-hidden="true" /> : <Copy size={16} aria-hidden="true" />}
          {copied ? '已复制' : '复制密钥'}
        </button>
      </div>
    </Modal>
  );
}
