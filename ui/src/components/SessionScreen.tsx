import { RefreshCw, ShieldAlert } from 'lucide-react';
import { isKeyringFailure } from '../lib/rules';
import { loadingScreen } from '../pages/LoadingScreen';

type SessionScreenProps =
  | { state: 'loading' }
  | { state: 'recover-error'; message: string; onRetry: () => void; onSignInAgain: () => void }
  | { state: 'session-ended'; message: string; onSignIn: () => void };

/**
 * What shows instead of the workspace while no account is open: the stored session being read, the
 * session that could not be read, and the session that ended. It is one component, so going from
 * one of them to the next changes the content of the same page landmark instead of replacing it.
 */
export function SessionScreen(props: SessionScreenProps) {
  switch (props.state) {
    case 'loading':
      return loadingScreen();
    case 'recover-error':
      return (
        <main className="centered-screen">
          <ShieldAlert size={40} className="recover-icon" aria-hidden="true" />
          <h1>暂时无法恢复登录</h1>
          <p className="recover-message">{props.message}</p>
          {isKeyringFailure(props.message) ? (
            <p className="recover-hint">系统密钥服务已锁定或不可用，会话仍保存在本机：解锁后点“重试”。</p>
          ) : null}
          <div className="recover-actions">
            <button type="button" className="button primary" onClick={props.onRetry}>
              <RefreshCw size={16} aria-hidden="true" />
              重试
            </button>
            <button type="button" className="button" onClick={props.onSignInAgain}>
              重新登录
            </button>
          </div>
        </main>
      );
    case 'session-ended':
      return (
        <main className="centered-screen">
          <ShieldAlert size={40} className="recover-icon" aria-hidden="true" />
          <h1>登录已失效</h1>
          <p className="recover-message">{props.message}</p>
          <p className="recover-hint">访问令牌已过期或已被撤销，刷新登录也未成功。</p>
          <div className="recover-actions">
            <button type="button" className="button primary" onClick={props.onSignIn}>
              重新登录
            </button>
          </div>
        </main>
      );
  }
}
