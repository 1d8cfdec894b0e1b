import { keySecret, savedKeys } from './keys';
import { asObject, isObject, type JsonObject } from './rules';
import { defaultModel } from './catalogue';
import type { SetupFinding, SetupState, SetupTest, SetupVerdict, ToolConfigureResult, ToolSetup } from './types';

// Reading the check-up of the tools' configurations. The back end reports the facts (state, key,
// test) and, with each entry, its verdict: the line the row shows and whether it offers a repair or a
// new check-up. The interface shows that verdict as it gets it.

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

function readVerdict(value: unknown): SetupVerdict | undefined {
  if (!isObject(value) || typeof value.code !== 'string' || typeof value.text !== 'string') return undefined;
  return {
    code: value.code,
    text: value.text,
    problem: value.problem === true,
    repairable: value.repairable === true,
    retryable: value.retryable === true,
    repairNote: optionalString(value.repairNote),
  };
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
    verdict: readVerdict(value.verdict),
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
