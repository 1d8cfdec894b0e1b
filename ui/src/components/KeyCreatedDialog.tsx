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
      {/* The key is shown whole, wrapped and in a fixed-width face, because this is the only moment the
          user can read it through; one click selects all of it for copying by hand. */}
      <div className="input-with-button secret-reveal-row">
        <div
          className="secret-reveal mono"
          role="textbox"
          aria-readonly="true"
          aria-multiline="true"
          aria-label="新建的 API 密钥"
          tabIndex={0}
          spellCheck={false}
        >
          {secret}
        </div>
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
