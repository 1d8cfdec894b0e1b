import { X } from 'lucide-react';
import { useId, type ReactNode } from 'react';
import { IconButton } from './IconButton';

interface ModalProps {
  title: string;
  onClose: () => void;
  children: ReactNode;
}

/** A dialog over a dimmed backdrop. Its owner decides whether a close request is honoured. */
export function Modal({ title, onClose, children }: ModalProps) {
  const titleId = useId();
  return (
    <div
      className="modal-backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div className="modal" role="dialog" aria-modal="true" aria-labelledby={titleId}>
        <div className="modal-header">
          <h2 id={titleId}>{title}</h2>
          <IconButton label="关闭" onClick={onClose} icon={<X size={18} aria-hidden="true" />} />
        </div>
        <div className="modal-body">{children}</div>
      </div>
    </div>
  );
}
