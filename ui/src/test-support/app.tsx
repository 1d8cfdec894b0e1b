// What the tests of the whole interface share: the account and tool list they start from, a
// signed-in start, and shell events delivered by hand. Each test file still mocks the command
// wrapper itself (`vi.mock('../backend', () => import('../test-support/backendMock'))`).
import { act, render, screen } from '@testing-library/react';
import { vi } from 'vitest';
import { App } from '../App';
import { backend, emit, resetBackend } from './backendMock';

export const PROFILE = { username: 'amy', email: 'amy@example.com' };

export const TOOLS = [
  { id: 'codex', name: 'Codex CLI', installed: true, version: '0.9.1', supportsInstall: true, supportsConfig: true },
  { id: 'grok', name: 'Grok Build', installed: false, version: null, supportsInstall: true, supportsConfig: true },
  { id: 'claude-desktop', name: 'Claude', installed: true, version: null, supportsInstall: false, supportsConfig: true },
  { id: 'chatgpt-desktop', name: 'ChatGPT', installed: false, version: null, supportsInstall: false, supportsConfig: true },
];

const WINDOWS_AGENT = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Edg/140.0';
export const LINUX_AGENT =
  'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/16.0 Safari/605.1.15';

/** Run before each test: fresh commands that answer the tool list, and the Windows app's agent. */
export function resetApp() {
  resetBackend();
  backend.getTools.mockResolvedValue(TOOLS);
  vi.restoreAllMocks();
  // The desktop apps are Windows programs; most cases run as the Windows app does.
  vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(WINDOWS_AGENT);
}

// Delivers a shell event and lets the promises it starts settle.
export async function fire(event: string, payload: unknown) {
  await act(async () => {
    emit(event, payload);
    await Promise.resolve();
  });
}

export async function renderSignedIn() {
  backend.restoreSession.mockResolvedValue(PROFILE);
  render(<App />);
  await screen.findByRole('heading', { name: '概览' });
}
