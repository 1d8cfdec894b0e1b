import type { ReactNode } from 'react';

interface SettingRowProps {
  title: string;
  children: ReactNode;
}

export function SettingRow({ title, children }: SettingRowProps) {
  return (
    <div className="setting-row">
      <div className="setting-title">{title}</div>
      <div className="setting-content">{children}</div>
    </div>
  );
}
