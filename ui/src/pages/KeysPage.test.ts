import { describe, expect, it } from 'vitest';
import { createKeyPayload } from '../components/CreateKeyDialog';
import { quotaText } from './KeysPage';

describe('quotaText', () => {
  it.each([
    [undefined, '不限额'],
    [0, '不限额'],
    ['', '不限额'],
    ['0', 'US$0.00'],
    ['5', 'US$5.00'],
    [2.5, 'US$2.50'],
    ['unlimited', '不限额'],
  ])('shows %j as %s', (quota, expected) => {
    expect(quotaText(quota)).toBe(expected);
  });
});

describe('createKeyPayload', () => {
  it.each([
    ['no group and no quota', '', '', { name: 'k' }],
    ['a digit group id as a number', '12', '', { name: 'k', group_id: 12 }],
    ['a lettered group id as text', 'vip', '', { name: 'k', group_id: 'vip' }],
    ['a zero quota as no quota', '', '0', { name: 'k' }],
    ['a negative quota as no quota', '', '-3', { name: 'k' }],
    ['a fractional quota', '', '0.5', { name: 'k', quota: 0.5 }],
  ])('sends %s', (_, group, quota, expected) => {
    expect(createKeyPayload('k', group, quota)).toEqual(expected);
  });
});
