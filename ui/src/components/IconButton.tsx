import type { ReactNode } from 'react';

interface IconButtonProps {
  label: string;
  onClick: () => void;
  danger?: boolean;
  disabled?: boolean;
  icon: ReactNode;
}

/** A square button showing only its icon; the label names it and serves as its tooltip. */
export function IconButton({ label, onClick, danger = false, disabled = false, icon }: IconButtonProps) {
  return (
    <button
      type="button"
      className={danger ? 'icon-button danger' : 'icon-button'}
      aria-label={label}
      title={label}
      disabled={disabled}
      onClick={onClick}
    >
      {icon}
    </button>
  );
}
