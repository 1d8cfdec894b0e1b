// The distributions of the subsystem for Linux under the tool list: one section per distribution with
// the tools found inside it. Nothing is shown where there are none (every system but Windows, or
// Windows without WSL).
import { Play, Stethoscope, Wrench } from 'lucide-react';
import { useState } from 'react';
import { backend } from '../backend';
import { wslTarget, type WslTarget, type WslTargets } from '../hooks/useWslTargets';
import { errorText } from '../lib/rules';
import type { ToolStatus } from '../lib/types';
import { SetupVerdictLine, shownVerdict } from './SetupVerdictLine';
import { Spinner } from './Spinner';

export { wslTargets, type WslTarget } from '../hooks/useWslTargets';

interface WslSectionsProps {
  wsl: Pick<WslTargets, 'targets' | 'setups' | 'checking' | 'runCheck' | 'openConfigure'>;
  busy: boolean;
}

export function WslSections({ wsl, busy }: WslSectionsProps) {
  const { targets, setups, checking } = wsl;
  const [failures, setFailures] = useState<ReadonlyMap<string, string>>(new Map());

  if (targets === null) {
    return (
      <p className="muted wsl-probing" role="status">
        <Spinner /> 正在检测 WSL 发行版…
      </p>
    );
  }

  const launch = (target: WslTarget, tool: ToolStatus) => {
    const key = `${target.distro}/${tool.id}`;
    backend.launchToolIn(wslTarget(target.distro), tool.id).then(
      () => setFailures((old) => new Map([...old].filter(([k]) => k !== key))),
      (failure: unknown) => setFailures((old) => new Map(old).set(key, errorText(failure))),
    );
  };

  return (
    <>
      {targets.map((target) => {
        const found = target.tools.filter((tool) => tool.installed);
        const checked = setups.get(target.distro);
        const running = checking.has(target.distro);
        return (
          <details key={target.distro} className="card wsl-target" open={found.length > 0 || target.probing === true}>
            <summary>
              WSL · {target.distro}
              {target.isDefault ? <span className="muted">（默认）</span> : null}
            </summary>
            {target.probing ? (
              // A stopped distribution starts for its probe, which takes seconds.
              <p className="muted wsl-probing" role="status">
                <Spinner /> 正在启动 {target.distro}…
              </p>
            ) : null}
            {target.error ? <p className="inline-error">{target.error}</p> : null}
            {found.length > 0 ? (
              <div className="section-actions">
                <button
                  type="button"
                  className="button compact"
                  disabled={running}
                  aria-label={`体检 ${target.distro} 中的工具`}
                  onClick={() => void wsl.runCheck(target.distro)}
                >
                  {running ? <Spinner /> : <Stethoscope size={16} aria-hidden="true" />}
                  体检
                </button>
              </div>
            ) : null}
            <ul className="tool-list">
              {target.tools.map((tool) => {
                const failure = failures.get(`${target.distro}/${tool.id}`);
                const setup = checked?.get(tool.id);
                const verdict = shownVerdict(setup);
                return (
                  <li key={tool.id} className="tool-row">
                    <div className="tool-text">
                      <strong>{tool.name}</strong>
                      <span>{tool.version ?? (tool.installed ? '已安装' : '未安装，请在发行版中用 npm 安装')}</span>
                      <SetupVerdictLine verdict={verdict} path={setup?.path} />
                      {failure ? <span className="inline-error">{failure}</span> : null}
                    </div>
                    <div className="tool-actions">
                      {tool.installed ? (
                        <button
                          type="button"
                          className="button compact"
                          disabled={busy}
                          aria-label={`在 ${target.distro} 中启动 ${tool.name}`}
                          onClick={() => launch(target, tool)}
                        >
                          <Play size={16} aria-hidden="true" />
                          启动
                        </button>
                      ) : null}
                      {tool.installed && tool.supportsConfig ? (
                        <button
                          type="button"
                          className="button compact"
                          disabled={busy}
                          aria-label={`配置 ${target.distro} 中的 ${tool.name}`}
                          onClick={() => wsl.openConfigure(target.distro, tool)}
                        >
                          <Wrench size={16} aria-hidden="true" />
                          配置
                        </button>
                      ) : null}
                    </div>
                  </li>
                );
              })}
            </ul>
          </details>
        );
      })}
    </>
  );
}
