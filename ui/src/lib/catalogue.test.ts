import { describe, expect, it, vi } from 'vitest';
import { catalogueEntry, configTarget, forgetCatalogue, loadCatalogue, setCatalogue } from './catalogue';
import toolCatalogue from '../test-support/toolCatalogue.json';

describe('tool catalogue', () => {
  it.each([
    ['no list', { codex: {} }],
    ['a row without its kind', [{ ...toolCatalogue[0], kind: undefined }]],
    ['a target of the wrong type', [{ ...toolCatalogue[0], configTarget: 7 }]],
  ])('refuses %s and keeps nothing of it', async (_, answer) => {
    forgetCatalogue();
    await expect(loadCatalogue(() => Promise.resolve(answer))).rejects.toThrow('工具目录无效');
    expect(catalogueEntry('codex')).toBeUndefined();
    // The next start asks again and takes a good answer.
    const fetch = vi.fn(() => Promise.resolve<unknown>(toolCatalogue));
    await loadCatalogue(fetch);
    await loadCatalogue(fetch);
    expect(fetch).toHaveBeenCalledTimes(1);
    expect(configTarget('claude-desktop')).toBe('HKCU\\SOFTWARE\\Policies\\Claude');
  });

  it('keeps the rows it had when a later answer is refused', () => {
    expect(() => setCatalogue(null)).toThrow('工具目录无效');
    expect(catalogueEntry('grok')?.defaultModel).toBe(toolCatalogue[2].defaultModel);
  });
});
