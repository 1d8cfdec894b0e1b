import { describe, expect, it } from 'vitest';
import { proxyText } from './proxy';

describe('proxyText', () => {
  it.each([
    [{ source: 'system', proxy: 'http://127.0.0.1:7890' }, '系统代理 http://127.0.0.1:7890'],
    [{ source: 'environment', proxy: 'socks5h://10.1.2.3:1080' }, '环境变量代理 socks5h://10.1.2.3:1080'],
    [{ source: 'direct', proxy: null }, '直接连接'],
    // Credentials never reach the screen, whatever the answer holds.
    [{ source: 'system', proxy: 'http://amy:Hunter2@proxy.example:3128' }, '系统代理 http://proxy.example:3128'],
    [{ source: 'system', proxy: null }, '无法确定'],
    [null, '无法确定'],
  ])('%j reads %s', (answer, text) => {
    expect(proxyText(answer)).toBe(text);
  });
});
