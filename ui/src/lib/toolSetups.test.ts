import { describe, expect, it } from 'vitest';
import { findingRepairQuestion, readToolSetups, repairPrefill } from './toolSetups';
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
    expect(readToolSetups([{ toolId: 'codex', state: 'configured', readOnly: true }])[0].readOnly).toBe(true);
    expect(readToolSetups([{ toolId: 'codex', state: 'configured' }])[0].readOnly).toBe(false);
  });

  // The verdict is the back end's; the page shows it as it is and offers only what it says.
  it('takes the verdict as the back end gives it and drops one it cannot show', () => {
    const verdict = { code: 'points_elsewhere', text: '指向其他服务', problem: true, repairable: true, retryable: false };
    const [given, note, broken] = readToolSetups([
      { toolId: 'codex', state: 'points_elsewhere', verdict },
      { toolId: 'grok', state: 'points_elsewhere', verdict: { ...verdict, repairNote: '只读' } },
      { toolId: 'pi', state: 'configured', verdict: { code: 'connected', text: 7 } },
    ]);
    expect(given.verdict).toEqual({ ...verdict, repairNote: undefined });
    expect(note.verdict?.repairNote).toBe('只读');
    expect(broken.verdict).toBeUndefined();
  });
});

describe('findings beside the entry', () => {
  it('ignores a finding of a kind it does not know', () => {
    const [setup] = readToolSetups([{ ...CONNECTED, finding: { kind: 'future', path: '/x', places: [] } }]);
    expect(setup.finding).toBeUndefined();
  });

  it('asks before changing a file and says when it changes none', () => {
    const base = { path: '/h/.claude/settings.json', variable: 'ANTHROPIC_API_KEY' };
    expect(findingRepairQuestion({ kind: 'claude_foreign_key', ...base, places: ['settings'] })).toContain('先备份');
    expect(findingRepairQuestion({ kind: 'claude_foreign_key', ...base, places: ['login_shell'] })).toContain(
      '不会修改环境',
    );
  });
});
