import { X } from 'lucide-react';
import { useId, useRef, type ReactNode } from 'react';
import { IconButton } from './IconButton';
import { useDialogFocus } from './useDialogFocus';

interface ModalProps {
  title: string;
  onClose: () => void;
  children: ReactNode;
  /** A dialog that shows files side by side asks for the wide form. */
  wide?: boolean;
}

/**
 * A dialog over a dimmed backdrop. Its owner decides whether a close request (backdrop, header
 * button, Escape) is honoured. Focus and keyboard handling follow useDialogFocus, so every dialog
 * built on this one behaves the same.
 */
export function Modal({ title, onClose, children, wide = false }: ModalProps) {
  const titleId = useId();
  const layer = useRef<HTMLDivElement>(null);
  const dialog = useRef<HTMLDivElement>(null);
  const onKeyDown = useDialogFocus(layer, dialog, onClose);
  return (
    <div
      ref={layer}
      className="modal-backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div
        ref={dialog}
        className={wide ? 'modal wide' : 'modal'}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        onKeyDown={onKeyDown}
      >
        <div className="modal-header">
          <h2 id={titleId}>{title}</h2>
          <IconButton label="关闭" onClick={onClose} icon={<X size={18} aria-hidden="true" />} />
        </div>
        <div className="modal-body">{children}</div>
      </div>
    </div>
  );
}
