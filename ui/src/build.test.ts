// @vitest-environment node
import { mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { runInNewContext } from 'node:vm';
import { build } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

const uiRoot = fileURLToPath(new URL('..', import.meta.url));
const POLICY =
  "default-src 'self'; img-src 'self' asset: data:; style-src 'self' 'unsafe-inline'; connect-src 'self' ipc:";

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

  it('is one page, the theme script, one bundle, one stylesheet and the two weights of its CJK font', () => {
    expect(files).toHaveLength(6);
    expect(files.filter((f) => f.endsWith('.html'))).toEqual(['index.html']);
    expect(files.filter((f) => f.endsWith('.js')).sort()).toEqual([
      expect.stringMatching(/^assets\/[^/]+\.js$/),
      'theme-boot.js',
    ]);
    expect(files.filter((f) => f.endsWith('.css'))).toHaveLength(1);
    expect(files.filter((f) => f.endsWith('.woff2')).sort()).toEqual([
      expect.stringMatching(/^assets\/noto-sans-cjk-sc-400-[^/]+\.woff2$/),
      expect.stringMatching(/^assets\/noto-sans-cjk-sc-700-[^/]+\.woff2$/),
    ]);
  });

  it('carries the content security policy and no inline script', async () => {
    const html = await read('index.html');
    const policy = /<meta http-equiv="Content-Security-Policy" content="([^"]*)"/.exec(html)?.[1];
    expect(policy?.replaceAll('&#39;', "'")).toBe(POLICY);
    const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
    expect(scripts.map(([, attributes]) => /\bsrc="([^"]+)"/.exec(attributes)?.[1])).toEqual([
      './theme-boot.js',
      expect.stringMatching(/^\.\/assets\/[^"]+\.js$/),
    ]);
    for (const [, , body] of scripts) expect(body.trim()).toBe('');
    // The theme script is a classic one in the head, so it runs before the first paint; the bundle
    // is a module, which runs only after the document has been read.
    const [theme, bundle] = scripts.map(([, attributes]) => attributes);
    expect(theme).not.toMatch(/\b(type|async|defer)\b/);
    expect(html.indexOf('theme-boot.js')).toBeLessThan(html.indexOf('</head>'));
    expect(bundle).toMatch(/\btype="module"/);
    expect(html).toContain('<link rel="icon" href="data:," />');
    expect(html).toContain('<html lang="zh-CN">');
  });

  it.each([
    ['dark', 'dark'],
    ['DARK', 'light'],
    [null, 'light'],
    ['unreadable', 'light'],
  ])('applies the stored theme %j as %s before the interface runs', async (stored, expected) => {
    const source = await read('theme-boot.js');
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

  it('references only files it ships and bakes in the relay origin', async () => {
    const html = await read('index.html');
    for (const [, path] of html.matchAll(/(?:src|href)="\.\/([^"]+)"/g)) expect(files).toContain(path);
    const script = await read(files.find((f) => f.startsWith('assets/') && f.endsWith('.js')) ?? '');
    expect(script).toContain('https://relay.example.test');
    expect(script).not.toContain('/ignored/path');
    // The stylesheet loads nothing but the interface's own font files, and the page preloads them.
    const css = await read(files.find((f) => f.endsWith('.css')) ?? '');
    expect(css).not.toMatch(/@import/);
    const urls = [...css.matchAll(/url\(([^)]*)\)/g)].map(([, url]) => url.replace(/^["']|["']$/g, ''));
    expect(urls.sort()).toEqual(files.filter((f) => f.endsWith('.woff2')).map((f) => `./${f.slice('assets/'.length)}`));
    for (const font of files.filter((f) => f.endsWith('.woff2')))
      expect(html).toContain(`<link rel="preload" href="./${font}" as="font" type="font/woff2" crossorigin />`);
  });
});
