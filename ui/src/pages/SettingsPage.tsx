import { LogOut, Moon, Sun } from 'lucide-react';
import { useEffect, useState } from 'react';
import { backend } from '../backend';
import { PageHeader } from '../components/PageHeader';
import { SettingRow } from '../components/SettingRow';
import { proxyText } from '../lib/proxy';
import { asObject, errorText } from '../lib/rules';
import type { Theme } from '../lib/types';

interface SettingsPageProps {
  theme: Theme;
  onTheme: (theme: Theme) => void;
  onSignOut: () => void;
}

/**
 * The proxy the relay calls go through now and the origin they go to, asked once each time the page
 * opens. Until the answer comes (or when it fails) the origin is the one the interface was built
 * with; a development build may talk to another (KELVOR_DEV_RELAY_ORIGIN).
 */
function useNetwork() {
  const [proxy, setProxy] = useState('正在读取');
  const [origin, setOrigin] = useState(__KELVOR_RELAY_ORIGIN__);
  useEffect(() => {
    let current = true;
    backend.networkProxy().then(
      (answer) => {
        if (!current) return;
        setProxy(proxyText(answer));
        const used = asObject(answer).origin;
        if (typeof used === 'string' && used !== '') setOrigin(used);
      },
      (error: unknown) => {
        if (current) setProxy(errorText(error));
      },
    );
    return () => {
      current = false;
    };
  }, []);
  return { proxy, origin };
}

export function SettingsPage({ theme, onTheme, onSignOut }: SettingsPageProps) {
  const network = useNetwork();
  return (
    <div className="settings-page">
      <PageHeader eyebrow="KELVOR" title="设置" />
      <div className="card settings-list">
        <SettingRow title="主题">
          <div className="segmented" role="group" aria-label="主题">
            <button
              type="button"
              aria-label="浅色主题"
              title="浅色主题"
              aria-pressed={theme === 'light'}
              className={theme === 'light' ? 'selected' : undefined}
              onClick={() => onTheme('light')}
            >
              <Sun size={18} aria-hidden="true" />
            </button>
            <button
              type="button"
              aria-label="深色主题"
              title="深色主题"
              aria-pressed={theme === 'dark'}
              className={theme === 'dark' ? 'selected' : undefined}
              onClick={() => onTheme('dark')}
            >
              <Moon size={18} aria-hidden="true" />
            </button>
          </div>
        </SettingRow>
        <SettingRow title="服务地址">
          <code data-testid="relay-origin">{network.origin}</code>
        </SettingRow>
        <SettingRow title="网络代理">
          <span data-testid="network-proxy">{network.proxy}</span>
        </SettingRow>
        <SettingRow title="安全存储">
          <strong>系统凭据库</strong>
          <span className="setting-sub">JWT 不写入浏览器存储或本地数据库</span>
        </SettingRow>
        <SettingRow title="配置备份">
          <strong>自动备份</strong>
          <span className="setting-sub">覆盖 AI 工具配置前保留原文件</span>
        </SettingRow>
        <SettingRow title="应用版本">{__KELVOR_VERSION__} MVP</SettingRow>
        <SettingRow title="当前账户">
          <button type="button" className="button danger" onClick={onSignOut}>
            <LogOut size={16} aria-hidden="true" />
            退出登录
          </button>
        </SettingRow>
      </div>
    </div>
  );
}
