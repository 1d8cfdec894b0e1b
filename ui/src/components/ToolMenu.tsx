import { Ellipsis, Trash } from 'lucide-react';
import { useState } from 'react';
import type { ToolStatus } from '../lib/types';

interface ToolMenuProps {
  tool: ToolStatus;
  busy: boolean;
  onUninstall: (tool: ToolStatus) => void;
}

export function ToolMenu({ tool, busy, onUninstall }: ToolMenuProps) {
  const [open, setOpen] = useState(false);
  return (
    <div className="tool-menu">
      <button
        type="button"
        className="icon-button"
        aria-label={`${tool.name} 更多`}
        title="更多"
        aria-haspopup="menu"
        aria-expanded={open}
        disabled={!tool.installed || busy}
        onClick={() => setOpen((value) => !value)}
      >
        <Ellipsis size={18} aria-hidden="true" />
      </button>
      {open ? (
        <>
          <button type="button" className="menu-dismiss" aria-label="关闭更多菜单" onClick={() => setOpen(false)} />
          <div className="menu-popup" role="menu">
            <button
              type="button"
              role="menuitem"
              className="menu-item danger"
              onClick={() => {
                setOpen(false);
                onUninstall(tool);
              }}
            >
              <Trash size={16} aria-hidden="true" />
              卸载
            </button>
          </div>
        </>
      ) : null}
    </div>
  );
}
