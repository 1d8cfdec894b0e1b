import { isObject } from './rules';

/**
 * What the settings page shows for the back end's `network_proxy` answer: {"source": "direct" |
 * "environment" | "system", "proxy": address or null}. The back end already leaves out a proxy's user
 * name and password; they are taken out here too, so that no answer can put them on the screen.
 */
export function proxyText(answer: unknown): string {
  if (isObject(answer)) {
    const { source, proxy } = answer;
    if (source === 'direct') return '直接连接';
    if ((source === 'system' || source === 'environment') && typeof proxy === 'string' && proxy !== '') {
      const shown = proxy.replace(/^([a-z][a-z0-9+.-]*:\/\/)[^/@]*@/i, '$1');
      return `${source === 'system' ? '系统代理' : '环境变量代理'} ${shown}`;
    }
  }
  return '无法确定';
}
