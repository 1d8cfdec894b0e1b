import type { CSSProperties, ReactNode } from 'react';

interface StatTileProps {
  icon: ReactNode;
  label: string;
  value: string;
}

export function StatTile({ icon, label, value }: StatTileProps) {
  return (
    <div className="card stat-tile">
      <div className="stat-icon">{icon}</div>
      <div className="stat-body">
        <span className="stat-label">{label}</span>
        {/* The value's length sets its type size, so that a long figure fits the tile whole. */}
        <strong className="stat-value" title={value} style={{ '--value-chars': Array.from(value).length } as CSSProperties}>
          {value}
        </strong>
      </div>
    </div>
  );
}
