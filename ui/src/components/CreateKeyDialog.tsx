import { Plus } from 'lucide-react';
import { useId, useRef, useState } from 'react';
import { groupIdValue } from '../lib/keys';
import type { Group, JsonObject } from '../lib/rules';
import { InlineError } from './InlineError';
import { Modal } from './Modal';
import { Spinner } from './Spinner';
import { useRefocusAfterFailure } from './useDialogFocus';

/** The create request: the name as typed, the group when one is chosen, a quota only when positive. */
export function createKeyPayload(name: string, groupId: string, quota: string): JsonObject {
  const payload: JsonObject = { name };
  if (groupId !== '') payload.group_id = groupIdValue(groupId);
  const limit = quota.trim() === '' ? Number.NaN : Number(quota);
  if (Number.isFinite(limit) && limit > 0) payload.quota = limit;
  return payload;
}

interface CreateKeyDialogProps {
  groups: readonly Group[];
  /** The create request is running: a second submit would create a second key. */
  creating: boolean;
  /** Why the last create failed, told here because the page behind the dialog is out of reach. */
  error: string;
  onClose: () => void;
  onCreate: (payload: JsonObject) => void;
}

export function CreateKeyDialog({ groups, creating, error, onClose, onCreate }: CreateKeyDialogProps) {
  const [name, setName] = useState('KELVOR 工具箱');
  const [groupId, setGroupId] = useState(() => groups[0]?.id ?? '');
  const [quota, setQuota] = useState('');
  const ids = { name: useId(), group: useId(), quota: useId() };
  const submit = useRef<HTMLButtonElement>(null);
  useRefocusAfterFailure(error !== '' && !creating, submit);
  const chosenGroup = groups.some((group) => group.id === groupId) ? groupId : '';

  return (
    <Modal title="创建 API 密钥" onClose={onClose}>
      {/* The quota rule (a negative or zero limit means none) is the form's own, so the browser's
          number checks must not block the submit first. */}
      <form
        className="dialog-form"
        noValidate
        onSubmit={(event) => {
          event.preventDefault();
          if (!creating && name.trim() !== '') onCreate(createKeyPayload(name, chosenGroup, quota));
        }}
      >
        <div className="field">
          <label htmlFor={ids.name}>名称</label>
          <input id={ids.name} value={name} maxLength={80} onChange={(event) => setName(event.target.value)} />
        </div>
        <div className="field">
          <label htmlFor={ids.group}>分组</label>
          {groups.length > 0 ? (
            <select id={ids.group} value={chosenGroup} onChange={(event) => setGroupId(event.target.value)}>
              {groups.map((group) => (
                <option key={group.id} value={group.id}>
                  {group.name}
                </option>
              ))}
            </select>
          ) : (
            <p className="field-hint" id={ids.group}>
              当前未读取到可用分组，创建后将使用服务端默认分组。
            </p>
          )}
        </div>
        <div className="field">
          <label htmlFor={ids.quota}>额度上限（USD，可选）</label>
          <input
            id={ids.quota}
            type="number"
            min={0}
            step={0.01}
            value={quota}
            placeholder="不填写表示不限额"
            onChange={(event) => setQuota(event.target.value)}
          />
        </div>
        <InlineError message={error} />
        <div className="dialog-actions">
          <button type="button" className="button" onClick={onClose}>
            取消
          </button>
          <button ref={submit} type="submit" className="button primary" disabled={creating || name.trim() === ''}>
            {creating ? <Spinner /> : <Plus size={16} aria-hidden="true" />}
            创建
          </button>
        </div>
      </form>
    </Modal>
  );
}
