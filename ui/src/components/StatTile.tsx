import type { ReactNode } from 'react';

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
        <strong className="stat-value" title={value}>
          {value}
        </strong>
      </div>
    </div>
  );
}
