import { describe, expect, it } from 'vitest';
import { READ_ONLY_REPAIR_NOTE, findingRepairQuestion, readToolSetups, repairPrefill, setupVerdict } from './toolSetups';
import type { ToolSetup } from './types';

const CONNECTED: ToolSetup = {
  toolId: 'codex',
  path: '/home/amy/.codex/config.toml',
  state: 'configured',
  model: 'gpt-5.6',
  keyId: 1,
  keyName: '主密钥',
  keyStatus: 'active',
  keyUnknown: false,
  keyHint: 'sk-ma••••••••6789',
  test: { ok: true, message: 'KELVOR 连接与密钥验证成功', modelListed: true },
};

const KEYS = [
  { id: 1, name: '主密钥', key: 'sk-main-0123456789', status: 'active' },
  { id: 2, name: '备用', key: 'sk-spare-0123456789', status: 'active' },
];

describe('setupVerdict', () => {
  it.each<[string, Partial<ToolSetup>, string | undefined, boolean, boolean]>([
    ['connected with key name and model', {}, '已连接 · 主密钥 · gpt-5.6', true, false],
    ['connected without a model of its own', { model: undefined }, '已连接 · 主密钥', true, false],
    // A disabled key also fails its test; the user must hear why, not the gateway's status.
    [
      'a disabled key before its failed test',
      { keyStatus: 'disabled', test: { ok: false, message: '网关认证或模型查询失败（HTTP 401）' } },
      '密钥已停用',
      false,
      true,
    ],
    ['an exhausted key', { keyStatus: 'quota_exhausted' }, '密钥额度已用尽', false, true],
    ['an expired key', { keyStatus: 'expired' }, '密钥已过期', false, true],
    [
      'a key the account does not have',
      { keyUnknown: true, keyId: undefined, keyName: undefined, keyStatus: undefined, test: { ok: false } },
      '密钥已删除或不属于此账户',
      false,
      true,
    ],
    ['a model the key may not use', { test: { ok: true, modelListed: false } }, '模型不在此密钥的可用列表中', false, true],
    [
      'a failed test of an active key',
      { test: { ok: false, message: '无法连接 KELVOR，请检查网络' } },
      '连接失败：无法连接 KELVOR，请检查网络',
      false,
      true,
    ],
    ['a check without tests', { test: undefined }, '已连接 · 主密钥 · gpt-5.6', true, false],
    ['a file pointing elsewhere', { state: 'points_elsewhere' }, '指向其他服务', false, true],
    // Configuring refuses a file it cannot parse, so there is nothing for "修复" to do.
    [
      'a damaged file',
      { state: 'unreadable', line: 3, column: 7 },
      '配置文件无法读取（第 3 行第 7 列）：/home/amy/.codex/config.toml',
      false,
      false,
    ],
    [
      'a damaged file without a position',
      { state: 'unreadable' },
      '配置文件无法读取：/home/amy/.codex/config.toml',
      false,
      false,
    ],
    ['no entry of ours', { state: 'not_configured' }, '未配置', false, false],
    ['a tool that is not there', { state: 'not_installed' }, undefined, false, false],
  ])('reads %s', (_, change, text, healthy, repairable) => {
    const verdict = setupVerdict({ ...CONNECTED, ...change });
    if (text === undefined) {
      expect(verdict).toBeUndefined();
      return;
    }
    expect(verdict).toEqual({ text, healthy, repairable });
  });

  it.each(['502', '504'])('offers a new check-up, not a repair, when the gateway did not answer (HTTP %s)', (status) => {
    const message = `网关超时（HTTP ${status}）`;
    expect(setupVerdict({ ...CONNECTED, test: { ok: false, message } })).toEqual({
      text: `KELVOR 服务未响应，请稍后重试：${message}`,
      healthy: false,
      repairable: false,
      retryable: true,
    });
  });

  // A read-only file is reported as it reads; where "修复" would rewrite it, the row says it will not.
  it('says beside 修复 that a read-only file is not overwritten', () => {
    expect(setupVerdict({ ...CONNECTED, state: 'points_elsewhere', readOnly: true })).toEqual({
      text: '指向其他服务',
      healthy: false,
      repairable: true,
      repairNote: READ_ONLY_REPAIR_NOTE,
    });
    expect(setupVerdict({ ...CONNECTED, readOnly: true })).toEqual({ text: '已连接 · 主密钥 · gpt-5.6', healthy: true, repairable: false });
    expect(readToolSetups([{ toolId: 'codex', state: 'configured', readOnly: true }])[0].readOnly).toBe(true);
    expect(readToolSetups([{ toolId: 'codex', state: 'configured' }])[0].readOnly).toBe(false);
  });
});

describe('repairPrefill', () => {
  it.each<[string, Partial<ToolSetup>, string, string]>([
    // The key still works; only the model is wrong, so the tool's default model replaces it.
    ['keeps a working key and drops an unlisted model', { test: { ok: true, modelListed: false } }, 'sk-main-0123456789', 'gpt-5.6'],
    ['keeps a listed model', { model: 'gpt-5-codex' }, 'sk-main-0123456789', 'gpt-5-codex'],
    [
      'takes the first active key for a deleted one',
      { keyUnknown: true, keyId: undefined, keyStatus: undefined, model: 'gpt-5-codex', test: { ok: false } },
      'sk-main-0123456789',
      'gpt-5-codex',
    ],
    [
      'passes over a disabled key',
      { keyId: 2, keyStatus: 'disabled', test: { ok: false } },
      'sk-main-0123456789',
      'gpt-5.6',
    ],
    ['starts from the defaults for a file pointing elsewhere', { state: 'points_elsewhere', toolId: 'grok' }, 'sk-main-0123456789', 'grok-4.6'],
  ])('%s', (_, change, apiKey, model) => {
    expect(repairPrefill({ ...CONNECTED, ...change }, KEYS)).toEqual({ apiKey, model });
  });

  it('uses the key the tool holds when it works, even when it is not the first', () => {
    expect(repairPrefill({ ...CONNECTED, keyId: 2, test: { ok: true, modelListed: false } }, KEYS).apiKey).toBe(
      'sk-spare-0123456789',
    );
  });
});

describe('readToolSetups', () => {
  it('keeps the entries it understands and drops the rest', () => {
    const answer = [
      { toolId: 'grok', path: '/g', state: 'unreadable', line: 3, column: null },
      { toolId: 'pi', path: '/p', state: 'exploded' },
      'codex',
      { toolId: 'claude', path: '/c', state: 'configured', model: null, keyUnknown: true, test: null },
    ];
    expect(readToolSetups(answer)).toEqual([
      expect.objectContaining({ toolId: 'grok', state: 'unreadable', line: 3, column: undefined }),
      expect.objectContaining({ toolId: 'claude', state: 'configured', model: undefined, keyUnknown: true, test: undefined }),
    ]);
  });
});

describe('findings beside the entry', () => {
  it.each<[string, unknown, string]>([
    [
      'a legacy Codex profile, with its line',
      { kind: 'codex_legacy_profile', path: '/h/.codex/config.toml', line: 3, version: '0.177.4', profile: 'w' },
      'Codex 0.177.4 不再接受 profile 配置（/h/.codex/config.toml 第 3 行）',
    ],
    [
      "Claude Code's other key in two places",
      { kind: 'claude_foreign_key', path: '/h/.claude/settings.json', variable: 'ANTHROPIC_API_KEY', places: ['settings', 'login_shell'] },
      'ANTHROPIC_API_KEY 设置在Claude settings.json 的 env、登录 shell 的环境中，Claude Code 会多发送一个不属于 KELVOR 的密钥',
    ],
    [
      'Pi without our default',
      { kind: 'pi_default_elsewhere', path: '/h/.pi/agent/settings.json', variable: 'OPENAI_API_KEY', places: ['user_environment'], model: 'm' },
      'Pi 未把 KELVOR 设为默认模型，OPENAI_API_KEY（HKCU\\Environment）会让 Pi 把请求发往其他服务',
    ],
  ])('%s is a repairable problem that comes before the key', (_, finding, text) => {
    // The key is fine and its test passed: the finding alone makes the row a problem.
    const [setup] = readToolSetups([{ ...CONNECTED, finding }]);
    expect(setupVerdict(setup)).toEqual({ text, healthy: false, repairable: true });
  });

  it('ignores a finding of a kind it does not know', () => {
    const [setup] = readToolSetups([{ ...CONNECTED, finding: { kind: 'future', path: '/x', places: [] } }]);
    expect(setup.finding).toBeUndefined();
    expect(setupVerdict(setup)?.healthy).toBe(true);
  });

  it('asks before changing a file and says when it changes none', () => {
    const base = { path: '/h/.claude/settings.json', variable: 'ANTHROPIC_API_KEY' };
    expect(findingRepairQuestion({ kind: 'claude_foreign_key', ...base, places: ['settings'] })).toContain('先备份');
    expect(findingRepairQuestion({ kind: 'claude_foreign_key', ...base, places: ['login_shell'] })).toContain(
      '不会修改环境',
    );
  });
});
