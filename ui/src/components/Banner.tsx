import { CircleExclamationPoint, CircleCheck, X } from 'lucide-react';

interface BannerProps {
  tone: 'error' | 'success';
  text: string;
  onClose: () => void;
}

export function Banner({ tone, text, onClose }: BannerProps) {
  return (
    <div className={`banner ${tone}`} role={tone === 'error' ? 'alert' : 'status'}>
      {tone === 'error' ? <CircleExclamationPoint size={18} aria-hidden="true" /> : <CircleCheck size={18} aria-hidden="true" />}
      <span className="banner-text">{text}</span>
      <button type="button" className="banner-close" aria-label="关闭" title="关闭" onClick={onClose}>
        <X size={16} aria-hidden="true" />
      </button>
    </div>
  );
}
