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

/**
 * A message whose detail spans lines (an installer's last lines of output) reads as its sentence and
 * the lines as they were printed: the sentence up to the full-width colon, the rest as a block.
 */
export function splitDetail(text: string): { head: string; detail: string | null } {
  const lineBreak = text.indexOf('\n');
  if (lineBreak < 0) return { head: text, detail: null };
  const colon = text.indexOf('：');
  const cut = colon >= 0 && colon < lineBreak ? colon + 1 : lineBreak;
  return { head: text.slice(0, cut).trimEnd(), detail: text.slice(cut).replace(/^\n/, '') };
}

export function Banner({ tone, text, onClose, onHold, onRelease }: BannerProps) {
  const { head, detail } = splitDetail(text);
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
      <div className="banner-text">
        {head}
        {detail !== null ? <pre className="banner-detail">{detail}</pre> : null}
      </div>
      <button type="button" className="banner-close" aria-label="关闭" title="关闭" onClick={onClose}>
        <X size={16} aria-hidden="true" />
      </button>
    </div>
  );
}
