import { keySecret, savedKeys } from './keys';
import { asObject, isObject, type JsonObject } from './rules';
import { defaultModel } from './catalogue';
import type { SetupFinding, SetupState, SetupTest, ToolConfigureResult, ToolSetup } from './types';

// Reading the check-up of the tools' configurations and saying in one short line what it means for
// each tool. The back end reports facts (state, key, test); which of them is the problem the user
// must hear about first is decided here, once, for the overview and its tests.

const STATES: readonly SetupState[] = ['not_installed', 'not_configured', 'unreadable', 'points_elsewhere', 'configured'];

function optionalString(value: unknown): string | undefined {
  return typeof value === 'string' ? value : undefined;
}

function optionalNumber(value: unknown): number | undefined {
  return typeof value === 'number' && Number.isFinite(value) ? value : undefined;
}

function readTest(value: unknown): SetupTest | undefined {
  if (!isObject(value)) return undefined;
  return {
    ok: value.ok === true,
    message: optionalString(value.message),
    modelListed: typeof value.modelListed === 'boolean' ? value.modelListed : undefined,
    durationMs: optionalNumber(value.durationMs),
  };
}

const FINDING_KINDS: readonly SetupFinding['kind'][] = [
  'codex_legacy_profile',
  'claude_foreign_key',
  'pi_default_elsewhere',
];

function readFinding(value: unknown): SetupFinding | undefined {
  if (!isObject(value) || !FINDING_KINDS.includes(value.kind as SetupFinding['kind'])) return undefined;
  return {
    kind: value.kind as SetupFinding['kind'],
    path: optionalString(value.path) ?? '',
    line: optionalNumber(value.line),
    version: optionalString(value.version),
    profile: optionalString(value.profile),
    variable: optionalString(value.variable),
    places: Array.isArray(value.places) ? value.places.filter((place) => typeof place === 'string') : [],
    model: optionalString(value.model),
  };
}

const PLACE_TEXT: Readonly<Record<string, string>> = {
  settings: 'Claude settings.json 的 env',
  login_shell: '登录 shell 的环境',
  user_environment: 'HKCU\\Environment',
  process: '当前进程的环境',
};

function placesText(places: readonly string[]): string {
  return places.map((place) => PLACE_TEXT[place] ?? PLACE_TEXT.process).join('、');
}

/** The row text of a finding; `kelvor doctor` says the same. */
export function findingText(finding: SetupFinding): string {
  switch (finding.kind) {
    case 'codex_legacy_profile': {
      const where = finding.line === undefined ? finding.path : `${finding.path} 第 ${finding.line} 行`;
      return `Codex ${finding.version ?? ''} 不再接受 profile 配置（${where}）`;
    }
    case 'claude_foreign_key':
      return `${finding.variable ?? 'ANTHROPIC_API_KEY'} 设置在${placesText(finding.places)}中，Claude Code 会多发送一个不属于 KELVOR 的密钥`;
    case 'pi_default_elsewhere':
      return `Pi 未把 KELVOR 设为默认模型，${finding.variable ?? ''}（${placesText(finding.places)}）会让 Pi 把请求发往其他服务`;
  }
}

/** The question "修复" asks before it changes the files a finding names. */
export function findingRepairQuestion(finding: SetupFinding): string {
  switch (finding.kind) {
    case 'codex_legacy_profile':
      return `将 profile 配置移到 ~/.codex/<名称>.config.toml，并从 ${finding.path} 中删除旧的 profile 设置（先备份）？`;
    case 'claude_foreign_key':
      return finding.places.includes('settings')
        ? `从 Claude settings.json 的 env 中删除 ${finding.variable ?? 'ANTHROPIC_API_KEY'}（先备份）？`
        : `${finding.variable ?? 'ANTHROPIC_API_KEY'} 不在设置文件中，KELVOR 不会修改环境；查看需要删除的位置？`;
    case 'pi_default_elsewhere':
      return `将 Pi 的默认模型设为 kelvor/${finding.model ?? ''}（写入 ${finding.path}，先备份）？`;
  }
}

function readSetup(value: JsonObject): ToolSetup | undefined {
  const state = value.state as SetupState;
  if (typeof value.toolId !== 'string' || !STATES.includes(state)) return undefined;
  return {
    toolId: value.toolId,
    path: optionalString(value.path) ?? '',
    state,
    line: optionalNumber(value.line),
    column: optionalNumber(value.column),
    model: optionalString(value.model),
    keyId: optionalNumber(value.keyId),
    keyName: optionalString(value.keyName),
    keyStatus: optionalString(value.keyStatus),
    keyUnknown: value.keyUnknown === true,
    keyHint: optionalString(value.keyHint),
    test: readTest(value.test),
    readOnly: value.readOnly === true,
    finding: readFinding(value.finding),
  };
}

/** The entries of a check-up answer (a list, or an object holding it under "tools"). */
export function readToolSetups(answer: unknown): ToolSetup[] {
  const list = Array.isArray(answer) ? answer : asObject(answer).tools;
  if (!Array.isArray(list)) return [];
  return list.filter(isObject).flatMap((entry) => readSetup(entry) ?? []);
}

/** The tool ids of a "which tools use this key" answer: entries with a "toolId", or the ids themselves. */
export function readToolIds(answer: unknown): string[] {
  const list = Array.isArray(answer) ? answer : asObject(answer).tools;
  if (!Array.isArray(list)) return [];
  const ids = list.map((entry) => (typeof entry === 'string' ? entry : asObject(entry).toolId));
  return [...new Set(ids.filter((id): id is string => typeof id === 'string'))];
}

/** The per-tool results of configuring several tools at once, in the order they were asked for. */
export function readConfigureResults(answer: unknown): ToolConfigureResult[] {
  const list = Array.isArray(answer) ? answer : [];
  return list.filter(isObject).flatMap((entry): ToolConfigureResult[] =>
    typeof entry.toolId === 'string'
      ? [
          {
            toolId: entry.toolId,
            ok: entry.ok === true,
            message: optionalString(entry.message) ?? '',
            details: optionalString(entry.details) ?? null,
            changedFiles: Array.isArray(entry.changedFiles) ? entry.changedFiles.map(String) : [],
            backupMade: entry.backupMade === true,
          },
        ]
      : [],
  );
}

export interface SetupVerdict {
  /** The one line shown under the tool's name. */
  text: string;
  /** Working as configured: reaches the relay with an active key and a model it may use. */
  healthy: boolean;
  /** Something the configure dialog can put right, so the row offers "修复". */
  repairable: boolean;
  /** A passing fault of the relay (it did not answer in time): the row offers "重试", a new check-up. */
  retryable?: boolean;
  /** Why "修复" will be refused, said beside it: the file is read-only. */
  repairNote?: string;
}

/** Whether a failed connection test is the relay's gateway not answering (HTTP 502 or 504). */
function gatewayDidNotAnswer(message: string | undefined): boolean {
  return message !== undefined && /（HTTP 50[24]）$/.test(message);
}

/** Where an unreadable file breaks: "第 6 行第 3 列", or the line alone. */
function placeText(setup: ToolSetup): string {
  if (setup.line === undefined) return '';
  return setup.column === undefined ? `第 ${setup.line} 行` : `第 ${setup.line} 行第 ${setup.column} 列`;
}

/** What the row says beside "修复" when the configuration file is read-only. */
export const READ_ONLY_REPAIR_NOTE = '配置文件为只读，修复时不会覆盖它；请先取消只读再修复';

const KEY_STATUS_TEXT: Readonly<Record<string, string>> = {
  disabled: '密钥已停用',
  inactive: '密钥已停用',
  quota_exhausted: '密钥额度已用尽',
  exhausted: '密钥额度已用尽',
  expired: '密钥已过期',
};

/** What the check-up says about one tool, or undefined when there is nothing to add to its row. */
export function setupVerdict(setup: ToolSetup): SetupVerdict | undefined {
  const verdict = fileVerdict(setup);
  // A read-only file is read and reported as it is; only its repair is affected.
  if (verdict?.repairable && setup.readOnly) return { ...verdict, repairNote: READ_ONLY_REPAIR_NOTE };
  return verdict;
}

function fileVerdict(setup: ToolSetup): SetupVerdict | undefined {
  const problem = (text: string, repairable = true): SetupVerdict => ({ text, healthy: false, repairable });
  switch (setup.state) {
    case 'not_installed':
      return undefined;
    case 'not_configured':
      return { text: '未配置', healthy: false, repairable: false };
    case 'unreadable':
      // A file the tool's own parser refuses is never overwritten, so configuring cannot mend it.
      // The file is named, so the user knows which one to open.
      return problem(
        `配置文件无法读取${setup.line === undefined ? '' : `（${placeText(setup)}）`}${setup.path ? `：${setup.path}` : ''}`,
        false,
      );
    case 'points_elsewhere':
      return problem('指向其他服务');
    case 'configured':
      break;
  }
  // The tool fails however good the key is, so this is what the user must hear first.
  if (setup.finding) return problem(findingText(setup.finding));
  if (setup.keyUnknown) return problem('密钥已删除或不属于此账户');
  const statusText = setup.keyStatus === undefined ? undefined : KEY_STATUS_TEXT[setup.keyStatus];
  if (statusText) return problem(statusText);
  if (setup.test && !setup.test.ok) {
    // A gateway that timed out says nothing about the tool's setup; repairing it would change nothing.
    if (gatewayDidNotAnswer(setup.test.message)) {
      return { text: `KELVOR 服务未响应，请稍后重试：${setup.test.message}`, healthy: false, repairable: false, retryable: true };
    }
    return problem(setup.test.message ? `连接失败：${setup.test.message}` : '连接失败');
  }
  if (setup.test?.modelListed === false) return problem('模型不在此密钥的可用列表中');
  const parts = ['已连接', setup.keyName ?? setup.keyHint, setup.model].filter((part) => part !== undefined && part !== '');
  return { text: parts.join(' · '), healthy: true, repairable: false };
}

export interface RepairPrefill {
  apiKey: string;
  model: string;
}

/**
 * What "修复" fills into the configure dialog: the key the tool uses when that key still works,
 * else the first active key of the account; the model the tool uses unless the key may not use it.
 */
export function repairPrefill(setup: ToolSetup, keys: readonly unknown[]): RepairPrefill {
  const usable = savedKeys(keys);
  const ownKeyWorks =
    setup.state === 'configured' &&
    !setup.keyUnknown &&
    (setup.keyStatus === undefined || setup.keyStatus === 'active') &&
    setup.test?.ok !== false;
  const own = ownKeyWorks ? keys.filter(isObject).find((key) => key.id === setup.keyId) : undefined;
  const apiKey = (own ? keySecret(own) : '') || usable[0]?.value || '';
  const startModel = defaultModel(setup.toolId);
  const keepModel = setup.state === 'configured' && setup.model && setup.test?.modelListed !== false;
  return { apiKey, model: keepModel && setup.model ? setup.model : startModel };
}

/**
 * What "配置" fills into the configure dialog when the check-up knows the tool's configuration: the
 * key the tool uses (when it is one of the account's active keys), and the model it uses. Nothing
 * when the check-up found no configuration of ours, so the dialog starts with its defaults.
 */
export function currentPrefill(setup: ToolSetup | undefined, keys: readonly unknown[]): RepairPrefill | undefined {
  if (setup?.state !== 'configured') return undefined;
  const usable = savedKeys(keys);
  const own = setup.keyId === undefined ? undefined : usable.find((key) => key.id === setup.keyId);
  const apiKey = (own ?? usable.at(0))?.value ?? '';
  const model = setup.model === undefined || setup.model === '' ? defaultModel(setup.toolId) : setup.model;
  return { apiKey, model };
}

/** Tool names joined as the confirmations read them: "Codex、Claude Code". */
export function toolNames(toolIds: readonly string[], names: ReadonlyMap<string, string>): string {
  return toolIds.map((id) => names.get(id) ?? id).join('、');
}
