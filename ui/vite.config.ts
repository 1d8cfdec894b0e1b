import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { posix } from 'node:path';
import { fileURLToPath } from 'node:url';

import react from '@vitejs/plugin-react';
import type { ReactElement } from 'react';
import { renderToString } from 'react-dom/server';
import { createServer, type Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

// Applies the saved theme before the first paint. It is written into the page's head rather than
// shipped as a file: a classic script that has to be fetched holds the parser up, and on a cold
// start that wait was most of the page's cost. The policy admits it by its hash.
const THEME_BOOT = readFileSync(new URL('./theme-boot.js', import.meta.url), 'utf8');
const THEME_BOOT_HASH = `'sha256-${createHash('sha256').update(THEME_BOOT).digest('base64')}'`;

// The same policy the desktop shells send as a response header (src/shell/bundle.hpp, which the
// build test compares with this one). It is written into the page only by the production build: the
// development server injects an inline script of its own.
const CONTENT_SECURITY_POLICY =
  `default-src 'self'; script-src 'self' ${THEME_BOOT_HASH}; img-src 'self' asset: data:; ` +
  "style-src 'self' 'unsafe-inline'; connect-src 'self' ipc:";

function contentSecurityPolicy(): Plugin {
  return {
    name: 'kelvor-content-security-policy',
    apply: 'build',
    transformIndexHtml() {
      return [
        {
          tag: 'meta',
          attrs: { 'http-equiv': 'Content-Security-Policy', content: CONTENT_SECURITY_POLICY },
          injectTo: 'head-prepend',
        },
      ];
    },
  };
}

function themeBoot(): Plugin {
  return {
    name: 'kelvor-theme-boot',
    transformIndexHtml() {
      return [{ tag: 'script', children: THEME_BOOT, injectTo: 'head' }];
    },
  };
}

// The stylesheet goes into the page as a <style> element, so the first layout waits for no second
// request. Its url()s point at files beside the stylesheet and are rewritten to be relative to the
// page. The policy already admits inline styles (the interface sets style attributes).
function inlineStylesheet(): Plugin {
  return {
    name: 'kelvor-inline-stylesheet',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(html, context) {
        const bundle = context.bundle;
        if (!bundle) return html;
        return html.replace(/<link rel="stylesheet"[^>]*\bhref="\.\/([^"]+\.css)"[^>]*>/g, (tag, fileName: string) => {
          if (!(fileName in bundle)) return tag;
          const asset = bundle[fileName];
          if (asset.type !== 'asset') return tag;
          const source = typeof asset.source === 'string' ? asset.source : new TextDecoder().decode(asset.source);
          const folder = posix.dirname(fileName);
          const css = source.replace(
            /url\((["']?)(?![a-z][a-z0-9+.-]*:|\/|#)([^"')]+)\1\)/gi,
            (_, quote: string, url: string) => `url(${quote}./${posix.join(folder, url)}${quote})`,
          );
          if (css.includes('</style')) throw new Error(`${fileName} cannot be written into the page`);
          Reflect.deleteProperty(bundle, fileName);
          return `<style>${css}</style>`;
        });
      },
    },
  };
}

// The window shows the loading screen as soon as the page itself is laid out, before the script
// bundle has been parsed (most of the start's wait): the build renders that screen to markup and writes
// it into the page's root, and the interface hydrates it when its bundle runs (main.tsx). The screen
// comes from the interface's own component, so the two cannot drift apart; the theme script in the
// head still sets the colours before the first paint.
export async function renderFirstScreen(): Promise<string> {
  const server = await createServer({
    configFile: false,
    root: fileURLToPath(new URL('.', import.meta.url)),
    logLevel: 'silent',
    appType: 'custom',
    plugins: [react()],
    server: { middlewareMode: true, hmr: false, ws: false },
  });
  try {
    const { loadingScreen } = (await server.ssrLoadModule('/src/pages/LoadingScreen.tsx')) as {
      loadingScreen: () => ReactElement;
    };
    return renderToString(loadingScreen());
  } finally {
    await server.close();
  }
}

function prerenderedFirstScreen(): Plugin {
  return {
    name: 'kelvor-first-screen',
    apply: 'build',
    transformIndexHtml: {
      order: 'pre',
      async handler(html) {
        const empty = '<div id="root"></div>';
        if (!html.includes(empty)) throw new Error('index.html has no empty root to render the first screen into');
        return html.replace(empty, `<div id="root">${await renderFirstScreen()}</div>`);
      },
    },
  };
}

// The settings page shows the relay the app was built for; the native build passes it in.
function relayOrigin(): string {
  const configured = process.env.KELVOR_RELAY_ORIGIN?.trim();
  if (!configured) return 'http://127.0.0.1:8787';
  try {
    return new URL(configured).origin;
  } catch {
    return configured;
  }
}

// The settings page shows the version of the build. The native build passes it in; a build of the
// interface alone reads it from the top-level CMakeLists.txt, the version's one home.
function appVersion(): string {
  const configured = process.env.KELVOR_VERSION?.trim();
  if (configured) return configured;
  const cmake = readFileSync(new URL('../CMakeLists.txt', import.meta.url), 'utf8');
  const found =
    /\bproject\s*\(\s*\w+\s+VERSION\s+([0-9][0-9A-Za-z.+~-]*)/.exec(cmake) ??
    /\bset\s*\(\s*KELVOR_VERSION\s+"?([0-9][0-9A-Za-z.+~-]*)/.exec(cmake);
  if (!found) throw new Error('the version is not found in ../CMakeLists.txt; set KELVOR_VERSION');
  return found[1];
}

export default defineConfig({
  base: './',
  plugins: [react(), contentSecurityPolicy(), themeBoot(), prerenderedFirstScreen(), inlineStylesheet()],
  define: {
    __KELVOR_RELAY_ORIGIN__: JSON.stringify(relayOrigin()),
    __KELVOR_VERSION__: JSON.stringify(appVersion()),
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    modulePreload: false,
    rolldownOptions: {
      output: { codeSplitting: false },
    },
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['./src/test-setup.ts'],
    // The machine that runs the suites is shared with compilers; a slow first render is not a fault.
    testTimeout: 20_000,
    include: ['src/**/*.test.{ts,tsx}'],
  },
});
