import { act } from '@testing-library/react';
import { StrictMode } from 'react';
import { hydrateRoot } from 'react-dom/client';
import { renderToString } from 'react-dom/server';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from './App';
import { loadingScreen } from './pages/LoadingScreen';
import { backend, deferred, resetBackend } from './test-support/backendMock';

vi.mock('./backend', () => import('./test-support/backendMock'));

describe('the loading screen written into the page', () => {
  let container: HTMLDivElement;

  beforeEach(() => {
    resetBackend();
    container = document.createElement('div');
    document.body.append(container);
  });

  afterEach(() => container.remove());

  it('is taken over by the interface as it is, and then gives way to the next screen', async () => {
    const session = deferred();
    backend.restoreSession.mockReturnValue(session.promise);
    backend.getTools.mockResolvedValue([]);
    container.innerHTML = renderToString(loadingScreen());
    const prerendered = container.firstElementChild;
    const mismatches = vi.fn();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const root = await act(() =>
      Promise.resolve(
        hydrateRoot(
          container,
          <StrictMode>
            <App />
          </StrictMode>,
          { onRecoverableError: mismatches },
        ),
      ),
    );
    // A mismatch would make React throw the markup away and render afresh.
    expect(mismatches).not.toHaveBeenCalled();
    expect(errors).not.toHaveBeenCalled();
    expect(container.firstElementChild).toBe(prerendered);
    await act(async () => {
      session.resolve(null);
      await session.promise;
    });
    expect(container.textContent).not.toContain('正在读取安全会话');
    act(() => root.unmount());
  });
});
