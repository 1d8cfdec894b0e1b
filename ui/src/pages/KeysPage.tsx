import { Copy, KeyRound, Plus, RefreshCw, Trash } from 'lucide-react';
import type { CSSProperties } from 'react';
import { GroupSelect } from '../components/GroupSelect';
import { IconButton } from '../components/IconButton';
import { PageHeader } from '../components/PageHeader';
import { isInactive, keyGroupId, keyName, keySecret } from '../lib/keys';
import { displayText, formatUsd, keyUsage, maskKey, type Group, type JsonObject } from '../lib/rules';

/** "不限额" unless the key carries a limit; a limit given as the text "0" still reads as zero dollars. */
export function quotaText(quota: unknown): string {
  const present = (typeof quota === 'number' && quota !== 0) || (typeof quota === 'string' && quota !== '');
  const value = Number(quota);
  return present && Number.isFinite(value) ? formatUsd(value) : '不限额';
}

function createdText(key: JsonObject): string {
  const created = key.created_at;
  if (created === null || created === undefined || created === '') return `ID ${displayText(key.id)}`;
  // Relays report either Unix seconds or a date string.
  const date = typeof created === 'number' ? new Date(created < 1e11 ? created * 1000 : created) : new Date(displayText(created));
  return Number.isNaN(date.getTime()) ? displayText(created) : date.toLocaleDateString('zh-CN');
}

function groupLabel(key: JsonObject, groupNames: ReadonlyMap<string, string>): string {
  if (typeof key.group_name === 'string' && key.group_name !== '') return key.group_name;
  if (typeof key.groupName === 'string' && key.groupName !== '') return key.groupName;
  const id = keyGroupId(key);
  if (id === '') return '未分组';
  return groupNames.get(id) ?? `分组 ${id}`;
}

// Amounts up to this many characters ("US$123.45") fit the narrow window's amount columns.
const NARROW_AMOUNT_CHARS = 9;

/** The length of the longest amount text, which sizes the amount columns so none is ever cut. */
export function longestAmount(texts: readonly string[]): number {
  return texts.reduce((longest, text) => Math.max(longest, Array.from(text).length), 0);
}

/** The identity under which a key's running change is tracked. */
export function keySubject(key: JsonObject): string {
  return `key:${displayText(key.id)}`;
}

interface KeysPageProps {
  keys: readonly JsonObject[];
  groups: readonly Group[];
  busy: boolean;
  /** Keys (by keySubject) whose change or delete is still running; they take no second action. */
  pendingKeys: ReadonlySet<string>;
  onCreate: () => void;
  onRefresh: () => void;
  onToggleStatus: (key: JsonObject) => void;
  /** Settles when the change (or the question before it) is over. */
  onChangeGroup: (key: JsonObject, groupId: string) => Promise<void>;
  onDelete: (key: JsonObject) => void;
}

export function KeysPage(props: KeysPageProps) {
  const { keys, groups, busy, pendingKeys, onCreate, onRefresh, onToggleStatus, onChangeGroup, onDelete } = props;
  const groupNames = new Map(groups.map((group) => [group.id, group.name]));
  const amounts = keys.map((key) => {
    const usage = keyUsage(key);
    return { quota: quotaText(key.quota), usage: usage === undefined ? '暂无数据' : formatUsd(usage) };
  });
  const amountChars = longestAmount(amounts.flatMap((amount) => [amount.quota, amount.usage]));

  const copy = (secret: string) => {
    // The table gives no feedback on copying, so a refused clipboard stays silent too.
    navigator.clipboard.writeText(secret).catch(() => undefined);
  };

  return (
    <>
      <PageHeader eyebrow="KELVOR" title="API 密钥" />
      <div className="section-heading">
        <div>
          <h2>密钥列表</h2>
          <p>选择密钥后可直接配置到本机智能体。</p>
        </div>
        <div className="section-actions">
          <button type="button" className="button primary" onClick={onCreate}>
            <Plus size={16} aria-hidden="true" />
            创建 API 密钥
          </button>
          <IconButton label="刷新" onClick={onRefresh} icon={<RefreshCw size={18} aria-hidden="true" />} />
        </div>
      </div>

      {keys.length === 0 ? (
        <div className="card empty-state">
          <KeyRound size={40} aria-hidden="true" />
          <p>该账户还没有 API 密钥</p>
          <button type="button" className="button secondary" onClick={onCreate}>
            <Plus size={16} aria-hidden="true" />
            创建第一把密钥
          </button>
        </div>
      ) : (
        <div className="card table-scroll">
          <table
            className={amountChars > NARROW_AMOUNT_CHARS ? 'key-table long-amounts' : 'key-table'}
            style={{ '--amount-chars': amountChars } as CSSProperties}
          >
            <thead>
              <tr>
                <th scope="col">名称</th>
                <th scope="col">密钥</th>
                <th scope="col">分组</th>
                <th scope="col">额度</th>
                <th scope="col">使用量</th>
                <th scope="col">状态</th>
                {/* The column of row actions has no visible heading; its name is for screen readers. */}
                <th scope="col">
                  <span className="visually-hidden">操作</span>
                </th>
              </tr>
            </thead>
            <tbody>
              {keys.map((key, index) => {
                const name = keyName(key);
                const secret = keySecret(key);
                const groupId = keyGroupId(key);
                const amount = amounts[index];
                const inactive = isInactive(key);
                const pending = pendingKeys.has(keySubject(key));
                // A group the list does not name is still the key's own: it is shown as such, so the
                // drop-down neither pretends the key sits in the first group nor hides a real choice.
                const ownGroupListed = groupId === '' || groupNames.has(groupId);
                const groupText = groupNames.get(groupId) ?? groupLabel(key, groupNames);
                return (
                  <tr key={`${displayText(key.id)}-${index}`}>
                    <td>
                      <strong className="key-name">{name}</strong>
                      <span className="cell-sub">{createdText(key)}</span>
                    </td>
                    <td>
                      <div className="key-cell">
                        <code>{maskKey(secret)}</code>
                        {secret ? (
                          <IconButton label="复制密钥" onClick={() => copy(secret)} icon={<Copy size={16} aria-hidden="true" />} />
                        ) : null}
                      </div>
                    </td>
                    <td>
                      {groups.length > 0 ? (
                        <GroupSelect
                          label={`切换${name}分组`}
                          groupId={groupId}
                          groupText={groupText}
                          groupNames={groupNames}
                          disabled={busy || pending}
                          onChoose={(chosen) => onChangeGroup(key, chosen)}
                        >
                          {groupId === '' ? <option value="">未分组</option> : null}
                          {ownGroupListed ? null : <option value={groupId}>{groupText}</option>}
                          {groups.map((group) => (
                            <option key={group.id} value={group.id}>
                              {group.name}
                            </option>
                          ))}
                        </GroupSelect>
                      ) : (
                        groupLabel(key, groupNames)
                      )}
                    </td>
                    <td>{amount.quota}</td>
                    <td>{amount.usage}</td>
                    <td>
                      <button
                        type="button"
                        className={inactive ? 'pill inactive' : 'pill active'}
                        aria-label={inactive ? '已停用，按下启用' : '使用中，按下停用'}
                        title={inactive ? '按下启用' : '按下停用'}
                        disabled={pending}
                        onClick={() => onToggleStatus(key)}
                      >
                        {inactive ? '已停用' : '使用中'}
                      </button>
                    </td>
                    <td>
                      <IconButton
                        label="删除密钥"
                        danger
                        disabled={pending}
                        onClick={() => onDelete(key)}
                        icon={<Trash size={16} aria-hidden="true" />}
                      />
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </div>
      )}
    </>
  );
}
