import { describe, expect, it } from 'vitest';
import {
  asObject,
  errorText,
  extractGroups,
  extractList,
  firstNumber,
  firstPresentNumber,
  formatUsd,
  keyUsage,
  maskKey,
  orNoData,
} from './rules';

describe('errorText', () => {
  it.each([
    ['a rejection message', '登录状态不可用', '登录状态不可用'],
    ['an error object', new Error('网络错误'), '网络错误'],
    ['a number', 42, '42'],
    ['null', null, 'null'],
  ])('reads %s', (_, error, expected) => {
    expect(errorText(error)).toBe(expected);
  });
});

describe('asObject', () => {
  it.each([[null], [undefined], [[1, 2]], ['text'], [3]])('turns %j into an empty object', (value) => {
    expect(asObject(value)).toEqual({});
  });

  it('keeps a plain object as it is', () => {
    const value = { a: 1 };
    expect(asObject(value)).toBe(value);
  });
});

describe('firstNumber', () => {
  it.each([
    ['the first finite member', { a: 'x', b: '7', c: 3 }, ['a', 'b', 'c'], 7],
    ['null as zero', { a: null, b: 5 }, ['a', 'b'], 0],
    ['the empty string as zero', { a: '', b: 5 }, ['a', 'b'], 0],
    ['zero when nothing is finite', { a: 'x' }, ['a', 'b'], 0],
    ['zero for a missing object', undefined, ['a'], 0],
  ])('takes %s', (_, obj, keys, expected) => {
    expect(firstNumber(obj, keys)).toBe(expected);
  });
});

describe('firstPresentNumber', () => {
  it.each([
    ['skips null and takes the next member', { balance: null, quota: 12.5 }, 12.5],
    ['skips the empty string', { balance: '', quota: '3' }, 3],
    ['is undefined when only blanks are present', { balance: '' }, undefined],
    ['skips members that are not numbers', { balance: 'n/a', quota: 2 }, 2],
    ['accepts zero', { balance: 0, quota: 9 }, 0],
    ['ignores inherited members', Object.create({ balance: 5 }) as object, undefined],
    ['is undefined for a missing object', undefined, undefined],
    ['is undefined for null', null, undefined],
  ])('%s', (_, obj, expected) => {
    expect(firstPresentNumber(obj, ['balance', 'quota'])).toBe(expected);
  });
});

describe('orNoData', () => {
  it('formats present values and marks missing ones', () => {
    expect(orNoData(undefined, formatUsd)).toBe('暂无数据');
    expect(orNoData(0, formatUsd)).toBe('US$0.00');
  });
});

describe('extractList', () => {
  it.each([
    ['an array as it is', [1, 2], [1, 2]],
    ['the records member', { total: 2, records: ['a', 'b'] }, ['a', 'b']],
    ['the first list member in order', { data: [2], items: [1] }, [1]],
    ['a member only when it is a list', { items: 'x', api_keys: [3] }, [3]],
    ['nothing from an object without a list', { total: 3 }, []],
    ['nothing from null', null, []],
  ])('takes %s', (_, value, expected) => {
    expect(extractList(value)).toEqual(expected);
  });
});

describe('extractGroups', () => {
  it.each([
    ['plain groups', [{ id: 1, name: ' 默认 ' }, { id: 'vip', name: 'VIP' }], [{ id: '1', name: '默认' }, { id: 'vip', name: 'VIP' }]],
    ['a list under a member', { groups: [{ group_id: 3, group_name: '三' }] }, [{ id: '3', name: '三' }]],
    ['the id and name of a nested group', [{ group: { id: 4, name: '四' } }], [{ id: '4', name: '四' }]],
    ['the nested group_info', [{ group_info: { groupId: 'g5', groupName: '五' } }], [{ id: 'g5', name: '五' }]],
    ['a numbered name when a group id has no name', [{ group_id: 6 }], [{ id: '6', name: '分组 6' }]],
    ['a group id of null still counting as a group id', [{ id: 8, group_id: null }], [{ id: '8', name: '分组 8' }]],
    ['an item with only an id (not a group)', [{ id: 7 }], []],
    ['an item without id', [{ name: '无' }], []],
    ['a blank name as no name', [{ id: 9, name: '  ', group_id: 9 }], [{ id: '9', name: '分组 9' }]],
    ['a name that is not text, then the nested name', [{ id: 10, name: 5, group: { name: '十' } }], [{ id: '10', name: '十' }]],
    [
      'a repeated id replacing the name in place',
      [{ id: 1, name: 'a' }, { id: 2, name: 'b' }, { id: 1, name: 'c' }],
      [{ id: '1', name: 'c' }, { id: '2', name: 'b' }],
    ],
    ['rates keyed by group', { items: [{ group_id: 2, rate: 1.5, group: { name: '标准' } }] }, [{ id: '2', name: '标准' }]],
  ])('reads %s', (_, value, expected) => {
    expect(extractGroups(value)).toEqual(expected);
  });
});

describe('keyUsage', () => {
  it.each([
    ['the first top-level member', { cost: '1.5', used_quota: 'x' }, 1.5],
    ['members in their order', { used: 2, cost: 3 }, 2],
    ['the usage object when the key itself has none', { usage: { total_cost: 4 } }, 4],
    ['statistics last', { usage_stats: {}, statistics: { consumed: 5 } }, 5],
    ['null as zero', { used_quota: null }, 0],
    ['nothing when no member is numeric', { name: 'k', usage: 'many' }, undefined],
  ])('takes %s', (_, key, expected) => {
    expect(keyUsage(key)).toBe(expected);
  });
});

describe('formatUsd', () => {
  it.each([
    [12.5, 'US$12.50'],
    [0, 'US$0.00'],
    [1234.567, 'US$1,234.57'],
  ])('shows %d as %s', (n, expected) => {
    expect(formatUsd(n)).toBe(expected);
  });
});

describe('maskKey', () => {
  it.each([
    ['empty', '', '••••••••••••'],
    ['missing', undefined, '••••••••••••'],
    ['eleven characters', 'sk-12345678', '••••••••'],
    ['twelve characters', 'sk-123456789', 'sk-12••••••••6789'],
    ['forty characters', `sk-ab${'x'.repeat(31)}wxyz`, 'sk-ab••••••••wxyz'],
  ])('masks %s keys', (_, key, expected) => {
    expect(maskKey(key)).toBe(expected);
  });
});
