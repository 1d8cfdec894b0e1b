import { CircleExclamationPoint, CircleCheck, X } from 'lucide-react';

interface BannerProps {
  tone: 'error' | 'success';
  text: string;
  onClose: () => void;
  /** The user is reading it (pointer or keyboard on it), so it must not leave by itself ... */
  onHold?: () => void;
  /** ... until they move on. */
  onRelease?: () => void;
}

export function Banner({ tone, text, onClose, onHold, onRelease }: BannerProps) {
  return (
    <div
      className={`banner ${tone}`}
      role={tone === 'error' ? 'alert' : 'status'}
      onMouseEnter={onHold}
      onMouseLeave={onRelease}
      onFocus={onHold}
      onBlur={onRelease}
    >
      {tone === 'error' ? <CircleExclamationPoint size={18} aria-hidden="true" /> : <CircleCheck size={18} aria-hidden="true" />}
      <span className="banner-text">{text}</span>
      <button type="button" className="banner-close" aria-label="关闭" title="关闭" onClick={onClose}>
        <X size={16} aria-hidden="true" />
      </button>
    </div>
  );
}
