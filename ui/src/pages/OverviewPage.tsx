import {
  Activity,
  Box,
  CircleDollarSign,
  Cloud,
  CodeXml,
  Download,
  FolderOpen,
  Hammer,
  KeyRound,
  Pi,
  Play,
  RefreshCw,
  SquareTerminal,
  Stethoscope,
  WandSparkles,
  Wrench,
  type LucideIcon,
} from 'lucide-react';
import { IconButton } from '../components/IconButton';
import { PageHeader } from '../components/PageHeader';
import { SetupVerdictLine, shownVerdict } from '../components/SetupVerdictLine';
import { Spinner } from '../components/Spinner';
import { StatTile } from '../components/StatTile';
import { ToolActivityLine } from '../components/ToolActivityLine';
import { ToolMenu } from '../components/ToolMenu';
import { WslSections } from '../components/WslSections';
import type { WslTargets } from '../hooks/useWslTargets';
import { windowsOnlyElsewhere } from '../lib/catalogue';
import { asObject, extractList, firstNumber, firstPresentNumber, formatCount, formatUsd, orNoData } from '../lib/rules';
import type { ToolActivity, ToolSetup, ToolStatus } from '../lib/types';

const TOOL_ICONS: Readonly<Record<string, LucideIcon>> = {
  codex: CodeXml,
  opencode: CodeXml,
  claude: SquareTerminal,
  grok: Activity,
  pi: Pi,
  openclaw: Box,
  'chatgpt-desktop': Cloud,
  'claude-desktop': Cloud,
};

export interface OverviewFigures {
  balance: string;
  keys: string;
  today: string;
  requests: string;
}

/** The four account figures; every one reads "暂无数据" until an overview has arrived. */
export function overviewFigures(overview: unknown): OverviewFigures {
  if (overview === null || overview === undefined) {
    return { balance: '暂无数据', keys: '暂无数据', today: '暂无数据', requests: '暂无数据' };
  }
  const data = asObject(overview);
  const balance = firstPresentNumber(data.profile, ['balance', 'quota', 'remaining_balance']);
  const counted = firstNumber(data.keys, ['total', 'total_count', 'count']);
  const keyCount = counted === 0 ? extractList(data.keys).length : counted;
  const today = firstPresentNumber(data.usage, ['today_cost', 'cost_today', 'total_cost']);
  const requests = firstPresentNumber(data.usage, ['request_count', 'total_requests', 'requests']);
  return {
    balance: orNoData(balance, formatUsd),
    keys: String(keyCount),
    today: orNoData(today, formatUsd),
    requests: orNoData(requests, formatCount),
  };
}

/** "HH:MM" in the user's clock, as the check-up's time is shown. */
export function clockTime(date: Date): string {
  return `${String(date.getHours()).padStart(2, '0')}:${String(date.getMinutes()).padStart(2, '0')}`;
}

function toolState(tool: ToolStatus): string {
  if (windowsOnlyElsewhere(tool.id)) return '仅适用于 Windows';
  if (tool.version) return tool.version;
  return tool.installed ? '已安装' : '未安装';
}

interface OverviewPageProps {
  overview: unknown;
  tools: readonly ToolStatus[];
  busy: boolean;
  refreshing: boolean;
  onRefresh: () => void;
  onInstall: (tool: ToolStatus) => void;
  onConfigure: (tool: ToolStatus) => void;
  onLaunch: (tool: ToolStatus) => void;
  onUninstall: (tool: ToolStatus) => void;
  onRestoreBackup: (tool: ToolStatus) => void;
  /** The latest check-up by tool id, or null before the first one. */
  setups: ReadonlyMap<string, ToolSetup> | null;
  checking: boolean;
  /** When the shown check-up was taken, or null before the first one. */
  checkedAt: Date | null;
  /** Tools being installed or removed, by id. */
  activities: ReadonlyMap<string, ToolActivity>;
  onCheck: () => void;
  onRepair: (tool: ToolStatus, setup: ToolSetup) => void;
  /** Opens the folder of a tool's configuration file that could not be read. */
  onShowFolder: (tool: ToolStatus) => void;
  onConfigureAll: () => void;
  /** The distributions of the subsystem for Linux, each a section under the tool list. */
  wsl: WslTargets;
}

export function OverviewPage(props: OverviewPageProps) {
  const { overview, tools, busy, refreshing, setups, checking, checkedAt, activities } = props;
  const figures = overviewFigures(overview);
  return (
    <>
      <PageHeader
        eyebrow="KELVOR"
        title="概览"
        action={
          <IconButton
            label="刷新"
            disabled={refreshing}
            onClick={props.onRefresh}
            icon={<RefreshCw size={18} className={refreshing ? 'spin' : undefined} aria-hidden="true" />}
          />
        }
      />
      <section className="stats" aria-label="账户概况">
        <StatTile icon={<CircleDollarSign size={20} aria-hidden="true" />} label="账户余额" value={figures.balance} />
        <StatTile icon={<KeyRound size={20} aria-hidden="true" />} label="API 密钥" value={figures.keys} />
        <StatTile icon={<Activity size={20} aria-hidden="true" />} label="今日消费" value={figures.today} />
        <StatTile icon={<Cloud size={20} aria-hidden="true" />} label="请求数" value={figures.requests} />
      </section>

      <div className="section-heading">
        <div>
          <h2>智能体</h2>
          <p>安装、配置并启动本机 AI 工具。</p>
        </div>
        <div className="section-actions">
          {checkedAt ? <span className="checked-at">上次检查：{clockTime(checkedAt)}</span> : null}
          <button type="button" className="button" disabled={checking} onClick={props.onCheck}>
            {checking ? <Spinner /> : <Stethoscope size={16} aria-hidden="true" />}
            体检
          </button>
          <button type="button" className="button" disabled={busy} onClick={props.onConfigureAll}>
            <WandSparkles size={16} aria-hidden="true" />
            一键配置
          </button>
        </div>
      </div>

      <ul className="card tool-list">
        {tools.map((tool) => {
          const Icon = TOOL_ICONS[tool.id] ?? Box;
          // Off Windows a desktop app row only says what it is for: every action on it would fail.
          const windowsOnly = windowsOnlyElsewhere(tool.id);
          const installed = tool.installed && !windowsOnly;
          const setup = windowsOnly ? undefined : setups?.get(tool.id);
          const verdict = shownVerdict(setup);
          const activity = activities.get(tool.id);
          return (
            <li key={tool.id} className="tool-row">
              <div className="tool-identity">
                <div className={`tool-icon tool-${tool.id}`}>
                  <Icon size={20} aria-hidden="true" />
                </div>
                <div className="tool-text">
                  <strong>{tool.name}</strong>
                  <span>{toolState(tool)}</span>
                  <SetupVerdictLine verdict={verdict} path={setup?.path} />
                </div>
                <span
                  className={installed ? 'status-dot installed' : 'status-dot'}
                  aria-label={installed ? '已安装' : '未安装'}
                  role="img"
                />
              </div>
              <div className="tool-actions">
                {activity ? <ToolActivityLine activity={activity} /> : null}
                {setup && verdict?.repairable ? (
                  <>
                    {verdict.repairNote ? (
                      <span className="tool-repair-note" id={`repair-note-${tool.id}`} data-testid="repair-note">
                        {verdict.repairNote}
                      </span>
                    ) : null}
                    <button
                      type="button"
                      className="button compact"
                      disabled={busy}
                      aria-describedby={verdict.repairNote ? `repair-note-${tool.id}` : undefined}
                      onClick={() => props.onRepair(tool, setup)}
                    >
                      <Hammer size={16} aria-hidden="true" />
                      修复
                    </button>
                  </>
                ) : null}
                {setup?.state === 'unreadable' ? (
                  <button type="button" className="button compact" onClick={() => props.onShowFolder(tool)}>
                    <FolderOpen size={16} aria-hidden="true" />
                    在文件夹中显示
                  </button>
                ) : null}
                {setup && verdict?.retryable ? (
                  <button type="button" className="button compact" disabled={busy || checking} onClick={props.onCheck}>
                    <RefreshCw size={16} aria-hidden="true" />
                    重试
                  </button>
                ) : null}
                {installed ? (
                  <button type="button" className="button compact" disabled={busy} onClick={() => props.onLaunch(tool)}>
                    <Play size={16} aria-hidden="true" />
                    启动
                  </button>
                ) : null}
                {installed && tool.supportsConfig ? (
                  <button
                    type="button"
                    className="button compact"
                    disabled={busy}
                    onClick={() => props.onConfigure(tool)}
                  >
                    <Wrench size={16} aria-hidden="true" />
                    配置
                  </button>
                ) : null}
                {!tool.installed && !windowsOnly && tool.supportsInstall && !activity ? (
                  <button
                    type="button"
                    className="button compact"
                    disabled={busy}
                    onClick={() => props.onInstall(tool)}
                  >
                    <Download size={16} aria-hidden="true" />
                    安装
                  </button>
                ) : null}
                {!tool.installed && !windowsOnly && !tool.supportsInstall ? <span className="muted">官方商店</span> : null}
                <ToolMenu
                  tool={tool}
                  busy={busy}
                  disabled={windowsOnly}
                  onUninstall={props.onUninstall}
                  onRestoreBackup={props.onRestoreBackup}
                />
              </div>
            </li>
          );
        })}
      </ul>
      <WslSections wsl={props.wsl} busy={busy} />
    </>
  );
}
