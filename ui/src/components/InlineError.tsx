import { useEffect, useRef } from 'react';

/**
 * A failure told where it happened (inside a dialog or a screen), announced as it appears and
 * scrolled into view when the dialog's body is scrolled (a tall dialog in a small window).
 */
export function InlineError({ message }: { message: string }) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (message !== '') box.current?.scrollIntoView({ block: 'nearest' });
  }, [message]);
  if (message === '') return null;
  return (
    <div ref={box} className="inline-error" role="alert">
      {message}
    </div>
  );
}
