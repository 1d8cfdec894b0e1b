// The distributions of the subsystem for Linux under the tool list: one section per distribution with
// the tools found inside it. Nothing is shown where there are none (every system but Windows, or
// Windows without WSL).
import { useEffect, useState } from 'react';
import { backend } from '../backend';
import { errorText } from '../lib/rules';
import type { ToolStatus } from '../lib/types';
import { Spinner } from './Spinner';

export interface WslTarget {
  distro: string;
  isDefault: boolean;
  home: string | null;
  error: string | null;
  tools: ToolStatus[];
}

/** The answer of list_wsl_targets, with anything not of its form left out. */
export function wslTargets(answer: unknown): WslTarget[] {
  if (!Array.isArray(answer)) return [];
  return answer.filter(
    (item): item is WslTarget =>
      typeof item === 'object' &&
      item !== null &&
      typeof (item as WslTarget).distro === 'string' &&
      Array.isArray((item as WslTarget).tools),
  );
}

export function WslSections({ busy }: { busy: boolean }) {
  const [targets, setTargets] = useState<WslTarget[] | null>(null);
  const [failures, setFailures] = useState<ReadonlyMap<string, string>>(new Map());

  useEffect(() => {
    let live = true;
    backend
      .listWslTargets()
      .then((answer) => {
        if (live) setTargets(wslTargets(answer));
      })
      .catch(() => {
        if (live) setTargets([]);
      });
    return () => {
      live = false;
    };
  }, []);

  if (targets === null) {
    // Stopped distributions start for the probe, which takes seconds.
    return (
      <p className="muted wsl-probing" role="status">
        <Spinner /> 正在启动 WSL 发行版…
      </p>
    );
  }

  const launch = (target: WslTarget, tool: ToolStatus) => {
    const key = `${target.distro}/${tool.id}`;
    backend.launchToolIn(`wsl:${target.distro}`, tool.id).then(
      () => setFailures((old) => new Map([...old].filter(([k]) => k !== key))),
      (failure: unknown) => setFailures((old) => new Map(old).set(key, errorText(failure))),
    );
  };

  return (
    <>
      {targets.map((target) => {
        const found = target.tools.filter((tool) => tool.installed);
        return (
          <details key={target.distro} className="card wsl-target" open={found.length > 0}>
            <summary>
              WSL · {target.distro}
              {target.isDefault ? <span className="muted">（默认）</span> : null}
            </summary>
            {target.error ? <p className="inline-error">{target.error}</p> : null}
            <ul className="tool-list">
              {target.tools.map((tool) => {
                const failure = failures.get(`${target.distro}/${tool.id}`);
                return (
                  <li key={tool.id} className="tool-row">
                    <div className="tool-text">
                      <strong>{tool.name}</strong>
                      <span>{tool.version ?? (tool.installed ? '已安装' : '未安装，请在发行版中用 npm 安装')}</span>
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
                          启动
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
