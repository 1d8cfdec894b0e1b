// Reading rules shared by every page. Relay answers are passed through untouched by the back end, so
// the interface reads them defensively: fields may be missing, null, text or numbers.

export type JsonObject = Record<string, unknown>;

export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}

/** Whether a command's failure is the relay refusing the session's access token. */
export function isUnauthorized(failure: unknown): boolean {
  return errorText(failure).endsWith('（HTTP 401）');
}

/** Whether a command's failure is the credential store refusing to give the session out (a refused
 * session file says what to do about it itself). */
export function isKeyringFailure(failure: unknown): boolean {
  const text = errorText(failure);
  return text.startsWith('读取会话失败：') && !text.includes('会话文件');
}

/** Text for a scalar read from a relay record (ids, dates); objects read as their JSON. */
export function displayText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' || typeof value === 'boolean' || typeof value === 'bigint') return String(value);
  if (value === null || value === undefined) return '';
  return JSON.stringify(value);
}

export function isObject(value: unknown): value is JsonObject {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function asObject(value: unknown): JsonObject {
  return isObject(value) ? value : {};
}

function memberOf(obj: unknown, key: string): unknown {
  if (obj === null || obj === undefined) return undefined;
  return (obj as JsonObject)[key];
}

function toNumber(value: unknown): number {
  return typeof value === 'number' ? value : Number(value);
}

export function firstNumber(obj: unknown, keys: readonly string[]): number {
  for (const key of keys) {
    const n = toNumber(memberOf(obj, key));
    if (Number.isFinite(n)) return n;
  }
  return 0;
}

export function firstPresentNumber(obj: unknown, keys: readonly string[]): number | undefined {
  if (obj === null || obj === undefined) return undefined;
  for (const key of keys) {
    if (!Object.prototype.hasOwnProperty.call(obj, key)) continue;
    const value = (obj as JsonObject)[key];
    if (value === null || value === undefined || value === '') continue;
    const n = toNumber(value);
    if (Number.isFinite(n)) return n;
  }
  return undefined;
}

export function orNoData<T>(value: T | undefined, format: (value: T) => string): string {
  return value === undefined ? '暂无数据' : format(value);
}

const LIST_MEMBERS = ['items', 'list', 'records', 'data', 'groups', 'api_keys', 'results'] as const;

export function extractList(value: unknown): unknown[] {
  if (Array.isArray(value)) return value;
  const obj = asObject(value);
  for (const member of LIST_MEMBERS) {
    const candidate = obj[member];
    if (Array.isArray(candidate)) return candidate;
  }
  return [];
}

export interface Group {
  id: string;
  name: string;
}

function firstDefined(obj: JsonObject, keys: readonly string[]): unknown {
  for (const key of keys) {
    const value = obj[key];
    if (value !== null && value !== undefined) return value;
  }
  return undefined;
}

export function extractGroups(value: unknown): Group[] {
  const groups = new Map<string, Group>();
  for (const item of extractList(value)) {
    const itemObject = asObject(item);
    const candidates = [itemObject, asObject(itemObject.group), asObject(itemObject.group_info)];

    let id: unknown;
    let name: string | undefined;
    for (const candidate of candidates) {
      const candidateId = firstDefined(candidate, ['id', 'group_id', 'groupId']);
      if (id === undefined && candidateId !== undefined) id = candidateId;
      const candidateName = firstDefined(candidate, ['name', 'group_name', 'groupName']);
      if (name === undefined && typeof candidateName === 'string' && candidateName.trim() !== '') {
        name = candidateName;
      }
    }
    if (id === undefined) continue;
    if (name === undefined && !candidates.some((c) => c.group_id !== undefined || c.groupId !== undefined)) {
      continue;
    }

    const idText = displayText(id);
    const group = { id: idText, name: name === undefined ? `分组 ${idText}` : name.trim() };
    const existing = groups.get(idText);
    if (existing) existing.name = group.name;
    else groups.set(idText, group);
  }
  return [...groups.values()];
}

const USAGE_MEMBERS = [
  'used_quota',
  'used',
  'usage',
  'usage_amount',
  'total_usage',
  'total_actual_cost',
  'actual_cost',
  'total_cost',
  'cost',
  'today_actual_cost',
  'consumed',
  'consumed_quota',
] as const;

export function keyUsage(key: unknown): number | undefined {
  const record = asObject(key);
  const sources = [record, asObject(record.usage), asObject(record.usage_stats), asObject(record.statistics)];
  for (const source of sources) {
    for (const member of USAGE_MEMBERS) {
      const n = toNumber(source[member]);
      if (Number.isFinite(n)) return n;
    }
  }
  return undefined;
}

// Made on first use: building the formatter loads ICU's currency and locale data, 16–52 ms that
// would otherwise come out of every start, the signed-out one included (docs/performance.md).
let usdFormat: Intl.NumberFormat | undefined;

export function formatUsd(n: number): string {
  usdFormat ??= new Intl.NumberFormat('zh-CN', { style: 'currency', currency: 'USD', minimumFractionDigits: 2 });
  return usdFormat.format(n);
}

export function formatCount(n: number): string {
  return n.toLocaleString('zh-CN');
}

export function maskKey(secret: string | null | undefined): string {
  if (!secret) return '••••••••••••';
  const characters = Array.from(secret);
  if (characters.length < 12) return '••••••••';
  return `${characters.slice(0, 5).join('')}••••••••${characters.slice(-4).join('')}`;
}
