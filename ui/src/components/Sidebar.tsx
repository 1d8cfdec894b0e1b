import { Cloud, KeyRound, SlidersHorizontal, User } from 'lucide-react';
import type { JsonObject } from '../lib/rules';
import type { Page } from '../lib/types';
import { NavButton } from './NavButton';

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

/** The name shown for the account: its user name, else the mailbox part of its e-mail address. */
export function accountName(user: JsonObject | null): string {
  const username = text(user?.username);
  if (username) return username;
  const mailbox = text(user?.email).split('@')[0];
  return mailbox || 'KELVOR 用户';
}

interface SidebarProps {
  page: Page;
  user: JsonObject | null;
  onNavigate: (page: Page) => void;
}

export function Sidebar({ page, user, onNavigate }: SidebarProps) {
  const email = text(user?.email);
  return (
    <aside className="sidebar">
      <div className="brand">
        <div className="brand-mark">KVR</div>
        <div>
          <strong>KELVOR 工具箱</strong>
          <span>AI 工作台</span>
        </div>
      </div>
      <nav className="nav" aria-label="主导航">
        <NavButton
          icon={<Cloud size={18} aria-hidden="true" />}
          label="概览"
          active={page === 'overview'}
          onClick={() => onNavigate('overview')}
        />
        <NavButton
          icon={<KeyRound size={18} aria-hidden="true" />}
          label="API 密钥"
          active={page === 'keys'}
          onClick={() => onNavigate('keys')}
        />
        <NavButton
          icon={<SlidersHorizontal size={18} aria-hidden="true" />}
          label="设置"
          active={page === 'settings'}
          onClick={() => onNavigate('settings')}
        />
      </nav>
      <div className="account">
        <div className="avatar">
          <User size={18} aria-hidden="true" />
        </div>
        <div className="account-text">
          <strong>{accountName(user)}</strong>
          <span>{email || '已安全登录'}</span>
        </div>
      </div>
    </aside>
  );
}
