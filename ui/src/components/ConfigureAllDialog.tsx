import { Activity, Check, CircleCheck, CircleX } from 'lucide-react';
import { useEffect, useId, useMemo, useRef, useState } from 'react';
import { backend } from '../backend';
import { savedKeys } from '../lib/keys';
import { errorText } from '../lib/rules';
import { choosesOwnModel, defaultModel } from '../lib/catalogue';
import { readConfigureResults } from '../lib/toolSetups';
import type { ToolConfigureResult, ToolStatus } from '../lib/types';
import { KeyFields } from './KeyFields';
import { Modal } from './Modal';
import { Spinner } from './Spinner';
import { useConnectionTest } from './useConnectionTest';
import { ConfirmSaveCheck } from './ConfirmSaveCheck';

interface Choice {
  checked: boolean;
  model: string;
}

function defaultChoice(toolId: string): Choice {
  return { checked: true, model: defaultModel(toolId) };
}

/** The tools of one place the settings are written to: this system, or a distribution of WSL. */
export interface TargetGroup {
  /** The commands' target ("wsl:<distro>"). */
  target: string;
  label: string;
  tools: readonly ToolStatus[];
}

// This system's own tools; the commands take no target for them.
const WINDOWS = 'windows';

// A choice is kept per place and tool: the same tool may be chosen in one place and not in another.
const choiceKey = (target: string, toolId: string) => `${target}|${toolId}`;

interface GroupResult extends ToolConfigureResult {
  target: string;
}

interface ConfigureAllDialogProps {
  /** The installed tools whose settings this app writes, in the order of the tool list. */
  tools: readonly ToolStatus[];
  /** The same for each distribution of WSL that has such tools, each offered as a group of its own. */
  wslGroups?: readonly TargetGroup[];
  keys: readonly unknown[];
  onClose: () => void;
  /** Called once the tools were written, whatever each one's result, with the targets written to. */
  onConfigured: (targets: string[]) => void;
}

/**
 * Points every chosen tool at the relay with one key: one key test, one write per tool, and each
 * tool's result shown here. The back end tests the key again before it writes anything, so a key
 * disabled in between still writes nothing.
 */
export function ConfigureAllDialog({ tools, wslGroups = [], keys, onClose, onConfigured }: ConfigureAllDialogProps) {
  const grouped = wslGroups.length > 0;
  const groups: readonly TargetGroup[] = [{ target: WINDOWS, label: 'Windows', tools }, ...wslGroups];
  const saved = useMemo(() => savedKeys(keys), [keys]);
  const connection = useConnectionTest(() => saved[0]?.value ?? '');
  // The dialog's own failures (a write that failed) are shown where a failed test is.
  const { key, setKey, testing, result: testResult, failure, setFailure } = connection;
  const [choices, setChoices] = useState<Record<string, Choice>>({});
  const [confirmed, setConfirmed] = useState(false);
  const [saving, setSaving] = useState(false);
  const [results, setResults] = useState<GroupResult[] | null>(null);
  const listId = useId();
  const done = useRef<HTMLButtonElement>(null);

  // The form's controls are gone once the results show, so focus moves to the button that closes.
  useEffect(() => {
    if (results !== null) done.current?.focus();
  }, [results]);

  const locked = testing || saving;
  // A tool that joined the list while the dialog was open starts like the others.
  const choiceOf = (target: string, toolId: string) => choices[choiceKey(target, toolId)] ?? defaultChoice(toolId);
  const chosenIn = (group: TargetGroup) => group.tools.filter((tool) => choiceOf(group.target, tool.id).checked);
  const chosen = groups.flatMap((group) => chosenIn(group).map((tool) => ({ target: group.target, tool })));
  const modelAcceptable = (target: string, tool: ToolStatus) =>
    choosesOwnModel(tool.id) || (testResult?.models.includes(choiceOf(target, tool.id).model.trim()) ?? false);
  const allAcceptable = chosen.every(({ target, tool }) => modelAcceptable(target, tool));
  const canSave = !locked && confirmed && testResult !== null && chosen.length > 0 && allAcceptable;

  const update = (target: string, toolId: string, change: Partial<Choice>) =>
    setChoices((current) => {
      const key = choiceKey(target, toolId);
      return { ...current, [key]: { ...(current[key] ?? defaultChoice(toolId)), ...change } };
    });

  const close = () => {
    if (!locked) onClose();
  };

  const test = async () => {
    const probe = chosen.at(0)?.tool ?? groups.flatMap((group) => group.tools).at(0);
    if (!probe) return;
    await connection.test(probe.id);
  };

  const save = async () => {
    if (!canSave) return;
    setSaving(true);
    setFailure('');
    // One call per place, Windows first. A refusal of the first call (the key, say) is the dialog's
    // failure and nothing was written; a later place that fails (a distribution that did not start)
    // is shown as that place's failed rows beside what was written elsewhere.
    const written: GroupResult[] = [];
    const targets: string[] = [];
    try {
      for (const group of groups) {
        const picked = chosenIn(group);
        if (picked.length === 0) continue;
        const list = picked.map((tool) => ({
          toolId: tool.id,
          model: choosesOwnModel(tool.id) ? defaultChoice(tool.id).model : choiceOf(group.target, tool.id).model,
        }));
        try {
          const answer =
            group.target === WINDOWS
              ? await backend.configureTools(key, list)
              : await backend.configureTools(key, list, group.target);
          targets.push(group.target);
          written.push(...readConfigureResults(answer).map((result) => ({ ...result, target: group.target })));
        } catch (error) {
          if (targets.length === 0 && written.length === 0) throw error;
          const message = errorText(error);
          written.push(
            ...picked.map((tool) => ({
              toolId: tool.id,
              target: group.target,
              ok: false,
              message,
              details: null,
              changedFiles: [],
              backupMade: false,
            })),
          );
        }
      }
      setResults(written);
      onConfigured(targets);
    } catch (error) {
      setFailure(errorText(error));
    } finally {
      setSaving(false);
    }
  };

  const nameOf = (result: GroupResult) => {
    const group = groups.find((candidate) => candidate.target === result.target);
    const name = group?.tools.find((tool) => tool.id === result.toolId)?.name ?? result.toolId;
    return grouped && group ? `${name}（${group.label}）` : name;
  };

  if (results !== null) {
    const failed = results.filter((result) => !result.ok).length;
    return (
      <Modal title="一键配置" onClose={onClose}>
        <div className="dialog-form">
          <p role="status" className={failed === 0 ? 'test-success' : 'inline-error'}>
            {failed === 0 ? `已配置 ${results.length} 个工具` : `${results.length - failed} 个工具已配置，${failed} 个失败`}
          </p>
          <ul className="configure-results" aria-label="配置结果" data-testid="configure-results">
            {results.map((result) => (
              <li
                key={choiceKey(result.target, result.toolId)}
                className={result.ok ? 'result ok' : 'result failed'}
                data-tool={result.toolId}
              >
                {result.ok ? (
                  <CircleCheck size={18} aria-hidden="true" className="result-icon" />
                ) : (
                  <CircleX size={18} aria-hidden="true" className="result-icon" />
                )}
                <div className="result-text">
                  <strong>{nameOf(result)}</strong>
                  <span>{result.message || (result.ok ? '' : '配置失败')}</span>
                  {result.changedFiles.map((file) => (
                    <code key={file}>{file}</code>
                  ))}
                  {result.details ? <span className="muted">{result.details}</span> : null}
                  {result.ok ? <span className="muted">{result.backupMade ? '原设置已备份' : '无需新备份'}</span> : null}
                </div>
              </li>
            ))}
          </ul>
          <div className="dialog-actions">
            <button ref={done} type="button" className="button primary" onClick={onClose}>
              完成
            </button>
          </div>
        </div>
      </Modal>
    );
  }

  return (
    <Modal title="一键配置" onClose={close}>
      <form
        className="dialog-form"
        onSubmit={(event) => {
          event.preventDefault();
          void save();
        }}
      >
        {groups.every((group) => group.tools.length === 0) ? (
          <p className="dialog-note">没有已安装且可配置的工具。</p>
        ) : (
          <>
            <KeyFields saved={saved} value={key} disabled={locked} onChange={setKey} />

            {groups.map((group) =>
              group.tools.length === 0 && group.target !== WINDOWS ? null : (
                <fieldset key={group.target} className="tool-choices" disabled={locked}>
                  <legend>{grouped ? group.label : '工具与默认模型'}</legend>
                  {group.tools.map((tool) => {
                    const choice = choiceOf(group.target, tool.id);
                    const invalid = choice.checked && testResult !== null && !modelAcceptable(group.target, tool);
                    // In groups the same tool appears more than once; its controls name their place.
                    const name = grouped ? `${tool.name}（${group.label}）` : tool.name;
                    return (
                      <div key={tool.id} className="tool-choice">
                        <label className="check-row">
                          <input
                            type="checkbox"
                            aria-label={name}
                            checked={choice.checked}
                            onChange={(event) => update(group.target, tool.id, { checked: event.target.checked })}
                          />
                          {tool.name}
                        </label>
                        {choosesOwnModel(tool.id) ? (
                          <span className="muted">由工具选择模型</span>
                        ) : (
                          <input
                            aria-label={`${name} 默认模型`}
                            value={choice.model}
                            disabled={!choice.checked}
                            aria-invalid={invalid}
                            list={listId}
                            autoComplete="off"
                            spellCheck={false}
                            onChange={(event) => update(group.target, tool.id, { model: event.target.value })}
                          />
                        )}
                      </div>
                    );
                  })}
                </fieldset>
              ),
            )}
            <datalist id={listId}>
              {(testResult?.models ?? []).map((name) => (
                <option key={name} value={name} />
              ))}
            </datalist>

            <button
              type="button"
              className="button secondary full"
              disabled={locked || key.trim().length < 8 || chosen.length === 0}
              onClick={() => void test()}
            >
              {testing ? <Spinner /> : <Activity size={16} aria-hidden="true" />}
              测试连接
            </button>

            {failure ? (
              <div className="inline-error" role="alert">
                {failure}
              </div>
            ) : null}
            {testResult ? (
              <p className="test-success" role="status">
                {testResult.message}
                {allAcceptable ? '' : '，请选择此 Key 可用的模型'}
              </p>
            ) : null}

            <p className="dialog-note">密钥将明文保存到所选工具的配置文件，原设置会先备份。</p>

            <ConfirmSaveCheck confirmed={confirmed} locked={locked} onChange={setConfirmed} />
          </>
        )}

        <div className="dialog-actions">
          <button type="button" className="button" disabled={locked} onClick={close}>
            取消
          </button>
          <button type="submit" className="button primary" disabled={!canSave}>
            {saving ? <Spinner /> : <Check size={16} aria-hidden="true" />}
            全部写入
          </button>
        </div>
      </form>
    </Modal>
  );
}
