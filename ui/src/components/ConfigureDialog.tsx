import { Activity, Check } from 'lucide-react';
import { useEffect, useId, useMemo, useRef, useState } from 'react';
import { savedKeys } from '../lib/keys';
import { choosesOwnModel, configTarget, defaultModel, isDesktopApp } from '../lib/catalogue';
import type { ToolStatus } from '../lib/types';
import { InlineError } from './InlineError';
import { KeyFields } from './KeyFields';
import { Modal } from './Modal';
import { Spinner } from './Spinner';
import { useConnectionTest } from './useConnectionTest';
import { useRefocusAfterFailure } from './useDialogFocus';
import { ConfirmSaveCheck } from './ConfirmSaveCheck';

interface ConfigureDialogProps {
  tool: ToolStatus;
  keys: readonly unknown[];
  /** Why the last save failed, told here because the page behind the dialog is out of reach. */
  error: string;
  onClose: () => void;
  onSave: (tool: ToolStatus, apiKey: string, model: string) => Promise<void>;
  /** What a repair starts with instead of the first saved key and the tool's default model. */
  initial?: { apiKey: string; model: string };
  /** Where the write goes when it is not this system's own file (a distribution of WSL). */
  where?: string;
}

export function ConfigureDialog({ tool, keys, error, onClose, onSave, initial, where }: ConfigureDialogProps) {
  const saved = useMemo(() => savedKeys(keys), [keys]);
  const connection = useConnectionTest(() => (initial ? initial.apiKey : (saved.at(0)?.value ?? '')));
  const { key, setKey, testing, result: testResult, failure: testError } = connection;
  const [model, setModel] = useState(() => (initial ? initial.model : defaultModel(tool.id)));
  const [confirmed, setConfirmed] = useState(false);
  const [saving, setSaving] = useState(false);
  const ids = { model: useId(), models: useId(), modelNote: useId(), saveNote: useId() };

  const locked = testing || saving;
  const ownModel = choosesOwnModel(tool.id);
  const modelAcceptable = ownModel || (testResult?.models.includes(model.trim()) ?? false);
  const canSave = !locked && confirmed && testResult !== null && modelAcceptable;
  // A tested key that does not list the model marks the field, so the user sees where to act.
  const modelRefused = testResult !== null && !modelAcceptable;
  // Why "写入配置" cannot be pressed yet, said beside it (and to screen readers through the button).
  const saveBlocked = locked
    ? ''
    : testResult === null
      ? '请先测试连接，成功后才能写入配置。'
      : modelRefused
        ? '请先选择此 Key 可用的模型。'
        : confirmed
          ? ''
          : '请勾选上方的确认后写入配置。';
  const submit = useRef<HTMLButtonElement>(null);
  useRefocusAfterFailure(error !== '' && canSave, submit);
  // "测试连接" disables itself while the test runs, which drops the keyboard focus to the page; once
  // the test has ended, focus goes to its outcome, so the dialog keeps the keyboard (Escape, Tab).
  const outcome = useRef<HTMLDivElement>(null);
  const testsEnded = connection.ended;
  useEffect(() => {
    if (testsEnded > 0) outcome.current?.focus();
  }, [testsEnded]);

  const close = () => {
    if (!locked) onClose();
  };

  const test = () => connection.test(tool.id);

  const save = async () => {
    if (!canSave) return;
    setSaving(true);
    try {
      await onSave(tool, key, model);
    } finally {
      setSaving(false);
    }
  };

  const target = where ?? configTarget(tool.id);

  return (
    <Modal title={`配置 ${tool.name}`} onClose={close}>
      <form
        className="dialog-form"
        onSubmit={(event) => {
          event.preventDefault();
          void save();
        }}
      >
        <KeyFields saved={saved} value={key} disabled={locked} onChange={setKey} />

        {ownModel ? null : (
          <div className="field">
            <label htmlFor={ids.model}>默认模型</label>
            <input
              id={ids.model}
              className={modelRefused ? 'invalid' : undefined}
              value={model}
              disabled={locked}
              list={ids.models}
              autoComplete="off"
              spellCheck={false}
              aria-invalid={modelRefused}
              aria-describedby={modelRefused ? ids.modelNote : undefined}
              onChange={(event) => setModel(event.target.value)}
            />
            <datalist id={ids.models}>
              {(testResult?.models ?? []).map((name) => (
                <option key={name} value={name} />
              ))}
            </datalist>
            {modelRefused ? (
              <span id={ids.modelNote} className="field-note invalid">
                此 Key 的可用模型中没有“{model.trim()}”，可从列表中选择。
              </span>
            ) : null}
          </div>
        )}

        <button
          type="button"
          className="button secondary full"
          disabled={locked || key.trim().length < 8}
          onClick={() => void test()}
        >
          {testing ? <Spinner /> : <Activity size={16} aria-hidden="true" />}
          测试连接
        </button>

        <div ref={outcome} className="test-outcome" tabIndex={-1}>
          <InlineError message={testError} />
          {testResult ? (
            <p className="test-success" role="status">
              {testResult.message}
              {modelAcceptable ? '' : '，请选择此 Key 可用的模型'}
            </p>
          ) : null}
        </div>

        <p className="dialog-note">
          目标：<code>{target}</code>。密钥将明文保存到此处，原设置会先备份。
          {isDesktopApp(tool.id) ? '对应 APP 完全退出后重新打开才生效。' : ''}
        </p>

        <ConfirmSaveCheck confirmed={confirmed} locked={locked} onChange={setConfirmed} />

        <InlineError message={error} />

        {saveBlocked ? (
          <p id={ids.saveNote} className="save-note">
            {saveBlocked}
          </p>
        ) : null}

        <div className="dialog-actions">
          <button type="button" className="button" disabled={locked} onClick={close}>
            取消
          </button>
          <button
            ref={submit}
            type="submit"
            className="button primary"
            disabled={!canSave}
            aria-describedby={saveBlocked ? ids.saveNote : undefined}
          >
            {saving ? <Spinner /> : <Check size={16} aria-hidden="true" />}
            写入配置
          </button>
        </div>
      </form>
    </Modal>
  );
}
