import { useCallback, useRef } from 'react';
import { backend } from '../backend';
import { commandKeyId, groupIdValue, isInactive, keySecret } from '../lib/keys';
import { asObject, errorText, type JsonObject } from '../lib/rules';
import { readToolIds, toolNames } from '../lib/toolSetups';
import type { ToolStatus } from '../lib/types';
import { useDialog } from '../lib/useDialog';
import type { Notices } from '../lib/useNotices';
import type { Operations } from '../lib/useOperations';
import { keySubject } from '../pages/KeysPage';
import type { Mutate } from './useMutate';
import type { Session } from './useSession';

function keyLabel(key: JsonObject): string {
  return typeof key.name === 'string' && key.name !== '' ? key.name : String(key.id);
}

interface KeyActionsInput {
  session: Pick<Session, 'account' | 'check'>;
  notices: Pick<Notices, 'show'>;
  operations: Pick<Operations, 'runningNow'>;
  mutate: Mutate;
  /** The tool list, to name the tools that use a key. */
  tools: readonly ToolStatus[];
}

/** What the keys page does: create a key, switch its status or group, delete it. */
export function useKeyActions({ session, notices, operations, mutate, tools }: KeyActionsInput) {
  const { groups, loadDashboard, setCreatedSecret } = session.account;
  const { recheckKey } = session.check;
  const { show: showNotice } = notices;
  const { runningNow } = operations;
  const setSuccessBanner = useCallback((text: string) => showNotice('success', text), [showNotice]);
  const createKeyDialog = useDialog<true>();
  // Keys whose disable or delete question is being prepared (the tools using them are looked up).
  const asking = useRef(new Set<string>());

  // One create at a time: a double click or a second Enter while the request runs creates nothing.
  const createKey = (payload: JsonObject) =>
    void mutate(
      'create-key',
      async (live) => {
        const created = asObject(await backend.createKey(payload));
        if (!live()) return;
        createKeyDialog.close();
        const secret = keySecret(created);
        if (secret) setCreatedSecret(secret);
        else setSuccessBanner('API 密钥已创建');
        await loadDashboard();
      },
      { clearError: true, dialog: createKeyDialog },
    );

  const toggleStatus = (key: JsonObject) =>
    void mutate(
      keySubject(key),
      async () => {
        await backend.updateKey(commandKeyId(key), { status: isInactive(key) ? 'active' : 'inactive' });
        recheckKey(key);
        await loadDashboard();
      },
      { clearError: false },
    );

  const changeGroup = (key: JsonObject, groupId: string) =>
    mutate(
      keySubject(key),
      async () => {
        await backend.updateKey(commandKeyId(key), { group_id: groupIdValue(groupId) });
        recheckKey(key);
        await loadDashboard();
      },
      { clearError: false },
    );

  // Before a key is disabled or deleted, the tools whose configuration holds it are named, so the
  // user learns which tools will stop working before the request is sent. A lookup that fails is
  // said too rather than read as "no tool".
  const usageWarning = async (key: JsonObject, verb: string, consequence = '它们将无法连接'): Promise<string> => {
    try {
      const answer = await backend.toolsUsingKey(commandKeyId(key));
      const ids = readToolIds(answer);
      if (ids.length === 0) return '';
      const names = new Map(tools.map((tool) => [tool.id, tool.name]));
      return `${toolNames(ids, names)} 正在使用此密钥，${verb}后${consequence}。`;
    } catch (failure) {
      return `无法确认哪些工具正在使用此密钥：${errorText(failure)}。`;
    }
  };

  // Runs `ask` for a key unless the key has a change running or a question pending already, so a
  // second click while the first one's lookup runs asks nothing more.
  const askAbout = async (key: JsonObject, ask: () => Promise<boolean>): Promise<boolean> => {
    const subject = keySubject(key);
    if (runningNow(subject) || asking.current.has(subject)) return false;
    asking.current.add(subject);
    try {
      return await ask();
    } finally {
      asking.current.delete(subject);
    }
  };

  const toggleStatusAsked = async (key: JsonObject) => {
    const go = await askAbout(key, async () => {
      if (isInactive(key)) return true;
      const warning = await usageWarning(key, '停用');
      return !warning || window.confirm(`${warning}确定停用密钥“${keyLabel(key)}”？`);
    });
    if (go) toggleStatus(key);
  };

  // Another group may not serve the models the tools were configured with, so a key that tools use
  // is moved only after the same question as disabling it.
  const changeGroupAsked = async (key: JsonObject, groupId: string) => {
    const go = await askAbout(key, async () => {
      const warning = await usageWarning(key, '切换分组', '它们可能无法再使用所配置的模型');
      const group = groups.find((entry) => entry.id === groupId)?.name ?? groupId;
      return !warning || window.confirm(`${warning}确定将密钥“${keyLabel(key)}”移到分组“${group}”？`);
    });
    if (go) await changeGroup(key, groupId);
  };

  const deleteKey = async (key: JsonObject) => {
    // A key that is being deleted or changed is not asked about again until its request ends.
    const go = await askAbout(key, async () => {
      const warning = await usageWarning(key, '删除');
      return window.confirm(`${warning}确定删除密钥“${keyLabel(key)}”？该操作不可撤销。`);
    });
    if (!go) return;
    void mutate(
      keySubject(key),
      async () => {
        await backend.deleteKey(commandKeyId(key));
        recheckKey(key);
        await loadDashboard();
      },
      { clearError: false },
    );
  };

  return { createKeyDialog, createKey, toggleStatus: toggleStatusAsked, changeGroup: changeGroupAsked, deleteKey };
}

export type KeyActions = ReturnType<typeof useKeyActions>;
