import { useLayoutEffect, useRef, type CSSProperties, type ReactNode } from 'react';

interface StatTileProps {
  icon: ReactNode;
  label: string;
  value: string;
}

// The smallest type a figure steps down to; below it a figure is no longer comfortable to read.
const SMALLEST_PX = 12;

/**
 * Steps the element's type down from its style sheet size until its text fits its width on one
 * line. Runs when the text changes, when the tile's width changes and once the web fonts are in,
 * since each of these changes how wide the text is.
 */
function useFittedText(value: string) {
  const figure = useRef<HTMLElement>(null);
  useLayoutEffect(() => {
    const element = figure.current;
    if (!element) return;
    const fit = () => {
      element.style.fontSize = '';
      let size = parseFloat(getComputedStyle(element).fontSize);
      while (element.scrollWidth > element.clientWidth && size > SMALLEST_PX) {
        size = Math.max(SMALLEST_PX, size - 0.5);
        element.style.fontSize = `${size}px`;
      }
    };
    fit();
    let width = element.clientWidth;
    const observer =
      typeof ResizeObserver === 'undefined'
        ? undefined
        : new ResizeObserver(() => {
            // A new type size changes only the height; only a new width needs another fit.
            if (element.clientWidth === width) return;
            width = element.clientWidth;
            fit();
          });
    observer?.observe(element);
    let live = true;
    // Not every engine the tests run in has the font loading interface.
    const fonts = (document as { fonts?: FontFaceSet }).fonts;
    void fonts?.ready.then(() => {
      if (live) fit();
    });
    return () => {
      live = false;
      observer?.disconnect();
    };
  }, [value]);
  return figure;
}

export function StatTile({ icon, label, value }: StatTileProps) {
  const figure = useFittedText(value);
  return (
    <div className="card stat-tile">
      <div className="stat-icon">{icon}</div>
      <div className="stat-body">
        <span className="stat-label">{label}</span>
        {/* The value's length sets its first type size; the fit then steps it down until it is on one line. */}
        <strong
          ref={figure}
          className="stat-value"
          title={value}
          style={{ '--value-chars': Array.from(value).length } as CSSProperties}
        >
          {value}
        </strong>
      </div>
    </div>
  );
}
