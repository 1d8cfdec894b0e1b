import { describe, expect, it } from 'vitest';
import { overviewFigures } from './OverviewPage';

describe('overviewFigures', () => {
  it('shows no data before the first overview', () => {
    expect(overviewFigures(null)).toEqual({ balance: '暂无数据', keys: '暂无数据', today: '暂无数据', requests: '暂无数据' });
  });

  it.each([
    ['the quota when the balance is null', { profile: { balance: null, quota: 12.5 } }, 'balance', 'US$12.50'],
    ['no balance when the only field is empty', { profile: { balance: '' } }, 'balance', '暂无数据'],
    ['the listed keys when the total is 0', { keys: { total: 0, data: [1, 2, 3] } }, 'keys', '3'],
    ['the reported total', { keys: { total_count: '8', items: [1] } }, 'keys', '8'],
    ['0 keys for an empty overview', {}, 'keys', '0'],
    ['the first cost field present', { usage: { cost_today: 0, total_cost: 4 } }, 'today', 'US$0.00'],
    ['grouped request counts', { usage: { total_requests: '1234567' } }, 'requests', '1,234,567'],
  ] as const)('takes %s', (_, overview, figure, expected) => {
    expect(overviewFigures(overview)[figure]).toBe(expected);
  });
});
