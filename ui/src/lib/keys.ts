import { asObject, displayText, isObject, type JsonObject } from './rules';

// Readers for the relay's key records, whose field names vary between relay versions.

export function keyId(key: JsonObject): unknown {
  return key.id;
}

export function keyName(key: JsonObject): string {
  return typeof key.name === 'string' && key.name !== '' ? key.name : `密钥 ${displayText(key.id)}`;
}

/** The full key string, or "" when the record carries none. */
export function keySecret(key: JsonObject): string {
  if (typeof key.key === 'string' && key.key !== '') return key.key;
  if (typeof key.api_key === 'string') return key.api_key;
  return '';
}

/** The key's group id as text, or "" when it has none. */
export function keyGroupId(key: JsonObject): string {
  const id = key.group_id ?? key.groupId;
  return displayText(id);
}

/** Group ids travel as numbers when they are plain digits, otherwise as text. */
export function groupIdValue(id: string): number | string {
  return /^\d+$/.test(id) ? Number(id) : id;
}

/** The id the key commands expect. */
export function commandKeyId(key: JsonObject): number {
  return typeof key.id === 'number' ? key.id : Number(key.id);
}

export function isInactive(key: JsonObject): boolean {
  return key.status === 'inactive';
}

export interface SavedKey {
  id: unknown;
  name: string;
  value: string;
}

/** Keys that can be written into a tool's configuration: active ones that carry their key string. */
export function savedKeys(keys: readonly unknown[]): SavedKey[] {
  return keys
    .filter(isObject)
    .filter((key) => key.status === undefined || key.status === null || key.status === 'active')
    .map((key) => ({ id: key.id, name: keyName(key), value: keySecret(key) }))
    .filter((key) => key.value !== '');
}

export function keyRecords(keys: readonly unknown[]): JsonObject[] {
  return keys.map(asObject);
}
