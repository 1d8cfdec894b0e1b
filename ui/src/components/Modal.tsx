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
  /** A dialog that shows something only once (a new key) closes only when asked to in words. */
  closeOnBackdrop?: boolean;
}

/**
 * A dialog over a dimmed backdrop. Its owner decides whether a close request (backdrop, header
 * button, Escape) is honoured. Focus and keyboard handling follow useDialogFocus, so every dialog
 * built on this one behaves the same.
 *
 * Only the first press of a click on the backdrop closes: the second press of a double click that
 * began on a button (say "创建", whose dialog was replaced by a smaller one in between) must not
 * dismiss what replaced it.
 */
export function Modal({ title, onClose, children, wide = false, closeOnBackdrop = true }: ModalProps) {
  const titleId = useId();
  const layer = useRef<HTMLDivElement>(null);
  const dialog = useRef<HTMLDivElement>(null);
  const onKeyDown = useDialogFocus(layer, dialog, onClose);
  return (
    <div
      ref={layer}
      className="modal-backdrop"
      onMouseDown={(event) => {
        if (closeOnBackdrop && event.target === event.currentTarget && event.detail <= 1) onClose();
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
