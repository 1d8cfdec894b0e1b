// @vitest-environment node
import { mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createHash } from 'node:crypto';
import { runInNewContext } from 'node:vm';
import { renderToString } from 'react-dom/server';
import { build } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { loadingScreen } from './pages/LoadingScreen';

const uiRoot = fileURLToPath(new URL('..', import.meta.url));

// The policy the desktop shells send as a header: the string literals of `content_security_policy`.
async function shellPolicy(): Promise<string> {
  const header = await readFile(new URL('../../src/shell/bundle.hpp', import.meta.url), 'utf8');
  const declaration = /content_security_policy\s*=\s*((?:\s*"[^"]*")+)\s*;/.exec(header)?.[1] ?? '';
  return [...declaration.matchAll(/"([^"]*)"/g)].map(([, part]) => part).join('');
}

let outDir = '';
let files: string[] = [];

async function listFiles(dir: string): Promise<string[]> {
  const entries = await readdir(dir, { withFileTypes: true, recursive: true });
  return entries.filter((e) => e.isFile()).map((e) => relative(dir, join(e.parentPath, e.name)));
}

const read = (name: string) => readFile(join(outDir, name), 'utf8');

describe('production bundle', () => {
  beforeAll(async () => {
    outDir = await mkdtemp(join(tmpdir(), 'kelvor-ui-build-'));
    const previous = process.env.KELVOR_RELAY_ORIGIN;
    process.env.KELVOR_RELAY_ORIGIN = 'https://relay.example.test/ignored/path';
    try {
      await build({
        root: uiRoot,
        configFile: join(uiRoot, 'vite.config.ts'),
        logLevel: 'silent',
        build: { outDir, emptyOutDir: true },
      });
    } finally {
      if (previous === undefined) delete process.env.KELVOR_RELAY_ORIGIN;
      else process.env.KELVOR_RELAY_ORIGIN = previous;
    }
    files = await listFiles(outDir);
  }, 120_000);

  afterAll(async () => {
    if (outDir) await rm(outDir, { recursive: true, force: true });
  });

  it('is one page, one bundle and the two weights of its CJK font', () => {
    expect(files).toHaveLength(4);
    expect(files.filter((f) => f.endsWith('.html'))).toEqual(['index.html']);
    expect(files.filter((f) => f.endsWith('.js'))).toEqual([expect.stringMatching(/^assets\/[^/]+\.js$/)]);
    expect(files.filter((f) => f.endsWith('.woff2')).sort()).toEqual([
      expect.stringMatching(/^assets\/noto-sans-cjk-sc-400-[^/]+\.woff2$/),
      expect.stringMatching(/^assets\/noto-sans-cjk-sc-700-[^/]+\.woff2$/),
    ]);
  });

  it("carries the shells' content security policy, which admits its one inline script by hash", async () => {
    const html = await read('index.html');
    const policy = /<meta http-equiv="Content-Security-Policy" content="([^"]*)"/.exec(html)?.[1];
    const expected = await shellPolicy();
    expect(expected).toMatch(/^default-src 'self'; script-src 'self' 'sha256-[A-Za-z0-9+/]+=*';/);
    expect(policy?.replaceAll('&#39;', "'")).toBe(expected);
    const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
    expect(scripts).toHaveLength(2);
    // The theme script is a classic one in the head, so it runs before the first paint; the bundle
    // is a module, which runs only after the document has been read.
    const [[, themeAttributes, theme], [, bundleAttributes, bundle]] = scripts.sort(([, a], [, b]) => a.length - b.length);
    expect(themeAttributes.trim()).toBe('');
    expect(html.indexOf(theme)).toBeLessThan(html.indexOf('</head>'));
    const hash = createHash('sha256').update(theme).digest('base64');
    expect(expected).toContain(`'sha256-${hash}'`);
    expect(bundleAttributes).toMatch(/\btype="module"/);
    expect(bundleAttributes).toMatch(/\bsrc="\.\/assets\/[^"]+\.js"/);
    expect(bundle.trim()).toBe('');
    expect(html).toContain('<link rel="icon" href="data:," />');
    expect(html).toContain('<html lang="zh-CN">');
  });

  it.each([
    ['dark', 'dark'],
    ['DARK', 'light'],
    [null, 'light'],
    ['unreadable', 'light'],
  ])('applies the stored theme %j as %s before the interface runs', async (stored, expected) => {
    const html = await read('index.html');
    const source = /<script>([\s\S]*?)<\/script>/.exec(html)?.[1] ?? '';
    const attributes = new Map<string, string>();
    const localStorage = {
      getItem: (key: string) => {
        if (stored === 'unreadable') throw new Error('storage is disabled');
        return key === 'kelvor-theme' ? stored : null;
      },
    };
    const documentElement = { setAttribute: (name: string, value: string) => attributes.set(name, value) };
    runInNewContext(source, { window: { localStorage }, document: { documentElement } });
    expect(attributes.get('data-theme')).toBe(expected);
  });

  it('holds the loading screen in its root, as the interface renders it, before any script runs', async () => {
    const html = await read('index.html');
    const root = /<div id="root">([\s\S]*?)<\/div>\s*<\/body>/.exec(html)?.[1] ?? '';
    expect(root).toBe(renderToString(loadingScreen()));
    expect(root).toContain('正在读取安全会话');
    expect(root).toMatch(/^<main class="centered-screen" aria-busy="true"><svg/);
  });

  it('references only files it ships and bakes in the relay origin', async () => {
    const html = await read('index.html');
    for (const [, path] of html.matchAll(/(?:src|href)="\.\/([^"]+)"/g)) expect(files).toContain(path);
    const script = await read(files.find((f) => f.startsWith('assets/') && f.endsWith('.js')) ?? '');
    expect(script).toContain('https://relay.example.test');
    expect(script).not.toContain('/ignored/path');
    // The stylesheet is in the page; it loads nothing but the interface's own font files, by paths
    // relative to the page, and the page preloads them.
    expect(html).not.toMatch(/<link rel="stylesheet"/);
    const styles = [...html.matchAll(/<style>([\s\S]*?)<\/style>/g)].map(([, css]) => css);
    expect(styles).toHaveLength(1);
    const [css] = styles;
    expect(css).toMatch(/\.modal-backdrop\{/);
    expect(css).not.toMatch(/@import/);
    const urls = [...css.matchAll(/url\(([^)]*)\)/g)].map(([, url]) => url.replace(/^["']|["']$/g, ''));
    expect(urls.sort()).toEqual(files.filter((f) => f.endsWith('.woff2')).map((f) => `./${f}`));
    for (const font of files.filter((f) => f.endsWith('.woff2')))
      expect(html).toContain(`<link rel="preload" href="./${font}" as="font" type="font/woff2" crossorigin />`);
  });
});
