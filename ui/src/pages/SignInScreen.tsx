import { LogIn, Moon, ShieldCheck, Sun } from 'lucide-react';
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { backend, bridgeAvailable, listenEvent } from '../backend';
import { Spinner } from '../components/Spinner';
import { asObject, errorText, isObject, type JsonObject } from '../lib/rules';
import type { Theme } from '../lib/types';

interface SignInScreenProps {
  theme: Theme;
  onToggleTheme: () => void;
  onSignedIn: (user: JsonObject) => void;
}

// The relay's code for a sign-in the user turned down in the browser. Said in words, with the code
// kept after them for whoever has to look it up.
const DENIED = '浏览器登录未完成：access_denied';

function browserFailureText(error: string): string {
  return error === DENIED ? '已在浏览器中拒绝授权，未登录；如需登录请重新开始（access_denied）' : error;
}

export function SignInScreen({ theme, onToggleTheme, onSignedIn }: SignInScreenProps) {
  const [waiting, setWaiting] = useState(false);
  const [error, setError] = useState('');
  const startButton = useRef<HTMLButtonElement>(null);
  const cancelButton = useRef<HTMLButtonElement>(null);
  const wasWaiting = useRef(false);
  // The event listener lives as long as the screen; it reads the latest callback through this ref.
  const signedIn = useRef(onSignedIn);
  useEffect(() => {
    signedIn.current = onSignedIn;
  }, [onSignedIn]);

  useEffect(() => {
    if (!bridgeAvailable()) return undefined;
    let active = true;
    const complete = async (payload: unknown) => {
      setWaiting(false);
      const outcome = asObject(payload);
      if (outcome.success !== true) {
        setError(
          typeof outcome.error === 'string' && outcome.error !== '' ? browserFailureText(outcome.error) : '浏览器登录未完成',
        );
        // Some failures (a stray link with a bad state, which any web page can open) leave the
        // back end's sign-in pending while this screen stops waiting; ending it here keeps the next
        // start from being refused. The failure already shown is the message that matters.
        backend.cancelBrowserLogin().catch(() => undefined);
        return;
      }
      try {
        const user = outcome.user ?? (await backend.restoreSession());
        if (!active) return;
        if (isObject(user)) signedIn.current(user);
        else setError('登录已完成，但无法读取账户资料');
      } catch (failure) {
        if (active) setError(errorText(failure));
      }
    };
    const unlisten = listenEvent('oauth://completed', (payload) => void complete(payload));
    return () => {
      active = false;
      unlisten();
    };
  }, []);

  // The start button is disabled while waiting, which would drop the keyboard to the page body: the
  // focus moves to "取消", the one thing to do then, and back to the start button when waiting ends.
  useLayoutEffect(() => {
    if (waiting) cancelButton.current?.focus();
    else if (wasWaiting.current && !document.activeElement?.closest('.sign-in-panel')) startButton.current?.focus();
    wasWaiting.current = waiting;
  }, [waiting]);

  const start = async () => {
    setWaiting(true);
    setError('');
    try {
      await backend.startBrowserLogin();
    } catch (failure) {
      setWaiting(false);
      setError(errorText(failure));
    }
  };

  const cancel = async () => {
    try {
      await backend.cancelBrowserLogin();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setWaiting(false);
    }
  };

  return (
    <div className="sign-in-screen">
      <button type="button" className="icon-button theme-toggle" aria-label="切换主题" title="切换主题" onClick={onToggleTheme}>
        {theme === 'dark' ? <Sun size={18} aria-hidden="true" /> : <Moon size={18} aria-hidden="true" />}
      </button>
      <main className="card sign-in-panel">
        <div className="brand-mark large">KVR</div>
        <h1>登录 KELVOR 工具箱</h1>
        <p className="muted">账户、密钥与 AI 工具统一管理</p>
        <button ref={startButton} type="button" className="button primary full" disabled={waiting} onClick={() => void start()}>
          {waiting ? <Spinner /> : <LogIn size={16} aria-hidden="true" />}
          {waiting ? ' 等待浏览器授权' : ' 浏览器快捷登录'}
        </button>
        {waiting ? (
          <button ref={cancelButton} type="button" className="button full" onClick={() => void cancel()}>
            取消
          </button>
        ) : null}
        {error ? (
          <p className="inline-error" role="alert">
            {error}
          </p>
        ) : null}
        <p className="sign-in-foot">
          <ShieldCheck size={16} aria-hidden="true" />
          Token 仅保存到系统凭据库
        </p>
      </main>
    </div>
  );
}
