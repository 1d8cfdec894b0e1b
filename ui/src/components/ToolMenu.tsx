import { Ellipsis, History, Trash } from 'lucide-react';
import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { hasConfigTarget } from '../lib/catalogue';
import type { ToolStatus } from '../lib/types';

interface MenuItemProps {
  icon: ReactNode;
  danger?: boolean;
  onSelect: () => void;
  children: ReactNode;
}

// One entry of the popup: reached with the arrow keys (the menu moves the focus), not with Tab.
function MenuItem({ icon, danger = false, onSelect, children }: MenuItemProps) {
  return (
    <button
      type="button"
      role="menuitem"
      tabIndex={-1}
      className={danger ? 'menu-item danger' : 'menu-item'}
      onClick={onSelect}
    >
      {icon}
      {children}
    </button>
  );
}

interface ToolMenuProps {
  tool: ToolStatus;
  busy: boolean;
  disabled?: boolean;
  onUninstall: (tool: ToolStatus) => void;
  onRestoreBackup: (tool: ToolStatus) => void;
}

export function ToolMenu({ tool, busy, disabled = false, onUninstall, onRestoreBackup }: ToolMenuProps) {
  const [open, setOpen] = useState(false);
  const trigger = useRef<HTMLButtonElement>(null);
  const popup = useRef<HTMLDivElement>(null);
  // Backups are of the tool's settings file, which outlives the tool: they are offered installed or not.
  const restorable = hasConfigTarget(tool.id);
  const hasItems = restorable || tool.installed;

  // An opened menu starts on its first item, so the arrow keys and Enter work at once.
  useEffect(() => {
    if (open) popup.current?.querySelector<HTMLElement>('[role="menuitem"]')?.focus();
  }, [open]);

  const closeToTrigger = () => {
    setOpen(false);
    trigger.current?.focus();
  };

  // Focus goes back to the menu button first, so the dialog that opens next returns focus there
  // when it closes.
  const choose = (action: (tool: ToolStatus) => void) => {
    closeToTrigger();
    action(tool);
  };

  const onMenuKey = (event: KeyboardEvent<HTMLDivElement>) => {
    const items = [...(popup.current?.querySelectorAll<HTMLElement>('[role="menuitem"]') ?? [])];
    const at = items.indexOf(document.activeElement as HTMLElement);
    const move = (index: number) => {
      event.preventDefault();
      items[(index + items.length) % items.length]?.focus();
    };
    switch (event.key) {
      case 'ArrowDown':
        move(at + 1);
        break;
      case 'ArrowUp':
        move(at < 0 ? items.length - 1 : at - 1);
        break;
      case 'Home':
        move(0);
        break;
      case 'End':
        move(items.length - 1);
        break;
      case 'Escape':
        event.preventDefault();
        closeToTrigger();
        break;
      case 'Tab':
        // Leaving the menu by keyboard closes it, as a click outside does.
        setOpen(false);
        break;
      default:
        break;
    }
  };

  return (
    <div className="tool-menu">
      <button
        ref={trigger}
        type="button"
        className="icon-button"
        aria-label={`${tool.name} 更多`}
        title="更多"
        aria-haspopup="menu"
        aria-expanded={open}
        disabled={!hasItems || busy || disabled}
        onClick={() => setOpen((value) => !value)}
      >
        <Ellipsis size={18} aria-hidden="true" />
      </button>
      {open ? (
        <>
          {/* Pointer users close the menu by clicking anywhere; keyboard users have Escape, so the
              layer stays out of the Tab order. */}
          <button
            type="button"
            className="menu-dismiss"
            aria-label="关闭更多菜单"
            tabIndex={-1}
            onClick={() => setOpen(false)}
          />
          <div className="menu-popup" role="menu" aria-label={`${tool.name} 更多`} ref={popup} onKeyDown={onMenuKey}>
            {restorable ? (
              <MenuItem icon={<History size={16} aria-hidden="true" />} onSelect={() => choose(onRestoreBackup)}>
                恢复备份
              </MenuItem>
            ) : null}
            {tool.installed ? (
              <MenuItem danger icon={<Trash size={16} aria-hidden="true" />} onSelect={() => choose(onUninstall)}>
                卸载
              </MenuItem>
            ) : null}
          </div>
        </>
      ) : null}
    </div>
  );
}
