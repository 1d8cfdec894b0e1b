// What the interface knows about the tools whose settings this app writes: the model a configure
// starts with and the file (or registry key) it changes. The configure dialog and the backup dialog
// both serve exactly the tools listed here.

export const DEFAULT_MODELS: Readonly<Record<string, string>> = {
  codex: 'gpt-5.6',
  'chatgpt-desktop': 'gpt-5.6',
  'claude-desktop': 'claude-opus-5',
  claude: 'claude-opus-5',
  grok: 'grok-4.6',
  opencode: 'gpt-5.6',
  pi: 'gpt-5.6',
};

const CONFIG_TARGETS: Readonly<Record<string, string>> = {
  'claude-desktop': 'HKCU\\SOFTWARE\\Policies\\Claude',
  claude: '~/.claude/settings.json',
  grok: '~/.grok/config.toml',
  opencode: '~/.config/opencode/opencode.json',
  pi: '~/.pi/agent/models.json',
};

/** Whether this app writes the tool's settings, and so keeps backups of them. */
export function hasConfigTarget(toolId: string): boolean {
  return Object.hasOwn(DEFAULT_MODELS, toolId);
}

/** The file or registry key a configure changes; the ChatGPT app reads the Codex settings. */
export function configTarget(toolId: string): string {
  return CONFIG_TARGETS[toolId] ?? '~/.codex/config.toml';
}
